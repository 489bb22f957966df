/*
 * A scrollable sign-up form for new customers, in two steps. The first step checks the chosen user
 * name: each edit restarts a short timer, then a worker task asks the server whether the name is
 * free. The second step, the details, stays hidden until the answer is "available". The customer
 * picks private or business, and a panel of that type's fields shows in a shared place. Confirming
 * first validates the form, then packs the fields into one TRegistration that a second worker task
 * sends. The answer either keeps the form for correction or clears it and emits Closed with the
 * new user name. Cancelling emits Closed with an empty name. FFormGeneration, FNameCheck and
 * FRegistration tie each worker's late answer to the form state it was started for.
 */
#include "ui/RegisterPanel.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "server/SendModuleUnit.h"
#include "server/WorkerTask.h"
#include "ui/ImageButton.h"
#include "ui/LinkLabel.h"
#include "ui/PictureBox.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// Minimum width of the caption column, so that every row's fields line up.
constexpr int CaptionWidth = 170;
constexpr int LeftMargin = 36;
constexpr int MaxFormWidth = 720;
// Pause after the last keystroke before the name is sent to the server. Typing "mario" quickly
// leads to one check about 800 ms after the final "o".
constexpr int UsernameCheckDelayMs = 800;
// The date field's lowest date is its "no date": the calendar's day zero, shown blank.
const QDate NoDate(1899, 12, 30);
// The year in which an empty birth-date calendar opens. eventFilter uses it.
constexpr int CalendarStartYear = 1980;

// Indexed by the username state. SetUsernameState clamps the index to 0..3, so every state value
// picks one of these four texts.
const QString AvailabilityTexts[] = {
    QStringLiteral("(verifica in corso...)"),
    QStringLiteral("(disponibile)"),
    QStringLiteral("(non disponibile)"),
    QStringLiteral("(non valido)"),
};

// Our own general terms, shown for reading only.
const char* const TermsText = R"(CONDIZIONI GENERALI DEL SERVIZIO DI STAMPA FOTOGRAFICA

1. Oggetto
Le presenti condizioni regolano l'invio di ordini di stampe e prodotti fotografici al laboratorio tramite questo programma, per il tramite del negoziante che ti ha fornito il codice D-Code.

2. Registrazione
Per inviare ordini è necessario registrarsi indicando dati veri, completi e aggiornati. Il nome utente e la password sono personali: sei responsabile della loro custodia e di ogni ordine inviato con il tuo account.

3. Contenuto delle immagini
Dichiari di avere tutti i diritti sulle immagini che invii e che esse non violano la legge né i diritti di terzi (diritto d'autore, immagine, riservatezza). Il laboratorio può rifiutare la stampa di immagini il cui contenuto sia illecito o offensivo.

4. Ordini e prezzi
L'ordine si considera ricevuto quando il programma conferma l'invio. I prezzi applicati sono quelli del listino del tuo negoziante al momento dell'invio. Tempi di consegna e modalità di ritiro sono concordati con il negoziante.

5. Qualità di stampa
Colori, luminosità e nitidezza della stampa dipendono dalla qualità del file inviato e possono differire da quanto visto sullo schermo. Differenze di questo tipo non sono un difetto del prodotto.

6. Reclami
Eventuali difetti di lavorazione vanno segnalati al negoziante entro otto giorni dal ritiro, portando con sé il prodotto. Se il difetto è confermato, il prodotto viene ristampato senza costi aggiuntivi.

7. Conservazione dei file
I file inviati sono conservati dal laboratorio per il tempo necessario a completare l'ordine e vengono poi cancellati. Conserva sempre una copia delle tue immagini.

8. Dati personali
I dati indicati nella registrazione sono trattati dal laboratorio e dal negoziante al solo scopo di gestire gli ordini, la fatturazione e l'assistenza, nel rispetto della normativa vigente sulla protezione dei dati personali. Puoi chiederne in ogni momento la rettifica o la cancellazione.

9. Modifiche
Il laboratorio può aggiornare queste condizioni; le nuove condizioni valgono per gli ordini inviati dopo la loro pubblicazione.

10. Legge applicabile
Le presenti condizioni sono regolate dalla legge italiana.)";

// The caption of a row of the form, in the column of the captions.
QLabel* Caption(QWidget* parent, const QString& text, const QString& name = QString()) {
    // The minimum width keeps short captions from narrowing the column below the longest one.
    QLabel* label = Style::Caption(parent, name, text);
    label->setMinimumWidth(CaptionWidth);
    return label;
}

// Hints wrap to the width of the form.
QLabel* Hint(QWidget* parent, const QString& name, const QString& text) {
    QLabel* label = Style::Hint(parent, name, text);
    label->setWordWrap(true);
    return label;
}

// The answers and choices of the form.
QFont FormFont() {
    // One pixel size for every answer and choice, so that fields and radio buttons match.
    return Style::Arial(Style::FormPixels);
}

// A maxLength of 0 or less leaves the field's default limit unchanged.
QLineEdit* Edit(QWidget* parent, const QString& name, int width, int maxLength = 0) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFixedWidth(width);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

QWidget* Separator(QWidget* parent) {
    QWidget* line = Style::CreateSeparator(parent);
    // Fixed at one pixel, so the layout never stretches the line into a band.
    line->setFixedHeight(1);
    return line;
}

// Tax codes are written in capitals: letters turn into capitals as they are typed.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Every input is accepted. Only its case changes, so typing "rssmra" shows "RSSMRA".
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// A row of a form grid: its caption, then its fields side by side. The caption names the first
// field, for the keyboard and for screen readers.
void AddRow(QGridLayout* grid, QLabel* caption, std::initializer_list<QWidget*> fields) {
    // The new row's index is the grid's current row count, so each call puts the row below the
    // earlier ones.
    const int row = grid->rowCount();
    grid->addWidget(caption, row, 0);
    // The list of fields must not be empty, because its first element is dereferenced here.
    caption->setBuddy(*fields.begin());
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    for (QWidget* field : fields)
        line->addWidget(field);
    // The stretch keeps the fields at their fixed widths, packed to the left.
    line->addStretch(1);
    grid->addLayout(line, row, 1);
}

QGridLayout* FormGrid(QWidget* parent) {
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(7);
    // Only the fields' column takes extra width. The caption column stays at its minimum.
    grid->setColumnStretch(1, 1);
    return grid;
}

// A button with our frame picture and the action's caption, following the action's state.
TImageButton* ActionButton(QWidget* parent, const QString& name, const QString& artwork, QAction* action) {
    auto* button = new TImageButton(artwork, true, parent);
    button->setObjectName(name);
    button->setFixedSize(130, 40);
    QLabel* caption = button->Caption();
    caption->setText(action->text());
    Style::SetLook(caption, Style::Arial(Style::ButtonPixels, true), Qt::white);
    caption->setAlignment(Qt::AlignCenter);
    caption->setGeometry(0, 0, 130, 36);
    button->setEnabled(action->isEnabled());
    // The button is parented to its own widget, so the connection ends when the button is
    // destroyed.
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    button->OnClick = [action](QObject*) {
        // The state is checked again at click time, in case the button and the action are briefly
        // out of step.
        if (action->isEnabled())
            action->trigger();
    };
    return button;
}

} // namespace

// Each action, timer and field handler runs its code inside Guarded, which is the only place
// errors leave these handlers.
TRegisterPanel::TRegisterPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RegisterPanel"));

    // The actions must exist before the forms are built, because ActionButton and the
    // back-to-login link connect to them.
    ConfirmRegAction = new QAction(QStringLiteral("Conferma"), this);
    ConfirmRegAction->setObjectName(QStringLiteral("ConfirmRegAction"));
    connect(ConfirmRegAction, &QAction::triggered, this,
            [this] { Guarded([&] { ConfirmRegActionExecute(); }); });
    CancelRegAction = new QAction(QStringLiteral("Annulla"), this);
    CancelRegAction->setObjectName(QStringLiteral("CancelRegAction"));
    connect(CancelRegAction, &QAction::triggered, this,
            [this] { Guarded([&] { CancelRegActionExecute(); }); });

    // A single-shot timer: RegUsernameEditChange restarts it on each edit, so it fires only after
    // a pause in typing.
    UsernameAvailableTimer = new QTimer(this);
    UsernameAvailableTimer->setObjectName(QStringLiteral("UsernameAvailableTimer"));
    UsernameAvailableTimer->setSingleShot(true);
    UsernameAvailableTimer->setInterval(UsernameCheckDelayMs);
    connect(UsernameAvailableTimer, &QTimer::timeout, this,
            [this] { Guarded([&] { UsernameAvailableTimerTimer(); }); });

    // The content widget goes into a scroll area, so a short window can still reach the form's
    // lower rows.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("RegisterContent"));
    content->setAutoFillBackground(true);
    QPalette white = content->palette();
    white.setColor(QPalette::Window, Qt::white);
    content->setPalette(white);
    // The form keeps a readable width on wide screens, centred in the panel.
    auto* form = new QWidget(content);
    form->setMaximumWidth(MaxFormWidth);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(1);
    // The stretch factors 1, 100 and 1 let the form take nearly all the width up to MaxFormWidth.
    // Beyond that the side stretches share the rest equally.
    centring->addWidget(form, 100);
    centring->addStretch(1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(LeftMargin, 14, 30, 16);
    column->setSpacing(10);
    column->addWidget(CreateUsernameArea());
    column->addWidget(Separator(form));
    // The inner panel must be built and stored before SetUsernameState runs, because that method
    // shows or hides it.
    RegisterInnerPanel = CreateInnerPanel();
    column->addWidget(RegisterInnerPanel);
    column->addStretch(1);

    RegisterScrollArea = new QScrollArea(this);
    RegisterScrollArea->setObjectName(QStringLiteral("RegisterScrollArea"));
    RegisterScrollArea->setFrameShape(QFrame::NoFrame);
    RegisterScrollArea->setWidgetResizable(true);
    RegisterScrollArea->setWidget(content);
    RegisterScrollArea->setPalette(white);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(RegisterScrollArea);

    // These run last because they touch the panels, the label and the action built above. With
    // NotAvailable the details stay hidden and confirming is off until a name checks as available.
    SetUserType(PrivateCustomer);
    SetUsernameState(NotAvailable);
}

// The first step of the form: heading, hint, back-to-login link, the user-name field with its
// availability text, and a picture on the right.
QWidget* TRegisterPanel::CreateUsernameArea() {
    auto* area = new QWidget;
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(Style::Heading(area, QStringLiteral("UsernameHeadingLabel"),
                                    QStringLiteral("1. Inserisci il tuo  Username")));
    texts->addWidget(Hint(area, QStringLiteral("UsernameHintLabel"),
                          QStringLiteral("Scegli il tuo Username e attendi pochi istanti per verificare se "
                                         "è disponibile.")));
    // "Annulla" shows only with an available user name: this way back is always there.
    auto* back = new QHBoxLayout;
    back->setSpacing(5);
    // One line: the words around the link must not wrap apart from it.
    QLabel* before = Hint(area, QString(), QStringLiteral("Hai già un nome utente? Clicca su"));
    before->setWordWrap(false);
    back->addWidget(before);
    auto* backToLogin = new TLinkLabel(QStringLiteral("accedi"), area);
    // The link does exactly what "Annulla" does, so the way back to login is there even while the
    // details are hidden.
    connect(backToLogin, &TLinkLabel::Activated, CancelRegAction, &QAction::trigger);
    BackToLoginLabel = backToLogin;
    BackToLoginLabel->setObjectName(QStringLiteral("BackToLoginLabel"));
    back->addWidget(BackToLoginLabel);
    QLabel* after = Hint(area, QString(), QStringLiteral("per tornare all'accesso."));
    after->setWordWrap(false);
    back->addWidget(after);
    back->addStretch(1);
    texts->addLayout(back);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    RegUsernameEdit = Edit(area, QStringLiteral("RegUsernameEdit"), 175);
    // textEdited fires only on the user's own edits, not on changes made by the program.
    // ClearRegistrationForm therefore calls the handler itself.
    connect(RegUsernameEdit, &QLineEdit::textEdited, this,
            [this] { Guarded([&] { RegUsernameEditChange(); }); });
    RegUsernameAvailLabel =
        Style::CreateLabel(area, QStringLiteral("RegUsernameAvailLabel"), AvailabilityTexts[NotAvailable],
                           FormFont(), Style::CaptionColour);
    QLabel* usernameCaption = Caption(area, QStringLiteral("Username"));
    usernameCaption->setBuddy(RegUsernameEdit);
    grid->addWidget(usernameCaption, 0, 0);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(RegUsernameEdit);
    line->addWidget(RegUsernameAvailLabel);
    line->addStretch(1);
    grid->addLayout(line, 0, 1);
    grid->setColumnStretch(1, 1);
    texts->addLayout(grid);
    row->addLayout(texts, 1);
    auto* picture =
        new TPictureBox(QStringLiteral("RegisterPicture"), QStringLiteral("register_user.svg"), area);
    picture->setFixedSize(80, 92);
    row->addWidget(picture, 0, Qt::AlignTop);
    return area;
}

// The second step of the form: customer type, the type-specific panel, the shared fields, the
// terms with their checkbox, and the buttons.
QWidget* TRegisterPanel::CreateInnerPanel() {
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("RegisterInnerPanel"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(Style::Heading(inner, QStringLiteral("DetailsHeadingLabel"),
                                     QStringLiteral("2. Inserisci i tuoi dati")));
    column->addWidget(Hint(inner, QStringLiteral("DetailsHintLabel"),
                           QStringLiteral("I campi contrassegnati dal simbolo ( * ) sono obbligatori")));

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(16);
    QLabel* typeCaption = Caption(inner, QStringLiteral("Che tipo di utente sei?"));
    PrivatoRadioButton = new QRadioButton(QStringLiteral("Privato"), inner);
    PrivatoRadioButton->setObjectName(QStringLiteral("PrivatoRadioButton"));
    DittaRadioButton = new QRadioButton(QStringLiteral("Ditta"), inner);
    DittaRadioButton->setObjectName(QStringLiteral("DittaRadioButton"));
    for (QRadioButton* radio : {PrivatoRadioButton, DittaRadioButton}) {
        Style::SetLook(radio, FormFont(), Style::HeadingColour);
        // Both radio buttons share one handler, which reads which button is now checked.
        connect(radio, &QRadioButton::clicked, this,
                [this] { Guarded([&] { PrivatoBusinessRadioButtonClick(); }); });
    }
    typeRow->addWidget(typeCaption);
    typeRow->addWidget(PrivatoRadioButton);
    typeRow->addWidget(DittaRadioButton);
    typeRow->addStretch(1);
    column->addLayout(typeRow);

    // The two customer panels share one place; only the chosen one shows.
    auto* typeArea = new QWidget(inner);
    auto* stack = new QGridLayout(typeArea);
    stack->setContentsMargins(0, 0, 0, 0);
    PrivatoPanel = CreatePrivatoPanel();
    DittaPanel = CreateDittaPanel();
    // Both panels occupy the same grid cell. SetUserType shows one and hides the other, so the
    // place takes the size of the visible one.
    stack->addWidget(PrivatoPanel, 0, 0, Qt::AlignTop);
    stack->addWidget(DittaPanel, 0, 0, Qt::AlignTop);
    column->addWidget(typeArea);

    auto* common = new QWidget(inner);
    QGridLayout* grid = FormGrid(common);
    CFEdit = Edit(common, QStringLiteral("CFEdit"), 200, 16);
    // Limited to 16 characters and forced to capitals as it is typed.
    CFEdit->setValidator(new TUpperCaseValidator(CFEdit));
    AddRow(grid, Caption(common, QStringLiteral("Codice fiscale *"), QStringLiteral("FCLabel")), {CFEdit});
    IndirizzoEdit = Edit(common, QStringLiteral("IndirizzoEdit"), 260);
    CivicoEdit = Edit(common, QStringLiteral("CivicoEdit"), 60);
    QLabel* numberLabel = Style::Caption(common, QStringLiteral("NumberLabel"), QStringLiteral("N.*"));
    numberLabel->setBuddy(CivicoEdit);
    AddRow(grid, Caption(common, QStringLiteral("Indirizzo *"), QStringLiteral("AddressLabel")),
           {IndirizzoEdit, numberLabel, CivicoEdit});
    ComuneEdit = Edit(common, QStringLiteral("ComuneEdit"), 260);
    AddRow(grid, Caption(common, QStringLiteral("Comune *"), QStringLiteral("CityLabel")), {ComuneEdit});
    CAPEdit = Edit(common, QStringLiteral("CAPEdit"), 70);
    AddRow(grid, Caption(common, QStringLiteral("CAP *"), QStringLiteral("ZIPLabel")), {CAPEdit});
    ProvComboBox = new QComboBox(common);
    ProvComboBox->setObjectName(QStringLiteral("ProvComboBox"));
    // The list starts with nothing selected. CheckRegistrationForm then asks private customers to
    // choose a province.
    ProvComboBox->addItems(ProvinceCodes());
    ProvComboBox->setMaxVisibleItems(16);
    ProvComboBox->setFixedWidth(80);
    ProvComboBox->setCurrentIndex(-1);
    AddRow(grid, Caption(common, QStringLiteral("Provincia *"), QStringLiteral("ProvinciaLabel")),
           {ProvComboBox});
    NazioneComboBox = new QComboBox(common);
    NazioneComboBox->setObjectName(QStringLiteral("NazioneComboBox"));
    NazioneComboBox->addItem(QStringLiteral("Italia"));
    NazioneComboBox->setCurrentIndex(0);
    NazioneComboBox->setFixedWidth(140);
    AddRow(grid, Caption(common, QStringLiteral("Nazione *")), {NazioneComboBox});
    // Locality is part of the server's form but not asked for: it is always sent empty.
    LocalitaEdit = Edit(common, QStringLiteral("LocalitaEdit"), 260);
    QLabel* localitaCaption = Caption(common, QStringLiteral("Località"));
    AddRow(grid, localitaCaption, {LocalitaEdit});
    localitaCaption->hide();
    // Hidden, but still built and cleared, because Registration reads its text.
    LocalitaEdit->hide();
    TelEdit = Edit(common, QStringLiteral("TelEdit"), 200);
    AddRow(grid, Caption(common, QStringLiteral("Telefono *"), QStringLiteral("TelLabel")), {TelEdit});
    FaxEdit = Edit(common, QStringLiteral("FaxEdit"), 200);
    AddRow(grid, Caption(common, QStringLiteral("Fax"), QStringLiteral("FaxLabel")), {FaxEdit});
    eMailEdit = Edit(common, QStringLiteral("eMailEdit"), 260);
    AddRow(grid, Caption(common, QStringLiteral("eMail *"), QStringLiteral("eMailLabel")), {eMailEdit});
    RegPassword1Edit = Edit(common, QStringLiteral("RegPassword1Edit"), 175);
    RegPassword2Edit = Edit(common, QStringLiteral("RegPassword2Edit"), 175);
    for (QLineEdit* password : {RegPassword1Edit, RegPassword2Edit}) {
        password->setEchoMode(QLineEdit::Password);
        // Sets the character that masks the password to code 42, the asterisk.
        password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    AddRow(grid, Caption(common, QStringLiteral("Password"), QStringLiteral("RegPassword1Label")),
           {RegPassword1Edit});
    AddRow(grid, Caption(common, QStringLiteral("Ripeti password"), QStringLiteral("RegPassword2Label")),
           {RegPassword2Edit});
    column->addWidget(common);

    TermsMemo = new QPlainTextEdit(inner);
    TermsMemo->setObjectName(QStringLiteral("TermsMemo"));
    TermsMemo->setReadOnly(true);
    TermsMemo->setAccessibleName(QStringLiteral("Condizioni generali del servizio"));
    TermsMemo->setPlainText(QString::fromUtf8(TermsText));
    TermsMemo->setFont(Style::Arial(Style::TextPixels));
    // A fixed height makes the terms scroll inside the box instead of lengthening the form.
    TermsMemo->setFixedHeight(130);
    TermsMemo->setMaximumWidth(560);
    column->addSpacing(6);
    column->addWidget(TermsMemo);
    CheckBox1 = new QCheckBox(QStringLiteral("Accetto le condizioni"), inner);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    Style::SetLook(CheckBox1, FormFont(), Style::HeadingColour);
    column->addWidget(CheckBox1);
    column->addWidget(CreateButtons());
    return inner;
}

// Fields asked only of private customers: first name, last name, and date and place of birth.
QWidget* TRegisterPanel::CreatePrivatoPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("PrivatoPanel"));
    QGridLayout* grid = FormGrid(panel);
    NomeEdit = Edit(panel, QStringLiteral("NomeEdit"), 260);
    AddRow(grid, Caption(panel, QStringLiteral("Nome * "), QStringLiteral("FirstnameLabel")), {NomeEdit});
    CognomeEdit = Edit(panel, QStringLiteral("CognomeEdit"), 260);
    AddRow(grid, Caption(panel, QStringLiteral("Cognome *"), QStringLiteral("LastnameLabel")), {CognomeEdit});
    DataNascitaDateEdit = new QDateEdit(panel);
    DataNascitaDateEdit->setObjectName(QStringLiteral("DataNascitaDateEdit"));
    DataNascitaDateEdit->setLocale(QLocale(QLocale::Italian, QLocale::Italy)); // Italian months and days
    DataNascitaDateEdit->setCalendarPopup(true);
    DataNascitaDateEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // The minimum date doubles as "no date": the special value text shows it as a blank, so an
    // untouched field looks empty.
    DataNascitaDateEdit->setMinimumDate(NoDate);
    DataNascitaDateEdit->setSpecialValueText(QStringLiteral(" "));
    DataNascitaDateEdit->setFixedWidth(110);
    DataNascitaDateEdit->setDate(NoDate);
    // The panel watches the calendar popup, so that eventFilter can choose the page the calendar
    // opens on.
    DataNascitaDateEdit->calendarWidget()->installEventFilter(this);
    LuogoNascitaEdit = Edit(panel, QStringLiteral("LuogoNascitaEdit"), 180);
    // The row's caption names the date; the place beside it needs a name of its own.
    LuogoNascitaEdit->setAccessibleName(QStringLiteral("Luogo di nascita *"));
    AddRow(
        grid,
        Caption(panel, QStringLiteral("Data e luogo di nascita *"), QStringLiteral("DataLuogoNascitaLabel")),
        {DataNascitaDateEdit, LuogoNascitaEdit});
    return panel;
}

// Fields asked only of business customers: company name and VAT number. The VAT number is limited
// to 11 characters.
QWidget* TRegisterPanel::CreateDittaPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("DittaPanel"));
    QGridLayout* grid = FormGrid(panel);
    RagioneSocialeEdit = Edit(panel, QStringLiteral("RagioneSocialeEdit"), 300);
    AddRow(grid, Caption(panel, QStringLiteral("Ragione sociale *"), QStringLiteral("RagioneSocialeLabel")),
           {RagioneSocialeEdit});
    PIVAEdit = Edit(panel, QStringLiteral("PIVAEdit"), 130, 11);
    AddRow(grid, Caption(panel, QStringLiteral("Partita Iva *"), QStringLiteral("VATCodeLabel")), {PIVAEdit});
    return panel;
}

// Cancel comes before Confirm. Each button follows its action's enabled state.
QWidget* TRegisterPanel::CreateButtons() {
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(14);
    CancelRegButton = ActionButton(buttons, QStringLiteral("CancelRegButton"),
                                   QStringLiteral("register_cancel.svg"), CancelRegAction);
    ConfirmRegButton = ActionButton(buttons, QStringLiteral("ConfirmRegButton"),
                                    QStringLiteral("register_confirm.svg"), ConfirmRegAction);
    row->addWidget(CancelRegButton);
    row->addWidget(ConfirmRegButton);
    row->addStretch(1);
    return buttons;
}

// Built once, on first use, by splitting the space-separated codes. Every caller gets the same
// list.
const QStringList& TRegisterPanel::ProvinceCodes() {
    static const QStringList codes =
        QStringLiteral("AG AL AN AO AP AQ AR AT AV BA BG BI BL BN BO BR BS BT BZ CA CB CE CH CI CL CN "
                       "CO CR CS CT CZ EN FC FE FG FI FM FR GE GO GR IM IS KR LC LE LI LO LT LU MB MC "
                       "ME MI MN MO MS MT NA NO NU OG OR OT PA PC PD PE PG PI PN PO PR PT PU PV PZ RA "
                       "RC RE RG RI RM RN RO SA SI SO SP SR SS SV TA TE TN TO TP TR TS TV UD VA VB VC "
                       "VE VI VR VS VT VV")
            .split(QLatin1Char(' '));
    return codes;
}

// The field's date is unchanged here; only the calendar page it opens on changes.
bool TRegisterPanel::eventFilter(QObject* watched, QEvent* event) {
    // An empty date field would open its calendar in the year of its "no date".
    if (event->type() == QEvent::Show && watched == DataNascitaDateEdit->calendarWidget() &&
        !BirthDate().isValid())
        DataNascitaDateEdit->calendarWidget()->setCurrentPage(CalendarStartYear, 1);
    // The event is passed on unchanged, so the popup still shows.
    return QWidget::eventFilter(watched, event);
}

QDate TRegisterPanel::BirthDate() const {
    const QDate date = DataNascitaDateEdit->date();
    // NoDate becomes an invalid QDate, so callers test isValid instead of comparing against the
    // sentinel.
    return date == NoDate ? QDate() : date;
}

void TRegisterPanel::SetBirthDate(const QDate& date) {
    // The inverse of BirthDate: an invalid date is stored as NoDate, which the field shows blank.
    DataNascitaDateEdit->setDate(date.isValid() ? date : NoDate);
}

void TRegisterPanel::SetUsernameState(int state) {
    UsernameState = state;
    // The details step is visible only while the name is known to be available.
    RegisterInnerPanel->setVisible(state == Available);
    RegUsernameAvailLabel->setText(AvailabilityTexts[qBound(0, state, 3)]);
    // Confirming also needs no registration in progress. SetRegistering applies the same rule from
    // the other side.
    ConfirmRegAction->setEnabled(state == Available && !FRegistration);
}

void TRegisterPanel::SetUserType(int type) {
    // Setting the current type again changes nothing and returns at once.
    if (type == UserType)
        return;
    UserType = type;
    // Checking one radio button unchecks the other.
    if (type == PrivateCustomer)
        PrivatoRadioButton->setChecked(true);
    else if (type == BusinessCustomer)
        DittaRadioButton->setChecked(true);
    // A hidden panel is also disabled, so its fields leave the tab order.
    PrivatoPanel->setEnabled(type == PrivateCustomer);
    PrivatoPanel->setVisible(type == PrivateCustomer);
    DittaPanel->setEnabled(type == BusinessCustomer);
    DittaPanel->setVisible(type == BusinessCustomer);
}

void TRegisterPanel::ClearRegistrationForm() {
    // A name check still running when this is called compares this number on its return, and so
    // knows its answer is stale.
    ++FFormGeneration; // a check still on its way is for the form as it was
    // Private is the starting type, matching the constructor.
    SetUserType(PrivateCustomer);
    RegUsernameEdit->clear();
    // The username state is recomputed from the emptied field, which also restarts or stops the
    // check timer.
    RegUsernameEditChange(); // the program emptied the field: the name is no longer valid
    for (QLineEdit* edit : {NomeEdit, CognomeEdit, LuogoNascitaEdit, RagioneSocialeEdit, PIVAEdit, CFEdit,
                            IndirizzoEdit, CivicoEdit, LocalitaEdit, ComuneEdit, CAPEdit, TelEdit, FaxEdit,
                            eMailEdit, RegPassword1Edit, RegPassword2Edit})
        edit->clear();
    SetBirthDate(QDate());
    ProvComboBox->setCurrentIndex(-1);
    // The country, the terms and their tick stay as they are.
}

// Each call stops the timer before deciding, so only the latest text can start a check.
void TRegisterPanel::RegUsernameEditChange() {
    UsernameAvailableTimer->stop();
    const QString name = TrimText(RegUsernameEdit->text());
    // A name the core would read as a number, or one that could not name the order archive, is
    // refused at once, without asking the server.
    if (!UserNameFileProblem(name).isEmpty() || TextToInteger(name).has_value()) {
        SetUsernameState(Invalid);
        return;
    }
    // Marks the name as being checked. This hides the details until the answer arrives, even if
    // the earlier name had been available.
    SetUsernameState(Checking);
    UsernameAvailableTimer->start();
}

// Runs when typing pauses. It starts at most one worker task that asks the server about the
// current name.
void TRegisterPanel::UsernameAvailableTimerTimer() {
    UsernameAvailableTimer->stop();
    if (!SendModule)
        throw EError(QStringLiteral("Servizio di registrazione non disponibile"));
    // One question at a time; a name typed meanwhile is asked about once this answer is in.
    if (FNameCheck) {
        // While an earlier check is still running, the timer is re-armed. The current name is
        // asked about on a later tick, after that check has finished.
        UsernameAvailableTimer->start();
        return;
    }
    const QString name = TrimText(RegUsernameEdit->text());
    const int form = FFormGeneration;
    // Shared between the worker, which writes the answer, and the Finished handler, which reads
    // it. Either may outlive the other.
    auto available = std::make_shared<bool>(false);
    TSendModule* module = SendModule;
    FNameCheck = std::make_unique<TWorkerTask>(
        [module, name, available] { *available = module->IsUsernameAvailable(name); });
    connect(FNameCheck.get(), &TTransfer::Finished, this,
            [this, name, form, available] { Guarded([&] { NameCheckEnded(name, form, *available); }); });
    FNameCheck->Start();
}

void TRegisterPanel::NameCheckEnded(const QString& name, int form, bool available) {
    // Released once this answer is handled.
    TWorkerTask* check = FNameCheck.release();
    check->setParent(this);
    check->deleteLater();
    // An answer for a form emptied since, or for a name the field no longer holds: nobody asks
    // for it any more (a check of the new name is on its way).
    const bool stale = form != FFormGeneration || TrimText(RegUsernameEdit->text()) != name;
    try {
        // Rethrows any failure stored by the worker. If the worker ran without error, nothing is
        // thrown.
        check->RaiseOutcome();
    } catch (const ETransportError& error) {
        qCWarning(lcUi) << "user-name check for" << name << "failed on the network:" << error.Message();
        if (!stale)
            throw EError(UnreachableMessage);
        return;
    } catch (const EError& error) {
        qCWarning(lcUi) << "user-name check for" << name << "failed:" << error.Message();
        if (!stale)
            throw;
        return;
    }
    // A stale answer leaves the state as it is. The state is then Checking, and the newer check
    // will set it.
    if (!stale)
        SetUsernameState(available ? Available : NotAvailable);
}

void TRegisterPanel::PrivatoBusinessRadioButtonClick() {
    // Called after a click, so the clicked button is already checked. Any button other than
    // Privato means business.
    SetUserType(PrivatoRadioButton->isChecked() ? PrivateCustomer : BusinessCustomer);
}

void TRegisterPanel::CancelRegActionExecute() {
    // An empty name tells the listener that the customer cancelled rather than registered.
    emit Closed(QString());
}

// Checks the form in the order the customer reads it. It focuses the first field at fault and
// throws. A private customer who leaves Nome empty never reaches the check of Cognome.
void TRegisterPanel::CheckRegistrationForm() {
    // Puts the cursor on the field at fault before throwing, so the customer can type the
    // correction at once.
    auto require = [](bool filled, QWidget* field, const QString& caption) {
        if (filled)
            return;
        field->setFocus();
        throw ERequiredField(QStringLiteral("Completare il campo \"%1\"").arg(caption));
    };
    auto filled = [](const QLineEdit* edit) { return !TrimText(edit->text()).isEmpty(); };

    // The passwords are compared first and both are cleared on a mismatch, so the customer retypes
    // both.
    if (TrimText(RegPassword1Edit->text()) != TrimText(RegPassword2Edit->text())) {
        RegPassword1Edit->clear();
        RegPassword2Edit->clear();
        RegPassword1Edit->setFocus();
        throw ERequiredField(QStringLiteral("Le password inserite non coincidono"));
    }
    // Only the visible type's fields are required, and the province is required only of private
    // customers.
    if (UserType == PrivateCustomer) {
        require(filled(NomeEdit), NomeEdit, QStringLiteral("Nome * "));
        require(filled(CognomeEdit), CognomeEdit, QStringLiteral("Cognome *"));
        require(BirthDate().isValid(), DataNascitaDateEdit, QStringLiteral("Data e luogo di nascita *"));
        require(filled(LuogoNascitaEdit), LuogoNascitaEdit, QStringLiteral("Data e luogo di nascita *"));
        require(ProvComboBox->currentIndex() >= 0, ProvComboBox, QStringLiteral("Provincia *"));
    } else {
        require(filled(RagioneSocialeEdit), RagioneSocialeEdit, QStringLiteral("Ragione sociale *"));
        require(filled(PIVAEdit), PIVAEdit, QStringLiteral("Partita Iva *"));
    }
    require(filled(IndirizzoEdit), IndirizzoEdit, QStringLiteral("Indirizzo *"));
    require(filled(ComuneEdit), ComuneEdit, QStringLiteral("Comune *"));
    require(filled(CAPEdit), CAPEdit, QStringLiteral("CAP *"));
    require(filled(eMailEdit), eMailEdit, QStringLiteral("eMail *"));
    require(filled(RegPassword1Edit), RegPassword1Edit, QStringLiteral("Password"));
    // Runs after the presence checks, so a missing field is reported before a field with
    // characters that cannot be sent.
    CheckSendable();
    // Nobody signs up without having accepted the terms of the service.
    if (!CheckBox1->isChecked()) {
        CheckBox1->setFocus();
        throw EInformation(QStringLiteral("Accettare le condizioni del servizio per proseguire."));
    }
}

// Throws for the first field that cannot be sent as typed. The user name is checked first, then
// the password, then the type's own fields, then the shared ones.
void TRegisterPanel::CheckSendable() {
    // The name the customer will send orders under must be able to name the order archive.
    const QString username = TrimText(RegUsernameEdit->text());
    const QString problem = UserNameFileProblem(username);
    if (!problem.isEmpty()) {
        RegUsernameEdit->setFocus();
        throw ERequiredField(
            username.isEmpty()
                ? QStringLiteral("Completare il campo \"Username\"")
                : QStringLiteral("Il nome utente \"%1\" non può essere usato: %2.").arg(username, problem));
    }
    // Every text travels as Windows-1252: a character it lacks would reach the server as "?".
    struct TField {
        QWidget* Widget;
        QString Text;
        const char* Caption;
    };
    // The password is read untrimmed here, because the exact text is checked for characters that
    // cannot be sent.
    std::vector<TField> fields = {{RegPassword1Edit, RegPassword1Edit->text(), "Password"}};
    if (UserType == PrivateCustomer) {
        fields.push_back({NomeEdit, NomeEdit->text(), "Nome"});
        fields.push_back({CognomeEdit, CognomeEdit->text(), "Cognome"});
        fields.push_back({LuogoNascitaEdit, LuogoNascitaEdit->text(), "Luogo di nascita"});
    } else {
        fields.push_back({RagioneSocialeEdit, RagioneSocialeEdit->text(), "Ragione sociale"});
        fields.push_back({PIVAEdit, PIVAEdit->text(), "Partita Iva"});
    }
    for (const TField& field :
         std::initializer_list<TField>{{CFEdit, CFEdit->text(), "Codice fiscale"},
                                       {IndirizzoEdit, IndirizzoEdit->text(), "Indirizzo"},
                                       {CivicoEdit, CivicoEdit->text(), "N."},
                                       {ComuneEdit, ComuneEdit->text(), "Comune"},
                                       {CAPEdit, CAPEdit->text(), "CAP"},
                                       {ProvComboBox, ProvComboBox->currentText(), "Provincia"},
                                       {NazioneComboBox, NazioneComboBox->currentText(), "Nazione"},
                                       {TelEdit, TelEdit->text(), "Telefono"},
                                       {FaxEdit, FaxEdit->text(), "Fax"},
                                       {eMailEdit, eMailEdit->text(), "eMail"}})
        fields.push_back(field);
    for (const TField& field : fields) {
        // UnsendableFieldProblem returns an empty text when the field can be sent, and a message
        // naming the caption when it cannot.
        const QString problem = UnsendableFieldProblem(QString::fromUtf8(field.Caption), field.Text);
        if (problem.isEmpty())
            continue;
        field.Widget->setFocus();
        throw ERequiredField(problem);
    }
}

// Reads every field now, on the UI thread, into one TRegistration. It returns a closure that sends
// that copy, so the worker never touches the widgets. Throws when no SendModule is set.
std::function<void()> TRegisterPanel::Registration(const QString& username) const {
    if (!SendModule)
        throw EError(QStringLiteral("Servizio di registrazione non disponibile"));
    TSendModule* module = SendModule;
    auto text = [](const QLineEdit* edit) { return TrimText(edit->text()); };
    TRegistration registration;
    registration.Username = username;
    registration.Password = text(RegPassword1Edit);
    registration.CF = text(CFEdit);
    registration.Indirizzo = text(IndirizzoEdit);
    registration.Civico = text(CivicoEdit);
    // Always empty in practice, because the locality field is hidden and only ever cleared.
    registration.Localita = text(LocalitaEdit);
    registration.Comune = text(ComuneEdit);
    registration.CAP = text(CAPEdit);
    registration.Provincia = TrimText(ProvComboBox->currentText());
    registration.Nazione = TrimText(NazioneComboBox->currentText());
    registration.Tel = text(TelEdit);
    registration.Fax = text(FaxEdit);
    registration.Email = text(eMailEdit);
    if (UserType == PrivateCustomer) {
        qCInfo(lcUi) << "registering private customer" << username;
        registration.Nome = text(NomeEdit);
        registration.Cognome = text(CognomeEdit);
        // An untouched date gives an invalid QDate, but CheckRegistrationForm has already required
        // a valid date.
        registration.DataNascita = BirthDate();
        registration.LuogoNascita = text(LuogoNascitaEdit);
        // Private and business customers use different server calls. The closure captures the
        // module and the filled registration by value.
        return [module, registration] { module->RegisterPrivate(registration); };
    }
    qCInfo(lcUi) << "registering business customer" << username;
    registration.RagioneSociale = text(RagioneSocialeEdit);
    registration.PIVA = text(PIVAEdit);
    return [module, registration] { module->RegisterBusiness(registration); };
}

void TRegisterPanel::ConfirmRegActionExecute() {
    // A registration on its way is answered first.
    if (FRegistration)
        return;
    // Trimmed once here, so the registration and the success message use the same name.
    const QString username = TrimText(RegUsernameEdit->text());
    // Errors of the form are answered here, inside the panel: the form stays as it is, so the
    // customer can correct it and confirm again.
    std::function<void()> registration;
    try {
        CheckRegistrationForm();
        // Errors other than these two kinds, such as a missing SendModule, propagate to the
        // Guarded wrapper.
        registration = Registration(username);
    } catch (const ERequiredField& error) {
        ShowMessage(true, error.Message());
        return;
    } catch (const EInformation& error) {
        ShowMessage(true, error.Message());
        return;
    }
    // From here until RegistrationEnded, the non-null FRegistration means "registration in
    // progress". The early return above and SetRegistering's rule rely on it.
    FRegistration = std::make_unique<TWorkerTask>(std::move(registration));
    connect(FRegistration.get(), &TTransfer::Finished, this,
            [this, username] { Guarded([&] { RegistrationEnded(username); }); });
    // Disables confirming and sets the wait cursor before the work starts, so a second click
    // cannot start another registration.
    SetRegistering(true);
    FRegistration->Start();
}

// Override cursors stack, so each call with true must be matched by one call with false. The
// destructor covers a registration still running.
void TRegisterPanel::SetRegistering(bool registering) {
    ConfirmRegAction->setEnabled(!registering && UsernameState == Available);
    if (registering)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TRegisterPanel::RegistrationEnded(const QString& username) {
    // The same release-then-deleteLater pattern as NameCheckEnded. It clears FRegistration while
    // the task is freed after its signal returns.
    TWorkerTask* registration = FRegistration.release();
    registration->setParent(this);
    registration->deleteLater();
    // Ends the busy state before the outcome is read, so the cursor comes back and confirming is
    // re-enabled even when an error follows.
    SetRegistering(false);
    // The server's refusal and a network failure are answered inside the panel too; nothing is
    // cleared, so the customer can correct the form and confirm again.
    try {
        registration->RaiseOutcome();
    } catch (const ETransportError& error) {
        // The library's own words are for the log; the customer reads what to do.
        qCWarning(lcUi) << "registration of" << username << "failed on the network:" << error.Message();
        ShowMessage(false, UnreachableMessage);
        return;
    } catch (const EError& error) {
        qCWarning(lcUi) << "registration of" << username << "failed:" << error.Message();
        ShowMessage(false, error.Message());
        return;
    }
    qCInfo(lcUi) << "registered" << username;
    // The form is cleared before Closed is emitted, so a later sign-up starts from an empty form.
    ClearRegistrationForm();
    ShowMessage(true, QStringLiteral("Benvenuto all'interno del Network"));
    emit Closed(username);
}

// Restores the wait cursor that SetRegistering pushed if the panel is destroyed while a
// registration is still running.
TRegisterPanel::~TRegisterPanel() {
    if (FRegistration)
        QApplication::restoreOverrideCursor();
}

// information selects the informational style of the message box. Errors from the server pass
// false.
void TRegisterPanel::ShowMessage(bool information, const QString& text) {
    Style::ShowMessageBox(this, QStringLiteral("RegisterMessageBox"), information, text);
}
