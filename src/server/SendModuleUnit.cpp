#include "SendModuleUnit.h"

#include "Common.h"
#include "Errors.h"
#include "Logging.h"
#include "SafeFiles.h"
#include "SettingsFile.h"
#include "WindowThread.h"
#include "XMLGetPacchettoResponse.h"
#include "XMLResponse.h"
#include "XMLUserAvailableResponse.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const QString LoginSection = QStringLiteral("Login");
const QString NetworkSection = QStringLiteral("Network");
const QString UsernameKey = QStringLiteral("Username");
const QString PasswordKey = QStringLiteral("Password");

THttpClient::TOptions SendClientOptions() {
    THttpClient::TOptions options;
    options.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    options.Accept = "text/html, */*";
    // The answers of the account and package calls are a few hundred bytes.
    options.MaxBodyBytes = 1 << 20;
    options.TotalTimeoutSeconds = 120;
    return options;
}

// The request document holds the order-info texts of every order; it is read whole to be posted.
constexpr std::int64_t MaxRequestDocumentBytes = 64 << 20;

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

QString BareFileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::pair<QString, QString> Field(const char* name, const QString& value) {
    return {QString::fromLatin1(name), value};
}

// The form goes out in Windows-1252, which turns a character it lacks into "?": a login with
// such a text could only fail, or log in with something other than what was typed.
void RefuseOutsideWindows1252(const char* caption, const QString& text) {
    const QString problem = UnsendableFieldProblem(QString::fromLatin1(caption), text);
    if (!problem.isEmpty())
        throw EError(problem);
}

} // namespace

TSendModule::TSendModule(TOrderFiles& orders, QObject* owner) : QObject(owner), FOrders(orders) {
    setObjectName(QStringLiteral("SendModule"));
    Guarded([this] { DataModuleCreate(); });
}

TSendModule::~TSendModule() = default;

void TSendModule::DataModuleCreate() {
    FHttp = std::make_unique<THttpClient>(SendClientOptions());
    LoadSettings();
}

void TSendModule::LoadSettings() {
    const TSettingsFile settings;
    Username = settings.ReadString(LoginSection, UsernameKey, QString());
    Password = settings.ReadString(LoginSection, PasswordKey, QString());
    FPasswordInFile = settings.HasKey(LoginSection, PasswordKey);
    LocalSend = settings.ReadBool(NetworkSection, QStringLiteral("LocalSend"), false);
    LocalSendPath = settings.ReadString(NetworkSection, QStringLiteral("LocalSendPath"), QString());
    FLoadedUsername = Username;
    FLoadedPassword = Password;
    QTimer::singleShot(0, this, [this] { Guarded([this] { BeginStoredPassword(); }); });
}

void TSendModule::BeginStoredPassword() {
    if (FStoredPasswordBegun)
        return;
    FStoredPasswordBegun = true;
    const QString account = TPasswordStore::Account(ServerUrl, FLoadedUsername);
    // Without a user name the entry could never be looked up again: such a password stays in
    // the file until a login settles both.
    if (FPasswordInFile && !FLoadedUsername.isEmpty()) {
        FPasswordMove = FPasswordStore.Write(account, FLoadedPassword);
        connect(FPasswordMove.get(), &TPasswordRequest::Finished, this,
                [this] { Guarded([this] { StoredPasswordMoved(); }); });
    } else if (!FLoadedUsername.isEmpty()) {
        FPasswordLookup = FPasswordStore.Read(account);
        connect(FPasswordLookup.get(), &TPasswordRequest::Finished, this,
                [this] { Guarded([this] { StoredPasswordFound(); }); });
    }
}

void TSendModule::StoredPasswordFound() {
    switch (FPasswordLookup->Outcome()) {
    case TPasswordRequest::TOutcome::Done:
        // A password typed since is the newer one.
        if (!FLoginTried)
            Password = FPasswordLookup->Password();
        break;
    case TPasswordRequest::TOutcome::Unavailable:
        NoteStoreAbsent(*FPasswordLookup);
        break;
    default:
        qCInfo(lcServer) << "the secret store holds no password for the last login";
        break;
    }
}

void TSendModule::StoredPasswordMoved() {
    if (FPasswordMove->Outcome() != TPasswordRequest::TOutcome::Done) {
        NoteStoreAbsent(*FPasswordMove);
        return;
    }
    if (FCredentialsSaved) // a login since has settled the file itself
        return;
    try {
        TSettingsFile().RemoveKey(LoginSection, PasswordKey);
        qCInfo(lcServer)
            << "the password of the last login moved from the settings file into the secret store";
    } catch (const EError& error) {
        // Nothing is lost: the next start moves it again.
        qCWarning(lcServer).noquote()
            << "the password of the last login is in the secret store, but stays in "
               "the settings file:"
            << error.Message();
    }
}

void TSendModule::AwaitStoredPassword() {
    BeginStoredPassword();
    if (FPasswordLookup)
        FPasswordLookup->Wait();
}

void TSendModule::NoteStoreAbsent(const TPasswordRequest& request) {
    if (FStoreAbsent)
        return;
    FStoreAbsent = true;
    qCWarning(lcServer).noquote() << "no secret store answers (" + request.Reason() +
                                         "): the password of the last login is kept in the settings file";
}

void TSendModule::SaveCredentials() {
    FCredentialsSaved = true;
    const TSettingsFile settings;
    settings.WriteString(LoginSection, UsernameKey, Username);
    // A store that did not answer once is not waited for again in this run.
    if (!FStoreAbsent) {
        const std::unique_ptr<TPasswordRequest> stored =
            FPasswordStore.Write(TPasswordStore::Account(ServerUrl, Username), Password);
        if (stored->Wait() == TPasswordRequest::TOutcome::Done) {
            settings.RemoveKey(LoginSection, PasswordKey); // one kept while no store answered
            return;
        }
        NoteStoreAbsent(*stored);
    }
    settings.WriteString(LoginSection, PasswordKey, Password);
}

QString TSendModule::EndpointUrl() const {
    return ServerUrl + QStringLiteral("ClientController");
}

QString TSendModule::Post(const TFormFields& fields) {
    if (!FHttp)
        throw EError(QStringLiteral("Il modulo di invio non è stato inizializzato"));
    return AnswerText(FHttp->PostForm(EndpointUrl(), fields));
}

void TSendModule::Login(const QString& username, const QString& password) {
    Username = username;
    Password = password;
    FLoginTried = true;
    RefuseOutsideWindows1252("Username", username);
    RefuseOutsideWindows1252("Password", password);
    XMLResponse::LoadResponse(Post({Field("method", QStringLiteral("login")), Field("username", username),
                                    Field("password", password)}))
        .Result()
        .Check();
    SaveCredentials();
}

void TSendModule::Logout() {
    XMLResponse::LoadResponse(Post({Field("method", QStringLiteral("logout"))})).Result().Check();
}

void TSendModule::RegisterPrivate(const QString& username, const QString& password, const QString& nome,
                                  const QString& cognome, const QDate& dataNascita,
                                  const QString& luogoNascita, const QString& cf, const QString& indirizzo,
                                  const QString& civico, const QString& localita, const QString& comune,
                                  const QString& cap, const QString& provincia, const QString& nazione,
                                  const QString& tel, const QString& fax, const QString& email) {
    // A date that does not exist would travel as an empty or meaningless text.
    if (!dataNascita.isValid())
        throw EError(QStringLiteral("La data di nascita non è valida"));
    const QString birthDate =
        QString::asprintf("%04d-%02d-%02d", dataNascita.year(), dataNascita.month(), dataNascita.day());
    XMLResponse::LoadResponse(
        Post({Field("method", QStringLiteral("register")), Field("tipo", QStringLiteral("P")),
              Field("username", username), Field("password", password), Field("nome", nome),
              Field("cognome", cognome), Field("dataNascita", birthDate), Field("luogoNascita", luogoNascita),
              Field("cf", cf), Field("indirizzo", indirizzo), Field("civico", civico),
              Field("localita", localita), Field("comune", comune), Field("cap", cap),
              Field("provincia", provincia), Field("nazione", nazione), Field("tel", tel), Field("fax", fax),
              Field("email", email)}))
        .Result()
        .Check();
}

void TSendModule::RegisterBusiness(const QString& username, const QString& password,
                                   const QString& ragioneSociale, const QString& piva, const QString& cf,
                                   const QString& indirizzo, const QString& civico, const QString& localita,
                                   const QString& comune, const QString& cap, const QString& provincia,
                                   const QString& nazione, const QString& tel, const QString& fax,
                                   const QString& email) {
    XMLResponse::LoadResponse(
        Post({Field("method", QStringLiteral("register")), Field("tipo", QStringLiteral("B")),
              Field("username", username), Field("password", password),
              Field("ragioneSociale", ragioneSociale), Field("piva", piva), Field("cf", cf),
              Field("indirizzo", indirizzo), Field("civico", civico), Field("localita", localita),
              Field("comune", comune), Field("cap", cap), Field("provincia", provincia),
              Field("nazione", nazione), Field("tel", tel), Field("fax", fax), Field("email", email),
              Field("idRivenditore", QString::number(DealerId))}))
        .Result()
        .Check();
}

bool TSendModule::IsUsernameAvailable(const QString& username) {
    if (username.isEmpty())
        return false;
    const auto answer = XMLUserAvailableResponse::LoadUserAvailableResponse(
        Post({Field("method", QStringLiteral("isUsernameAvailable")), Field("username", username)}));
    answer.Result().Check();
    return answer.Available();
}

void TSendModule::GetPackage() {
    const auto answer = XMLGetPacchettoResponse::LoadPackageResponse(
        Post({Field("method", QStringLiteral("getPacchetto")), Field("id", QString::number(DealerId))}));
    answer.Result().Check();
    const auto package = answer.Pacchetto();
    // Read everything first, so that the fields change all together or not at all.
    const QString host = To8BitText(package.FtpHost());
    const QString user = To8BitText(package.FtpUser());
    const QString pass = To8BitText(package.FtpPass());
    const QString path = To8BitText(package.FtpPath());
    FtpHost = host;
    FtpUser = user;
    FtpPass = pass;
    FtpPath = path;
}

namespace {
// A send whose outcome is unknown: what the customer reads.
const QString UncertainMessage =
    QStringLiteral("Non è stato possibile sapere se il laboratorio ha ricevuto l'ordine. Premendo Invia "
                   "verrà inviato di nuovo "
                   "con lo stesso nome, così il laboratorio potrà riconoscerlo.");
// How many later seconds a send tries when the drop box holds its archive's name already.
constexpr int NameTries = 10;
const QString RetryLine = QStringLiteral("Risolvere il problema e ripetere l'invio");

EError WithRetryLine(const EError& error) {
    return EError(error.Message() + QLatin1Char('\r') + RetryLine);
}
} // namespace

std::optional<QDateTime> TSendModule::RepeatedSendAt(const QString& username, const QString& note) const {
    if (LocalSend)
        return std::nullopt;
    const std::optional<TUncertainSend> uncertain = FOrders.UncertainSend();
    if (!uncertain || uncertain->Username != username || uncertain->Note != note)
        return std::nullopt;
    return uncertain->At;
}

void TSendModule::SendOrder(const QString& note) {
    // An order request without orders would still be registered (and perhaps charged).
    if (!HasOrdersToSend())
        throw EInformation(NoOrdersMessage);
    FSending = true;
    FSendCancelled = false;
    struct TDone {
        TSendModule& Module;
        ~TDone() { Module.FSending = false; }
    } done{*this};
    if (LocalSend) {
        // Into the orders themselves, the copies would go with them: refused before anything is
        // written.
        try {
            RunOffWindowThread(
                [this] { TLocalCopy::CheckDestination(LocalSendPath, FOrders.FilesFolder()); });
        } catch (const EError& error) {
            throw WithRetryLine(error);
        }
    }
    // The repeat of a send whose outcome is unknown takes the very same files, as long as the
    // orders, the note and the customer are those of that send; anything else starts afresh.
    const bool repeat = RepeatedSendAt(Username, note).has_value();
    TOrderRequestFiles files;
    if (repeat) {
        files = FOrders.UncertainSend()->Files;
        qCInfo(lcServer).noquote() << "sending again the order whose outcome is unknown:" << files.Archive;
    } else {
        FOrders.ForgetUncertainSend();
        files = FOrders.BuildOrderRequest(Username, note);
    }
    if (FSendCancelled) {
        qCInfo(lcServer) << "send cancelled while the order files were written";
        throw ECancelled(QStringLiteral("Invio annullato dall'utente"));
    }
    if (LocalSend) {
        CopyLocally(files);
        return;
    }
    Upload(files, note, repeat);
    RegisterOrder(files, note);
    qCInfo(lcServer).noquote() << "order" << BareFileName(files.Archive) << "sent and registered";
}

void TSendModule::CopyLocally(const TOrderRequestFiles& files) {
    try {
        RunTransfer(
            std::make_unique<TLocalCopy>(files, LocalSendPath, FOrders.FilesFolder(), LocalCopyOptions));
    } catch (const ECancelled&) {
        throw;
    } catch (const EError& error) {
        qCWarning(lcServer).noquote() << "local send failed:" << error.Message();
        throw WithRetryLine(error);
    }
}

void TSendModule::Upload(TOrderRequestFiles& files, const QString& note, bool repeat) {
    for (int tries = 1;; ++tries) {
        TFtpUploadOptions options = FtpOptions;
        // The deliberate repeat goes under its own name, which the drop box may hold already.
        options.CheckNameFree = !repeat;
        auto upload = std::make_unique<TFtpUpload>(TFtpTarget{FtpHost, FtpUser, FtpPass, FtpPath},
                                                   files.Archive, files.ArchiveIdentity, options);
        // A drop box that could not connect back gets passive mode for the rest of the run,
        // whatever became of this upload.
        struct TKeepMode {
            TSendModule& Module;
            const TFtpUpload& Upload;
            ~TKeepMode() {
                if (Upload.FellBackToPassive() && !Module.FtpOptions.Passive) {
                    Module.FtpOptions.Passive = true;
                    qCInfo(lcServer) << "ftp: passive mode for the rest of the run";
                }
            }
        } keepMode{*this, *upload};
        try {
            RunTransfer(std::move(upload));
            return;
        } catch (const ENameTaken& taken) {
            if (tries >= NameTries)
                throw;
            qCInfo(lcServer).noquote() << "the drop box holds" << BareFileName(files.Archive)
                                       << "already: the order is built again under the next second's name";
            files = FOrders.BuildOrderRequest(Username, note, files.NamedAt.addSecs(1));
        }
    }
}

void TSendModule::RunTransfer(std::unique_ptr<TTransfer> transfer) {
    FTransfer = std::move(transfer);
    TTransfer* running = FTransfer.get();
    connect(running, &TTransfer::Begun, this, [this](qint64 total) { TransferSize = ClampToInt32(total); });
    connect(running, &TTransfer::Progressed, this, [this](qint64 done, qint64) {
        if (OnTransferProgress)
            OnTransferProgress(this, TransferSize, ClampToInt32(done));
    });
    connect(running, &TTransfer::Retrying, this, &TSendModule::TransferRetrying);
    running->Execute();
}

void TSendModule::RegisterOrder(const TOrderRequestFiles& files, const QString& note) {
    if (!FHttp)
        throw EError(QStringLiteral("Il modulo di invio non è stato inizializzato"));
    // The document that was built, or none.
    const QByteArray content = RunOffWindowThread([&files] {
        const TFileHandle document = OpenSameFile(files.Document, files.DocumentIdentity);
        return ReadWhole(document.Fd(), files.Document, MaxRequestDocumentBytes);
    });
    const QString url =
        EndpointUrl() + QStringLiteral("?method=regOrder&idPacchetto=") + QString::number(DealerId);
    const QDateTime at = QDateTime::currentDateTime();
    QString answer;
    try {
        answer =
            AnswerText(FHttp->PostFile(url, QStringLiteral("fileUp"), BareFileName(files.Document), content));
    } catch (const EUncertainAnswer& error) {
        // The laboratory may hold the order: the files stay for a repeat under the same name.
        qCWarning(lcServer).noquote()
            << "registration of" << BareFileName(files.Archive) << "without an answer:" << error.Message();
        FOrders.KeepUncertainSend({files, Username, note, at});
        throw EError(UncertainMessage);
    }
    // An answer, yes or no: the outcome is known.
    FOrders.ForgetUncertainSend();
    XMLResponse::LoadResponse(answer).Result().Check();
}

void TSendModule::CancelTransfer() noexcept {
    if (FSending)
        FSendCancelled = true;
    if (FTransfer)
        FTransfer->Cancel();
}

double TSendModule::BytesPerSecond() const {
    return FTransfer ? FTransfer->BytesPerSecond() : 0;
}

std::optional<std::chrono::seconds> TSendModule::TimeLeft() const {
    return FTransfer ? FTransfer->TimeLeft() : std::nullopt;
}
