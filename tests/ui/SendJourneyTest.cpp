// The whole road of an order through the real program against the laboratory stand-in: two
// demo apps each leave an order, the customer logs in, writes a note and sends; the laboratory
// holds the archive and the registered request, and the program is back on its app menu with
// no order pending.

#include "LabSim.h"
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/SettingsFile.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/SendFrameUnit.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

namespace {

class SendJourneyTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    LabSim Lab{{QStringLiteral("--account"), QStringLiteral("demo:demo")}};

    void SetUp() override {
        SetProgramQuitting(false);
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        // The demo apps write an order of two photos without showing a window.
        qputenv("VANTOMIR_DEMOAPP_AUTO", "2");
        qputenv("VANTOMIR_UPDATE_URL", Lab.baseUrl().chopped(QStringLiteral("Vantomir/").size()).toUtf8());
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        TSettingsFile settings;
        settings.WriteString("Network", "URL", Lab.baseUrl());
        settings.WriteString("Common", "DealerId", "1");
    }
    void TearDown() override {
        qunsetenv("VANTOMIR_DEMOAPP_AUTO");
        qputenv("VANTOMIR_UPDATE_URL", "http://127.0.0.1:1");
        QLocale::setDefault(QLocale::c());
        SetProgramQuitting(false);
    }

    static TImageButton* Button(const char* name) { return MainForm->findChild<TImageButton*>(name); }
};

TEST_F(SendJourneyTest, TwoOrdersTravelToTheLaboratoryInOneSend) {
    TProgram program;
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return Button("MenuItem01")->isEnabled() && Button("MenuItem02")->isEnabled(); }, 60000));

    Button("MenuItem01")->Click();
    ASSERT_EQ(MainForm->CurrentPage(), 1);
    Button("AddButton")->Click();
    ASSERT_EQ(MainForm->CurrentPage(), 0);
    Button("MenuItem02")->Click();
    ASSERT_EQ(OrdersModule->OrderCount(), 2);
    Button("NextButton")->Click();
    ASSERT_EQ(MainForm->CurrentPage(), 2);

    TSendFrame* page = MainForm->SendFrame;
    page->UsernameEdit->setText("demo");
    page->PasswordEdit->setText("demo");
    page->OrderNoteMemo->setPlainText(QString::fromUtf8("Consegna in negozio è gradita\nGrazie"));
    TModalWatcher watcher;
    QStringList boxes;
    watcher.Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        boxes << box->text();
        box->accept();
    });
    page->SendOrderAction->trigger();
    // The send runs beside the window; the page is done once it ended and its message was read.
    ASSERT_TRUE(QTest::qWaitFor([] { return MainForm->CurrentPage() == 0; }, 60000));

    EXPECT_EQ(boxes, QStringList({QString::fromUtf8("Il tuo ordine è stato inviato correttamente")}));
    const QStringList archives = QDir(Lab.dropBoxDir()).entryList({"demo_*.ord"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    const QStringList documents = QDir(Lab.dataDir() + "regorder").entryList(QDir::Files);
    ASSERT_EQ(documents.size(), 1);
    QFile document(Lab.dataDir() + "regorder/" + documents.first());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QByteArray request = document.readAll();
    EXPECT_TRUE(request.contains(archives.first().toLatin1())) << request.constData();
    // The note travels whole, with its Windows line end.
    EXPECT_TRUE(request.contains("note=\"Consegna in negozio &#232; gradita\r\nGrazie\""))
        << request.constData();
    EXPECT_EQ(Lab.controllerRequests("logout").size(), 1);
    EXPECT_EQ(OrdersModule->OrderCount(), 0);
    EXPECT_EQ(MainForm->CurrentPage(), 0);
}

} // namespace
