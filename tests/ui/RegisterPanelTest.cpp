/*
 * Drives the registration panel against a TLoopbackServer that the fixture scripts:
 * name-availability requests are answered from NameFree, and every other request gets
 * RegisterAnswer. Tests type user names key by key, run the check timer's slot, fill a private or
 * business form and press "Conferma". TModalWatcher captures each message box. The checks cover
 * the request bodies the server recorded, the Closed signal, the focused field and what the form
 * holds afterwards. Two parameterised suites cover the user-name rules and the order in which the
 * form's checks fail.
 */
#include "ui/RegisterPanel.h"
#include "../server/LoopbackServer.h"
#include "FakeOrderFiles.h"
#include "ModalWatcher.h"
#include "core/Errors.h"
#include "server/SendModuleUnit.h"
#include "ui/ImageButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <mutex>
#include <optional>

namespace {

QByteArray Envelope(const QByteArray& inner) {
    // Wraps the inner elements in an XML document with a <content> root and sends it as a 200
    // answer.
    return TLoopbackServer::Answer(200, "<?xml version=\"1.0\"?><content>" + inner + "</content>");
}

// A copy of the box's icon, title and text, taken before the box is accepted and closed.
struct TShownMessage {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Title;
    QString Text;
};

// A registration panel talking to a scripted laboratory: user names are free or taken as the
// test says, registrations pass or fail with the answer the test sets.
class RegisterPanelTest : public ::testing::Test {
protected:
    // Guards NameFree and RegisterAnswer, which the server handler reads and SetAnswer writes.
    std::mutex AnswerMutex;
    bool NameFree = true;
    QByteArray RegisterAnswer = Envelope("<result passed=\"true\"/>");
    // A body starting with method=isUsernameAvailable gets the availability answer; any other
    // request, registration included, gets RegisterAnswer. It is declared after both fields, so
    // they already exist when it is built.
    TLoopbackServer Server{[this](const TRecordedRequest& request) {
        std::lock_guard<std::mutex> lock(AnswerMutex);
        if (request.Body.startsWith("method=isUsernameAvailable"))
            return Envelope(NameFree ? "<available>1</available><result passed=\"true\"/>"
                                     : "<available>0</available><result passed=\"true\"/>");
        return RegisterAnswer;
    }};
    TFakeOrderFiles NoOrders;
    TSendModule Module{NoOrders};
    TRegisterPanel Panel{nullptr};
    // Stays empty until the panel emits Closed; it then holds the user name the signal carried, an
    // empty string for leaving without registering.
    std::optional<QString> Closed;

    void SetUp() override {
        Module.ServerUrl = Server.Url("/Vantomir/");
        // The dealer id reaches the server only in business registrations, as idRivenditore=12.
        Module.DealerId = 12;
        Panel.SendModule = &Module;
        QObject::connect(&Panel, &TRegisterPanel::Closed,
                         [this](const QString& username) { Closed = username; });
        Panel.resize(700, 560);
        Panel.show();
        Panel.activateWindow();
        // Every test starts from the cleared form, with the user name state Invalid.
        Panel.ClearRegistrationForm();
    }

    void SetAnswer(bool nameFree, const QByteArray& registerAnswer) {
        std::lock_guard<std::mutex> lock(AnswerMutex);
        NameFree = nameFree;
        RegisterAnswer = registerAnswer;
    }

    // Bodies in arrival order. In a full registration the name check is entry 0 and the
    // registration is entry 1.
    QList<QByteArray> Bodies() const {
        QList<QByteArray> bodies;
        for (const TRecordedRequest& request : Server.Requests())
            bodies << request.Body;
        return bodies;
    }

    // Types a user name over the old one, key by key, as a user does.
    void TypeUsername(const QString& name) {
        // Emptying the field through a key event, not setText, makes the panel react as it does to
        // typing.
        Panel.RegUsernameEdit->selectAll();
        QTest::keyClick(Panel.RegUsernameEdit, Qt::Key_Delete);
        // Key clicks know ASCII only; other characters come as the text of an unnamed key.
        for (const QChar c : name) {
            if (c.unicode() < 128)
                QTest::keyClick(Panel.RegUsernameEdit, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, Panel.RegUsernameEdit, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
        }
    }

    // The check of the user name typed, as its timer runs it, and its answer.
    void CheckUsername() {
        // Calls the timer's slot directly instead of waiting 800 ms, then allows the server up to
        // 10 s to answer.
        Panel.UsernameAvailableTimerTimer();
        QTRY_VERIFY_WITH_TIMEOUT(Panel.UsernameState != TRegisterPanel::Checking, 10000);
    }

    // A user name the server reports free: the details area opens.
    void ChooseFreeUsername(const QString& typed) {
        TypeUsername(typed);
        CheckUsername();
        // A fatal failure here ends only this helper, and the calling test goes on.
        ASSERT_EQ(Panel.UsernameState, TRegisterPanel::Available);
    }

    // Padding and tabs check trimming. Password 1 " segreta " and password 2 "segreta" must count
    // as equal once trimmed, and the body carries password=segreta.
    void FillPrivate() {
        Panel.NomeEdit->setText(QStringLiteral(" Giulia "));
        Panel.CognomeEdit->setText(QStringLiteral("Rossi\t"));
        Panel.SetBirthDate(QDate(1970, 3, 5));
        Panel.LuogoNascitaEdit->setText(QStringLiteral("  Forli"));
        Panel.ProvComboBox->setCurrentIndex(Panel.ProvComboBox->findText(QStringLiteral("FC")));
        FillCommon();
    }

    void FillBusiness() {
        // The business type is chosen first, so the business fields are the ones in use; no name,
        // birth data or province is set.
        Panel.DittaRadioButton->click();
        Panel.RagioneSocialeEdit->setText(QStringLiteral(" Foto Rossi srl "));
        Panel.PIVAEdit->setText(QStringLiteral("01234567890"));
        FillCommon();
    }

    void FillCommon() {
        Panel.CFEdit->setText(QStringLiteral("RSSGLI70C45D704X"));
        Panel.IndirizzoEdit->setText(QStringLiteral("Via Roma "));
        Panel.CivicoEdit->setText(QStringLiteral(" 1"));
        Panel.ComuneEdit->setText(QStringLiteral("Forli"));
        Panel.CAPEdit->setText(QStringLiteral("47121"));
        Panel.TelEdit->setText(QStringLiteral("0543"));
        Panel.eMailEdit->setText(QStringLiteral(" g@r.it "));
        Panel.RegPassword1Edit->setText(QStringLiteral(" segreta "));
        Panel.RegPassword2Edit->setText(QStringLiteral("segreta"));
        // The terms box is ticked, so a complete form passes every check.
        Panel.CheckBox1->setChecked(true);
    }

    // Presses "Conferma" and answers the message box it opens (at once for the form's own
    // checks, once the server answered otherwise).
    std::optional<TShownMessage> Confirm() {
        // Stays empty when no box appears within 15 s, and the caller's ASSERT then reports it.
        std::optional<TShownMessage> shown;
        TModalWatcher watcher;
        watcher.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            shown = TShownMessage{box->icon(), box->windowTitle(), box->text()};
            // Accepting closes the box and lets the panel go on past its modal call.
            box->accept();
        });
        Panel.ConfirmRegAction->trigger();
        // The wait's result is dropped on purpose; the returned optional already shows whether a
        // box appeared.
        static_cast<void>(QTest::qWaitFor([&] { return shown.has_value(); }, 15000));
        return shown;
    }
};

TEST_F(RegisterPanelTest, ControlsHoldTheirListsAndLimits) {
    const QStringList& codes = TRegisterPanel::ProvinceCodes();
    // There are 110 codes, sorted and each listed once; the combo box lists the same codes.
    ASSERT_EQ(codes.size(), 110);
    EXPECT_EQ(codes.first(), QStringLiteral("AG"));
    EXPECT_EQ(codes.at(55), QStringLiteral("MO"));
    EXPECT_EQ(codes.last(), QStringLiteral("VV"));
    QStringList sorted = codes;
    sorted.sort();
    sorted.removeDuplicates();
    EXPECT_EQ(sorted, codes); // alphabetical, each once
    ASSERT_EQ(Panel.ProvComboBox->count(), 110);
    EXPECT_EQ(Panel.ProvComboBox->itemText(109), QStringLiteral("VV"));
    // The province starts unselected, and the box cannot be typed into.
    EXPECT_EQ(Panel.ProvComboBox->currentIndex(), -1);
    EXPECT_FALSE(Panel.ProvComboBox->isEditable());
    ASSERT_EQ(Panel.NazioneComboBox->count(), 1);
    EXPECT_EQ(Panel.NazioneComboBox->currentText(), QStringLiteral("Italia"));
    EXPECT_TRUE(Panel.LocalitaEdit->isHidden());
    EXPECT_EQ(Panel.RegPassword1Edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Panel.RegPassword2Edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Panel.PIVAEdit->maxLength(), 11);
    EXPECT_EQ(Panel.UsernameAvailableTimer->interval(), 800);
    EXPECT_TRUE(Panel.UsernameAvailableTimer->isSingleShot());

    // The fiscal code field takes uppercase only and at most 16 characters: 18 lowercase
    // characters typed give 16 uppercase ones.
    QTest::keyClicks(Panel.CFEdit, QStringLiteral("rssgli70c45d704xyz"));
    EXPECT_EQ(Panel.CFEdit->text(), QStringLiteral("RSSGLI70C45D704X"));
}

// The state is compared with the panel's enum as a plain int. The cases use 3 for names refused at
// once and 0 for names handed to the check.
struct TNameCase {
    const char* Typed;
    int State;
};

class UsernameRuleTest : public RegisterPanelTest, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(UsernameRuleTest, IntegerLiteralsAreInvalidAtOnceOthersAreChecked) {
    const TNameCase& c = GetParam();
    TypeUsername(QString::fromUtf8(c.Typed));
    EXPECT_EQ(Panel.UsernameState, c.State);
    // The check timer runs only for names that still need the server.
    EXPECT_EQ(Panel.UsernameAvailableTimer->isActive(), c.State == TRegisterPanel::Checking);
    EXPECT_EQ(Panel.RegUsernameAvailLabel->text(), c.State == TRegisterPanel::Checking
                                                       ? QStringLiteral("(verifica in corso...)")
                                                       : QStringLiteral("(non valido)"));
    EXPECT_FALSE(Panel.RegisterInnerPanel->isVisibleTo(&Panel));
    EXPECT_FALSE(Panel.ConfirmRegAction->isEnabled());
    // Typing alone sends nothing; only the timer's slot asks the server.
    EXPECT_TRUE(Bodies().isEmpty()); // nothing asked while typing
}

INSTANTIATE_TEST_SUITE_P(Names, UsernameRuleTest,
                         ::testing::Values(TNameCase{"12345", 3}, TNameCase{"-7", 3}, TNameCase{"$1F", 3},
                                           TNameCase{"x1a", 3}, TNameCase{"0x10", 3},
                                           TNameCase{"+0X7fffffff", 3}, TNameCase{"   ", 3},
                                           TNameCase{" 42 ", 3}, TNameCase{"x", 0}, TNameCase{"xbox", 0},
                                           TNameCase{"12a", 0}, TNameCase{"2147483648", 0},
                                           TNameCase{"0x100000000", 0}, TNameCase{"$", 0},
                                           // Names no order could be sent under.
                                           TNameCase{"anna/b", 3}, TNameCase{"a:b", 3}, TNameCase{"a\\b", 3},
                                           TNameCase{"\xc5\x82ucja", 3}, TNameCase{"caff\xc3\xa8", 0}));

TEST_F(RegisterPanelTest, ANameTooLongToNameTheOrderArchiveIsInvalidAtOnce) {
    // A 237-character name is refused; one Backspace brings it to 236, which goes to the check.
    TypeUsername(QString(237, QLatin1Char('m')));
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Invalid);
    QTest::keyClick(Panel.RegUsernameEdit, Qt::Key_Backspace);
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Checking);
    EXPECT_TRUE(Bodies().isEmpty());
}

TEST_F(RegisterPanelTest, QuickChangesGiveOneCheckOfTheLastName) {
    TypeUsername(QStringLiteral("mar"));
    // Each change restarts the single-shot timer, so "mar" and then "io " give one request. It
    // carries "mario", with the trailing space trimmed.
    QTest::keyClicks(Panel.RegUsernameEdit, QStringLiteral("io "));
    EXPECT_TRUE(Panel.UsernameAvailableTimer->isActive());
    EXPECT_TRUE(Bodies().isEmpty());
    // The single-shot timer runs once the changes stop.
    QTRY_VERIFY_WITH_TIMEOUT(Panel.UsernameState != TRegisterPanel::Checking, 10000);
    EXPECT_EQ(Bodies(), QList<QByteArray>{"method=isUsernameAvailable&username=mario"});
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Available);
    EXPECT_EQ(Panel.RegUsernameAvailLabel->text(), QStringLiteral("(disponibile)"));
    EXPECT_TRUE(Panel.RegisterInnerPanel->isVisibleTo(&Panel));
    EXPECT_TRUE(Panel.ConfirmRegAction->isEnabled());
    EXPECT_TRUE(Panel.ConfirmRegButton->isEnabled());

    // The server now reports names as taken, while keeping the current registration answer.
    SetAnswer(false, RegisterAnswer);
    TypeUsername(QStringLiteral("anna"));
    EXPECT_FALSE(Panel.RegisterInnerPanel->isVisibleTo(&Panel));
    CheckUsername();
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::NotAvailable);
    EXPECT_EQ(Panel.RegUsernameAvailLabel->text(), QStringLiteral("(non disponibile)"));
    EXPECT_FALSE(Panel.ConfirmRegAction->isEnabled());
    // A taken name stops the timer and keeps the details hidden and "Conferma" disabled.
    EXPECT_FALSE(Panel.UsernameAvailableTimer->isActive());
}

TEST_F(RegisterPanelTest, FailedCheckReachesTheDisplayAndKeepsChecking) {
    QStringList shown;
    SetErrorDisplay([&](const EError& error) { shown << error.Message(); });
    // A second server that refuses every request; the fixture's server is left unused.
    TLoopbackServer refusing([](const TRecordedRequest&) {
        return Envelope("<result passed=\"false\" message=\"Servizio sospeso\"/>");
    });
    Module.ServerUrl = refusing.Url("/Vantomir/");
    // With interval 0 the timer fires on the next pass of the event loop.
    Panel.UsernameAvailableTimer->setInterval(0); // no need to wait here
    TypeUsername(QStringLiteral("mario"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
    SetErrorDisplay(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Servizio sospeso")});
    // A refused check keeps the name in Checking, with the same label.
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Checking);
    EXPECT_EQ(Panel.RegUsernameAvailLabel->text(), QStringLiteral("(verifica in corso...)"));
}

TEST_F(RegisterPanelTest, ALaboratoryOutOfReachReadsAsPlainItalian) {
    QStringList displayed;
    SetErrorDisplay([&](const EError& error) { displayed << error.Message(); });
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillPrivate();
    // A request here fails to connect, and the panel must show its own plain message, not the
    // network error.
    Module.ServerUrl = QStringLiteral("http://127.0.0.1:9/Vantomir/"); // nothing listens there
    const std::optional<TShownMessage> shown = Confirm();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Icon, QMessageBox::Critical);
    EXPECT_EQ(shown->Text, TRegisterPanel::UnreachableMessage);
    // The typed user name stays in place after the failure.
    EXPECT_EQ(Panel.RegUsernameEdit->text(), QStringLiteral("giulia"));

    // The check of a user name says the same.
    Panel.UsernameAvailableTimer->setInterval(0);
    TypeUsername(QStringLiteral("mario"));
    QTRY_VERIFY_WITH_TIMEOUT(!displayed.isEmpty(), 10000);
    SetErrorDisplay(nullptr);
    EXPECT_EQ(displayed, QStringList{TRegisterPanel::UnreachableMessage});
}

struct TCheckCase {
    const char* Name;
    // Each case takes a complete private form and breaks it in one way. Message is the text the
    // box must show, and Focus is the objectName of the widget that must hold the focus.
    std::function<void(TRegisterPanel&)> Spoil; // applied to a complete private form
    const char* Message;
    const char* Focus;
};

class FailingCheckTest : public RegisterPanelTest, public ::testing::WithParamInterface<TCheckCase> {};

TEST_P(FailingCheckTest, FirstFailingCheckInformsAndFocusesItsField) {
    const TCheckCase& c = GetParam();
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillPrivate();
    c.Spoil(Panel);
    const QString nome = Panel.NomeEdit->text();

    const std::optional<TShownMessage> shown = Confirm();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Icon, QMessageBox::Information);
    EXPECT_EQ(shown->Title, QStringLiteral("Informazione"));
    EXPECT_EQ(shown->Text, QString::fromUtf8(c.Message));
    ASSERT_NE(Panel.focusWidget(), nullptr);
    EXPECT_EQ(Panel.focusWidget()->objectName(), QString::fromLatin1(c.Focus));
    // Nothing sent, nothing closed, the form as it was.
    EXPECT_EQ(Bodies().size(), 1);
    EXPECT_FALSE(Closed.has_value());
    EXPECT_EQ(Panel.NomeEdit->text(), nome);
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Available);
}

// The cases fix the order of the checks. Different passwords are reported even though the first
// name is empty, so that check comes first. With everything empty, the first name is reported. A
// business form is asked for its VAT number, which the private filling never sets; the province
// left empty is not reported.
const TCheckCase CheckCases[] = {
    {"AllEmpty",
     [](TRegisterPanel& p) {
         for (QLineEdit* e : p.findChildren<QLineEdit*>())
             if (e != p.RegUsernameEdit)
                 e->clear();
         p.SetBirthDate(QDate());
         p.ProvComboBox->setCurrentIndex(-1);
         p.CheckBox1->setChecked(false);
     },
     "Completare il campo \"Nome * \"", "NomeEdit"},
    {"OnlyProvinceMissing", [](TRegisterPanel& p) { p.ProvComboBox->setCurrentIndex(-1); },
     "Completare il campo \"Provincia *\"", "ProvComboBox"},
    {"PasswordsDifferBeforeAnythingElse",
     [](TRegisterPanel& p) {
         p.NomeEdit->clear();
         p.RegPassword2Edit->setText(QStringLiteral("Segreta"));
     },
     "Le password inserite non coincidono", "RegPassword1Edit"},
    {"NoBirthDate", [](TRegisterPanel& p) { p.SetBirthDate(QDate()); },
     "Completare il campo \"Data e luogo di nascita *\"", "DataNascitaDateEdit"},
    {"BlankBirthPlace", [](TRegisterPanel& p) { p.LuogoNascitaEdit->setText(QStringLiteral("  ")); },
     "Completare il campo \"Data e luogo di nascita *\"", "LuogoNascitaEdit"},
    {"CapMissing", [](TRegisterPanel& p) { p.CAPEdit->clear(); }, "Completare il campo \"CAP *\"", "CAPEdit"},
    {"BothPasswordsEmpty",
     [](TRegisterPanel& p) {
         p.RegPassword1Edit->clear();
         p.RegPassword2Edit->clear();
     },
     "Completare il campo \"Password\"", "RegPassword1Edit"},
    {"TermsNotAccepted", [](TRegisterPanel& p) { p.CheckBox1->setChecked(false); },
     "Accettare le condizioni del servizio per proseguire.", "CheckBox1"},
    {"BusinessWithoutVatNumber",
     [](TRegisterPanel& p) {
         p.DittaRadioButton->click();
         p.RagioneSocialeEdit->setText(QStringLiteral("Foto srl"));
         p.ProvComboBox->setCurrentIndex(-1);
     },
     "Completare il campo \"Partita Iva *\"", "PIVAEdit"},
};

// The name generator gives each instance the case's Name; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Checks, FailingCheckTest, ::testing::ValuesIn(CheckCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A character Windows-1252 lacks would reach the laboratory as "?": refused in whichever field
// it is typed, before any request, with the field named and focused.
TEST_F(RegisterPanelTest, ACharacterThatCannotTravelIsRefusedInEveryField) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    const QString missing = QStringLiteral("\u0142");
    const struct {
        const char* Caption;
        QLineEdit* Field;
        bool Business;
    } fields[] = {
        {"Nome", Panel.NomeEdit, false},
        {"Cognome", Panel.CognomeEdit, false},
        {"Luogo di nascita", Panel.LuogoNascitaEdit, false},
        {"Ragione sociale", Panel.RagioneSocialeEdit, true},
        {"Partita Iva", Panel.PIVAEdit, true},
        {"Codice fiscale", Panel.CFEdit, false},
        {"Indirizzo", Panel.IndirizzoEdit, false},
        {"N.", Panel.CivicoEdit, false},
        {"Comune", Panel.ComuneEdit, false},
        {"CAP", Panel.CAPEdit, false},
        {"Telefono", Panel.TelEdit, false},
        {"Fax", Panel.FaxEdit, false},
        {"eMail", Panel.eMailEdit, false},
        {"Password", Panel.RegPassword1Edit, false},
    };
    // Each field in turn gets the character on its own. Business-only fields need the business
    // form, so it is filled for them.
    for (const auto& field : fields) {
        SCOPED_TRACE(field.Caption);
        if (field.Business)
            FillBusiness();
        else
            FillPrivate();
        QLineEdit* edit = field.Field;
        // Without its validator and length limit a field would block the character, and the
        // panel's own check would never see it.
        edit->setMaxLength(32767); // the code fields take 11 or 16 characters
        edit->setValidator(nullptr);
        edit->setText(edit->text() + missing);
        // Both password fields get the character, so the mismatch check does not answer first.
        if (field.Field == Panel.RegPassword1Edit)
            Panel.RegPassword2Edit->setText(Panel.RegPassword1Edit->text());
        const std::optional<TShownMessage> shown = Confirm();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->Text,
                  QStringLiteral("Il campo \"%1\" contiene il carattere «%2», che non può essere inviato "
                                 "al laboratorio: sostituirlo con un altro.")
                      .arg(QString::fromUtf8(field.Caption), missing));
        EXPECT_EQ(Panel.focusWidget(), field.Field);
        EXPECT_EQ(Bodies().size(), 1) << "only the name check went out";
        EXPECT_FALSE(Closed.has_value());
        edit->setText(edit->text().chopped(missing.size())); // not every field is filled anew
        // Resets the type before the next field is filled.
        Panel.PrivatoRadioButton->click();
    }
}

TEST_F(RegisterPanelTest, DifferentPasswordsAreBothEmptied) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillPrivate();
    Panel.RegPassword2Edit->setText(QStringLiteral("segretA"));
    ASSERT_TRUE(Confirm().has_value());
    // Different passwords empty both password fields, while the other fields keep their untrimmed
    // text.
    EXPECT_EQ(Panel.RegPassword1Edit->text(), QString());
    EXPECT_EQ(Panel.RegPassword2Edit->text(), QString());
    EXPECT_EQ(Panel.NomeEdit->text(), QStringLiteral(" Giulia "));
}

TEST_F(RegisterPanelTest, PrivateCustomerIsRegisteredWithTrimmedValuesAndWelcomed) {
    // The spaces around the name are trimmed both in the body and in the name Closed carries.
    ChooseFreeUsername(QStringLiteral(" giulia "));
    FillPrivate();
    const std::optional<TShownMessage> shown = Confirm();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Icon, QMessageBox::Information);
    EXPECT_EQ(shown->Text, QStringLiteral("Benvenuto all'interno del Network"));
    ASSERT_EQ(Bodies().size(), 2);
    // Values are trimmed and percent-encoded: a space becomes %20 and @ becomes %40. The birth
    // date is in ISO form, and localita and fax are sent even when empty. A private body carries
    // no idRivenditore.
    EXPECT_EQ(Bodies().at(1), QByteArray("method=register&tipo=P&username=giulia&password=segreta&nome=Giulia"
                                         "&cognome=Rossi&dataNascita=1970-03-05&luogoNascita=Forli"
                                         "&cf=RSSGLI70C45D704X&indirizzo=Via%20Roma&civico=1&localita="
                                         "&comune=Forli&cap=47121&provincia=FC&nazione=Italia&tel=0543&fax="
                                         "&email=g%40r.it"));
    EXPECT_EQ(Closed, std::optional<QString>(QStringLiteral("giulia")));
    // The form is emptied for the next customer; the terms box keeps its tick.
    EXPECT_EQ(Panel.RegUsernameAvailLabel->text(), QStringLiteral("(non valido)"));
    EXPECT_FALSE(Panel.RegisterInnerPanel->isVisibleTo(&Panel));
    EXPECT_EQ(Panel.NomeEdit->text(), QString());
    EXPECT_EQ(Panel.RegPassword1Edit->text(), QString());
    EXPECT_TRUE(Panel.CheckBox1->isChecked());
}

// The registration runs beside the window: "Conferma" pressed again meanwhile (a double click, an
// impatient Enter) registers nobody a second time.
TEST_F(RegisterPanelTest, ConfermaPressedAgainWhileTheRegistrationRunsRegistersOnce) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillPrivate();
    std::optional<TShownMessage> shown;
    TModalWatcher watcher;
    watcher.Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = TShownMessage{box->icon(), box->windowTitle(), box->text()};
        box->accept();
    });
    // The second trigger and the Return key come while the first registration is still running.
    Panel.ConfirmRegAction->trigger();
    Panel.ConfirmRegAction->trigger();
    QTest::keyClick(Panel.ConfirmRegButton, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 15000));
    EXPECT_EQ(shown->Text, QStringLiteral("Benvenuto all'interno del Network"));
    int registrations = 0;
    for (const QByteArray& body : Bodies())
        registrations += body.startsWith("method=register&");
    // Exactly one registration body reached the server, and one box was shown.
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(watcher.Seen(), 1);
}

TEST_F(RegisterPanelTest, BusinessCustomerMayLeaveTheProvinceEmpty) {
    ChooseFreeUsername(QStringLiteral("fotorossi"));
    FillBusiness();
    const std::optional<TShownMessage> shown = Confirm();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Text, QStringLiteral("Benvenuto all'interno del Network"));
    ASSERT_EQ(Bodies().size(), 2);
    // A business body has tipo=B, an empty provincia and the dealer id appended at the end.
    EXPECT_EQ(Bodies().at(1), QByteArray("method=register&tipo=B&username=fotorossi&password=segreta"
                                         "&ragioneSociale=Foto%20Rossi%20srl&piva=01234567890"
                                         "&cf=RSSGLI70C45D704X&indirizzo=Via%20Roma&civico=1&localita="
                                         "&comune=Forli&cap=47121&provincia=&nazione=Italia&tel=0543&fax="
                                         "&email=g%40r.it&idRivenditore=12"));
    EXPECT_EQ(Closed, std::optional<QString>(QStringLiteral("fotorossi")));
    // Clearing after success puts the type back to private.
    EXPECT_EQ(Panel.UserType, TRegisterPanel::PrivateCustomer);
}

TEST_F(RegisterPanelTest, RefusalIsShownInsideThePanelAndKeepsTheForm) {
    QStringList displayed;
    SetErrorDisplay([&](const EError& error) { displayed << error.Message(); });
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillPrivate();
    // The refusal's message is passed through to the box unchanged.
    SetAnswer(true, Envelope("<result passed=\"false\" message=\"Indirizzo eMail gi\xe0 registrato\"/>"));
    const std::optional<TShownMessage> shown = Confirm();
    SetErrorDisplay(nullptr);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Icon, QMessageBox::Critical);
    EXPECT_EQ(shown->Title, QStringLiteral("Errore"));
    EXPECT_EQ(shown->Text, QStringLiteral("Indirizzo eMail gi\u00e0 registrato"));
    // A refusal is shown inside the panel only, never through the error display.
    EXPECT_TRUE(displayed.isEmpty());
    EXPECT_FALSE(Closed.has_value());
    EXPECT_EQ(Panel.RegUsernameEdit->text(), QStringLiteral("giulia"));
    // The form is kept as typed, untrimmed password included, and the name stays Available.
    EXPECT_EQ(Panel.RegPassword1Edit->text(), QStringLiteral(" segreta "));
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Available);
}

TEST_F(RegisterPanelTest, TypeSwitchKeepsBothPanelsValues) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    Panel.NomeEdit->setText(QStringLiteral("Giulia"));
    // Switching type shows and enables one panel while it hides and disables the other.
    Panel.DittaRadioButton->click();
    EXPECT_EQ(Panel.UserType, TRegisterPanel::BusinessCustomer);
    EXPECT_TRUE(Panel.DittaPanel->isVisibleTo(&Panel));
    EXPECT_TRUE(Panel.DittaPanel->isEnabled());
    EXPECT_FALSE(Panel.PrivatoPanel->isVisibleTo(&Panel));
    EXPECT_FALSE(Panel.PrivatoPanel->isEnabled());
    Panel.RagioneSocialeEdit->setText(QStringLiteral("Foto srl"));
    Panel.PrivatoRadioButton->click();
    EXPECT_EQ(Panel.UserType, TRegisterPanel::PrivateCustomer);
    EXPECT_TRUE(Panel.PrivatoPanel->isVisibleTo(&Panel));
    EXPECT_FALSE(Panel.DittaPanel->isVisibleTo(&Panel));
    Panel.DittaRadioButton->click();
    // Each panel keeps its values across switches.
    EXPECT_EQ(Panel.NomeEdit->text(), QStringLiteral("Giulia"));
    EXPECT_EQ(Panel.RagioneSocialeEdit->text(), QStringLiteral("Foto srl"));
}

TEST_F(RegisterPanelTest, ClearingEmptiesTheFieldsAndKeepsCountryAndTerms) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    FillBusiness();
    Panel.NomeEdit->setText(QStringLiteral("Giulia"));
    Panel.SetBirthDate(QDate(1970, 3, 5));
    Panel.FaxEdit->setText(QStringLiteral("02"));
    Panel.ProvComboBox->setCurrentIndex(3);
    Panel.ClearRegistrationForm();
    // Every line edit of the form, not those inside the date field and the pick lists.
    for (QLineEdit* edit : Panel.findChildren<QLineEdit*>()) {
        // Line edits whose objectName starts with "qt_" belong to Qt's own composite widgets and
        // are skipped.
        if (!edit->objectName().startsWith(QLatin1String("qt_"))) {
            EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
        }
    }
    EXPECT_FALSE(Panel.BirthDate().isValid());
    EXPECT_EQ(Panel.ProvComboBox->currentIndex(), -1);
    EXPECT_EQ(Panel.NazioneComboBox->currentText(), QStringLiteral("Italia"));
    // Clearing keeps the nation and the ticked terms box, puts the type back to private and stops
    // the check timer.
    EXPECT_TRUE(Panel.CheckBox1->isChecked());
    EXPECT_EQ(Panel.UserType, TRegisterPanel::PrivateCustomer);
    EXPECT_TRUE(Panel.PrivatoRadioButton->isChecked());
    EXPECT_EQ(Panel.UsernameState, TRegisterPanel::Invalid);
    EXPECT_FALSE(Panel.UsernameAvailableTimer->isActive());
}

TEST_F(RegisterPanelTest, CancelClosesWithoutClearing) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    Panel.NomeEdit->setText(QStringLiteral("Giulia"));
    Panel.CancelRegButton->Click();
    // Cancel emits Closed with an empty name and leaves the fields as they were.
    EXPECT_EQ(Closed, std::optional<QString>(QString()));
    EXPECT_EQ(Panel.NomeEdit->text(), QStringLiteral("Giulia"));
    EXPECT_EQ(Panel.RegUsernameEdit->text(), QStringLiteral("giulia"));
}

TEST_F(RegisterPanelTest, TheLinkBackToTheLoginWorksBeforeANameIsAvailable) {
    // No name yet: the details with their "Annulla" are hidden, the link is not.
    ASSERT_FALSE(Panel.RegisterInnerPanel->isVisible());
    ASSERT_TRUE(Panel.BackToLoginLabel->isVisible());
    // The link closes the panel with an empty name.
    QTest::mouseClick(Panel.BackToLoginLabel, Qt::LeftButton);
    EXPECT_EQ(Closed, std::optional<QString>(QString()));
    EXPECT_TRUE(Bodies().isEmpty()) << "leaving asks the server nothing";
}

TEST_F(RegisterPanelTest, WholeFormIsReachableInASmallWindow) {
    ChooseFreeUsername(QStringLiteral("giulia"));
    // The page's centre in a 1366 x 768 window, below the window's bands and strips.
    Panel.resize(681, 466);
    QCoreApplication::processEvents();
    QScrollBar* bar = Panel.RegisterScrollArea->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    Panel.RegisterScrollArea->ensureWidgetVisible(Panel.ConfirmRegButton);
    const QPoint corner = Panel.ConfirmRegButton->mapTo(
        &Panel, QPoint(Panel.ConfirmRegButton->width(), Panel.ConfirmRegButton->height()));
    // The point at (width, height) lies one pixel past the button, so one pixel is subtracted from
    // each coordinate to test its last pixel.
    EXPECT_TRUE(Panel.rect().contains(corner - QPoint(1, 1)));
    // The form must never need a horizontal scroll bar.
    EXPECT_EQ(Panel.RegisterScrollArea->horizontalScrollBar()->maximum(), 0);
}

} // namespace
