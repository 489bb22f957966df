/*
 * The send module's account calls and its handling of the login pair. Each server call is a form
 * post through one HTTP client, taken in turns under a mutex, and its XML answer is checked before
 * anything is used. At construction the settings supply the pair. A zero-delay timer then asks the
 * password store either to look the password up or to move one found in the file. SaveCredentials
 * later sends each accepted login's password to the store, and falls back to the settings file
 * once the store fails to answer. Login and GetPackage are split into parts, so the send session
 * can run the posts on worker threads and the field updates on the window's thread.
 */
#include "server/SendModuleUnit.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/SettingsFile.h"
#include "core/WindowThread.h"
#include "server/SendSession.h"
#include "server/XMLGetPacchettoResponse.h"
#include "server/XMLResponse.h"
#include "server/XMLUserAvailableResponse.h"

#include <QScopeGuard>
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

// Values below 0 become 0 and values above 2147483647 become 2147483647, so a 3 GiB transfer
// reports 2147483647 as its size.
std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// lastIndexOf gives -1 when there is no '/', and mid(0) then keeps the whole text;
// "/tmp/a/ord.zip" gives "ord.zip", "ord.zip" stays as it is.
QString BareFileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::pair<QString, QString> Field(const char* name, const QString& value) {
    return {QString::fromLatin1(name), value};
}

// The form goes out in Windows-1252, which turns a character it lacks into "?": a login with
// such a text could only fail, or log in with something other than what was typed.
void RefuseOutsideWindows1252(const char* caption, const QString& text) {
    // A non-empty problem text is raised as it is; an empty one lets the field pass.
    const QString problem = UnsendableFieldProblem(QString::fromLatin1(caption), text);
    if (!problem.isEmpty())
        throw EError(problem);
}

} // namespace

TSendModule::TSendModule(TOrderFiles& orders, QObject* owner)
    : TSendModule(orders, TSettingsFile::ReadProgramSettings(), owner) {}

TSendModule::TSendModule(TOrderFiles& orders, const TSettingsValues& settings, QObject* owner)
    : QObject(owner), FOrders(orders) {
    setObjectName(QStringLiteral("SendModule"));
    // The session is made before the client, so Session(), CancelTransfer and the speed queries
    // always have a session to reach.
    FSession = std::make_unique<TSendSession>(*this, orders);
    Guarded([this, &settings] { DataModuleCreate(settings); });
}

TSendModule::~TSendModule() = default;

void TSendModule::DataModuleCreate(const TSettingsValues& settings) {
    // Post and PostRegOrder raise an EError while this client is null.
    FHttp = std::make_unique<THttpClient>(SendClientOptions());
    LoadSettings(settings);
}

void TSendModule::LoadSettings(const TSettingsValues& settings) {
    Username = settings.ReadString(LoginSection, UsernameKey, QString());
    Password = settings.ReadString(LoginSection, PasswordKey, QString());
    // Only the key's presence counts, so even an empty Password in the file is moved into the
    // store.
    FPasswordInFile = settings.HasKey(LoginSection, PasswordKey);
    LocalSend = settings.ReadBool(NetworkSection, QStringLiteral("LocalSend"), false);
    LocalSendPath = settings.ReadString(NetworkSection, QStringLiteral("LocalSendPath"), QString());
    // FFileUsername lets SaveCredentials skip rewriting a user name the file already holds.
    FLoadedUsername = Username;
    FLoadedPassword = Password;
    FFileUsername = Username;
    // The request waits for the first turn of the event loop, so that ServerUrl, set after
    // construction, is part of the account; AwaitStoredPassword may start it sooner, and
    // FStoredPasswordBegun turns the second start into a no-op.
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
        // With an empty loaded user name neither request goes out and FPasswordLookup stays null,
        // which AwaitStoredPassword takes as nothing to wait for.
        FPasswordLookup = FPasswordStore.Read(account);
        connect(FPasswordLookup.get(), &TPasswordRequest::Finished, this,
                [this] { Guarded([this] { StoredPasswordFound(); }); });
    }
}

void TSendModule::StoredPasswordFound() {
    switch (FPasswordLookup->Outcome()) {
    case TPasswordRequest::TOutcome::Done:
        // The known stored pair lets a later login with the same pair skip the store write in
        // SaveCredentials.
        FStorePair = TPair{FLoadedUsername, FPasswordLookup->Password()};
        // A password typed since is the newer one.
        if (!FLoginTried)
            Password = FPasswordLookup->Password();
        break;
    // From here on SaveCredentials writes passwords to the file instead of asking the store.
    case TPasswordRequest::TOutcome::Unavailable:
        NoteStoreAbsent(*FPasswordLookup);
        break;
    // Any other outcome leaves Password as the file gave it.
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
    // When a login's save has started, PasswordSaved sets FStorePair from that login's pair
    // instead.
    if (!FPasswordSave)
        FStorePair = TPair{FLoadedUsername, FLoadedPassword};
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
    // Only a lookup is waited for: after a move, Password already holds what the file gave.
    BeginStoredPassword();
    if (FPasswordLookup)
        FPasswordLookup->Wait();
}

void TSendModule::NoteStoreAbsent(const TPasswordRequest& request) {
    // The flag makes the warning appear once per run, whichever request failed first.
    if (FStoreAbsent)
        return;
    FStoreAbsent = true;
    qCWarning(lcServer).noquote() << "no secret store answers (" + request.Reason() +
                                         "): the password of the last login is kept in the settings file";
}

void TSendModule::SaveCredentials() {
    // Set first, so a move that finishes later leaves the Login section as this call settles it.
    FCredentialsSaved = true;
    const TSettingsFile settings;
    // Each write is a flush to disk, and each request to the store a trip over D-Bus: a login
    // with the pair already kept writes neither.
    if (Username != FFileUsername) {
        settings.WriteString(LoginSection, UsernameKey, Username);
        FFileUsername = Username;
    }
    // A store that did not answer once is not asked again in this run.
    if (FStoreAbsent) {
        settings.WriteString(LoginSection, PasswordKey, Password);
        return;
    }
    const TPair pair{Username, Password};
    // While an earlier save is unanswered, a match with FStorePair proves nothing. Example: the
    // store holds (a,x), a login with (a,y) is pending, then (a,x) logs in. FStorePair still
    // equals (a,x), but the pending write could replace it, so a new write goes out.
    const bool saving = FPasswordSave && !FPasswordSave->Answered();
    if (!saving && FStorePair == pair) {
        qCInfo(lcServer) << "the secret store holds this login's password already";
        return;
    }
    FSavingPair = pair;
    // The new request becomes the latest one; the lambda captures its own pointer so PasswordSaved
    // can tell stale answers apart.
    FPasswordSave = FPasswordStore.Write(TPasswordStore::Account(ServerUrl, Username), Password);
    const TPasswordRequest* request = FPasswordSave.get();
    connect(request, &TPasswordRequest::Finished, this,
            [this, request] { Guarded([this, request] { PasswordSaved(*request); }); });
}

void TSendModule::PasswordSaved(const TPasswordRequest& request) {
    // Only the latest login's pair decides what the file holds.
    if (&request != FPasswordSave.get())
        return;
    const TSettingsFile settings;
    if (request.Outcome() == TPasswordRequest::TOutcome::Done) {
        FStorePair = FSavingPair;
        // Removing the key also clears a password written there while the store was taken for
        // absent.
        settings.RemoveKey(LoginSection, PasswordKey); // one kept while no store answered
        return;
    }
    NoteStoreAbsent(request);
    settings.WriteString(LoginSection, PasswordKey, Password);
}

QString TSendModule::EndpointUrl() const {
    return ServerUrl + QStringLiteral("ClientController");
}

QString TSendModule::Post(const TFormFields& fields) {
    if (!FHttp)
        throw EError(QStringLiteral("Il modulo di invio non è stato inizializzato"));
    // The lock spans the whole post and the reading of its answer, so calls from several threads
    // never share the client at once.
    const std::lock_guard turn(FHttpTurn);
    return AnswerText(FHttp->PostForm(EndpointUrl(), fields));
}

// The three parts run on the calling thread; the wait is on FPasswordSave, the latest save
// request, when one exists.
void TSendModule::Login(const QString& username, const QString& password) {
    BeginLogin(username, password);
    PostLogin(username, password);
    LoginAccepted();
    if (FPasswordSave)
        FPasswordSave->Wait();
}

void TSendModule::BeginLogin(const QString& username, const QString& password) {
    Username = username;
    Password = password;
    // This stops the start-up lookup, if it answers later, from replacing the password just typed.
    FLoginTried = true;
    RefuseOutsideWindows1252("Username", username);
    RefuseOutsideWindows1252("Password", password);
}

void TSendModule::PostLogin(const QString& username, const QString& password) {
    // Check raises the server's refusal as an error, so a refused login never reaches
    // LoginAccepted.
    XMLResponse::LoadResponse(Post({Field("method", QStringLiteral("login")), Field("username", username),
                                    Field("password", password)}))
        .Result()
        .Check();
}

void TSendModule::LoginAccepted() {
    SaveCredentials();
}

void TSendModule::Logout() {
    XMLResponse::LoadResponse(Post({Field("method", QStringLiteral("logout"))})).Result().Check();
}

void TSendModule::RegisterPrivate(const TRegistration& r) {
    // A date that does not exist would travel as an empty or meaningless text.
    if (!r.DataNascita.isValid())
        throw EError(QStringLiteral("La data di nascita non è valida"));
    // Zero-padded year, month and day: 5 March 1980 becomes "1980-03-05".
    const QString birthDate =
        QString::asprintf("%04d-%02d-%02d", r.DataNascita.year(), r.DataNascita.month(), r.DataNascita.day());
    XMLResponse::LoadResponse(
        Post({Field("method", QStringLiteral("register")), Field("tipo", QStringLiteral("P")),
              Field("username", r.Username), Field("password", r.Password), Field("nome", r.Nome),
              Field("cognome", r.Cognome), Field("dataNascita", birthDate),
              Field("luogoNascita", r.LuogoNascita), Field("cf", r.CF), Field("indirizzo", r.Indirizzo),
              Field("civico", r.Civico), Field("localita", r.Localita), Field("comune", r.Comune),
              Field("cap", r.CAP), Field("provincia", r.Provincia), Field("nazione", r.Nazione),
              Field("tel", r.Tel), Field("fax", r.Fax), Field("email", r.Email)}))
        .Result()
        .Check();
}

void TSendModule::RegisterBusiness(const TRegistration& r) {
    // DealerId goes as its decimal text, so an unset one (-1 by default) is sent as "-1".
    XMLResponse::LoadResponse(
        Post({Field("method", QStringLiteral("register")), Field("tipo", QStringLiteral("B")),
              Field("username", r.Username), Field("password", r.Password),
              Field("ragioneSociale", r.RagioneSociale), Field("piva", r.PIVA), Field("cf", r.CF),
              Field("indirizzo", r.Indirizzo), Field("civico", r.Civico), Field("localita", r.Localita),
              Field("comune", r.Comune), Field("cap", r.CAP), Field("provincia", r.Provincia),
              Field("nazione", r.Nazione), Field("tel", r.Tel), Field("fax", r.Fax), Field("email", r.Email),
              Field("idRivenditore", QString::number(DealerId))}))
        .Result()
        .Check();
}

bool TSendModule::IsUsernameAvailable(const QString& username) {
    // An empty name returns false without any request going out.
    if (username.isEmpty())
        return false;
    const auto answer = XMLUserAvailableResponse::LoadUserAvailableResponse(
        Post({Field("method", QStringLiteral("isUsernameAvailable")), Field("username", username)}));
    answer.Result().Check();
    return answer.Available();
}

void TSendModule::GetPackage() {
    TakePackage(PostGetPackage());
}

TSendModule::TPackage TSendModule::PostGetPackage() {
    const auto answer = XMLGetPacchettoResponse::LoadPackageResponse(
        Post({Field("method", QStringLiteral("getPacchetto")), Field("id", QString::number(DealerId))}));
    answer.Result().Check();
    const auto package = answer.Pacchetto();
    return {To8BitText(package.FtpHost()), To8BitText(package.FtpUser()), To8BitText(package.FtpPass()),
            To8BitText(package.FtpPath())};
}

// Run on the window's thread; FtpTarget reads these fields for the upload and the removals.
void TSendModule::TakePackage(const TPackage& package) {
    FFtpHost = package.Host;
    FFtpUser = package.User;
    FFtpPass = package.Pass;
    FtpPath = package.Path;
}

QString TSendModule::PostRegOrder(const TOrderRequestFiles& files) {
    if (!FHttp)
        throw EError(QStringLiteral("Il modulo di invio non è stato inizializzato"));
    // The document that was built, or none.
    const TFileHandle document = OpenSameFile(files.Document, files.DocumentIdentity);
    const QByteArray content = ReadWhole(document.Fd(), files.Document, MaxRequestDocumentBytes);
    // The method and the dealer travel in the query string, and the document under the part name
    // "fileUp".
    const QString url =
        EndpointUrl() + QStringLiteral("?method=regOrder&idPacchetto=") + QString::number(DealerId);
    // The lock is taken only after the file has been read, so a slow disk does not hold up other
    // calls.
    const std::lock_guard turn(FHttpTurn);
    return AnswerText(FHttp->PostFile(url, QStringLiteral("fileUp"), BareFileName(files.Document), content));
}

void TSendModule::SendOrder(const QString& note) {
    TWindowWait wait;
    std::optional<TSendOutcome> outcome;
    // Connected before the start, because StartTransmission can finish at once (for example with
    // no pending order), and the outcome must already be caught then.
    const QMetaObject::Connection heard =
        connect(FSession.get(), &TSendSession::Finished, this, [&](const TSendOutcome& ended) {
            outcome = ended;
            wait.End();
        });
    const auto disconnect = qScopeGuard([&heard] { QObject::disconnect(heard); });
    FSession->StartTransmission(note);
    // The nested wait is entered only when the send did not end synchronously.
    if (!outcome)
        wait.Wait();
    // The wait ended without a Finished signal, which happens when the program closes.
    if (!outcome)
        throw ECancelled(QStringLiteral("Il programma si sta chiudendo"));
    // Rethrows the session's error for a cancelled or failed send; a Sent outcome returns
    // normally.
    outcome->Raise();
}

void TSendModule::CancelTransfer() noexcept {
    // The session itself ignores a cancel when no send runs or one was already requested.
    FSession->Cancel();
}

void TSendModule::RelayTransfer(TTransfer& transfer) {
    // TransferSize keeps the clamped total, and each progress report passes it with the clamped
    // done count; the second progress value is ignored.
    connect(&transfer, &TTransfer::Begun, this, [this](qint64 total) { TransferSize = ClampToInt32(total); });
    connect(&transfer, &TTransfer::Progressed, this, [this](qint64 done, qint64) {
        if (OnTransferProgress)
            OnTransferProgress(this, TransferSize, ClampToInt32(done));
    });
    // The transfer's Retrying signal is re-emitted directly as this module's TransferRetrying.
    connect(&transfer, &TTransfer::Retrying, this, &TSendModule::TransferRetrying);
}

double TSendModule::BytesPerSecond() const {
    // With no current transfer the speed is 0 and TimeLeft gives nullopt.
    const TTransfer* transfer = FSession->CurrentTransfer();
    return transfer ? transfer->BytesPerSecond() : 0;
}

std::optional<std::chrono::seconds> TSendModule::TimeLeft() const {
    const TTransfer* transfer = FSession->CurrentTransfer();
    return transfer ? transfer->TimeLeft() : std::nullopt;
}
