/*
 * Drives the program's start object TProgram through three scenarios: the order in which it
 * creates and destroys its modules, read back from captured log lines; the dealer code prompt on a
 * first start and its absence on the next; and a data root that cannot be created. Each test
 * answers modal windows through a TModalWatcher queue of handlers. Handlers run one per modal
 * window, in the order they were registered, and are registered before the window that raises them
 * is shown. A TTestDataRoots member lives for the whole of each test.
 */
#include "LogCapture.h"
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "core/AppEngineUnit.h"
#include "core/Common.h"
#include "core/SettingsFile.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

class StartupTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;

    // Points the client at a closed loopback port, so no start ever leaves this machine.
    void WriteOfflineSettings() {
        // mkpath also succeeds when the folder already exists, so a test may call this after the
        // folder was made.
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        TSettingsFile().WriteString("Network", "URL", "http://127.0.0.1:9/Vantomir/");
    }
};

TEST_F(StartupTest, CreatesWiresAndDestroysInOrder) {
    TLogCapture log;
    {
        // The inner scope makes the program's destructor run before the log is read, so the
        // destroy lines are captured as well.
        TProgram program;
        EXPECT_NE(MainForm, nullptr);
        EXPECT_NE(AppEngine, nullptr);
    }
    QStringList events;
    for (const QString& line : log.Starting(QStringLiteral("vantomir.ui: ")))
        if (line.contains(QLatin1String("ui: create ")) || line.contains(QLatin1String("ui: destroy ")))
            events << line.section(QStringLiteral(": "), 1);
    // Expected events are each module's create line in this order, then the destroy lines in
    // reverse: MainForm is created first and destroyed last.
    const QStringList order = {"MainForm",     "UpdateModule", "AppEngine", "AppStoreModule",
                               "OrdersModule", "WaitForm",     "SendModule"};
    QStringList expected;
    for (const QString& m : order)
        expected << "create " + m;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        expected << "destroy " + *it;
    EXPECT_EQ(events, expected);
    // Ending the program must also reset the global pointers, not only free the objects.
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(AppEngine, nullptr);
}

TEST_F(StartupTest, FirstStartAsksForTheCodeAndTheNextDoesNot) {
    WriteOfflineSettings();
    {
        TProgram program;
        EXPECT_TRUE(QDir(CommonDataFolder()).exists());
        // The first handler answers the dealer code prompt and the second the message box that
        // follows it.
        TModalWatcher watcher;
        bool dialogSeen = false;
        watcher.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<TQueryDealerIdForm*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialogSeen = true;
            // The code is typed with blanks around it; the check on DealerId below needs them
            // trimmed to read 42.
            dialog->VCodeEdit->setText("  42 ");
            dialog->ConfermaBtn->Click();
        });
        // The offline catalogue update reports its failure in a message box.
        watcher.Then([](QWidget* modal) { static_cast<QMessageBox*>(modal)->accept(); });
        MainForm->show();
        // The prompt must have been answered and the start timer stopped, within 10 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogSeen && !AppEngine->StartTimer->isActive(); }, 10000));
        EXPECT_EQ(AppEngine->DealerId, 42);
    }
    // This is read after the first program is gone, so the code must have been saved as the string
    // "42" in the Common section.
    EXPECT_EQ(TSettingsFile().ReadString("Common", "DealerId", ""), "42");

    TProgram again;
    TModalWatcher watcher;
    int boxes = 0;
    watcher.Then([&](QWidget* modal) {
        EXPECT_EQ(qobject_cast<TQueryDealerIdForm*>(modal), nullptr);
        ++boxes;
        modal->close();
    });
    MainForm->show();
    // A second start must use the saved 42 without asking. A prompt shown now fails the check
    // inside the handler.
    ASSERT_TRUE(QTest::qWaitFor([&] { return AppEngine->DealerId == 42 && watcher.Seen() > 0; }, 10000));
    EXPECT_EQ(boxes, 1);
}

TEST_F(StartupTest, AnUnusableDataRootIsReportedAndTheProgramGoesOn) {
    QTemporaryDir dir;
    // A plain file is made here so that any path below it can never become a folder.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A root below a plain file can never be created.
    qputenv("VANTOMIR_COMMON_APPDATA", dir.filePath("file/root").toUtf8());
    QStringList shown;
    TModalWatcher watcher;
    // Eight handlers leave room for several boxes, each recorded when it is a QMessageBox and then
    // closed.
    for (int i = 0; i < 8; ++i)
        watcher.Then([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                shown << box->text();
            modal->close();
        });
    TProgram program;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000) || !shown.isEmpty());
    ASSERT_NE(MainForm, nullptr);
    EXPECT_NE(AppEngine, nullptr);
    EXPECT_EQ(AppEngine->DealerId, -1); // settings read as their defaults
    // Every box shown must carry the same message about the system path.
    for (const QString& text : shown)
        EXPECT_EQ(text, "Impossibile ottenere il percorso di sistema <CSIDL_COMMON_APPDATA>");
}

} // namespace
