/*
 * Unit tests of TSendModule against a loopback server whose handler returns whatever NextAnswer
 * holds when a request arrives, so each test sets NextAnswer before the call it checks. Every test
 * starts with fresh data folders and a module pointed at the server's "/Vantomir/" path with
 * dealer 12. CreateModule builds a new module to show what a later start reads from the settings
 * file, and Stored reads a key of the Login section back from that file. Failures are checked by
 * comparing what Failure returns with an optional message, or only by whether it holds one.
 */
#include "FailureOf.h"
#include "FakeOrderFiles.h"
#include "LoopbackServer.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/SettingsFile.h"
#include "server/SendModuleUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <optional>

namespace {

// Wraps the inner XML in an XML declaration and a content element, inside a 200 answer whose
// Content-Length matches.
QByteArray Envelope(const char* inner) {
    return TLoopbackServer::Answer(200,
                                   QByteArray("<?xml version=\"1.0\"?><content>") + inner + "</content>");
}

// A send module over fresh data folders, talking to a scripted server.
class SendModuleTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    // The default answer is a passed result, so a call made without setting NextAnswer succeeds.
    QByteArray NextAnswer = Envelope("<result passed=\"true\"/>");
    // Declared after NextAnswer so it is destroyed first: its destructor joins the server thread
    // before the string that thread reads goes away.
    TLoopbackServer Server{[this](const TRecordedRequest&) { return NextAnswer; }};
    TFakeOrderFiles Orders;
    std::unique_ptr<TSendModule> Module;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        CreateModule();
    }
    void CreateModule() {
        Module = std::make_unique<TSendModule>(Orders);
        Module->ServerUrl = Server.Url("/Vantomir/");
        Module->DealerId = 12;
    }
    QString Stored(const char* key) const {
        return TSettingsFile().ReadString(QStringLiteral("Login"), QString::fromLatin1(key),
                                          QStringLiteral("<none>"));
    }
};

TEST_F(SendModuleTest, CreationReadsLoginAndNetworkSettings) {
    const TSettingsFile settings;
    settings.WriteString(QStringLiteral("Login"), QStringLiteral("Username"), QStringLiteral("mario"));
    // A value that itself contains '=' must be read back whole.
    settings.WriteString(QStringLiteral("Login"), QStringLiteral("Password"), QStringLiteral("a=b"));
    // The text "2" must read as LocalSend true.
    settings.WriteString(QStringLiteral("Network"), QStringLiteral("LocalSend"), QStringLiteral("2"));
    settings.WriteString(QStringLiteral("Network"), QStringLiteral("LocalSendPath"),
                         QStringLiteral("/srv/ordini/"));
    CreateModule();
    EXPECT_EQ(Module->Username, QStringLiteral("mario"));
    EXPECT_EQ(Module->Password, QStringLiteral("a=b"));
    EXPECT_TRUE(Module->LocalSend);
    EXPECT_EQ(Module->LocalSendPath, QStringLiteral("/srv/ordini/"));
    EXPECT_EQ(Module->objectName(), QStringLiteral("SendModule"));
}

// An accepted pair is written to the file; a refused login and a transport failure leave the last
// accepted pair there.
TEST_F(SendModuleTest, LoginStoresOnlyAnAcceptedPair) {
    Module->Login(QStringLiteral("anna"), QStringLiteral("prima"));
    EXPECT_EQ(Stored("Username"), QStringLiteral("anna"));
    EXPECT_EQ(Stored("Password"), QStringLiteral("prima"));

    NextAnswer = Envelope("<result passed=\"false\" message=\"Utente o password errati\"/>");
    EXPECT_EQ(Failure([&] { Module->Login(QStringLiteral("bruno"), QStringLiteral("sbagliata")); }),
              std::optional<QString>(QStringLiteral("Utente o password errati")));
    // The fields hold the latest attempt; the file keeps the accepted pair.
    EXPECT_EQ(Module->Username, QStringLiteral("bruno"));
    // The module keeps the refused attempt in its fields while the file still holds
    // "anna"/"prima".
    EXPECT_EQ(Module->Password, QStringLiteral("sbagliata"));
    EXPECT_EQ(Stored("Username"), QStringLiteral("anna"));
    EXPECT_EQ(Stored("Password"), QStringLiteral("prima"));
    // A new module reads the file again, which shows the refused pair never reached it.
    CreateModule();
    EXPECT_EQ(Module->Username, QStringLiteral("anna"));

    // A transport failure leaves the file alone just as well.
    NextAnswer = TLoopbackServer::Answer(500, "");
    EXPECT_TRUE(Failure([&] { Module->Login(QStringLiteral("carla"), QStringLiteral("x")); }).has_value());
    EXPECT_EQ(Stored("Username"), QStringLiteral("anna"));

    // passed="1" counts as accepted like "true", and the empty password is stored as an empty
    // value rather than left missing.
    NextAnswer = Envelope("<result passed=\"1\"/>");
    Module->Login(QStringLiteral("dario"), QString());
    EXPECT_EQ(Stored("Username"), QStringLiteral("dario"));
    EXPECT_EQ(Stored("Password"), QString());
}

// The request still goes out, once, because the pair is written only after the server accepts it;
// the refused write then becomes the login's failure.
TEST_F(SendModuleTest, LoginFailsWhenTheAcceptedPairCannotBeStored) {
    // A folder where the settings file should be: every write is refused.
    ASSERT_TRUE(QDir().mkpath(TSettingsFile::DefaultPath()));
    const auto failure = Failure([&] { Module->Login(QStringLiteral("anna"), QStringLiteral("p")); });
    EXPECT_EQ(failure,
              std::optional<QString>(QStringLiteral("Unable to write to ") + TSettingsFile::DefaultPath()));
    EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(SendModuleTest, UsernameCheck) {
    // An empty name is answered false on the spot.
    EXPECT_FALSE(Module->IsUsernameAvailable(QString()));
    EXPECT_TRUE(Server.Requests().empty()) << "an empty name is answered without a request";

    NextAnswer = Envelope("<available>true</available><result passed=\"1\"/>");
    EXPECT_TRUE(Module->IsUsernameAvailable(QStringLiteral("zoe")));
    NextAnswer = Envelope("<available>0</available><result passed=\"1\"/>");
    EXPECT_FALSE(Module->IsUsernameAvailable(QStringLiteral("zoe")));
    NextAnswer = Envelope("<result passed=\"1\"/>");
    // Without an available element the text read is empty, and reading it as a boolean fails with
    // this message.
    EXPECT_EQ(Failure([&] { Module->IsUsernameAvailable(QStringLiteral("zoe")); }),
              std::optional<QString>(QStringLiteral("'' is not a valid boolean value")));
    // A failed result wins over an available value of 1 and its message is the failure.
    NextAnswer = Envelope("<available>1</available><result passed=\"0\" message=\"Servizio sospeso\"/>");
    EXPECT_EQ(Failure([&] { Module->IsUsernameAvailable(QStringLiteral("zoe")); }),
              std::optional<QString>(QStringLiteral("Servizio sospeso")));
}

TEST_F(SendModuleTest, PackageSetsTheDropBoxOnlyOnSuccess) {
    NextAnswer =
        Envelope("<result passed=\"1\"/><pacchetto id=\"12\" ftpHost=\"127.0.0.1:2121\" ftpPath=\"/ordini\" "
                 "ftpUser=\"pacchetto012\" ftpPass=\"deposito\xe8\"/>");
    Module->GetPackage();
    // The request body is form-encoded, with the method name and the module's DealerId.
    EXPECT_EQ(Server.Requests().back().Body, QByteArray("method=getPacchetto&id=12"));
    EXPECT_EQ(Module->FtpTarget().Host, QStringLiteral("127.0.0.1:2121"));
    EXPECT_EQ(Module->FtpPath, QStringLiteral("/ordini"));
    EXPECT_EQ(Module->FtpTarget().User, QStringLiteral("pacchetto012"));
    EXPECT_EQ(Module->FtpTarget().Password, QStringLiteral("deposito\u00e8"));

    // A refused result, an answer that is not the XML envelope and a 503 each fail and leave the
    // drop box of the earlier success unchanged.
    for (const QByteArray& answer :
         {Envelope("<result passed=\"0\" message=\"Pacchetto scaduto\"/><pacchetto ftpHost=\"x\"/>"),
          TLoopbackServer::Answer(200, "<html>Errore</html>"), TLoopbackServer::Answer(503, "")}) {
        NextAnswer = answer;
        EXPECT_TRUE(Failure([&] { Module->GetPackage(); }).has_value());
        EXPECT_EQ(Module->FtpTarget().Host, QStringLiteral("127.0.0.1:2121"));
        EXPECT_EQ(Module->FtpPath, QStringLiteral("/ordini"));
    }

    // Absent text values read as empty.
    NextAnswer = Envelope("<result passed=\"1\"/><pacchetto ftpHost=\"h\"/>");
    Module->GetPackage();
    EXPECT_EQ(Module->FtpTarget().Host, QStringLiteral("h"));
    EXPECT_EQ(Module->FtpPath, QString());
    EXPECT_EQ(Module->FtpTarget().User, QString());
}

TEST_F(SendModuleTest, InvalidBirthDateIsRefusedBeforeAnyRequest) {
    TRegistration registration;
    registration.Username = registration.Password = registration.Nome = registration.Cognome = "t";
    EXPECT_EQ(Failure([&] { Module->RegisterPrivate(registration); }),
              std::optional<QString>(QStringLiteral("La data di nascita non è valida")));
    EXPECT_TRUE(Server.Requests().empty());
}

// An order request without orders is neither built nor uploaded nor registered, in either mode.
TEST_F(SendModuleTest, NoPendingOrderSendsNothing) {
    // With no pending order, the Build hook fails the test if the module still asks for order
    // files.
    Orders.Pending = 0;
    Orders.Build = [](const QString&, const QString&) -> QString {
        ADD_FAILURE() << "order files built";
        return {};
    };
    const QDir target(Roots.UserRoot() + "consegna");
    // Both the upload and the local copy must stop before doing anything.
    for (const bool local : {false, true}) {
        Module->LocalSend = local;
        Module->LocalSendPath = target.path() + "/";
        EXPECT_EQ(Failure([&] { Module->SendOrder(QStringLiteral("nota")); }),
                  std::optional<QString>(QStringLiteral("Non ci sono ordini da inviare.")));
    }
    EXPECT_TRUE(Server.Requests().empty());
    // The local target folder is not even created.
    EXPECT_FALSE(target.exists());
}

// ServerUrl and the endpoint name are joined as text with no slash added, so the fixture's
// "/Vantomir/" gives "/Vantomir/ClientController" and this base gives "/VantomirClientController".
TEST_F(SendModuleTest, EndpointIsGluedToTheBaseUrl) {
    Module->ServerUrl = QStringLiteral("http://lab.example/Vantomir");
    EXPECT_EQ(Module->EndpointUrl(), QStringLiteral("http://lab.example/VantomirClientController"));
}

} // namespace
