// The send module against the laboratory stand-in: the exact bytes of each call as the
// laboratory receives them, the login session carried by the cookie, and how every kind of
// answer ends a call.

#include "FailureOf.h"
#include "FakeOrderFiles.h"
#include "LabSim.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/SettingsFile.h"
#include "server/SendModuleUnit.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <optional>

namespace {

// One stand-in for the whole suite: starting it packs the app archives.
class AccountServiceTest : public ::testing::Test {
protected:
    // Shared by every test in the suite: SetUpTestSuite creates it once and TearDownTestSuite
    // deletes it, so its request log and its accounts carry over from one test to the next.
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        // The argument gives the laboratory an account "stored" whose password is "vecchia";
        // SessionCookieTravelsFromLoginToLogout and every AnswerRuleTest case log in with exactly
        // this pair.
        Lab = new LabSim({QStringLiteral("--account"), QStringLiteral("stored:vecchia")});
    }
    static void TearDownTestSuite() {
        // Resetting to null after the delete leaves no dangling pointer between suites.
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    TFakeOrderFiles Orders;
    std::unique_ptr<TSendModule> Module;
    // Index into Lab's shared request log where this test's own requests begin; it is taken in
    // SetUp, before the module sends anything.
    qsizetype LogStart = 0;

    void SetUp() override {
        // A fault set by an earlier test, such as an AnswerRuleTest login fault, would otherwise
        // still apply to this test's calls.
        Lab->clearFaults();
        LogStart = Lab->requestLog().size();
        // The folder is made before the module is built; if it cannot be made, the ASSERT ends
        // SetUp and the test body does not run.
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        Module = std::make_unique<TSendModule>(Orders);
        Module->ServerUrl = Lab->baseUrl();
        Module->DealerId = 1;
        // The options are copied, changed and written back. A one-second stall timeout keeps the
        // "hang" case short, and the five-second connect timeout bounds the closed-port test.
        THttpClient::TOptions options = Module->HttpClient().Options();
        options.StallTimeoutSeconds = 1;
        options.ConnectTimeoutSeconds = 5;
        Module->HttpClient().SetOptions(options);
    }

    // The requests this test made, in order.
    QList<LabRequest> Requests() const { return Lab->requestLog().mid(LogStart); }

    // Gives an empty array both when the file cannot be opened and when it is empty, so an isEmpty
    // check cannot tell the two apart.
    static QByteArray SettingsBytes() {
        QFile file(TSettingsFile::DefaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every call goes to the same path with an empty query and fixed headers; what tells the calls
    // apart is only the "method" field in the form body.
    static void ExpectFormPost(const LabRequest& request) {
        EXPECT_EQ(request.method, QStringLiteral("POST"));
        EXPECT_EQ(request.path, QStringLiteral("/Vantomir/ClientController"));
        EXPECT_EQ(request.query, QString());
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        EXPECT_EQ(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        EXPECT_EQ(request.header("Accept"), QByteArray("text/html, */*"));
    }
};

// Percent-encoding, traced on the password "p&w=1+2 è%#": & becomes %26, = becomes %3D, + becomes
// %2B, a space becomes %20 and not +, è becomes the single byte %E8, % becomes %25 and # becomes
// %23. Fields left unset, such as localita and fax, are still sent with empty values.
TEST_F(AccountServiceTest, RegistrationsSendEveryFieldInOrder) {
    const QString password = QStringLiteral("p&w=1+2 \u00e8%#");
    TRegistration giulia;
    giulia.Username = QStringLiteral("giulia");
    giulia.Password = password;
    giulia.Nome = QStringLiteral("Giuli\u00e8");
    giulia.Cognome = QStringLiteral("Rossi");
    giulia.DataNascita = QDate(1970, 3, 5);
    giulia.LuogoNascita = QStringLiteral("Forl\u00ec");
    giulia.CF = QStringLiteral("RSSGLI70C45D704X");
    giulia.Indirizzo = QStringLiteral("Via Roma");
    giulia.Civico = QStringLiteral("1/A");
    giulia.Comune = QStringLiteral("Forl\u00ec");
    giulia.CAP = QStringLiteral("47121");
    giulia.Provincia = QStringLiteral("FC");
    giulia.Nazione = QStringLiteral("Italia");
    giulia.Tel = QStringLiteral("0543 123");
    giulia.Email = QStringLiteral("g@r.it");
    Module->RegisterPrivate(giulia);
    // Only the business body carries the dealer id, as idRivenditore=2; the private body sent
    // before has no such field.
    Module->DealerId = 2;
    TRegistration ditta;
    ditta.Username = QStringLiteral("ditta");
    ditta.Password = QStringLiteral("x");
    ditta.RagioneSociale = QStringLiteral("Foto & C. s.r.l.");
    ditta.PIVA = QStringLiteral("01234567890");
    ditta.Indirizzo = QStringLiteral("Corso Italia");
    ditta.Civico = QStringLiteral("9");
    ditta.Localita = QStringLiteral("Centro");
    ditta.Comune = QStringLiteral("Milano");
    ditta.CAP = QStringLiteral("20100");
    ditta.Provincia = QStringLiteral("MI");
    ditta.Nazione = QStringLiteral("Italia");
    ditta.Fax = QStringLiteral("02 1");
    ditta.Email = QStringLiteral("d@f.it");
    Module->RegisterBusiness(ditta);

    const QList<LabRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 2);
    ExpectFormPost(requests[0]);
    ExpectFormPost(requests[1]);
    EXPECT_EQ(requests[0].body,
              QByteArray("method=register&tipo=P&username=giulia&password=p%26w%3D1%2B2%20%E8%25%23"
                         "&nome=Giuli%E8&cognome=Rossi&dataNascita=1970-03-05&luogoNascita=Forl%EC"
                         "&cf=RSSGLI70C45D704X&indirizzo=Via%20Roma&civico=1%2FA&localita=&comune=Forl%EC"
                         "&cap=47121&provincia=FC&nazione=Italia&tel=0543%20123&fax=&email=g%40r.it"));
    // Splitting on '&' counts the fields only because every '&' inside a value was encoded as %26.
    // The 19 fields are method, tipo and 17 data fields, two of them empty.
    EXPECT_EQ(requests[0].body.split('&').size(), 19);
    EXPECT_EQ(
        requests[1].body,
        QByteArray("method=register&tipo=B&username=ditta&password=x&ragioneSociale=Foto%20%26%20C.%20s.r.l."
                   "&piva=01234567890&cf=&indirizzo=Corso%20Italia&civico=9&localita=Centro&comune=Milano"
                   "&cap=20100&provincia=MI&nazione=Italia&tel=&fax=02%201&email=d%40f.it&idRivenditore=2"));
    // 18 fields: method, tipo, 15 data fields with cf and tel sent empty, and idRivenditore.
    EXPECT_EQ(requests[1].body.split('&').size(), 18);

    // The password arrived unchanged: the laboratory accepts it for a login.
    Module->Login(QStringLiteral("giulia"), password);
    // A successful login stores the password under Login/Password, and the stored value matches
    // the raw string exactly, so the encoded form survived the round trip.
    EXPECT_EQ(TSettingsFile().ReadString(QStringLiteral("Login"), QStringLiteral("Password"), QString()),
              password);
    // Logging out here means the second registration attempt below is made with no session.
    Module->Logout();

    // Registration stores nothing and a taken name fails with the laboratory's message.
    const auto taken = Failure([&] {
        TRegistration again;
        again.Username = QStringLiteral("ditta");
        again.Password = QStringLiteral("y");
        again.RagioneSociale = QStringLiteral("r");
        again.PIVA = QStringLiteral("p");
        Module->RegisterBusiness(again);
    });
    EXPECT_EQ(taken, std::optional<QString>(QStringLiteral("Il nome utente ditta \u00e8 gi\u00e0 in uso.")));
}

// Five calls in order: the cookie the laboratory gives at login has to be sent again with
// getPacchetto and with logout.
TEST_F(AccountServiceTest, SessionCookieTravelsFromLoginToLogout) {
    EXPECT_FALSE(Module->IsUsernameAvailable(QStringLiteral("stored")));
    EXPECT_TRUE(Module->IsUsernameAvailable(QStringLiteral("nuovo utente")));
    Module->Login(QStringLiteral("stored"), QStringLiteral("vecchia"));
    // The id=1 in the body is the DealerId set in SetUp.
    Module->GetPackage();
    Module->Logout();

    const QList<LabRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 5);
    for (const LabRequest& request : requests)
        ExpectFormPost(request);
    EXPECT_EQ(requests[0].body, QByteArray("method=isUsernameAvailable&username=stored"));
    EXPECT_EQ(requests[1].body, QByteArray("method=isUsernameAvailable&username=nuovo%20utente"));
    EXPECT_EQ(requests[2].body, QByteArray("method=login&username=stored&password=vecchia"));
    EXPECT_EQ(requests[3].body, QByteArray("method=getPacchetto&id=1"));
    EXPECT_EQ(requests[4].body, QByteArray("method=logout"));

    // Neither the two availability checks nor the login carry a cookie, so the session starts with
    // the login's answer.
    EXPECT_TRUE(requests[2].header("Cookie").isEmpty());
    const QByteArray session = requests[3].header("Cookie");
    EXPECT_TRUE(session.startsWith("JSESSIONID=")) << session.constData();
    EXPECT_EQ(requests[4].header("Cookie"), session);

    // The FTP host is the laboratory's local FTP port, filled in from the package answer.
    EXPECT_EQ(Module->FtpTarget().Host, QStringLiteral("127.0.0.1:%1").arg(Lab->ftpPort()));
    EXPECT_EQ(Module->FtpTarget().User, QStringLiteral("pacchetto001"));
    EXPECT_EQ(Module->FtpTarget().Password, QStringLiteral("deposito001"));
    EXPECT_EQ(Module->FtpPath, QStringLiteral("/ordini"));

    // The session ended: the laboratory refuses the package now.
    EXPECT_TRUE(Failure([&] { Module->GetPackage(); }).has_value());
    // The refused request leaves the FTP target from the earlier package unchanged.
    EXPECT_EQ(Module->FtpTarget().User, QStringLiteral("pacchetto001"));
}

// One login answer, and what the module must make of it.
struct AnswerCase {
    const char* name;
    const char* fault;                  // the login method's fault switch, as JSON
    std::optional<const char*> failure; // nothing: the login passes
    // False for the cases whose message ends with details that vary; for those, only the beginning
    // is compared.
    bool exact = true;                  // the failure text exactly, or its beginning
};

// gtest prints the case by its name rather than by its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerRuleTest : public AccountServiceTest, public ::testing::WithParamInterface<AnswerCase> {};

// The settings file is given Username "prima" first. A passing login must replace it with
// "stored"; a failing one must leave the file byte for byte as it was.
TEST_P(AnswerRuleTest, LoginOutcome) {
    const AnswerCase& c = GetParam();
    TSettingsFile().WriteString(QStringLiteral("Login"), QStringLiteral("Username"), QStringLiteral("prima"));
    const QByteArray before = SettingsBytes();
    Lab->setFault(QStringLiteral("login"), QJsonDocument::fromJson(c.fault).object());

    const auto outcome = Failure([&] { Module->Login(QStringLiteral("stored"), QStringLiteral("vecchia")); });
    // The module keeps the username it tried whether or not the login passes.
    EXPECT_EQ(Module->Username, QStringLiteral("stored"));
    if (!c.failure) {
        EXPECT_EQ(outcome, std::nullopt);
        EXPECT_EQ(TSettingsFile().ReadString(QStringLiteral("Login"), QStringLiteral("Username"), QString()),
                  QStringLiteral("stored"));
        return;
    }
    ASSERT_TRUE(outcome.has_value());
    const QString expected = QString::fromUtf8(*c.failure);
    if (c.exact)
        EXPECT_EQ(*outcome, expected);
    else
        EXPECT_TRUE(outcome->startsWith(expected)) << outcome->toStdString();
    EXPECT_EQ(SettingsBytes(), before) << "a failed login leaves the settings file as it was";
}

// The quotes are escaped twice, once for C++ and once for JSON. For example,
// BODY(RESULT("passed=\\\"1\\\"")) yields the JSON {"body": "<?xml
// version=\"1.0\"?><content><result passed=\"1\"/></content>"}.
#define BODY(result) "{\"body\": \"<?xml version=\\\"1.0\\\"?><content>" result "</content>\"}"
#define RESULT(attributes) "<result " attributes "/>"

// Per these cases, "true", "TRUE", "1" and "-1" pass. "false" and "0" fail with the answer's
// message, which is empty when the message is missing. "yes", or a missing result, fails as a
// value that is not a boolean. The lambda turns each case name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerRuleTest,
    ::testing::Values(
        AnswerCase{"true", BODY(RESULT("passed=\\\"true\\\"")), std::nullopt},
        AnswerCase{"TRUE", BODY(RESULT("passed=\\\"TRUE\\\"")), std::nullopt},
        AnswerCase{"one", BODY(RESULT("passed=\\\"1\\\"")), std::nullopt},
        AnswerCase{"minusOne", BODY(RESULT("passed=\\\"-1\\\" errno=\\\"?\\\"")), std::nullopt},
        AnswerCase{"false", BODY(RESULT("passed=\\\"false\\\" message=\\\"Password errata\\\"")),
                   "Password errata"},
        AnswerCase{"zero", BODY(RESULT("passed=\\\"0\\\" message=\\\"Utente bloccato\\\"")),
                   "Utente bloccato"},
        AnswerCase{"yes", BODY(RESULT("passed=\\\"yes\\\" message=\\\"m\\\"")),
                   "'yes' is not a valid boolean value"},
        AnswerCase{"noMessage", BODY(RESULT("passed=\\\"false\\\"")), ""},
        AnswerCase{"utf8",
                   "{\"body\": \"<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?><content><result "
                   "passed=\\\"0\\\" message=\\\"Citt\u00c3\u00a8\\\"/></content>\"}",
                   "Citt\u00c3\u00a8"},
        AnswerCase{"laboratoryFailure", "{\"fail\": \"Servizio in manutenzione\"}",
                   "Servizio in manutenzione"},
        AnswerCase{"noResult", "{\"noResult\": true}", "'' is not a valid boolean value"},
        AnswerCase{"byteOrderMark", "{\"bom\": true}", "Documento XML non valido: ", false},
        AnswerCase{"malformed", "{\"malformed\": true}", "Documento XML non valido: ", false},
        AnswerCase{"html", "{\"body\": \"<html><body>Errore</body></html>\"}",
                   "Risposta del server non valida: l'elemento radice \u00e8 <html> invece di <content>"},
        AnswerCase{"entities",
                   "{\"body\": \"<!DOCTYPE content [<!ENTITY a \\\"aaaa\\\">]><content>&a;</content>\"}",
                   "Documento XML non valido: dichiarazione del tipo di documento non ammessa", false},
        AnswerCase{"status", "{\"status\": 500}", "Il server ha risposto con l'errore HTTP 500", false},
        AnswerCase{"hang", "{\"hang\": true}", "Il server non risponde, tempo di attesa scaduto: ", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The body holds 2 << 20 = 2,097,152 'x' characters inside <content>. It is refused by size, and
// the settings file is never written, since SetUp wrote nothing to it.
TEST_F(AccountServiceTest, OversizedAnswerIsRefused) {
    const QString huge =
        QStringLiteral("<content>") + QString(2 << 20, QLatin1Char('x')) + QStringLiteral("</content>");
    Lab->setFault(QStringLiteral("login"), QJsonObject{{QStringLiteral("body"), huge}});
    const auto outcome = Failure([&] { Module->Login(QStringLiteral("stored"), QStringLiteral("vecchia")); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->startsWith(QStringLiteral("La risposta del server supera la dimensione massima")))
        << outcome->toStdString();
    EXPECT_TRUE(SettingsBytes().isEmpty());
}

// The probe takes a free local port and closes it when the block ends, so the logout call finds
// nothing listening there.
TEST_F(AccountServiceTest, ServerDownFailsWithTheConnectionError) {
    int closedPort = 0;
    {
        QTcpServer probe; // a port that was free a moment ago and has no listener now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    // The base URL is built on the closed port, and Logout is the call sent to it.
    Module->ServerUrl = QStringLiteral("http://127.0.0.1:%1/Vantomir/").arg(closedPort);
    const auto outcome = Failure([&] { Module->Logout(); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->startsWith(QStringLiteral("Impossibile connettersi al server: ")))
        << outcome->toStdString();
}

} // namespace
