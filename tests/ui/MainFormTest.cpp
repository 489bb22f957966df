#include "ModalWatcher.h"
#include "TestFolders.h"
#include "WidgetChecks.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "catalogue/CommonClasses.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/GradientPanel.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/OrdersFrameUnit.h"
#include "ui/SendFrameUnit.h"
#include "ui/WaitFormUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <signal.h>

namespace {

// A main window whose peers (the engine, the catalogue, the order module) are the test's.
class MainFormTest : public ::testing::Test, public TMainForm::TPeers {
protected:
    TTestDataRoots Roots;
    QStringList Calls;
    // What a run of an app does; by default it is recorded.
    std::function<void(int index)> Run = [this](int index) { Calls << QStringLiteral("run %1").arg(index); };
    TAppList NoApps;
    TOrdersModule Orders{NoApps};
    TAppStoreModule* Store = nullptr; // the catalogue, where a test runs a real app
    TMainForm Form{*this};

    void CheckForUpdates() override { Calls << "updates"; }
    void StartEngine() override { Calls << "start"; }
    void RunApp(int index) override { Run(index); }
    void ClearOrders() override { Calls << "clear"; }
    bool AppRunning() const override { return Store && Store->AppRunning(); }
    void EndApp() override {
        if (Store)
            Store->EndApp();
    }
    int PendingOrderCount() const override { return Orders.OrderCount(); }
    TLeftOrders LeftOrders() const override { return Orders.LeftOrders(); }
    void TakeLeftOrders(bool take) override { Orders.TakeLeftOrders(take); }
    void KeepOrdersForNextStart() override {
        Calls << "keep";
        Orders.KeepForNextStart();
    }
    TSendActivity SendActivity() const override { return Activity; }
    void CancelSend() override { Calls << "cancel send"; }
    void ConfirmRepeatedSend() override { Calls << "repeat confirmed"; }
    TSendActivity Activity = TSendActivity::None; // what the test says the send is doing

    TImageButton* Item(int number) const {
        return Form.findChild<TImageButton*>(
            QStringLiteral("MenuItem%1").arg(number, 2, 10, QLatin1Char('0')));
    }
    static std::unique_ptr<TApp> App(int id, bool installed) {
        auto app = std::make_unique<TApp>(id, "App", "app", "", "Data", "data.bin", "info.xml");
        app->Installed = installed;
        return app;
    }
};

TEST_F(MainFormTest, StartsWithTheDesignedButtonsAndPageZero) {
    EXPECT_EQ(Form.windowTitle(), "Vantomir");
    for (int n = 1; n <= 3; ++n) {
        ASSERT_NE(Item(n), nullptr);
        EXPECT_FALSE(Item(n)->isHidden()) << n;
        EXPECT_FALSE(Item(n)->isEnabled()) << n;
    }
    EXPECT_TRUE(Item(4)->isHidden());
    EXPECT_TRUE(Item(4)->isEnabled());
    EXPECT_EQ(Form.CurrentPage(), 0);
    EXPECT_TRUE(Form.AddButton->isHidden());
    EXPECT_TRUE(Form.NextButton->isHidden());
    EXPECT_FALSE(Form.ExitBtn->isHidden());
}

TEST_F(MainFormTest, ShowPageSwitchesVisibility) {
    struct Row {
        int page;
        bool menu, orders, send, next, add;
    };
    for (const Row& r : {Row{1, false, true, false, true, true}, Row{2, false, false, true, false, false},
                         Row{0, true, false, false, false, false}}) {
        Form.ShowPage(r.page);
        EXPECT_EQ(!Form.sAppMenuMiddlePanel->isHidden(), r.menu) << r.page;
        EXPECT_EQ(!Form.OrdersFrame->isHidden(), r.orders) << r.page;
        EXPECT_EQ(!Form.SendFrame->isHidden(), r.send) << r.page;
        EXPECT_EQ(!Form.NextButton->isHidden(), r.next) << r.page;
        EXPECT_EQ(!Form.AddButton->isHidden(), r.add) << r.page;
        EXPECT_FALSE(Form.ExitBtn->isHidden()) << r.page;
    }
    // Without pending orders the way on is closed.
    Form.ShowPage(1);
    EXPECT_FALSE(Form.NextButton->isEnabled());
    Form.NextButton->Click();
    EXPECT_EQ(Form.CurrentPage(), 1);
    Form.NextButton->setEnabled(true);
    Form.NextButton->Click();
    EXPECT_EQ(Form.CurrentPage(), 2);
    EXPECT_TRUE(Form.SendFrame->OnFinished);
    Form.AddButton->setVisible(true);
    Form.AddButton->Click();
    EXPECT_EQ(Form.CurrentPage(), 0);
}

TEST_F(MainFormTest, BuildAppMenuLightsButtonsByNumberAndTagsByPosition) {
    TAppList apps;
    apps.Add(App(3, true));
    apps.Add(App(1, true));
    apps.Add(App(2, false)); // listed, executable missing
    apps.Add(App(4, true));
    apps.Add(App(12, true)); // no button of its own
    Form.BuildAppMenu(apps);
    EXPECT_TRUE(Item(3)->isEnabled());
    EXPECT_EQ(Item(3)->Tag, 0);
    EXPECT_TRUE(Item(1)->isEnabled());
    EXPECT_EQ(Item(1)->Tag, 1);
    EXPECT_FALSE(Item(2)->isEnabled());
    EXPECT_EQ(Item(2)->Tag, 2);
    EXPECT_TRUE(Item(4)->isEnabled());
    EXPECT_EQ(Item(4)->Tag, 3);
    EXPECT_TRUE(Item(4)->isHidden());

    Item(1)->Click();
    EXPECT_EQ(Calls, QStringList({"run 1"}));
    EXPECT_EQ(Form.CurrentPage(), 0); // no pending order
    EXPECT_TRUE(Form.isEnabled());
}

TEST_F(MainFormTest, ARunThatLeavesAnOrderShowsTheOrdersPage) {
    QTemporaryDir files;
    QFile info(files.filePath("info.xml"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<content><item descr=\"Stampe\" count=\"0\" qta=\"0\"/></content>");
    info.close();
    TAppList apps;
    apps.Add(App(2, true));
    Form.BuildAppMenu(apps);
    Form.OrdersFrame->OrdersModule = &Orders;
    Run = [&](int) {
        Orders.Orders.Add(std::make_unique<TOrderItem>(2, info.fileName(), files.filePath("data.bin")));
    };
    Item(2)->Click();
    EXPECT_EQ(Form.CurrentPage(), 1);
    EXPECT_EQ(Form.OrdersFrame->CellCount(), 1);

    // A later run without an order still leads to the orders page while orders wait.
    Form.ShowPage(0);
    Run = [](int) {};
    Item(2)->Click();
    EXPECT_EQ(Form.CurrentPage(), 1);
}

TEST_F(MainFormTest, TheLaterOfTwoAppsWithOneNumberDecides) {
    TAppList apps;
    apps.Add(App(1, true));
    apps.Add(App(1, false));
    Form.BuildAppMenu(apps);
    EXPECT_FALSE(Item(1)->isEnabled());
    EXPECT_EQ(Item(1)->Tag, 1);
}

TEST_F(MainFormTest, FailedRunLeavesTheWindowEnabledOnItsPage) {
    TAppList apps;
    apps.Add(App(1, true));
    Form.BuildAppMenu(apps);
    bool disabledDuringRun = false;
    Run = [&](int) {
        disabledDuringRun = !Form.isEnabled() && QApplication::overrideCursor() != nullptr;
        throw EError(QStringLiteral("avvio fallito"));
    };
    QStringList shown;
    SetErrorDisplay([&](const EError& e) { shown << e.Message(); });
    Item(1)->Click();
    SetErrorDisplay(nullptr);
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(Form.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Form.CurrentPage(), 0);
    EXPECT_EQ(shown, QStringList({"avvio fallito"}));
}

TEST_F(MainFormTest, SendFrameDoneOnlyFromTheOwnSendPage) {
    Form.ShowPage(2);
    Form.SendFrameDone(&Form);
    EXPECT_EQ(Form.CurrentPage(), 2);
    EXPECT_TRUE(Calls.isEmpty());
    Form.SendFrame->OnFinished(Form.SendFrame);
    EXPECT_EQ(Form.CurrentPage(), 0);
    EXPECT_EQ(Calls, QStringList({"clear"}));
}

TEST_F(MainFormTest, WaitWindowHooks) {
    QList<TWaitForm*> changes;
    QObject::connect(&Form, &TMainForm::WaitFormChanged, [&](TWaitForm* form) { changes << form; });
    Form.UpdateWaitProgress(10, 5); // no wait window: nothing happens
    Form.HideWaitForm(nullptr);
    EXPECT_EQ(Form.WaitForm(), nullptr);
    Form.ShowWaitForm(nullptr);
    ASSERT_NE(Form.WaitForm(), nullptr);
    TWaitForm* first = Form.WaitForm();
    EXPECT_TRUE(first->isVisible());
    Form.ShowWaitForm(nullptr);
    EXPECT_EQ(Form.WaitForm(), first); // reused while it exists
    Form.UpdateWaitProgress(100, 40);
    EXPECT_EQ(first->ProgressBar->value(), 40);
    Form.HideWaitForm(nullptr);
    EXPECT_EQ(Form.WaitForm(), nullptr);
    EXPECT_EQ(changes, (QList<TWaitForm*>{first, nullptr})) << "the program-wide name follows every change";
}

TEST_F(MainFormTest, ErrorBoxesNameTheirKind) {
    const auto info = TMainForm::CreateErrorBox(EInformation(QStringLiteral("nota")), nullptr);
    EXPECT_EQ(info->windowTitle(), "Informazione");
    EXPECT_EQ(info->icon(), QMessageBox::Information);
    EXPECT_EQ(info->text(), "nota");
    const auto error = TMainForm::CreateErrorBox(EError(QStringLiteral("guasto")), nullptr);
    EXPECT_EQ(error->windowTitle(), "Errore");
    EXPECT_EQ(error->icon(), QMessageBox::Critical);
    ASSERT_EQ(error->buttons().size(), 1);
    EXPECT_EQ(error->standardButton(error->buttons().first()), QMessageBox::Ok);
}

TEST_F(MainFormTest, ButtonsKeepTheirDesignedFractionsOnResize) {
    Form.resize(1920, 1080);
    Form.show(); // a hidden window receives its resize when shown
    Form.ShowPage(1);
    const int middleHeight = 1080 - 150 - 80;
    auto centre = [](QWidget* w) { return w->geometry().center(); };
    EXPECT_NEAR(centre(Item(1)).x(), 332.0 * 1920 / 1272, 1.5);
    EXPECT_NEAR(centre(Item(1)).y(), 167.0 * middleHeight / 335, 1.5);
    EXPECT_NEAR(centre(Form.AddButton).x(), 439.0 * 1920 / 1272, 1.5);
    EXPECT_NEAR(centre(Form.NextButton).x(), 634.0 * 1920 / 1272, 1.5);
    EXPECT_EQ(Form.ExitBtn->pos(), QPoint(-10, 16));
    EXPECT_EQ(Form.BottomPanel->geometry(), QRect(0, 1000, 1920, 80));
    EXPECT_EQ(Item(1)->size(), QSize(280, 304));
}

// Small screens and a scale factor of 2 (1920 x 1080 at scale 2 is 960 x 540): the app buttons
// shrink rather than overlap, and the band's buttons stay whole, apart and inside the window.
TEST_F(MainFormTest, LayoutHoldsFromSmallScreensToLargeOnes) {
    Form.show();
    Form.ShowPage(1); // the band with all three buttons
    for (const QSize size : {QSize(1024, 600), QSize(960, 540), QSize(1366, 768), QSize(1272, 565)}) {
        Form.resize(size);
        const QString where = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        ASSERT_EQ(Form.size(), size);
        const QRect middle = Form.sAppMenuMiddlePanel->geometry();
        QList<QPair<QString, QRect>> apps;
        for (int n = 1; n <= 3; ++n)
            apps.append({Item(n)->objectName(), InWindow(Item(n))});
        ExpectApartAndInside(apps, middle, where);
        // Apart as widgets, so a click reaches one button only. Inside the window across, but for
        // the design's exit button at -10 from the design's width on; below, the design lets
        // their transparent margin (16 + 72 in a band of 80) pass the edge. What is drawn of them
        // lies inside the band.
        QList<QPair<QString, QRect>> band;
        for (TImageButton* button : {Form.ExitBtn, Form.AddButton, Form.NextButton}) {
            band.append({button->objectName(), InWindow(button)});
            EXPECT_TRUE(InWindow(Form.BottomPanel).contains(PaintedInWindow(button)))
                << where.toStdString() << " " << button->objectName().toStdString();
        }
        const int left = size.width() >= 1272 ? -10 : 0;
        ExpectApartAndInside(band, InWindow(Form.BottomPanel).adjusted(left, 0, 0, 16 + 72 - 80), where);
    }
    // The design's size keeps the design's buttons.
    EXPECT_EQ(Item(1)->size(), QSize(280, 304));
}

// What a screen reader hears: buttons named by the words of their artwork, pressed through their
// accessible action as by a click.
TEST_F(MainFormTest, ButtonsAreNamedButtonsForAssistiveTechnology) {
    const std::pair<QWidget*, const char*> expected[] = {
        {Item(1), "Stampe Foto"}, {Item(2), "Gadget Foto"},     {Item(3), "Fotolibro"},
        {Form.ExitBtn, "Esci"},   {Form.AddButton, "Aggiungi"}, {Form.NextButton, "Avanti"}};
    for (const auto& [widget, name] : expected) {
        EXPECT_EQ(AccessibleRole(widget), QAccessible::Button) << name;
        EXPECT_EQ(AccessibleName(widget), QString::fromUtf8(name));
    }
    TAppList apps;
    apps.Add(App(1, true));
    Form.BuildAppMenu(apps);
    AccessiblePress(Item(2)); // not installed: nothing runs
    AccessiblePress(Item(1));
    EXPECT_EQ(Calls, QStringList({"run 0"}));
    Form.ShowPage(1);
    Form.NextButton->setEnabled(true);
    AccessiblePress(Form.NextButton);
    EXPECT_EQ(Form.CurrentPage(), 2);
}

// Leaving with orders not sent: they are kept for the next start, deleted, or the program stays.
TEST_F(MainFormTest, LeavingWithPendingOrdersAsksWhetherToKeepThem) {
    SetProgramQuitting(false);
    QTemporaryDir files;
    QFile info(files.filePath("info.xml"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<content><item descr=\"Stampe\" count=\"0\" qta=\"0\"/></content>");
    info.close();
    Orders.Orders.Add(std::make_unique<TOrderItem>(1, info.fileName(), files.filePath("data.bin")));
    TModalWatcher watcher;
    QStringList seen;
    for (const char* answer : {"Annulla", "Conserva", "Elimina"})
        watcher.Then([&seen, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen << box->objectName() << box->windowTitle() << box->text();
            QStringList captions;
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            EXPECT_EQ(captions, QStringList({"Conserva", "Elimina", "Annulla"}));
            EXPECT_EQ(box->defaultButton()->text(), "Conserva");
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String(answer))
                    button->click();
        });
    // "Annulla": the window stays with its orders.
    Form.show();
    Form.ExitBtn->Click();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_FALSE(ProgramQuitting());
    EXPECT_FALSE(Calls.contains("keep"));
    // "Conserva": the orders are kept for the next start and the window closes.
    EXPECT_TRUE(Form.close());
    EXPECT_TRUE(Calls.contains("keep"));
    EXPECT_EQ(Orders.LeftOrders().Kept, true);
    // "Elimina": the window closes, nothing kept.
    SetProgramQuitting(false);
    Calls.clear();
    Form.show();
    EXPECT_TRUE(Form.close());
    EXPECT_FALSE(Calls.contains("keep"));
    const QStringList question = {"CloseWithPendingOrdersBox", "Conferma",
                                  "Ci sono ordini non inviati. Conservarli per il prossimo avvio?"};
    EXPECT_EQ(seen, question + question + question);
    SetProgramQuitting(false);
}

// Closing during a send asks about the send, not about leaving orders; once the laboratory has
// accepted them (the logout or the success box still to come) the window closes at once.
TEST_F(MainFormTest, ClosingDuringASendAsksAboutTheSend) {
    SetProgramQuitting(false);
    QTemporaryDir files;
    QFile info(files.filePath("info.xml"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<content><item descr=\"Stampe\" count=\"0\" qta=\"0\"/></content>");
    info.close();
    Orders.Orders.Add(std::make_unique<TOrderItem>(1, info.fileName(), files.filePath("data.bin")));
    Activity = TSendActivity::Sending;
    TModalWatcher watcher;
    QStringList seen;
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes})
        watcher.Then([&seen, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen << box->objectName() + ": " + box->text();
            box->button(answer)->click();
        });
    // What the window asks of the send (the first showing starts the updates and the engine).
    const auto sendCalls = [this] { return Calls.filter(QRegularExpression("^(keep|cancel send)$")); };
    Form.show();
    EXPECT_FALSE(Form.close()) << "No: the send goes on";
    EXPECT_TRUE(sendCalls().isEmpty()) << Calls.join(", ").toStdString();
    EXPECT_TRUE(Form.close());
    EXPECT_EQ(sendCalls(), QStringList({"keep", "cancel send"}));
    const QString question = "CloseWhileSendingBox: È in corso un invio. Interromperlo e uscire? Gli ordini "
                             "restano e potranno essere inviati al prossimo avvio.";
    EXPECT_EQ(seen, QStringList({question, question}));

    // The laboratory accepts the order while the question is open: it is withdrawn, the window
    // stays to show how the send ended.
    SetProgramQuitting(false);
    Calls.clear();
    watcher.Then([this](QWidget* modal) {
        EXPECT_EQ(modal->objectName(), "CloseWhileSendingBox");
        Form.SendSettled();
    });
    Form.show();
    EXPECT_FALSE(Form.close());
    EXPECT_TRUE(sendCalls().isEmpty()) << Calls.join(", ").toStdString();
    EXPECT_EQ(watcher.Seen(), 3);

    // Accepted: the orders are gone from the list, nothing is asked.
    SetProgramQuitting(false);
    Calls.clear();
    Orders.Orders.Clear();
    Activity = TSendActivity::Accepted;
    Form.show();
    EXPECT_TRUE(Form.close());
    EXPECT_EQ(watcher.Seen(), 3);
    EXPECT_TRUE(sendCalls().isEmpty()) << Calls.join(", ").toStdString();
    SetProgramQuitting(false);
}

// The window closed while an app started from the menu is still running.
class MainFormCloseTest : public MainFormTest {
protected:
    void SetUp() override {
        SetProgramQuitting(false);
        MainFormTest::Store = &Store;
        Run = [this](int index) { Store.RunApp(index); };
        // The price list download fails at once against a closed loopback port.
        Store.ServerUrl = QStringLiteral("http://127.0.0.1:1/Vantomir/");
        const QString app = Store.AppStoreFolder + "001/app.sh";
        ASSERT_TRUE(QDir().mkpath(Store.AppStoreFolder + "001"));
        QFile script(app);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 600\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
        Store.Apps.Add(
            std::make_unique<TApp>(1, "Eterna", "app.sh", "", "VEterna", "ordine.dat", "ordine.xml"));
        Store.ResolveInstalled();
        ASSERT_TRUE(Store.Apps.Items(0).Installed);
        Form.BuildAppMenu(Store.Apps);
        Form.show();
    }
    void TearDown() override {
        if (Store.AppExec->state() != QProcess::NotRunning)
            Store.AppExec->kill();
        MainFormTest::Store = nullptr;
        SetProgramQuitting(false);
    }
    static bool Alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

    // The app leaves no order here.
    class TNoOrders : public TAppOutputStore {
    public:
        void NoteAppOutput(std::int32_t) override {}
        bool HasAppOutput(std::int32_t) const override { return false; }
        void ImportOrder(std::int32_t) override {}
    } NoOrders;
    TAppStoreModule Store{NoOrders};
};

TEST_F(MainFormCloseTest, ClosingWhileAnAppRunsAsksAndEndsTheAppOnlyOnYes) {
    TModalWatcher watcher;
    QStringList seen;
    const auto answer = [&](QMessageBox::StandardButton button) {
        watcher.Then([&seen, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen << box->objectName() << box->windowTitle() << box->text();
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(button)->click();
        });
    };
    answer(QMessageBox::No);
    answer(QMessageBox::Yes);

    qint64 pid = 0;
    bool closedOnNo = true, visibleAfterNo = false, aliveAfterNo = false, closedOnYes = false;
    // Both closes come while the app runs: the first once it has started, the second after
    // the first has been answered.
    QTimer close;
    close.setInterval(50);
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (!Store.AppRunning() || Store.AppExec->state() != QProcess::Running)
            return;
        close.stop();
        if (pid == 0) {
            pid = Store.AppExec->processId();
            closedOnNo = Form.close();
            visibleAfterNo = Form.isVisible();
            aliveAfterNo = Alive(pid) && Store.AppRunning();
            close.start();
        } else {
            closedOnYes = Form.close();
        }
    });
    close.start();
    // A stray app is killed after a while, so a wait that never ends fails instead of blocking.
    QTimer stray;
    stray.setSingleShot(true);
    QObject::connect(&stray, &QTimer::timeout, [&] { Store.AppExec->kill(); });
    stray.start(20000);

    Item(1)->Click();
    EXPECT_EQ(watcher.Seen(), 2);
    ASSERT_EQ(seen.size(), 6);
    EXPECT_EQ(seen.mid(0, 3), QStringList({"CloseWhileAppRunsBox", "Conferma",
                                           QString::fromUtf8("Un'applicazione è ancora in esecuzione. "
                                                             "Chiuderla e uscire?")}));
    EXPECT_EQ(seen.mid(3), seen.mid(0, 3));
    // "No": the window stays open and the app keeps running.
    EXPECT_FALSE(closedOnNo);
    EXPECT_TRUE(visibleAfterNo);
    EXPECT_TRUE(aliveAfterNo);
    // "Sì": the app is ended (not waited for until the grace runs out) and the window closes.
    EXPECT_TRUE(closedOnYes);
    EXPECT_FALSE(Form.isVisible());
    EXPECT_FALSE(Store.AppRunning());
    EXPECT_FALSE(Alive(pid));
    EXPECT_EQ(Store.AppExec->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(Store.AppExec->exitCode(), SIGTERM);
    EXPECT_TRUE(ProgramQuitting());
}

TEST_F(MainFormCloseTest, ClosingWithoutARunningAppAsksNothing) {
    TModalWatcher watcher;
    watcher.Then([](QWidget* modal) { modal->close(); });
    EXPECT_TRUE(Form.close());
    QApplication::processEvents();
    EXPECT_EQ(watcher.Seen(), 0);
    EXPECT_FALSE(Form.isVisible());
    EXPECT_TRUE(ProgramQuitting());
}

} // namespace
