// Where the send module keeps the password of the last login: in the desktop's secret store,
// under the laboratory's address and the user name, and in the settings file only while no store
// answers. The SecretStore tests run against a real keyring (support/with-secret-store.sh), the
// others with no session bus at all. A login that cannot be sent in Windows-1252 never goes out.

#include "FailureOf.h"
#include "SecretStoreFixture.h"
#include "WindowTicks.h"

#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

using SecretStoreLogin = TLoginFixture;

TEST_F(SecretStoreLogin, AcceptedPasswordGoesToTheStoreAndNeverToTheFile) {
    // A password kept in the file by an earlier run without a store goes at the next login.
    WriteLoginSection(QStringLiteral("anna"), QStringLiteral("vecchia"));
    const auto module = NewModule();
    module->Login(QStringLiteral("anna"), AnnaPassword);
    EXPECT_EQ(InKeyring(Account(QStringLiteral("anna"))), AnnaPassword);
    EXPECT_EQ(FileUsername(), QStringLiteral("anna"));
    EXPECT_EQ(FilePassword(), std::nullopt);

    module->Login(QStringLiteral("bruno"), BrunoPassword);
    EXPECT_EQ(InKeyring(Account(QStringLiteral("bruno"))), BrunoPassword);
    EXPECT_EQ(InKeyring(Account(QStringLiteral("anna"))), AnnaPassword) << "each user has an entry";
    EXPECT_EQ(FileUsername(), QStringLiteral("bruno"));

    // A refused login stores nothing.
    EXPECT_TRUE(Failure([&] { module->Login(QStringLiteral("bruno"), QStringLiteral("sbagliata")); }));
    EXPECT_EQ(InKeyring(Account(QStringLiteral("bruno"))), BrunoPassword);
    EXPECT_FALSE(FileBytes().contains("seconda") || FileBytes().contains("sbagliata"))
        << FileBytes().toStdString();
    EXPECT_EQ(FilePassword(), std::nullopt);
}

TEST_F(SecretStoreLogin, NextStartFindsThePasswordInTheStore) {
    NewModule()->Login(QStringLiteral("anna"), AnnaPassword);

    // The lookup goes out with the first turn of the event loop and fills Password by itself.
    const auto idle = NewModule();
    EXPECT_EQ(idle->Username, QStringLiteral("anna"));
    EXPECT_EQ(idle->Password, QString()) << "no answer can have come yet";
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle->Password == AnnaPassword; }, 10000));

    // Asked for before the loop turned, the answer is waited for.
    const auto eager = NewModule();
    eager->AwaitStoredPassword();
    EXPECT_EQ(eager->Password, AnnaPassword);

    // Another laboratory address is another entry.
    auto elsewhere = std::make_unique<TSendModule>(Orders);
    elsewhere->ServerUrl = QStringLiteral("http://127.0.0.1:1/Altrove/");
    elsewhere->AwaitStoredPassword();
    EXPECT_EQ(elsewhere->Password, QString());
}

TEST_F(SecretStoreLogin, PasswordTypedMeanwhileWinsOverTheStoredOne) {
    NewModule()->Login(QStringLiteral("anna"), AnnaPassword);
    const auto module = NewModule();
    // The login's own wait lets the lookup go out and come back.
    EXPECT_TRUE(Failure([&] { module->Login(QStringLiteral("anna"), QStringLiteral("sbagliata")); }));
    module->AwaitStoredPassword();
    EXPECT_EQ(module->Password, QStringLiteral("sbagliata"));
}

TEST_F(SecretStoreLogin, PasswordOfAnOlderFileMovesIntoTheStore) {
    WriteLoginSection(QStringLiteral("anna"), QStringLiteral("vecchia"));
    TSettingsFile().WriteString(QStringLiteral("Network"), QStringLiteral("LocalSendPath"),
                                QStringLiteral("/srv/ordini/"));
    const QByteArray before = FileBytes();
    ASSERT_TRUE(before.contains("Password=vecchia\r\n"));

    const auto module = NewModule();
    EXPECT_EQ(module->Password, QStringLiteral("vecchia")) << "read at start as before";
    bool moved = false;
    const TWatchedCall watched =
        WatchTicks([&] { moved = QTest::qWaitFor([] { return !FilePassword().has_value(); }, 10000); });
    ASSERT_TRUE(moved);
    EXPECT_LT(watched.LargestGap, 100ms) << watched.Ticks << " ticks";
    EXPECT_EQ(InKeyring(Account(QStringLiteral("anna"))), QStringLiteral("vecchia"));
    QByteArray expected = before;
    expected.replace("Password=vecchia\r\n", "");
    EXPECT_EQ(FileBytes(), expected) << "only the password's line goes";

    const auto next = NewModule();
    next->AwaitStoredPassword();
    EXPECT_EQ(next->Username, QStringLiteral("anna"));
    EXPECT_EQ(next->Password, QStringLiteral("vecchia"));
}

// A hand-edited file with a password and no user name: the store would keep the password
// under an entry that no start looks up, so it stays in the file until a login.
TEST_F(SecretStoreLogin, PasswordWithoutAUserNameStaysInTheFile) {
    WriteLoginSection(QString(), QStringLiteral("vecchia"));
    const QByteArray before = FileBytes();
    const auto module = NewModule();
    EXPECT_EQ(module->Password, QStringLiteral("vecchia"));
    QTest::qWait(1000); // a move would go out with the first turn of the loop and be done by now
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(InKeyring(Account(QString())), std::nullopt);

    module->Login(QStringLiteral("anna"), AnnaPassword);
    EXPECT_EQ(InKeyring(Account(QStringLiteral("anna"))), AnnaPassword);
    EXPECT_EQ(FilePassword(), std::nullopt);
}

// A login with the pair the file and the store hold already writes neither: the store is made
// silent for it, so that a request to it would end with the password in the file.
TEST_F(SecretStoreLogin, ALoginWithTheKeptPairWritesNeitherTheFileNorTheStore) {
    NewModule()->Login(QStringLiteral("anna"), AnnaPassword);
    for (const bool sameRun : {true, false}) {
        SCOPED_TRACE(sameRun ? "in the same run" : "at the next start, once the store answered the lookup");
        const auto module = NewModule();
        if (sameRun)
            module->Login(QStringLiteral("anna"), AnnaPassword);
        else
            module->AwaitStoredPassword();
        const QByteArray before = FileBytes();
        struct stat file {};
        ASSERT_EQ(::stat(qPrintable(TSettingsFile::DefaultPath()), &file), 0);
        {
            const TSilentStore silent;
            module->Login(QStringLiteral("anna"), AnnaPassword);
        }
        struct stat after {};
        ASSERT_EQ(::stat(qPrintable(TSettingsFile::DefaultPath()), &after), 0);
        EXPECT_EQ(after.st_ino, file.st_ino) << "the file was written again";
        EXPECT_EQ(FileBytes(), before);
        EXPECT_EQ(FilePassword(), std::nullopt);
    }
}

TEST_F(SecretStoreLogin, SilentStoreCountsAsNoneWithoutHoldingTheWindow) {
    const auto module = NewModule();
    const TLogCapture log;
    const TSilentStore silent;
    const TWatchedCall watched = WatchTicks([&] { module->Login(QStringLiteral("anna"), AnnaPassword); });
    EXPECT_GE(watched.Duration, TPasswordStore::AnswerTime - 100ms) << "the store had its time to answer";
    EXPECT_LT(watched.Duration, TPasswordStore::AnswerTime + 10s);
    EXPECT_LT(watched.LargestGap, 100ms) << watched.Ticks << " ticks";
    EXPECT_EQ(FilePassword(), AnnaPassword);
    EXPECT_EQ(log.Starting(NoStoreLine).size(), 1) << log.Starting(QString()).join('\n').toStdString();
}

using NoSecretStoreLogin = TLoginFixture;

TEST_F(NoSecretStoreLogin, PasswordStaysInTheFileLoggedOnce) {
    const TLogCapture log;
    const auto module = NewModule();
    module->Login(QStringLiteral("anna"), AnnaPassword);
    EXPECT_EQ(FilePassword(), AnnaPassword);
    module->Login(QStringLiteral("bruno"), BrunoPassword);
    EXPECT_EQ(FileUsername(), QStringLiteral("bruno"));
    EXPECT_EQ(FilePassword(), BrunoPassword);
    const QString lines = log.Starting(QString()).join('\n');
    EXPECT_EQ(log.Starting(NoStoreLine).size(), 1) << lines.toStdString();
    EXPECT_FALSE(lines.contains(AnnaPassword) || lines.contains(BrunoPassword)) << "no password in the log";

    const auto next = NewModule();
    next->AwaitStoredPassword();
    EXPECT_EQ(next->Username, QStringLiteral("bruno"));
    EXPECT_EQ(next->Password, BrunoPassword);
}

TEST_F(NoSecretStoreLogin, PasswordOfAnOlderFileStaysWhereItIs) {
    WriteLoginSection(QStringLiteral("anna"), QStringLiteral("vecchia"));
    const QByteArray before = FileBytes();
    const TLogCapture log;
    const auto module = NewModule();
    EXPECT_EQ(module->Password, QStringLiteral("vecchia"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Starting(NoStoreLine).size() == 1; }, 10000))
        << "the move was tried and found no store";
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(module->Password, QStringLiteral("vecchia"));
}

struct UnsendableCase {
    const char* name;
    QString username;
    QString password;
    QString field;
    QString character;
};

void PrintTo(const UnsendableCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginUnsendable : public TLoginFixture, public ::testing::WithParamInterface<UnsendableCase> {};

TEST_P(LoginUnsendable, IsRefusedBeforeAnyRequest) {
    const UnsendableCase& c = GetParam();
    WriteLoginSection(QStringLiteral("bruno"), BrunoPassword);
    const QByteArray before = FileBytes();
    const qsizetype requests = Lab->requestLog().size();
    const auto module = NewModule();

    EXPECT_EQ(Failure([&] { module->Login(c.username, c.password); }),
              QStringLiteral(
                  "Il campo \"%1\" contiene il carattere «%2», che non può essere inviato al laboratorio: "
                  "sostituirlo con un altro.")
                  .arg(c.field, c.character));
    EXPECT_EQ(Lab->requestLog().size(), requests) << "nothing reached the laboratory";
    EXPECT_EQ(FileBytes(), before);
    // As for any failed login, the page shows the pair that was tried next time.
    EXPECT_EQ(module->Username, c.username);
    EXPECT_EQ(module->Password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginUnsendable,
    ::testing::Values(UnsendableCase{"PasswordLetter", QStringLiteral("anna"), QStringLiteral("pa\u0142ka"),
                                     QStringLiteral("Password"), QStringLiteral("\u0142")},
                      UnsendableCase{"UsernameFirst", QStringLiteral("\u0141ukasz"), QStringLiteral("\u0142"),
                                     QStringLiteral("Username"), QStringLiteral("\u0141")},
                      // "è", "€", "œ" and "–" all have a Windows-1252 byte.
                      UnsendableCase{"AfterSendableOnes", QStringLiteral("anna"),
                                     QStringLiteral("caff\u00e8\u20ac\u0153\u2013\u03a9"),
                                     QStringLiteral("Password"), QStringLiteral("\u03a9")},
                      UnsendableCase{"BeyondSixteenBits", QStringLiteral("anna"),
                                     QStringLiteral("x\U0001F600y"), QStringLiteral("Password"),
                                     QStringLiteral("\U0001F600")}),
    [](const ::testing::TestParamInfo<UnsendableCase>& info) { return std::string(info.param.name); });

} // namespace
