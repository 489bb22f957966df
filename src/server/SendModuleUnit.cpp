#include "SendModuleUnit.h"

#include "Errors.h"
#include "SettingsFile.h"
#include "XMLGetPacchettoResponse.h"
#include "XMLResponse.h"
#include "XMLUserAvailableResponse.h"

TSendModule* SendModule = nullptr;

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

std::pair<QString, QString> Field(const char* name, const QString& value) {
    return {QString::fromLatin1(name), value};
}

} // namespace

TSendModule::TSendModule(QObject* owner) : QObject(owner) {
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
    LocalSend = settings.ReadBool(NetworkSection, QStringLiteral("LocalSend"), false);
    LocalSendPath = settings.ReadString(NetworkSection, QStringLiteral("LocalSendPath"), QString());
}

void TSendModule::SaveCredentials() {
    const TSettingsFile settings;
    settings.WriteString(LoginSection, UsernameKey, Username);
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
