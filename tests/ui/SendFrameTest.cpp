// The send page against the laboratory stand-in: login, package, upload or local copy,
// registration and logout in their order, the page locked meanwhile, and no order lost or sent
// twice whatever the user or the server does.

#include "LabSim.h"
#include "ModalWatcher.h"
#include "RunningProgram.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"
#include "ui/GradientPanel.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/OrdersFrameUnit.h"
#include "ui/RegisterPanel.h"
#include "ui/SendFrameUnit.h"
#include "ui/SleepInhibitor.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <thread>

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a check on every pass of the event loop until it returns true: the page's own event
// processing during a send lets it act at a chosen point of the send.
class TWhen {
public:
    explicit TWhen(std::function<bool()> step) : FStep(std::move(step)) {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FStep())
                FTimer.stop();
        });
        FTimer.start();
    }

private:
    std::function<bool()> FStep;
    QTimer FTimer;
};

// The send page of the real program, started against the laboratory stand-in.
class SendFrameTest : public ::testing::Test {
protected:
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        Lab = new LabSim({QStringLiteral("--account"), QStringLiteral("demo:demo")});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    std::unique_ptr<TRunningProgram> Program;
    TSendFrame* Frame = nullptr;
    TSendModule* Send = nullptr;
    TOrdersModule* Orders = nullptr;
    QStringList Shown; // messages of the error display
    QStringList Boxes; // title and text of every message box the page opened

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        Lab->clearFaults();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
        ASSERT_NO_THROW(Program = std::make_unique<TRunningProgram>(Lab->baseUrl(), 1));
        Frame = MainForm->SendFrame;
        Send = SendModule;
        Orders = OrdersModule;
        SetErrorDisplay([this](const EError& error) { Shown << error.Message(); });
        MainForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
        AddOrder(1, QByteArray(2000, 'x'));
        MainForm->ShowPage(2);
    }
    void TearDown() override {
        Program.reset();
        SetErrorDisplay(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    void AddOrder(std::int32_t appId, const QByteArray& data) {
        const QString folder = Orders->OrderFolder(Orders->OrderCount() + 1);
        ASSERT_TRUE(WriteFile(folder + "ordine.xml",
                              "<content><item descr=\"Stampe\" count=\"1\" qta=\"1\"/></content>"));
        ASSERT_TRUE(WriteFile(folder + "ordine.dat", data));
        Orders->Orders.Add(std::make_unique<TOrderItem>(appId, folder + "ordine.xml", folder + "ordine.dat"));
    }
    void Login(const QString& user, const QString& password) {
        Frame->UsernameEdit->setText(user);
        Frame->PasswordEdit->setText(password);
    }
    // Sends through the page's action, answering every message box with its default button,
    // and returns once the send has ended and its boxes are closed.
    void SendNow(TModalWatcher& watcher) {
        for (int i = 0; i < 3; ++i)
            watcher.Then([this](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                Boxes << box->windowTitle() + ": " + box->text();
                box->accept();
            });
        Trigger();
    }
    // Presses "Invia" and waits for the send it starts to end (the page runs no send in the
    // meantime: the window's events go on).
    void Trigger() {
        Frame->SendOrderAction->trigger();
        WaitForTheEnd();
    }
    static void WaitForTheEnd() {
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return !MainForm->SendFrame->Sending() && QApplication::activeModalWidget() == nullptr; },
            60000));
    }
    // The page raised its finished event: the main window went back to the app menu.
    static bool Finished() { return MainForm->CurrentPage() == 0; }
    int Calls(const char* method) const { return Lab->controllerRequests(QLatin1String(method)).size(); }
    QStringList Archives() const { return QDir(Lab->dropBoxDir()).entryList({"*.ord"}, QDir::Files); }
    // The request document the laboratory registered last.
    static QByteArray LastRegistered() {
        const QStringList documents = QDir(Lab->dataDir() + "regorder").entryList(QDir::Files, QDir::Name);
        QFile document(Lab->dataDir() + "regorder/" + documents.value(documents.size() - 1));
        return document.open(QIODevice::ReadOnly) ? document.readAll() : QByteArray();
    }
    bool Unlocked() const {
        return Frame->SendOrderAction->isEnabled() && Frame->UsernameEdit->isEnabled() &&
               Frame->PasswordEdit->isEnabled() && Frame->OrderNoteMemo->isEnabled() && !Frame->Sending() &&
               QApplication::overrideCursor() == nullptr && TSleepInhibitor::Alive() == 0;
    }
};

TEST(SendFrameFormat, ByteCountsUseTheLocaleDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    const std::pair<std::int32_t, const char*> rows[] = {
        {0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1,00 KB"},     {1048575, "1024,00 KB"},
        {1048576, "1,00 MB"}, {2621440, "2,50 MB"}, {524288, "512,00 KB"}, {2147483647, "2048,00 MB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(TSendFrame::FormatByteCount(bytes), QString::fromUtf8(text)) << bytes;
    QLocale::setDefault(QLocale::c());
}

TEST(SendFrameFormat, SpeedAndTimeLeft) {
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    using std::chrono::seconds;
    const struct {
        double speed;
        std::optional<seconds> left;
        const char* text;
    } rows[] = {
        {0, seconds(10), ""},
        {512, std::nullopt, "512 B/s"},
        {1.25 * 1048576, seconds(120), "1,25 MB/s · circa 2 min rimanenti"},
        {2048, seconds(61), "2,00 KB/s · circa 2 min rimanenti"},
        {2048, seconds(45), "2,00 KB/s · circa 45 s rimanenti"},
        {2048, seconds(3700), "2,00 KB/s · circa 1 h 2 min rimanenti"},
        {2048, seconds(0), "2,00 KB/s"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TSendFrame::FormatTransferRate(r.speed, r.left), QString::fromUtf8(r.text)) << r.text;
    QLocale::setDefault(QLocale::c());
}

TEST_F(SendFrameTest, ProgressShowsBytesAndABarRoundedHalfToEven) {
    const struct {
        std::int32_t total, done;
        const char* text;
        int bar;
    } rows[] = {
        {2621440, 0, "0 bytes di 2,50 MB", 0},
        {2621440, 524288, "512,00 KB di 2,50 MB", 20},
        {8, 1, "1 bytes di 8 bytes", 12}, // 12.5 goes to 12
        {8, 3, "3 bytes di 8 bytes", 38}, // 37.5 goes to 38
        {0, 0, "0 bytes di 0 bytes", 38}, // no total: the bar stays
        {1048576, 1048576, "1,00 MB di 1,00 MB", 100},
    };
    for (const auto& r : rows) {
        Frame->TransferProgress(Send, r.total, r.done);
        EXPECT_EQ(Frame->TxLabel->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(Frame->UploadProgressBar->value(), r.bar) << r.text;
    }
}

TEST_F(SendFrameTest, EveryEntryResetsThePageAndRefillsTheLogin) {
    Frame->ShowPanel(0);
    Frame->RegisterPanel->SetUserType(TRegisterPanel::BusinessCustomer);
    Frame->RegisterPanel->RegUsernameEdit->setText("nuovo");
    Frame->OrderNoteMemo->setPlainText("nota");
    Frame->TransferProgress(Send, 100, 50);
    Send->Username = "anna";
    // The first empty login field takes the keyboard; with both filled, the note does.
    for (const auto& [password, focus] : {std::pair<QString, QWidget*>{"", Frame->PasswordEdit},
                                          std::pair<QString, QWidget*>{"pw", Frame->OrderNoteMemo}}) {
        Send->Password = password;
        Frame->PrepareFrame();
        EXPECT_EQ(Frame->CurrentPanel, 1);
        EXPECT_TRUE(Frame->SendOrderPanel->isVisible());
        EXPECT_FALSE(Frame->RegisterPanel->isVisible());
        EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), "");
        EXPECT_EQ(Frame->UploadProgressBar->value(), 0);
        EXPECT_EQ(Frame->TxLabel->text(), "0 B/sec");
        EXPECT_EQ(Frame->UsernameEdit->text(), "anna");
        EXPECT_EQ(Frame->PasswordEdit->text(), password);
        EXPECT_EQ(QApplication::focusWidget(), focus) << password.toStdString();
        // The registration form starts empty, for a private customer, with no valid name.
        EXPECT_EQ(Frame->RegisterPanel->RegUsernameEdit->text(), "");
        EXPECT_EQ(Frame->RegisterPanel->UsernameState, TRegisterPanel::Invalid);
        EXPECT_TRUE(Frame->RegisterPanel->PrivatoRadioButton->isChecked());
        Frame->OrderNoteMemo->setPlainText("altra nota");
        Frame->TransferProgress(Send, 100, 70);
    }
}

TEST_F(SendFrameTest, SidePanelsLeaveTheCentreItsWidth) {
    for (const auto& [width, side, centre] :
         {std::tuple{1000, 160, 680}, std::tuple{1001, 160, 681}, std::tuple{1920, 620, 680}}) {
        Frame->resize(width, 600);
        EXPECT_EQ(Frame->LeftPanel->width(), side) << width;
        EXPECT_EQ(Frame->RightPanel->width(), side) << width;
        EXPECT_EQ(Frame->CenterPanel->width(), centre) << width;
        EXPECT_EQ(Frame->LeftBorderPanel->geometry().right(), side - 1) << width;
        EXPECT_EQ(Frame->RightBorderPanel->x(), width - side) << width;
    }
}

TEST_F(SendFrameTest, TheLinkOpensTheRegistrationFormAndItsEndBringsTheLoginBack) {
    Login("anna", "pw");
    QTest::mouseClick(Frame->RegisterLinkLabel, Qt::LeftButton);
    EXPECT_EQ(Frame->CurrentPanel, 0);
    EXPECT_TRUE(Frame->RegisterPanel->isVisible());
    EXPECT_FALSE(Frame->SendOrderPanel->isVisible());
    emit Frame->RegisterPanel->Closed(QStringLiteral("nuovo"));
    EXPECT_EQ(Frame->CurrentPanel, 1);
    EXPECT_TRUE(Frame->SendOrderPanel->isVisible());
    // The new customer logs in under the name just chosen, with their own password.
    EXPECT_EQ(Frame->UsernameEdit->text(), "nuovo");
    EXPECT_TRUE(Frame->PasswordEdit->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), Frame->PasswordEdit);
}

TEST_F(SendFrameTest, TabFollowsTheLayoutAndEnterInThePasswordSends) {
    const std::vector<QWidget*> chain = {Frame->UsernameEdit,        Frame->PasswordEdit,
                                         Frame->RegisterLinkLabel,   Frame->OrderNoteMemo,
                                         Frame->CancelSendingButton, Frame->SendOrderButton};
    chain.front()->setFocus();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), chain[i]) << chain[i]->objectName().toStdString();
    }
    // Enter in the user name moves on; in the password it sends.
    const int logins = Calls("login");
    Login("demo", "sbagliata");
    QTest::keyClick(Frame->UsernameEdit, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), Frame->PasswordEdit);
    EXPECT_EQ(Calls("login"), logins);
    QTest::keyClick(Frame->PasswordEdit, Qt::Key_Return);
    WaitForTheEnd();
    EXPECT_EQ(Calls("login"), logins + 1);
    EXPECT_EQ(Shown.size(), 1);
    // Enter on the focused "Invia" sends, as Space does.
    QTest::keyClick(Frame->SendOrderButton, Qt::Key_Return);
    WaitForTheEnd();
    EXPECT_EQ(Calls("login"), logins + 2);
    QTest::keyClick(Frame->SendOrderButton, Qt::Key_Space);
    WaitForTheEnd();
    EXPECT_EQ(Calls("login"), logins + 3);
    EXPECT_EQ(Shown.size(), 3);
}

TEST_F(SendFrameTest, ASendLogsInWithTrimmedNamesAndPassesTheNoteWithWindowsLineEnds) {
    Login(" \tdemo  ", " demo ");
    Frame->OrderNoteMemo->setPlainText(QString::fromUtf8("  prima riga è\nseconda  "));
    const int registered = Calls("regOrder");
    const int logouts = Calls("logout");
    bool lockedWhileSending = false;
    TWhen whileSending([&] {
        if (!Frame->Sending() || Frame->TxLabel->text() == "0 B/sec")
            return false;
        lockedWhileSending = !Frame->SendOrderAction->isEnabled() && !Frame->UsernameEdit->isEnabled() &&
                             !Frame->PasswordEdit->isEnabled() && !Frame->OrderNoteMemo->isEnabled() &&
                             Frame->CancelSendingAction->isEnabled() && QApplication::overrideCursor() &&
                             QApplication::overrideCursor()->shape() == Qt::WaitCursor &&
                             TSleepInhibitor::Alive() == 1 && Frame->RegisterLinkLabel->isEnabled() &&
                             !Frame->BackToOrdersLinkLabel->isVisible();
        // The link stays a link, but the form does not cover the send.
        QTest::mouseClick(Frame->RegisterLinkLabel, Qt::LeftButton);
        lockedWhileSending = lockedWhileSending && Frame->CurrentPanel == 1;
        return true;
    });
    TModalWatcher watcher;
    SendNow(watcher);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_EQ(Boxes,
              QStringList({QString::fromUtf8("Informazione: Il tuo ordine è stato inviato correttamente")}));
    EXPECT_TRUE(Finished());
    EXPECT_EQ(Send->Username, "demo");
    EXPECT_EQ(Send->Password, "demo");
    // The note travels unchanged, with Windows line ends.
    EXPECT_TRUE(LastRegistered().contains("note=\"  prima riga &#232;\r\nseconda  \""))
        << LastRegistered().constData();
    EXPECT_EQ(Archives().size(), 1);
    EXPECT_EQ(Calls("regOrder"), registered + 1);
    EXPECT_EQ(Calls("logout"), logouts + 1);
    EXPECT_TRUE(lockedWhileSending);
    EXPECT_TRUE(Unlocked());
}

TEST_F(SendFrameTest, TheWayBackToTheOrdersKeepsThemAndWhatWasTyped) {
    Login("demo", "segreta");
    Frame->OrderNoteMemo->setPlainText("nota");
    ASSERT_TRUE(Frame->BackToOrdersLinkLabel->isVisible());
    EXPECT_EQ(Frame->BackToOrdersLinkLabel->text(), "Torna agli ordini");
    QTest::mouseClick(Frame->BackToOrdersLinkLabel, Qt::LeftButton);
    EXPECT_EQ(MainForm->CurrentPage(), 1);
    EXPECT_EQ(Orders->OrderCount(), 1);
    EXPECT_TRUE(MainForm->NextButton->isEnabled());
    MainForm->NextButton->Click();
    EXPECT_EQ(MainForm->CurrentPage(), 2);
    EXPECT_EQ(Frame->UsernameEdit->text(), "demo");
    EXPECT_EQ(Frame->PasswordEdit->text(), "segreta");
    EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), "nota");
    // Reached the usual way, the page starts afresh.
    MainForm->ShowPage(0);
    MainForm->ShowPage(2);
    EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), "");
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
}

// No order, nothing sent: neither a login nor a registration of an empty request.
TEST_F(SendFrameTest, WithNoOrdersNothingIsSent) {
    Orders->ClearOrders();
    MainForm->ShowPage(1);
    EXPECT_FALSE(MainForm->NextButton->isEnabled());
    EXPECT_TRUE(MainForm->OrdersFrame->NoOrdersLabel->isVisible());
    EXPECT_EQ(MainForm->OrdersFrame->NoOrdersLabel->text(), "Nessun ordine in attesa.");
    MainForm->ShowPage(2);
    const int logins = Calls("login");
    const int registered = Calls("regOrder");
    Login("demo", "demo");
    Frame->SendOrderAction->trigger();
    EXPECT_EQ(Shown, QStringList{"Non ci sono ordini da inviare."});
    EXPECT_EQ(Calls("login"), logins);
    EXPECT_EQ(Calls("regOrder"), registered);
    EXPECT_TRUE(Archives().isEmpty());
    EXPECT_FALSE(Finished());
    EXPECT_TRUE(Unlocked());
    // An order again: the orders page offers the way on.
    AddOrder(1, "x");
    MainForm->ShowPage(1);
    EXPECT_TRUE(MainForm->NextButton->isEnabled());
    EXPECT_FALSE(MainForm->OrdersFrame->NoOrdersLabel->isVisible());
}

// A character the laboratory cannot take (one Windows-1252 lacks, an invisible control character
// pasted from elsewhere) is named before anything travels: "No" goes back to the note, "Sì"
// sends the note without it.
TEST_F(SendFrameTest, ANoteWithCharactersTheLaboratoryCannotTakeIsAskedAboutFirst) {
    struct TCase {
        const char* name;
        QString note;
        QString named;
        QByteArray registered; // the note attribute the laboratory receives after "Sì"
    };
    const TCase cases[] = {
        {"check mark", QString::fromUtf8("Grazie \u2713 ciao"), QString::fromUtf8("\u2713"),
         "note=\"Grazie  ciao\""},
        {"vertical tab", QStringLiteral("Riga\vdue"), QStringLiteral("U+000B"), "note=\"Rigadue\""},
    };
    for (const TCase& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (yes ? ", sent without it" : ", back to the note"));
            if (Orders->OrderCount() == 0)
                AddOrder(1, "x");
            const int requests = int(Lab->requestLog().size());
            Login("demo", "demo");
            Frame->OrderNoteMemo->setPlainText(c.note);
            TModalWatcher watcher;
            QStringList asked;
            watcher.Then([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                asked << box->objectName() + ": " + box->text();
                // Nothing has reached the laboratory while the customer decides.
                EXPECT_EQ(Lab->requestLog().size(), requests);
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            watcher.Then([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); }); // the success box
            Trigger();
            ASSERT_EQ(asked,
                      QStringList({"NoteCharactersBox: La nota contiene caratteri che il laboratorio non "
                                   "può ricevere: " +
                                   c.named + ". Inviare la nota senza questi caratteri?"}));
            if (!yes) {
                EXPECT_EQ(Lab->requestLog().size(), requests);
                EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), c.note);
                EXPECT_TRUE(QTest::qWaitFor(
                    [this] { return MainForm->focusWidget() == Frame->OrderNoteMemo; }, 5000));
                EXPECT_EQ(Orders->OrderCount(), 1);
                continue;
            }
            EXPECT_EQ(Orders->OrderCount(), 0);
            EXPECT_TRUE(LastRegistered().contains(c.registered)) << LastRegistered().constData();
            MainForm->ShowPage(2);
        }
    }
}

// The laboratory goes away in the middle of the upload: the customer reads what happened and
// what to do, and the page is ready for the next try.
TEST_F(SendFrameTest, AFailedSendLeavesACleanPageAndAPlainMessage) {
    // Every connection breaks after 300000 bytes: the attempts end before the file does.
    Lab->setFault("ftp", {{"dropAfter", 300000}});
    AddOrder(2, QByteArray(8 * 262144, 'z'));
    const int registered = Calls("regOrder");
    Login("demo", "demo");
    bool sawProgress = false;
    TWhen duringUpload([&] {
        sawProgress = Frame->UploadProgressBar->value() > 0;
        return sawProgress;
    });
    TModalWatcher watcher;
    SendNow(watcher);
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(Shown, QStringList{TSendFrame::UnreachableMessage});
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Calls("regOrder"), registered);
    EXPECT_EQ(Orders->OrderCount(), 2);
    EXPECT_EQ(Frame->UploadProgressBar->value(), 0);
    EXPECT_EQ(Frame->TxLabel->text(), "0 B/sec");
    EXPECT_EQ(Frame->TransferRateLabel->text(), "");
    EXPECT_EQ(Frame->SendStatusLabel->text(), "");
    EXPECT_TRUE(Frame->BackToOrdersLinkLabel->isVisible());
    EXPECT_TRUE(Unlocked());

    // A laboratory that cannot be reached at all reads the same.
    Shown.clear();
    Lab->clearFaults();
    Send->ServerUrl = QStringLiteral("http://127.0.0.1:9/Vantomir/");
    Trigger();
    EXPECT_EQ(Shown, QStringList{TSendFrame::UnreachableMessage});
}

TEST_F(SendFrameTest, ARefusedLoginShowsTheServersTextAndCallsNothingElse) {
    const int logouts = Calls("logout");
    const int packages = Calls("getPacchetto");
    Login("demo", "sbagliata");
    Frame->OrderNoteMemo->setPlainText("nota");
    Trigger();
    ASSERT_EQ(Shown.size(), 1);
    const QString refusal = Shown.first();
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_EQ(Calls("logout"), logouts);
    EXPECT_EQ(Calls("getPacchetto"), packages);
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Orders->OrderCount(), 1);
    EXPECT_TRUE(Unlocked());
    EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), "nota");
    // The module keeps the pair that was tried, and the next entry shows it.
    Frame->PrepareFrame();
    EXPECT_EQ(Frame->PasswordEdit->text(), "sbagliata");
    // The server's own words reach the user.
    Lab->setFault("login", {{"fail", "Account sospeso"}});
    Trigger();
    EXPECT_EQ(Shown.last(), "Account sospeso");
}

// A failed package request still closes the session; a failing logout then only leaves a line
// in the log, and the user learns the real cause.
TEST_F(SendFrameTest, AFailedPackageRequestLogsOutAndKeepsTheOrders) {
    for (const bool logoutFails : {false, true}) {
        Shown.clear();
        Lab->clearFaults();
        Lab->setFault("getPacchetto", {{"fail", "Pacchetto non attivo"}});
        if (logoutFails)
            Lab->setFault("logout", {{"status", 500}});
        const int logouts = Calls("logout");
        Login("demo", "demo");
        Trigger();
        EXPECT_EQ(Shown, QStringList({"Pacchetto non attivo"})) << logoutFails;
        EXPECT_EQ(Calls("logout"), logouts + 1) << logoutFails;
        EXPECT_FALSE(Finished());
        EXPECT_EQ(Orders->OrderCount(), 1);
        EXPECT_TRUE(Unlocked());
    }
}

TEST_F(SendFrameTest, AFailedLogoutAfterTheOrderWentDoesNotKeepItPending) {
    Lab->setFault("logout", {{"status", 500}});
    const int registered = Calls("regOrder");
    Login("demo", "demo");
    TModalWatcher watcher;
    SendNow(watcher);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_EQ(Calls("regOrder"), registered + 1);
    EXPECT_TRUE(Finished());
    EXPECT_TRUE(Unlocked());
}

TEST_F(SendFrameTest, AnnullaWithNothingInProgressAsksFirst) {
    for (const auto& [answer, finished] :
         {std::pair{QMessageBox::No, false}, std::pair{QMessageBox::Yes, true}}) {
        TModalWatcher watcher;
        QStringList seen;
        watcher.Then([&, answer = answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen << box->windowTitle() << box->text();
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            box->button(answer)->click();
        });
        Frame->CancelSendingAction->trigger();
        EXPECT_EQ(seen,
                  QStringList({"Conferma", "Annullare l'invio? Gli ordini in attesa saranno eliminati."}));
        EXPECT_EQ(Finished(), finished);
    }
}

// "Annulla" while the login is still under way: the session is closed and nothing else asked.
TEST_F(SendFrameTest, CancelDuringTheLoginStopsBeforeThePackage) {
    const int packages = Calls("getPacchetto");
    const int logouts = Calls("logout");
    Login("demo", "demo");
    TWhen onStart([&] {
        if (!Frame->Sending())
            return false;
        Frame->CancelSendingAction->trigger();
        return true;
    });
    TModalWatcher watcher;
    SendNow(watcher);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_EQ(Calls("getPacchetto"), packages);
    EXPECT_EQ(Calls("logout"), logouts + 1);
    EXPECT_FALSE(Finished());
    EXPECT_TRUE(Frame->SendStatusLabel->text().contains("annullato"));
    EXPECT_TRUE(Unlocked());
}

// "Annulla" during a transfer stops it: nothing registered, the orders and the typed values
// stay, the page says so; the next send works.
class SendFrameCancelTest : public SendFrameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SendFrameCancelTest, CancelDuringTheTransferKeepsEverything) {
    const bool local = GetParam();
    QTemporaryDir target;
    if (local) {
        Send->LocalSend = true;
        Send->LocalSendPath = target.path() + "/";
        // A destination whose writes take a while, as a memory stick's do.
        TLocalCopy::TOptions slow = Send->LocalCopyOptions();
        slow.BeforeChunk = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
        slow.CopyBytes = slow.ChunkBytes;
        Send->SetLocalCopyOptions(slow);
    } else {
        Lab->setFault("ftp", {{"slowUpload", 65536}});
    }
    AddOrder(2, QByteArray(3 * 262144 + 5, 'y'));
    const int registered = Calls("regOrder");
    Login("demo", "demo");
    Frame->OrderNoteMemo->setPlainText("nota");
    bool cancelled = false;
    TWhen onFirstBytes([&] {
        if (!Frame->Sending() || Frame->TxLabel->text() == "0 B/sec")
            return false;
        Frame->CancelSendingAction->trigger();
        cancelled = true;
        return true;
    });
    TModalWatcher watcher;
    SendNow(watcher);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join("|").toStdString();
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Calls("regOrder"), registered);
    EXPECT_EQ(Orders->OrderCount(), 2);
    EXPECT_TRUE(Frame->SendStatusLabel->text().contains("annullato"))
        << Frame->SendStatusLabel->text().toStdString();
    EXPECT_EQ(Frame->UploadProgressBar->value(), 0);
    EXPECT_EQ(Frame->TxLabel->text(), "0 B/sec");
    EXPECT_EQ(Frame->UsernameEdit->text(), "demo");
    EXPECT_EQ(Frame->OrderNoteMemo->toPlainText(), "nota");
    EXPECT_TRUE(Unlocked());
    if (local) {
        EXPECT_TRUE(QDir(target.path()).entryList({"*.ord"}, QDir::Files).isEmpty());
    }

    Lab->clearFaults();
    SendNow(watcher);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_TRUE(Finished());
    EXPECT_EQ(Frame->SendStatusLabel->text(), "");
    if (local) {
        EXPECT_EQ(QDir(target.path()).entryList({"*.ord"}, QDir::Files).size(), 1);
    } else {
        EXPECT_EQ(Calls("regOrder"), registered + 1);
    }
}

// The connection breaks after 300000 bytes once: the upload goes on from what the drop box
// holds, and the page sees one send that ends well.
TEST_F(SendFrameTest, AnUploadResumedAfterABrokenConnectionEndsTheSend) {
    Lab->setFault("ftp", {{"dropAfter", 300000}, {"times", 1}});
    AddOrder(2, QByteArray(3 * 262144, 'z'));
    const int registered = Calls("regOrder");
    Login("demo", "demo");
    TModalWatcher watcher;
    SendNow(watcher);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join("|").toStdString();
    EXPECT_TRUE(Finished());
    EXPECT_EQ(Calls("regOrder"), registered + 1);
    EXPECT_EQ(Frame->UploadProgressBar->value(), 100);
    const QStringList counts = Frame->TxLabel->text().split(" di ");
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_TRUE(Unlocked());
    // The page told of the restored connection, and that stays after the send.
    EXPECT_EQ(Frame->SendStatusLabel->text(),
              QStringLiteral("Connessione ripristinata: l'invio riprende da dove si era interrotto."));
}

// After a send whose outcome is unknown, "Invia" with the same orders asks first: "No" sends
// nothing, "Sì" sends the very same archive again.
TEST_F(SendFrameTest, AnUnknownOutcomeAsksBeforeTheSameOrdersGoAgain) {
    Login("demo", "demo");
    Frame->OrderNoteMemo->setPlainText("nota");
    Lab->setFault("regOrder", {{"reset", 0}, {"times", 1}});
    {
        TModalWatcher watcher;
        SendNow(watcher);
    }
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.first().startsWith(
        QStringLiteral("Non è stato possibile sapere se il laboratorio ha ricevuto l'ordine.")));
    EXPECT_FALSE(Finished());
    const int logins = Calls("login");
    const int registered = Calls("regOrder");

    QStringList asked;
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        TModalWatcher question;
        question.Then([&asked, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked << box->objectName();
            EXPECT_TRUE(box->text().startsWith(QStringLiteral("L'ordine delle ")));
            EXPECT_TRUE(box->text().endsWith(
                QStringLiteral(" potrebbe essere già arrivato al laboratorio. Inviarlo di nuovo?")));
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(answer)->click();
        });
        question.Then([](QWidget* modal) { static_cast<QMessageBox*>(modal)->accept(); });
        Trigger();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(Calls("login"), logins) << "nothing at all on No";
            EXPECT_EQ(Calls("regOrder"), registered);
        }
    }
    EXPECT_EQ(asked, QStringList({"RepeatSendBox", "RepeatSendBox"}));
    EXPECT_EQ(Calls("regOrder"), registered + 1);
    EXPECT_TRUE(Finished());
    EXPECT_EQ(Archives().size(), 1) << "one archive name on the drop box";
}

INSTANTIATE_TEST_SUITE_P(UploadAndLocalCopy, SendFrameCancelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalCopy" : "Upload"; });

} // namespace
