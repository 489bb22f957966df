#pragma once
// The password of the last login against the laboratory stand-in and the desktop's secret store.
// Tests whose suite name starts with "SecretStore" run on a session bus of their own with a
// fresh gnome-keyring-daemon (support/with-secret-store.sh); every other test runs with no
// session bus, so no store answers there.

#include "FakeOrderFiles.h"
#include "LabSim.h"
#include "LogCapture.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/SettingsFile.h"
#include "server/PasswordStore.h"
#include "server/SendModuleUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>
#include <optional>
#include <signal.h>

class TLoginFixture : public ::testing::Test {
protected:
    // The line that says the password went to the file, once per run.
    static inline const QString NoStoreLine = QStringLiteral("vantomir.server: no secret store answers");
    static inline const QString AnnaPassword = QStringLiteral("p&=+ caff\u00e8 \u20ac5");
    static inline const QString BrunoPassword = QStringLiteral("seconda");
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        Lab = new LabSim({QStringLiteral("--account"), QStringLiteral("anna:") + AnnaPassword,
                          QStringLiteral("--account"), QStringLiteral("bruno:") + BrunoPassword});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    TFakeOrderFiles Orders;

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(CommonDataFolder())); }

    // A send module as the program's start makes it.
    std::unique_ptr<TSendModule> NewModule() {
        auto module = std::make_unique<TSendModule>(Orders);
        module->ServerUrl = Lab->baseUrl();
        return module;
    }
    static QString Account(const QString& username) {
        return TPasswordStore::Account(Lab->baseUrl(), username);
    }

    // The section Login as an older version, or a run without a store, left it.
    static void WriteLoginSection(const QString& username, const QString& password) {
        const TSettingsFile settings;
        settings.WriteString(QStringLiteral("Login"), QStringLiteral("Username"), username);
        settings.WriteString(QStringLiteral("Login"), QStringLiteral("Password"), password);
    }
    static QString FileUsername() {
        return TSettingsFile().ReadString(QStringLiteral("Login"), QStringLiteral("Username"), QString());
    }
    static std::optional<QString> FilePassword() {
        const TSettingsFile settings;
        if (!settings.HasKey(QStringLiteral("Login"), QStringLiteral("Password")))
            return std::nullopt;
        return settings.ReadString(QStringLiteral("Login"), QStringLiteral("Password"), QString());
    }
    static QByteArray FileBytes() {
        QFile file(TSettingsFile::DefaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// What the keyring holds for an account, read by libsecret's own tool (QtKeychain's entries carry
// the attributes "server", the service, and "user", the account); nothing when it holds none.
inline std::optional<QString> InKeyring(const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               QStringLiteral("Vantomir"), QStringLiteral("user"), account});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// While it lives, the keyring daemon is stopped (not ended): the store's bus name stays, and
// nothing answers on it.
class TSilentStore {
public:
    TSilentStore() : FPid(qEnvironmentVariableIntValue("VANTOMIR_TEST_KEYRING_PID")) {
        EXPECT_GT(FPid, 0) << "run through support/with-secret-store.sh";
        if (FPid > 0)
            ::kill(FPid, SIGSTOP);
    }
    ~TSilentStore() {
        if (FPid > 0)
            ::kill(FPid, SIGCONT);
    }
    TSilentStore(const TSilentStore&) = delete;
    TSilentStore& operator=(const TSilentStore&) = delete;

private:
    pid_t FPid;
};
