// The update at the program's start, against the laboratory stand-in: the wizard comes before
// the dealer code prompt, and the start sequence waits for it.
#include "LabSim.h"
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "UpdatePublishing.h"
#include "core/AppEngineUnit.h"
#include "core/Common.h"
#include "core/SettingsFile.h"
#include "core/WindowThread.h"
#include "ui/MainFormUnit.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/StartupUnit.h"
#include "update/UpdateModuleUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

class UpdateStartTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    LabSim Lab;
    QTemporaryDir Work;
    // The trailing slash lets file names be appended directly, as in Program + "vantomir".
    QString Program = Work.path() + "/programma/";

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Program));
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        // The old content "vecchio" lets the checks tell an installed update ("nuovo") from none.
        ASSERT_TRUE(WriteFile(Program + "vantomir", "vecchio"));
        TSettingsFile().WriteString("Network", "URL", Lab.baseUrl());
        // The update URL is the lab base URL with its last nine characters, "Vantomir/", chopped
        // off.
        qputenv("VANTOMIR_UPDATE_URL", Lab.baseUrl().chopped(QStringLiteral("Vantomir/").size()).toUtf8());
        // Publishes version 9.1.0 with serial 1 and an expiry far ahead into the lab's update
        // folder, holding two files.
        ASSERT_NO_FATAL_FAILURE(PublishUpdate(Work.path(), Lab.dataDir() + "updates/vantomir/client", "9.1.0",
                                              1, "2099-01-01T00:00:00Z",
                                              {{"vantomir", "nuovo"}, {"LEGGIMI.txt", "leggimi"}}));
    }

    void TearDown() override {
        // Points the update away from the lab and clears the quitting flag, so later tests start
        // from the normal state.
        qputenv("VANTOMIR_UPDATE_URL", "http://127.0.0.1:1");
        SetProgramQuitting(false);
    }

    // Points the program's update at the test's program folder.
    void UseTestProgramFolder() const {
        // Callers run this after TProgram is constructed, because it writes into UpdateModule.
        UpdateModule->AppWebUpdate.ProgramFolder = Program;
        UpdateModule->AppWebUpdate.ExecutableName = "vantomir";
    }
};

// Walks the wizard to its end: start, download, accept whatever is asked, restart.
void RunWizardToRestart(TWebUpdateWizard* wizard) {
    ASSERT_NE(wizard, nullptr);
    // Twenty steps at most, so a wizard that keeps cycling cannot hang the test. Leaving the loop
    // any way other than through the finish page fails the test.
    for (int step = 0; step < 20 && wizard->isVisible(); ++step) {
        if (wizard->currentId() == TWebUpdateWizard::FinishPage) {
            wizard->button(QWizard::FinishButton)->click();
            return;
        }
        // Ticks the licence choice whenever it is visible before moving on.
        if (auto* accept = wizard->findChild<QRadioButton*>("AcceptLicence"); accept && accept->isVisible())
            accept->setChecked(true);
        const int before = wizard->currentId();
        wizard->next();
        // Each step must change the page within 10 seconds; the old page number is kept to report
        // where it stuck.
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentId() != before; }, 10000))
            << "stuck on page " << before;
        // The download page moves on by itself, so it gets a longer 30-second wait.
        if (wizard->currentId() == TWebUpdateWizard::DownloadPage) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentId() != TWebUpdateWizard::DownloadPage; },
                                        30000));
        }
    }
    FAIL() << "the wizard did not reach its finish page";
}

TEST_F(UpdateStartTest, AnUpdateIsOfferedBeforeTheDealerCodeAndInstalled) {
    TProgram program;
    UseTestProgramFolder();
    bool ended = false;
    // Replaces the module's exit, so the test process keeps running and only records that the
    // program would have ended.
    UpdateModule->EndProgram = [&] {
        SetProgramQuitting();
        ended = true;
    };
    TModalWatcher watcher;
    QStringList modals;
    watcher.Then([&](QWidget* modal) {
        modals << modal->objectName();
        // A modal that is not the wizard gives a null pointer here, which fails the helper's first
        // check.
        RunWizardToRestart(qobject_cast<TWebUpdateWizard*>(modal));
    });
    watcher.Then([&](QWidget* modal) {
        modals << modal->objectName();
        modal->close();
    });
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    // A short pause lets events queued by the ending run before the checks.
    QTest::qWait(200);

    EXPECT_EQ(modals, QStringList{"AppWebUpdateWizard"}); // no dealer code prompt: the program restarts
    EXPECT_FALSE(AppEngine->StartTimer->isActive());
    EXPECT_TRUE(UpdateModule->AppWebUpdate.RestartRequested());
    EXPECT_EQ(ReadAll(Program + "vantomir"), "nuovo");
    // The replaced file must keep its executable permission.
    EXPECT_TRUE(QFileInfo(Program + "vantomir").isExecutable());
    EXPECT_EQ(ReadAll(Program + "LEGGIMI.txt"), "leggimi");
    EXPECT_TRUE(QFile::exists(Program + "WUPDATE.LOG"));
    // The record of the update goes to VantomirApp.ini, never to the settings file.
    const TSettingsFile record(CommonDataFolder() + "VantomirApp.ini");
    EXPECT_FALSE(record.ReadString("Update", "LastDate", "").isEmpty());
    EXPECT_FALSE(record.ReadString("Update", "LastTime", "").isEmpty());
    EXPECT_TRUE(TSettingsFile().ReadString("Update", "LastDate", "").isEmpty());
    EXPECT_TRUE(TSettingsFile().ReadString("Update", "HighestSerial", "").isEmpty());
}

TEST_F(UpdateStartTest, TheStartSequenceBeginsOnlyAfterTheWizardClosed) {
    TProgram program;
    UseTestProgramFolder();
    TModalWatcher watcher;
    QStringList modals;
    watcher.Then([&](QWidget* modal) {
        modals << modal->objectName();
        // The engine waits: no dealer code prompt while the wizard is open.
        EXPECT_FALSE(AppEngine->StartTimer->isActive());
        // Rejecting the wizard leaves the old program in place; the start sequence must then go on
        // to the prompt.
        static_cast<QDialog*>(modal)->reject();
    });
    bool prompted = false;
    watcher.Then([&](QWidget* modal) {
        modals << modal->objectName();
        auto* dialog = qobject_cast<TQueryDealerIdForm*>(modal);
        ASSERT_NE(dialog, nullptr);
        prompted = true;
        dialog->close();
    });
    // Any further modal window is closed unchecked.
    watcher.Then([&](QWidget* modal) { modal->close(); });
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompted; }, 30000));
    // value(0) gives an empty string when no modal was recorded, so this fails instead of reading
    // out of range.
    EXPECT_EQ(modals.value(0), "AppWebUpdateWizard");
    EXPECT_EQ(ReadAll(Program + "vantomir"), "vecchio");
    EXPECT_FALSE(UpdateModule->AppWebUpdate.RestartRequested());
}

} // namespace
