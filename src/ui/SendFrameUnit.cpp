#include "ui/SendFrameUnit.h"

#include "core/ByteCounts.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"
#include "server/SendModuleUnit.h"
#include "server/SendSession.h"
#include "ui/Artwork.h"
#include "ui/GradientPanel.h"
#include "ui/LinkLabel.h"
#include "ui/PictureBox.h"
#include "ui/RegisterPanel.h"
#include "ui/SleepInhibitor.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// The centre keeps this width; the side panels share the rest.
constexpr int CenterWidth = 680;
constexpr int LeftBorderWidth = 19;
constexpr int RightBorderWidth = 22;
constexpr int TopStripHeight = 19;
constexpr int BottomStripHeight = 23;

// The login-and-send panel's design.
constexpr int PanelWidth = CenterWidth;
constexpr int IndentLeft = 76; // the note, the bar and the lower texts start here
constexpr int MemoRightMargin = 80;
constexpr int MemoTopMargin = 120; // from the top of the sending area
constexpr int MemoBottomMargin = 10;
constexpr int SendAreaTop = 167; // just below the separator
constexpr int MemoMinHeight = 48;
constexpr int BottomAreaHeight = 116;
constexpr int BarWidth = 521;
constexpr int FullMinHeight =
    SendAreaTop + MemoTopMargin + MemoMinHeight + MemoBottomMargin + BottomAreaHeight;

// A page lower than the design (a 1024 x 600 screen) packs the panel tighter, so "Invia" shows
// without scrolling: the login fields side by side, the note's hint beside its caption, smaller
// margins.
constexpr int CompactMemoTop = 178;
constexpr int CompactMemoMinHeight = 36;
constexpr int CompactMemoBottomMargin = 6;
constexpr int CompactBottomAreaHeight = 106;
constexpr int CompactMinHeight =
    CompactMemoTop + CompactMemoMinHeight + CompactMemoBottomMargin + CompactBottomAreaHeight;

// The places of the upper part's texts and fields, in the design and in the packed panel.
struct TPlace {
    const char* Name;
    QPoint Full;
    QPoint Compact;
};
constexpr TPlace UpperPlaces[] = {
    {"LoginHeadingLabel", {20, 12}, {20, 6}},        {"LoginHintLabel", {20, 42}, {20, 32}},
    {"UsernameCaptionLabel", {184, 76}, {76, 58}},   {"UsernameEdit", {284, 72}, {166, 54}},
    {"PasswordCaptionLabel", {184, 106}, {357, 58}}, {"PasswordEdit", {284, 102}, {425, 54}},
    {"RegisterBeforeLabel", {184, 138}, {76, 84}},   {"SendSeparator", {20, SendAreaTop - 1}, {20, 106}},
    {"SendHeadingLabel", {20, 177}, {20, 112}},      {"SendHintLabel", {20, 207}, {20, 138}},
    {"NoteCaptionLabel", {76, 237}, {76, 158}},
};

using Style::Caption;
using Style::Heading;
using Style::Hint;

// A button of the page: takes caption, state and click from its action, drawn from the page's
// button artwork.
class TActionButton : public QToolButton {
public:
    TActionButton(QAction* action, const QString& name, QWidget* parent) : QToolButton(parent) {
        setObjectName(name);
        setDefaultAction(action);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setFont(Style::Arial(Style::ButtonPixels, true));
    }

protected:
    // Enter presses it too, as it does the picture buttons (a tool button takes only Space).
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool down = isDown();
        const QRectF face = QRectF(rect()).translated(0, down ? 1 : 0);
        Artwork::Paint(painter, QStringLiteral("send_button.svg"), face);
        if (!isEnabled())
            painter.fillRect(rect(), Style::DisabledVeil);
        else if (down)
            painter.fillRect(rect(), Style::PressedTint);
        else if (underMouse())
            painter.fillRect(rect(), Style::HoverTint);
        painter.setPen(isEnabled() ? Qt::white : Style::DisabledCaptionColour);
        painter.setFont(font());
        painter.drawText(face.adjusted(0, -2, 0, -2), Qt::AlignCenter, text().remove(QLatin1Char('&')));
        // The same mark as the picture buttons', just inside the face.
        if (hasFocus())
            Style::PaintFocusFrame(painter, QRectF(rect()).adjusted(2, 2, -2, -3), 16);
    }
};

// The note travels with Windows line ends.
QString NoteText(const QPlainTextEdit* memo) {
    QString text = memo->toPlainText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

} // namespace

TSendFrame::TSendFrame(QWidget* parent) : TPageFrame(parent) {
    setObjectName(QStringLiteral("SendFrame"));

    SendOrderAction = new QAction(QStringLiteral("Invia"), this);
    SendOrderAction->setObjectName(QStringLiteral("SendOrderAction"));
    connect(SendOrderAction, &QAction::triggered, this,
            [this] { Guarded([this] { SendOrderActionExecute(); }); });
    CancelSendingAction = new QAction(QStringLiteral("Annulla"), this);
    CancelSendingAction->setObjectName(QStringLiteral("CancelSendingAction"));
    connect(CancelSendingAction, &QAction::triggered, this,
            [this] { Guarded([this] { CancelSendingActionExecute(); }); });
    addAction(SendOrderAction);
    addAction(CancelSendingAction);

    FSendOrderScroll = new QScrollArea(CenterPanel);
    FSendOrderScroll->setObjectName(QStringLiteral("SendOrderScroll"));
    FSendOrderScroll->setFrameShape(QFrame::NoFrame);
    FSendOrderScroll->setWidgetResizable(true);
    // The panel's content ends 20 pixels before its right edge: a vertical bar may cover that
    // margin without a horizontal one.
    FSendOrderScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FSendOrderScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette white = FSendOrderScroll->palette();
    white.setColor(QPalette::Window, Qt::white);
    FSendOrderScroll->setPalette(white);
    FSendOrderScroll->viewport()->setPalette(white);
    FSendOrderScroll->viewport()->setAutoFillBackground(true);
    BuildSendOrderPanel();
    FSendOrderScroll->setWidget(SendOrderPanel);

    RegisterPanel = new TRegisterPanel(CenterPanel);
    connect(RegisterPanel, &TRegisterPanel::Closed, this,
            [this](const QString& username) { Guarded([&] { RegisterPanelClosed(username); }); });
    RegisterPanel->hide();
}

TSendFrame::~TSendFrame() {
    if (FBusy)
        QApplication::restoreOverrideCursor();
}

void TSendFrame::BuildSendOrderPanel() {
    SendOrderPanel = new QWidget;
    SendOrderPanel->setObjectName(QStringLiteral("SendOrderPanel"));
    SendOrderPanel->setMinimumSize(PanelWidth, CompactMinHeight);
    SendOrderPanel->installEventFilter(this);
    QWidget* p = SendOrderPanel;

    // Places are the layout's (LayoutSendOrderPanel); captions name their fields, for the
    // keyboard and for screen readers.
    Heading(p, QStringLiteral("LoginHeadingLabel"), QStringLiteral("1. Loggati per inviare l'ordine"));
    Hint(p, QStringLiteral("LoginHintLabel"),
         QStringLiteral(
             "Se possiedi un tuo account inserisci il tuo Nome Utente e Password, altrimenti clicca "
             "su Registrati."));
    FLoginPicture = new TPictureBox(QStringLiteral("LoginPicture"), QStringLiteral("login_user.svg"), p);

    QLabel* usernameCaption =
        Caption(p, QStringLiteral("UsernameCaptionLabel"), QStringLiteral("Nome utente"));
    UsernameEdit = new QLineEdit(p);
    UsernameEdit->setObjectName(QStringLiteral("UsernameEdit"));
    UsernameEdit->resize(175, 22);
    usernameCaption->setBuddy(UsernameEdit);
    QLabel* passwordCaption = Caption(p, QStringLiteral("PasswordCaptionLabel"), QStringLiteral("Password"));
    PasswordEdit = new QLineEdit(p);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->resize(175, 22);
    passwordCaption->setBuddy(PasswordEdit);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // Qt's own mask character differs by style; the page shows asterisks.
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    // Enter in the user name goes on to the password; Enter in the password sends.
    connect(UsernameEdit, &QLineEdit::returnPressed, PasswordEdit, [this] { PasswordEdit->setFocus(); });
    connect(PasswordEdit, &QLineEdit::returnPressed, SendOrderAction, &QAction::trigger);

    FRegisterBeforeLabel =
        Hint(p, QStringLiteral("RegisterBeforeLabel"), QStringLiteral("Non hai un nome utente? Clicca su"));
    auto* registerLink = new TLinkLabel(QStringLiteral("registrati"), p);
    connect(registerLink, &TLinkLabel::Activated, this,
            [this] { Guarded([this] { RegisterLinkLabelClick(); }); });
    RegisterLinkLabel = registerLink;
    RegisterLinkLabel->setObjectName(QStringLiteral("RegisterLinkLabel"));
    FRegisterAfterLabel =
        Hint(p, QStringLiteral("RegisterAfterLabel"), QStringLiteral("per effettuare la registrazione."));
    auto* backToOrders = new TLinkLabel(QStringLiteral("Torna agli ordini"), p);
    connect(backToOrders, &TLinkLabel::Activated, this, [this] {
        Guarded([this] {
            if (FSending)
                return;
            FKeepTyped = true;
            emit BackToOrdersRequested();
        });
    });
    BackToOrdersLinkLabel = backToOrders;
    BackToOrdersLinkLabel->setObjectName(QStringLiteral("BackToOrdersLinkLabel"));

    Style::CreateSeparator(p, QStringLiteral("SendSeparator"))->resize(PanelWidth - 40, 1);

    Heading(p, QStringLiteral("SendHeadingLabel"), QStringLiteral("2. Invia il tuo ordine"));
    Hint(p, QStringLiteral("SendHintLabel"),
         QStringLiteral("Premi il bottone Invia per inviare o Annulla per annullare l'operazione."));
    FNoteCaptionLabel = Caption(p, QStringLiteral("NoteCaptionLabel"), QStringLiteral("Note"));
    FNoteHintLabel = Hint(
        p, QStringLiteral("NoteHintLabel"),
        QStringLiteral("Se lo desideri puoi inserire delle note aggiuntive relative all'ordine in corso."));
    OrderNoteMemo = new QPlainTextEdit(p);
    OrderNoteMemo->setObjectName(QStringLiteral("OrderNoteMemo"));
    OrderNoteMemo->setTabChangesFocus(true);
    FNoteCaptionLabel->setBuddy(OrderNoteMemo);

    ProgressLabel = Caption(p, QStringLiteral("ProgressLabel"), QStringLiteral("Invio ordine corrente"));
    UploadProgressBar = new QProgressBar(p);
    UploadProgressBar->setObjectName(QStringLiteral("UploadProgressBar"));
    ProgressLabel->setBuddy(UploadProgressBar);
    UploadProgressBar->setRange(0, 100);
    UploadProgressBar->setValue(0);
    UploadProgressBar->setTextVisible(false);
    const QFont figures = Style::Arial(Style::TextPixels);
    TxLabel = Style::CreateLabel(p, QStringLiteral("TxLabel"), QStringLiteral("0 B/sec"), figures,
                                 Style::CaptionColour);
    TransferRateLabel =
        Style::CreateLabel(p, QStringLiteral("TransferRateLabel"), QString(), figures, Style::CaptionColour);
    TransferRateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SendStatusLabel = Style::CreateLabel(p, QStringLiteral("SendStatusLabel"), QString(),
                                         Style::Arial(Style::TextPixels, true), Style::NoticeColour);
    SendStatusLabel->setWordWrap(true);

    CancelSendingButton = new TActionButton(CancelSendingAction, QStringLiteral("CancelSendingButton"), p);
    SendOrderButton = new TActionButton(SendOrderAction, QStringLiteral("SendOrderButton"), p);

    // Tab follows the layout: the login, the link, the note, then the buttons left to right.
    QWidget::setTabOrder(UsernameEdit, PasswordEdit);
    QWidget::setTabOrder(PasswordEdit, RegisterLinkLabel);
    QWidget::setTabOrder(RegisterLinkLabel, OrderNoteMemo);
    QWidget::setTabOrder(OrderNoteMemo, CancelSendingButton);
    QWidget::setTabOrder(CancelSendingButton, SendOrderButton);
    QWidget::setTabOrder(SendOrderButton, BackToOrdersLinkLabel);
    LayoutSendOrderPanel();
}

void TSendFrame::LayoutSendOrderPanel() {
    const int h = SendOrderPanel->height();
    const bool compact = h < FullMinHeight;
    for (const TPlace& place : UpperPlaces)
        if (auto* widget =
                SendOrderPanel->findChild<QWidget*>(QLatin1String(place.Name), Qt::FindDirectChildrenOnly))
            widget->move(compact ? place.Compact : place.Full);
    FLoginPicture->setGeometry(compact ? QRect(20, 52, 40, 46) : QRect(IndentLeft, 66, 80, 92));
    const int linkTop = FRegisterBeforeLabel->y();
    RegisterLinkLabel->move(FRegisterBeforeLabel->geometry().right() + 5, linkTop);
    FRegisterAfterLabel->move(RegisterLinkLabel->geometry().right() + 5, linkTop);
    FNoteHintLabel->move(compact ? QPoint(FNoteCaptionLabel->geometry().right() + 10, FNoteCaptionLabel->y())
                                 : QPoint(IndentLeft, SendAreaTop + 90));

    const int bottom = h - (compact ? CompactBottomAreaHeight : BottomAreaHeight);
    const int memoTop = compact ? CompactMemoTop : SendAreaTop + MemoTopMargin;
    OrderNoteMemo->setGeometry(
        IndentLeft, memoTop, PanelWidth - IndentLeft - MemoRightMargin,
        qMax(compact ? CompactMemoMinHeight : MemoMinHeight,
             bottom - (compact ? CompactMemoBottomMargin : MemoBottomMargin) - memoTop));
    ProgressLabel->move(IndentLeft, bottom + 4);
    UploadProgressBar->setGeometry(IndentLeft, bottom + 22, BarWidth, 16);
    TxLabel->setGeometry(IndentLeft, bottom + 42, 200, 16);
    TransferRateLabel->setGeometry(IndentLeft + 200, bottom + 42, BarWidth - 200, 16);
    SendStatusLabel->setGeometry(IndentLeft, bottom + 66, 250, 40);
    SendOrderButton->setGeometry(IndentLeft + BarWidth - 120, bottom + 66, 120, 40);
    CancelSendingButton->setGeometry(IndentLeft + BarWidth - 250, bottom + 66, 120, 40);
    BackToOrdersLinkLabel->adjustSize();
    BackToOrdersLinkLabel->move(PanelWidth - 20 - BackToOrdersLinkLabel->width(), 16);
}

void TSendFrame::resizeEvent(QResizeEvent* event) {
    TPageFrame::resizeEvent(event);
    FrameResize();
}

void TSendFrame::FrameResize() {
    // The border pieces lie at the inner ends of the side panels, so the centre keeps its
    // width of 680 (681 when the difference is odd).
    const int w = width();
    const int h = height();
    const int side = qMax(0, (w - CenterWidth) / 2);
    LeftPanel->setGeometry(0, 0, side, h);
    RightPanel->setGeometry(w - side, 0, side, h);
    LeftBorderPanel->setGeometry(side - LeftBorderWidth, 0, LeftBorderWidth, h);
    RightBorderPanel->setGeometry(w - side, 0, RightBorderWidth, h);
    LeftBorderPanel->raise();
    RightBorderPanel->raise();
    CenterPanel->setGeometry(side, 0, w - 2 * side, h);
    CenterTopPanel->setGeometry(0, 0, CenterPanel->width(), TopStripHeight);
    CenterBottomPanel->setGeometry(0, h - BottomStripHeight, CenterPanel->width(), BottomStripHeight);
    const QRect content = ContentRect();
    FSendOrderScroll->setGeometry(content);
    RegisterPanel->setGeometry(content);
}

bool TSendFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SendOrderPanel && event->type() == QEvent::Resize)
        LayoutSendOrderPanel();
    return TPageFrame::eventFilter(watched, event);
}

void TSendFrame::PrepareFrame() {
    RegisterPanel->SendModule = SendModule;
    RegisterPanel->SetUsernameState(TRegisterPanel::NotAvailable);
    ShowPanel(1);
    // Forced, so the private customer's controls are set even when that type was selected.
    RegisterPanel->UserType = TRegisterPanel::NoUserType;
    RegisterPanel->SetUserType(TRegisterPanel::PrivateCustomer);
    // Emptying the registration user name leaves the panel in its "(non valido)" state.
    RegisterPanel->ClearRegistrationForm();
    ResetTransferDisplay();
    // Back from the orders page, the customer finds what they typed.
    if (!std::exchange(FKeepTyped, false)) {
        UsernameEdit->clear();
        PasswordEdit->clear();
        OrderNoteMemo->clear();
        if (SendModule) {
            SendModule->AwaitStoredPassword(); // asked for at start-up: normally answered long ago
            UsernameEdit->setText(SendModule->Username);
            PasswordEdit->setText(SendModule->Password);
            // A send of these orders that did not end goes on with its own note.
            if (const std::optional<QString> note = SendModule->Session().UnfinishedNote())
                OrderNoteMemo->setPlainText(
                    QString(*note).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        }
    }
    FocusFirstEmptyField();
}

void TSendFrame::FocusFirstEmptyField() {
    if (UsernameEdit->text().isEmpty())
        UsernameEdit->setFocus();
    else if (PasswordEdit->text().isEmpty())
        PasswordEdit->setFocus();
    else
        OrderNoteMemo->setFocus();
}

void TSendFrame::ShowPanel(int panel) {
    CurrentPanel = panel;
    RegisterPanel->setVisible(panel == 0);
    FSendOrderScroll->setVisible(panel == 1);
    SendOrderPanel->setVisible(panel == 1);
    ProcessPendingEvents();
}

void TSendFrame::SetBusy(bool busy) {
    SendOrderAction->setEnabled(!busy);
    UsernameEdit->setEnabled(!busy);
    PasswordEdit->setEnabled(!busy);
    OrderNoteMemo->setEnabled(!busy);
    BackToOrdersLinkLabel->setVisible(!busy);
    if (busy != FBusy) {
        FBusy = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
}

void TSendFrame::RegisterLinkLabelClick() {
    // The registration form in the middle of a send would hide its progress and its "Annulla".
    if (FSending) {
        qCInfo(lcUi) << "the registration form waits for the send to end";
        return;
    }
    ShowPanel(0);
}

void TSendFrame::RegisterPanelClosed(const QString& registeredUsername) {
    ShowPanel(1);
    // A new customer logs in under the name just chosen; the password of an earlier login
    // belongs to someone else.
    if (!registeredUsername.isEmpty()) {
        qCInfo(lcUi).noquote() << "registered:" << registeredUsername;
        UsernameEdit->setText(registeredUsername);
        PasswordEdit->clear();
    }
    FocusFirstEmptyField();
}

void TSendFrame::SendOrderActionExecute() {
    if (FSending || !SendModule)
        return;
    TSendSession& session = SendModule->Session();
    if (session.Running())
        return;
    if (!SendModule->HasOrdersToSend())
        throw EInformation(TSendModule::NoOrdersMessage);
    QString note = NoteText(OrderNoteMemo);
    if (!AcceptNote(note))
        return;
    // The same orders again after a send whose outcome is unknown: the laboratory may hold
    // them already, and the customer decides.
    if (const std::optional<QDateTime> at = session.RepeatedSendAt()) {
        const bool again = Style::AskYesNo(this, QStringLiteral("RepeatSendBox"),
                                           QStringLiteral("L'ordine delle %1 potrebbe essere già arrivato al "
                                                          "laboratorio. Inviarlo di nuovo?")
                                               .arg(at->toString(QStringLiteral("HH.mm"))));
        qCInfo(lcUi) << "a send whose outcome is unknown:" << (again ? "sent again" : "not sent again");
        if (!again)
            return;
    }
    FSending = true;
    FRetrying = false;
    FFinishWhenSendEnds = false;
    SendStatusLabel->clear();
    TransferRateLabel->clear();
    SetBusy(true);
    FInhibitor = std::make_unique<TSleepInhibitor>(QStringLiteral("Invio degli ordini al laboratorio"));
    session.Start(TrimText(UsernameEdit->text()), TrimText(PasswordEdit->text()), note);
}

bool TSendFrame::AcceptNote(QString& note) {
    const QStringList unsendable = UnsendableNoteCharacters(note);
    if (unsendable.isEmpty())
        return true;
    // Invisible characters are named by their code.
    QStringList shown;
    for (const QString& character : unsendable)
        shown
            << (character.size() == 1 && character.at(0).unicode() < 0x20
                    ? QStringLiteral("U+%1").arg(character.at(0).unicode(), 4, 16, QLatin1Char('0')).toUpper()
                    : character);
    const bool without = Style::AskYesNo(
        this, QStringLiteral("NoteCharactersBox"),
        QStringLiteral("La nota contiene caratteri che il laboratorio non può ricevere: %1. Inviare la nota "
                       "senza questi caratteri?")
            .arg(shown.join(QStringLiteral(", "))));
    qCInfo(lcUi) << "the note holds characters that cannot travel:" << shown
                 << (without ? "sent without them" : "back to the note");
    if (!without) {
        OrderNoteMemo->setFocus();
        return false;
    }
    note = WithoutUnsendableNoteCharacters(note);
    // What the page shows is what travels.
    OrderNoteMemo->setPlainText(QString(note).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return true;
}

void TSendFrame::SendAccepted() {
    if (!FSending)
        return; // a send the page did not start (a tool's)
    // A connection made again after the last byte had gone reports no progress: the note of the
    // retry does not outlive the send.
    NoteConnectionRestored();
    qCInfo(lcUi) << "order sent";
    // The logout goes on meanwhile; the page is done once both have ended.
    FDoneBox = Style::CreateMessageBox(this, QStringLiteral("SendDoneBox"), true,
                                       QStringLiteral("Il tuo ordine è stato inviato correttamente"));
    connect(FDoneBox.get(), &QDialog::finished, this, [this] { Guarded([this] { DoneBoxClosed(); }); });
    FDoneBox->open();
}

void TSendFrame::DoneBoxClosed() {
    FDoneBox.release()->deleteLater();
    if (FSending)
        FFinishWhenSendEnds = true;
    else
        RaiseFinished();
}

void TSendFrame::SendEnded(const TSendOutcome& outcome) {
    if (!FSending)
        return; // a send the page did not start (a tool's)
    FSending = false;
    FInhibitor.reset();
    SetBusy(false);
    switch (outcome.Kind) {
    case TSendOutcome::TKind::Sent:
        if (std::exchange(FFinishWhenSendEnds, false))
            RaiseFinished();
        return;
    case TSendOutcome::TKind::Cancelled:
        SendCancelled();
        return;
    case TSendOutcome::TKind::Failed:
        break;
    }
    ResetTransferDisplay();
    try {
        outcome.Raise();
    } catch (const ETransportError& error) {
        // The library's own words are for the log; the customer reads what to do.
        qCWarning(lcUi).noquote() << "send failed on the network:" << error.Message();
        ShowError(EError(UnreachableMessage));
    } catch (const EError& error) {
        ShowError(error);
    }
}

void TSendFrame::RaiseFinished() {
    if (OnFinished)
        OnFinished(this);
}

void TSendFrame::SendCancelled() {
    ResetTransferDisplay();
    SendStatusLabel->setText(
        QStringLiteral("Invio annullato: gli ordini sono ancora in attesa. Premi Invia per riprovare."));
}

void TSendFrame::ResetTransferDisplay() {
    // The page is ready for the next try; a bar left half full would suggest a send still going.
    FRetrying = false;
    UploadProgressBar->setValue(0);
    TxLabel->setText(QStringLiteral("0 B/sec"));
    TransferRateLabel->clear();
    SendStatusLabel->clear();
}

void TSendFrame::CancelSendingActionExecute() {
    if (FSending) {
        // The send in progress stops: an upload or a local copy at once, the writing of the
        // order files and a server call when they are done. The orders stay pending and the
        // page stays.
        if (SendModule)
            SendModule->Session().Cancel();
        qCInfo(lcUi) << "the user cancels the send in progress";
        return;
    }
    if (!Style::AskYesNo(this, QStringLiteral("CancelSendingBox"),
                         QStringLiteral("Annullare l'invio? Gli ordini in attesa saranno eliminati.")))
        return;
    if (SendModule)
        SendModule->CancelTransfer();
    if (OnFinished)
        OnFinished(this);
}

void TSendFrame::TransferRetry() {
    FRetrying = true;
    SendStatusLabel->setText(QStringLiteral("Connessione interrotta: nuovo tentativo in corso..."));
}

void TSendFrame::NoteConnectionRestored() {
    if (!std::exchange(FRetrying, false))
        return;
    SendStatusLabel->setText(
        QStringLiteral("Connessione ripristinata: l'invio riprende da dove si era interrotto."));
}

void TSendFrame::TransferProgress(TSendModule* sender, std::int32_t total, std::int32_t done) {
    // The first report after a new connection: the upload goes on from what the server kept.
    NoteConnectionRestored();
    TxLabel->setText(QStringLiteral("%1 di %2").arg(FormatByteCount(done), FormatByteCount(total)));
    if (total > 0) {
        // Ties go to the even neighbour (the default rounding mode).
        const double percent = std::nearbyint(static_cast<double>(done) / total * 100.0);
        UploadProgressBar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
    }
    if (sender)
        TransferRateLabel->setText(FormatTransferRate(sender->BytesPerSecond(), sender->TimeLeft()));
}

QString TSendFrame::FormatByteCount(std::int32_t bytes) {
    return FormatBytes(bytes);
}

QString TSendFrame::FormatTransferRate(double bytesPerSecond, std::optional<std::chrono::seconds> timeLeft) {
    if (!(bytesPerSecond > 0))
        return {};
    const QString speed = FormatBytesPerSecond(bytesPerSecond);
    if (!timeLeft || timeLeft->count() <= 0)
        return speed;
    const qint64 seconds = timeLeft->count();
    QString left;
    if (seconds < 60)
        left = QStringLiteral("circa %1 s rimanenti").arg(seconds);
    else if (seconds < 3600)
        left = QStringLiteral("circa %1 min rimanenti").arg((seconds + 59) / 60);
    else
        left =
            QStringLiteral("circa %1 h %2 min rimanenti").arg(seconds / 3600).arg((seconds % 3600 + 59) / 60);
    return speed + QStringLiteral(" · ") + left;
}
