// One client per user and per-user data root: the real program started as processes (offscreen,
// private data roots and runtime folder, every server address on a closed loopback port).
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString ListeningLine = "listens at ";
const QString RaisedLine = "asked this one to come to the front";
const QString EndedLine = "its window was brought to the front";
const QString MessageLine = "this start ends with a message: ";

// Holds the lock of a client, as a client that runs but does not answer would.
class THeldLock {
public:
    explicit THeldLock(const QString& path)
        : FPath(QFile::encodeName(path)), FFd(::open(FPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    }
    ~THeldLock() { Close(); }
    bool Held() const { return FFd >= 0 && ::flock(FFd, LOCK_EX | LOCK_NB) == 0; }
    // As a client that ends: the file goes, then the lock.
    void Remove() {
        ::unlink(FPath.constData());
        Close();
    }
    // As a client that dies: the kernel closes the file, which stays.
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    QByteArray FPath;
    int FFd;
};

// One started client and what it wrote to its log.
class TClient {
public:
    TClient(const QString& program, const QProcessEnvironment& environment, const QStringList& arguments) {
        FProcess.setProcessEnvironment(environment);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(program, arguments);
        FProcess.waitForStarted(10000);
    }
    ~TClient() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    QString Log() {
        FLog += QString::fromUtf8(FProcess.readAll());
        return FLog;
    }
    bool WaitForLog(const QString& text, int ms = 20000) {
        return QTest::qWaitFor([&] { return Log().contains(text) || !Running(); }, ms) &&
               Log().contains(text);
    }
    bool Running() const { return FProcess.state() != QProcess::NotRunning; }
    // True when the client ended by itself with exit code 0 within the time.
    bool EndsWithZero(int ms = 15000) {
        const bool ended = !Running() || FProcess.waitForFinished(ms);
        Log();
        return ended && FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
    }
    // The path the client listens at, from its log.
    QString ServerPath() { return QRegularExpression(ListeningLine + "(\\S+)").match(Log()).captured(1); }
    void Crash() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }

private:
    QProcess FProcess;
    QString FLog;
};

class SingleInstanceTest : public testing::Test {
protected:
    QTemporaryDir Work;
    QString Program = Work.path() + "/programma/";
    QString Runtime = Work.path() + "/runtime";

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Program));
        ASSERT_TRUE(QDir().mkpath(Runtime));
        ASSERT_TRUE(QFile::setPermissions(Runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A copy of its own: the update of a start looks at the executable's folder.
        ASSERT_TRUE(QFile::copy(VANTOMIR_EXECUTABLE, Program + "vantomir"));
        ASSERT_TRUE(WriteFile(Work.path() + "/comune/Vantomir/Vantomir.ini",
                              "[Common]\r\nDealerId=1\r\n[Network]\r\nURL=http://127.0.0.1:1/\r\n"));
    }

    QProcessEnvironment Environment(const QString& userRoot) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_FORCE_STDERR_LOGGING", "1");
        environment.insert("XDG_RUNTIME_DIR", Runtime);
        environment.insert("VANTOMIR_COMMON_APPDATA", Work.path() + "/comune");
        environment.insert("VANTOMIR_USER_APPDATA", Work.path() + "/" + userRoot);
        environment.insert("VANTOMIR_UPDATE_URL", "http://127.0.0.1:1");
        return environment;
    }
    std::unique_ptr<TClient> Start(const QString& userRoot = "utente",
                                   const QStringList& arguments = {}) const {
        return std::make_unique<TClient>(Program + "vantomir", Environment(userRoot), arguments);
    }
    // The socket path of a client that ran and died: nobody listens there any more.
    QString DeadClientsPath() const {
        auto crashed = Start();
        if (!crashed->WaitForLog(ListeningLine))
            return {};
        const QString path = crashed->ServerPath();
        crashed->Crash();
        return path;
    }
    QString UpdateLog() const { return QString::fromUtf8(ReadAll(Program + "WUPDATE.LOG")); }
};

TEST_F(SingleInstanceTest, ALaterStartBringsTheRunningClientForwardAndTouchesNothing) {
    auto first = Start();
    ASSERT_TRUE(first->WaitForLog(ListeningLine)) << first->Log().toStdString();
    // The first start's update query has run (the server is a closed port).
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdateLog().contains("Update query failed"); }, 20000))
        << first->Log().toStdString();
    // A download of the first client's, under way.
    const QString download = Program + ".aggiornamento/scaricati/vantomir";
    ASSERT_TRUE(WriteFile(download, "a metà"));
    const QString updateLog = UpdateLog();

    QElapsedTimer clock;
    clock.start();
    auto second = Start();
    EXPECT_TRUE(second->EndsWithZero()) << second->Log().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(second->Log().contains(EndedLine)) << second->Log().toStdString();
    EXPECT_FALSE(second->Log().contains("main window shown")) << second->Log().toStdString();
    EXPECT_TRUE(first->WaitForLog(RaisedLine, 5000)) << first->Log().toStdString();
    EXPECT_TRUE(first->Running());
    // Neither the recovery nor the query of an update ran in the second start.
    EXPECT_EQ(ReadAll(download), "a metà");
    EXPECT_EQ(UpdateLog(), updateLog);
}

TEST_F(SingleInstanceTest, OfTwoStartsAtOnceExactlyOneRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<TClient> clients[] = {Start(), Start()};
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clients[0]->Running() || !clients[1]->Running(); }, 20000));
        const int ended = clients[0]->Running() ? 1 : 0;
        TClient& loser = *clients[ended];
        TClient& winner = *clients[1 - ended];
        EXPECT_TRUE(loser.EndsWithZero()) << loser.Log().toStdString();
        EXPECT_TRUE(winner.WaitForLog(RaisedLine, 5000)) << winner.Log().toStdString();
        EXPECT_TRUE(winner.Running());
        winner.Crash();
    }
}

TEST_F(SingleInstanceTest, ACrashedClientLeavesNothingThatStopsTheNextStart) {
    auto crashed = Start();
    ASSERT_TRUE(crashed->WaitForLog(ListeningLine)) << crashed->Log().toStdString();
    const QString socket = crashed->ServerPath();
    crashed->Crash();
    ASSERT_TRUE(QFile::exists(socket)) << "the crash leaves its socket behind";

    auto next = Start();
    ASSERT_TRUE(next->WaitForLog(ListeningLine)) << next->Log().toStdString();
    EXPECT_EQ(next->ServerPath(), socket);
    auto later = Start();
    EXPECT_TRUE(later->EndsWithZero()) << later->Log().toStdString();
    EXPECT_TRUE(next->WaitForLog(RaisedLine, 5000)) << next->Log().toStdString();
}

TEST_F(SingleInstanceTest, AClientThatHoldsTheLockButNeverAnswersIsNamedInItalian) {
    const QString path = DeadClientsPath();
    ASSERT_FALSE(path.isEmpty());
    THeldLock lock(path + ".lock");
    ASSERT_TRUE(lock.Held());

    auto waiting = Start();
    ASSERT_TRUE(waiting->WaitForLog(MessageLine)) << waiting->Log().toStdString();
    EXPECT_TRUE(waiting->Log().contains(MessageLine + "Vantomir è già aperto ma non risponde."))
        << waiting->Log().toStdString();
    EXPECT_FALSE(waiting->Log().contains(ListeningLine)) << waiting->Log().toStdString();
    EXPECT_FALSE(waiting->Log().contains("main window shown")) << waiting->Log().toStdString();
}

// A start that finds the lock held and nobody answering waits for the holder: as soon as it
// ends or dies, the waiting start is the client.
TEST_F(SingleInstanceTest, AStartWaitingOnTheLockTakesOverWhenItsHolderGoes) {
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "the holder dies" : "the holder ends");
        const QString path = DeadClientsPath();
        ASSERT_FALSE(path.isEmpty());
        THeldLock lock(path + ".lock");
        ASSERT_TRUE(lock.Held());
        auto waiting = Start();
        // Well inside the time the start waits for an answer.
        QTest::qWait(1500);
        ASSERT_TRUE(waiting->Running()) << waiting->Log().toStdString();
        EXPECT_FALSE(waiting->Log().contains(ListeningLine)) << waiting->Log().toStdString();
        if (dies)
            lock.Close();
        else
            lock.Remove();
        EXPECT_TRUE(waiting->WaitForLog(ListeningLine)) << waiting->Log().toStdString();
        EXPECT_FALSE(waiting->Log().contains(MessageLine)) << waiting->Log().toStdString();
        waiting->Crash();
    }
}

TEST_F(SingleInstanceTest, ALaterStartToChangeTheDealerSaysThatTheDealerChangesAtAStart) {
    auto first = Start();
    ASSERT_TRUE(first->WaitForLog(ListeningLine)) << first->Log().toStdString();
    auto second = Start("utente", {"--cambia-rivenditore"});
    EXPECT_TRUE(second->WaitForLog(MessageLine +
                                   "Vantomir è già aperto. Il rivenditore si può cambiare solo all'avvio"))
        << second->Log().toStdString();
    EXPECT_TRUE(first->WaitForLog(RaisedLine, 5000)) << first->Log().toStdString();
    EXPECT_TRUE(first->Running());
}

TEST_F(SingleInstanceTest, ClientsWithDifferentDataRootsDoNotMeet) {
    auto one = Start("utente-uno");
    auto other = Start("utente-due");
    EXPECT_TRUE(one->WaitForLog(ListeningLine)) << one->Log().toStdString();
    EXPECT_TRUE(other->WaitForLog(ListeningLine)) << other->Log().toStdString();
    EXPECT_NE(one->ServerPath(), other->ServerPath());
}

} // namespace
