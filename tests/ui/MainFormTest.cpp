#include "AppEngineUnit.h"
#include "CommonClasses.h"
#include "Errors.h"
#include "GradientPanel.h"
#include "ImageButton.h"
#include "MainFormUnit.h"
#include "OrdersFrameUnit.h"
#include "OrdersModuleUnit.h"
#include "SendFrameUnit.h"
#include "TestFolders.h"
#include "WaitFormUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

class MainFormTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    TMainForm Form;
    TAppEngine Engine;
    TOrdersModule Orders;
    QStringList Calls;

    MainFormTest() {
        MainForm = &Form;
        AppEngine = &Engine;
        OrdersModule = &Orders;
        Engine.Hooks.RunApp = [this](int index) { Calls << QStringLiteral("run %1").arg(index); };
        Engine.Hooks.ClearOrders = [this] { Calls << "clear"; };
    }
    ~MainFormTest() override {
        AppEngine = nullptr;
        OrdersModule = nullptr;
        delete WaitForm;
        WaitForm = nullptr;
    }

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
    Engine.Hooks.RunApp = [&](int) {
        Orders.Orders.Add(std::make_unique<TOrderItem>(2, info.fileName(), files.filePath("data.bin")));
    };
    Item(2)->Click();
    EXPECT_EQ(Form.CurrentPage(), 1);
    EXPECT_EQ(Form.OrdersFrame->CellCount(), 1);

    // A later run without an order still leads to the orders page while orders wait.
    Form.ShowPage(0);
    Engine.Hooks.RunApp = [](int) {};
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
    Engine.Hooks.RunApp = [&](int) {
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
    Form.UpdateWaitProgress(10, 5); // no wait window: nothing happens
    Form.HideWaitForm(nullptr);
    EXPECT_EQ(WaitForm, nullptr);
    Form.ShowWaitForm(nullptr);
    ASSERT_NE(WaitForm, nullptr);
    TWaitForm* first = WaitForm;
    EXPECT_TRUE(first->isVisible());
    Form.ShowWaitForm(nullptr);
    EXPECT_EQ(WaitForm, first); // reused while it exists
    Form.UpdateWaitProgress(100, 40);
    EXPECT_EQ(WaitForm->ProgressBar->value(), 40);
    Form.HideWaitForm(nullptr);
    EXPECT_EQ(WaitForm, nullptr);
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

} // namespace
