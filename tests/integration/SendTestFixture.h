#pragma once
// What the send tests against the laboratory stand-in share: the stand-in started once a suite
// with the test account, the real program started against it (made and wired by its start-up
// code), and the file helpers the tests stage and check their orders with.

#include "LabSim.h"
#include "RunningProgram.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"
#include "server/SendSession.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

// The member names of a cabinet in their order, as cabextract lists them.
inline QStringList CabinetMembers(const QString& path) {
    QProcess cabextract;
    cabextract.start(QStringLiteral("cabextract"), {QStringLiteral("-l"), path});
    if (!cabextract.waitForFinished(30000) || cabextract.exitCode() != 0)
        return {QStringLiteral("(cabextract failed)")};
    QStringList names;
    const QRegularExpression row(QStringLiteral("^\\s*\\d+ \\| [^|]+\\| (.+)$"));
    for (const QString& line :
         QString::fromUtf8(cabextract.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line.trimmed().isEmpty() ? QString() : line);
        if (match.hasMatch())
            names << match.captured(1).trimmed();
    }
    return names;
}

class TSendFixture : public ::testing::Test {
protected:
    static inline const QString User = QStringLiteral("anna");
    static inline const QString UserPassword = QStringLiteral("segreta");
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        Lab = new LabSim({QStringLiteral("--account"), User + QLatin1Char(':') + UserPassword});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    std::unique_ptr<TRunningProgram> Program;
    TOrdersModule* Orders = nullptr;
    TSendModule* Send = nullptr;
    QDateTime Clock = QDateTime(QDate(2026, 12, 12), QTime(10, 15, 0));

    // The program started against the stand-in as dealer 1, its orders dated by Clock. Call it
    // through ASSERT_NO_FATAL_FAILURE.
    void StartProgram() {
        FRegOrderCallsBefore = Lab->controllerRequests(QStringLiteral("regOrder")).size();
        ASSERT_NO_THROW(Program = std::make_unique<TRunningProgram>(Lab->baseUrl(), 1));
        Orders = OrdersModule;
        Send = SendModule;
        Orders->Now = [this] { return Clock; };
        // The orders and their files go once the laboratory has accepted them: the test keeps
        // what the send carried.
        QObject::connect(&Send->Session(), &TSendSession::StateChanged, Send,
                         [this](TSendSession::TState state) {
                             if (state != TSendSession::TState::Accepting)
                                 return;
                             Sent.clear();
                             for (const QString& name : QDir(Orders->OrdersFolder).entryList(QDir::Files))
                                 Sent[name] = ReadAll(Orders->OrdersFolder + name);
                         });
    }
    // The files of the orders folder (the archive and its document) as they were when the
    // laboratory accepted the latest send, by name.
    QMap<QString, QByteArray> Sent;
    void TearDown() override { Program.reset(); }

    // The stand-in serves the whole suite: a test starts it without faults and with an empty
    // drop box.
    static void ClearLab() {
        Lab->clearFaults();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
    }

    QString ArchiveName() const { return User + "_" + Clock.toString("yyyyMMddHHmmss") + ".ord"; }
    // The regOrder calls of this test: the stand-in serves the whole suite.
    int RegOrderCalls() const {
        return int(Lab->controllerRequests(QStringLiteral("regOrder")).size()) - FRegOrderCallsBefore;
    }

private:
    int FRegOrderCallsBefore = 0;
};
