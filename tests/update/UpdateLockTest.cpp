// The update lock: in one program folder, one process at a time recovers, queries, downloads
// and puts in place; every other leaves the folder as it found it. The other process is a real
// one (flock(1)) or a second update component, whose descriptor of the lock file is as foreign
// to the first as another process's.
#include "LabSim.h"
#include "LogCapture.h"
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "UpdatePublishing.h"
#include "core/Errors.h"
#include "update/UpdateModuleUnit.h"
#include "update/WebUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A process of its own that holds the lock file until it goes.
class TForeignHolder {
public:
    explicit TForeignHolder(const QString& lockFile) {
        FProcess.start("flock", {"-n", lockFile, "sh", "-c", "echo held; exec sleep 60"});
        FProcess.waitForReadyRead(10000);
        Held = FProcess.readAll() == "held\n";
    }
    ~TForeignHolder() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool Held = false;

private:
    QProcess FProcess;
};

class UpdateLockTest : public testing::Test {
protected:
    LabSim Lab;
    QTemporaryDir Work;
    QString Program = Work.path() + "/programma/";
    QString Staging = Program + TWebUpdate::StagingFolderName() + "/";
    QString LockFile = Program + TWebUpdate::LockFileName();
    TFiles PlantedDownload{{"scaricati/vantomir", "a metà"}};

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Program));
        ASSERT_TRUE(QDir().mkpath(Work.path() + "/dati"));
        Write(Program + "vantomir", "vecchio");
        ASSERT_NO_FATAL_FAILURE(PublishUpdate(
            Work.path(), Lab.dataDir() + "updates/vantomir/client", "1.2.0", 3, "2099-01-01T00:00:00Z",
            {{"vantomir", "nuovo"}, {"LEGGIMI.txt", QByteArray(200, 'x')}}));
    }

    void Configure(TWebUpdate& update) const {
        update.ProgramFolder = Program;
        update.ExecutableName = "vantomir";
        update.RecordFolder = Work.path() + "/dati/";
        update.ControlFileUrl = Lab.baseUrl().chopped(QStringLiteral("Vantomir/").size()) +
                                "updates/vantomir/client/Vantomir.inf";
        update.CompiledVersion = {1, 0, 0};
        update.QueryTimeLimitSeconds = 3;
    }

    // What an interrupted download would have left; the recovery clears it.
    void PlantDownload() const {
        for (auto file = PlantedDownload.begin(); file != PlantedDownload.end(); ++file)
            Write(Staging + file.key(), file.value());
    }
    TFiles StagingFiles() const {
        TFiles files;
        QDirIterator it(Staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[QDir(Staging).relativeFilePath(path)] = ReadAll(path);
        }
        return files;
    }
    QStringList StagingNames() const { return StagingFiles().keys(); }

    // Whether a process of its own could take the lock now.
    bool LockFree() const { return QProcess::execute("flock", {"-n", LockFile, "true"}) == 0; }
};

TEST_F(UpdateLockTest, WhileAnotherProcessHoldsTheLockNothingIsRecoveredOrLookedFor) {
    PlantDownload();
    TForeignHolder holder(LockFile);
    ASSERT_TRUE(holder.Held);
    TLogCapture log;

    TWebUpdate update;
    Configure(update);
    EXPECT_EQ(update.Check(), TUpdateCheck::Unavailable);
    EXPECT_EQ(StagingFiles(), PlantedDownload);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
    EXPECT_FALSE(QFile::exists(Program + "WUPDATE.LOG"));
    EXPECT_EQ(log.Starting("vantomir.update: Another process is updating the program folder").size(), 1);
}

TEST_F(UpdateLockTest, ADownloadUnderWayHoldsTheLockUntilTheInstallEnds) {
    // A file of the update arrives a byte a second: the install stays in its download.
    Lab.setFault("updates/vantomir/client/LEGGIMI.txt", {{"trickle", 1}});
    TWebUpdate first;
    Configure(first);
    ASSERT_EQ(first.Check(), TUpdateCheck::Available);
    std::atomic<bool> downloading = false;
    first.OnProgress = [&](const TUpdateProgress& progress) {
        if (progress.FileName == "LEGGIMI.txt" && progress.FileDone > 0)
            downloading = true;
    };
    std::thread install([&] { EXPECT_THROW(first.Install(), ECancelled); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloading.load(); }, 20000));
    // The names only: the file being fetched grows meanwhile.
    const QStringList underWay = StagingNames();
    ASSERT_FALSE(underWay.isEmpty());

    // Another start, or another user of the same folder: it leaves the download alone.
    EXPECT_FALSE(LockFree());
    TWebUpdate second;
    Configure(second);
    EXPECT_EQ(second.Check(), TUpdateCheck::Unavailable);
    EXPECT_EQ(StagingNames(), underWay);
    first.Cancel();
    install.join();
    // Given back: the next process may update.
    EXPECT_TRUE(LockFree());
    Lab.clearFaults();
    EXPECT_EQ(second.Check(), TUpdateCheck::Available);
}

TEST_F(UpdateLockTest, AnInstallThatFindsTheLockHeldElsewhereChangesNothing) {
    TWebUpdate update;
    Configure(update);
    ASSERT_EQ(update.Check(), TUpdateCheck::Available);
    const TFiles before = ProgramSnapshot(Program);
    const qsizetype requests = Lab.requestLog().size();
    TForeignHolder holder(LockFile);
    ASSERT_TRUE(holder.Held);
    try {
        update.Install();
        ADD_FAILURE() << "installed without the lock";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().contains("altro processo")) << error.Message().toStdString();
    }
    EXPECT_EQ(ProgramSnapshot(Program), before);
    EXPECT_EQ(Lab.requestLog().size(), requests) << "nothing was downloaded";
}

TEST_F(UpdateLockTest, AFolderThatIsNotTheProgramsToChangeGetsNoLockFile) {
    const QString systemLock = "/usr/bin/" + TWebUpdate::LockFileName();
    ASSERT_FALSE(QFile::exists(systemLock));
    TWebUpdate update;
    Configure(update);
    update.ProgramFolder = "/usr/bin/";
    EXPECT_EQ(update.Check(), TUpdateCheck::Unavailable);
    EXPECT_FALSE(QFile::exists(systemLock));
    QFile::remove(systemLock);
}

// The update module holds the lock from its query to the wizard's end.
class UpdateModuleLockTest : public UpdateLockTest {
protected:
    void SetUp() override {
        UpdateLockTest::SetUp();
        Configure(Module.AppWebUpdate);
    }
    TTestDataRoots Roots;
    TUpdateModule Module;
    TModalWatcher Watcher;
};

TEST_F(UpdateModuleLockTest, TheLockIsHeldWhileTheWizardIsOpen) {
    bool heldDuringWizard = false;
    Watcher.Then([&](QWidget* wizard) {
        heldDuringWizard = !LockFree();
        wizard->close();
    });
    Module.CheckForUpdates();
    EXPECT_EQ(Watcher.Seen(), 1);
    EXPECT_TRUE(heldDuringWizard);
    EXPECT_TRUE(LockFree());
}

TEST_F(UpdateModuleLockTest, WithTheLockHeldElsewhereNoWizardOpensAndNothingIsTouched) {
    PlantDownload();
    TForeignHolder holder(LockFile);
    ASSERT_TRUE(holder.Held);
    Watcher.Then([](QWidget* modal) { modal->close(); });
    Module.CheckForUpdates();
    QTest::qWait(100);
    EXPECT_EQ(Watcher.Seen(), 0);
    EXPECT_EQ(StagingFiles(), PlantedDownload);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
}

} // namespace
