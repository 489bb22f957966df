#include "ui/MainFormUnit.h"

#include "catalogue/CommonClasses.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/GradientPanel.h"
#include "ui/ImageButton.h"
#include "ui/OrdersFrameUnit.h"
#include "ui/PictureBox.h"
#include "ui/SendFrameUnit.h"
#include "ui/Style.h"
#include "ui/WaitFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScopeGuard>

namespace {
// The design layout every position below is taken from.
constexpr int DesignWidth = 1272;
constexpr int TopBandHeight = 150;
constexpr int BottomBandHeight = 80;
constexpr int MenuDesignHeight = 335;
constexpr QSize AppButtonSize(280, 304);
constexpr QSize BandButtonSize(162, 72);
constexpr int BandButtonTop = 16;

struct TMenuItemDesign {
    const char* Name;
    const char* Artwork;
    const char* Title; // lettered in the artwork: what assistive technology reads
    QPoint TopLeft;
    bool Visible;
    bool Enabled;
    bool HasDisabledPicture;
};
constexpr std::array<TMenuItemDesign, 4> MenuItemDesigns = {{
    {"MenuItem01", "app_prints.svg", "Stampe Foto", {192, 15}, true, false, true},
    {"MenuItem02", "app_gadgets.svg", "Gadget Foto", {496, 15}, true, false, true},
    {"MenuItem03", "app_book.svg", "Fotolibro", {800, 15}, true, false, true},
    {"MenuItem04", "app_prints.svg", "Stampe Foto", {1072, 0}, false, true, false},
}};

// Where a button's centre goes: at the same fraction of its parent's size as in the design.
QPointF DesignedCentre(QPointF designCentre, QSizeF designArea, QSize area) {
    return {designCentre.x() * area.width() / designArea.width(),
            designCentre.y() * area.height() / designArea.height()};
}

void PlaceCentre(QWidget* button, QPointF centre) {
    button->move(qRound(centre.x() - button->width() / 2.0), qRound(centre.y() - button->height() / 2.0));
}
} // namespace

TMainForm::TMainForm(TPeers& peers) : QWidget(nullptr), FPeers(peers) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vantomir"));
    setFont(Style::WindowFont());
    resize(DesignWidth, TopBandHeight + MenuDesignHeight + BottomBandHeight);
    setMinimumSize(800, 480);

    // Every error of the program ends up here.
    SetErrorDisplay([this](const EError& error) { ApplicationEvents1Exception(qApp, error); });

    TopPanel = new TGradientPanel(Style::TopBandTop, Style::SkyTop, this);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    TopPanel->AddStrip(70, 38);
    (new TPictureBox(QStringLiteral("Logo"), QStringLiteral("logo.svg"), TopPanel))
        ->setGeometry(28, 10, 420, 56);
    BottomPanel = new TGradientPanel(Style::SkyBottom, Style::BottomBandBottom, this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    BottomPanel->AddStrip(24, 56);

    sAppMenuMiddlePanel = new TGradientPanel(Style::SkyTop, Style::SkyBottom, this);
    sAppMenuMiddlePanel->setObjectName(QStringLiteral("sAppMenuMiddlePanel"));
    for (std::size_t i = 0; i < MenuItemDesigns.size(); ++i) {
        const TMenuItemDesign& design = MenuItemDesigns[i];
        TImageButton* item =
            CreateButton(sAppMenuMiddlePanel, QLatin1String(design.Name), QLatin1String(design.Artwork),
                         design.HasDisabledPicture, AppButtonSize);
        item->setAccessibleName(QString::fromUtf8(design.Title));
        item->setEnabled(design.Enabled);
        item->setVisible(design.Visible);
        MenuItems[i] = item;
    }
    OrdersFrame = new TOrdersFrame(this);
    SendFrame = new TSendFrame(this);
    SendFrame->OnFinished = [this](QObject* sender) { SendFrameDone(sender); };
    connect(SendFrame, &TSendFrame::BackToOrdersRequested, this, [this] { ShowPage(1); });

    // The words lettered in the artwork name the band's buttons.
    ExitBtn = CreateButton(BottomPanel, QStringLiteral("ExitBtn"), QStringLiteral("button_exit.svg"), false,
                           BandButtonSize);
    ExitBtn->setAccessibleName(QStringLiteral("Esci"));
    ExitBtn->OnClick = [this](QObject* sender) { ExitBtnClick(sender); };
    AddButton = CreateButton(BottomPanel, QStringLiteral("AddButton"), QStringLiteral("button_add.svg"),
                             false, BandButtonSize);
    AddButton->setAccessibleName(QStringLiteral("Aggiungi"));
    AddButton->OnClick = [this](QObject* sender) { AddButtonClick(sender); };
    // Greyed while there is no order to send.
    NextButton = CreateButton(BottomPanel, QStringLiteral("NextButton"), QStringLiteral("button_next.svg"),
                              true, BandButtonSize);
    NextButton->setAccessibleName(QStringLiteral("Avanti"));
    NextButton->OnClick = [this](QObject* sender) { NextButtonClick(sender); };
    // No order, nothing to send: the send page is reached only with pending orders.
    connect(OrdersFrame, &TOrdersFrame::OrderCountChanged, NextButton,
            [this](int count) { NextButton->setEnabled(count > 0); });

    ShowPage(0);
    LayoutBands();
}

TMainForm::~TMainForm() {
    SetErrorDisplay(nullptr);
}

TImageButton* TMainForm::CreateButton(QWidget* parent, const QString& name, const QString& artwork,
                                      bool hasDisabledPicture, QSize size) {
    auto* button = new TImageButton(artwork, hasDisabledPicture, parent);
    button->setObjectName(name);
    button->resize(size);
    return button;
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!FShown) {
        FShown = true;
        qCInfo(lcUi) << "main window shown";
        // Once the window is on screen: what the show handler opens (the update wizard, the
        // dealer code prompt) then stands in front of a painted window.
        QMetaObject::invokeMethod(
            this, [this] { Guarded([this] { FormShow(this); }); }, Qt::QueuedConnection);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool close = true;
    Guarded([&] { close = CanClose(); });
    if (!close) {
        event->ignore();
        return;
    }
    // From here on every transfer aborts and every wait ends: the program is ending.
    SetProgramQuitting();
    FPeers.EndApp();
    QWidget::closeEvent(event);
}

bool TMainForm::CanClose() {
    if (FPeers.AppRunning()) {
        const bool yes =
            Style::AskYesNo(this, QStringLiteral("CloseWhileAppRunsBox"),
                            QStringLiteral("Un'applicazione è ancora in esecuzione. Chiuderla e uscire?"));
        qCInfo(lcUi) << "closing while an app runs:" << (yes ? "the app is ended" : "cancelled");
        if (!yes)
            return false;
    }
    // A send in progress is stopped, and its orders wait for the next start; once the
    // laboratory has accepted them there is nothing left to ask.
    if (FPeers.SendActivity() == TPeers::TSendActivity::Sending) {
        QMessageBox question(
            QMessageBox::Question, QStringLiteral("Conferma"),
            QStringLiteral("È in corso un invio. Interromperlo e uscire? Gli ordini restano e "
                           "potranno essere inviati al prossimo avvio."),
            QMessageBox::Yes | QMessageBox::No, this);
        question.setObjectName(QStringLiteral("CloseWhileSendingBox"));
        question.setDefaultButton(QMessageBox::No);
        FSendQuestion = &question;
        const bool stop = question.exec() == QMessageBox::Yes;
        FSendQuestion = nullptr;
        qCInfo(lcUi) << "closing during a send:"
                     << (stop ? "the send stops, the orders are kept" : "cancelled");
        if (!stop)
            return false;
        FPeers.KeepOrdersForNextStart();
        FPeers.CancelSend();
        return true;
    }
    // Orders not sent are kept for the next start, deleted as the end of a run deletes them, or
    // the program stays.
    if (const int pending = FPeers.PendingOrderCount(); pending > 0) {
        enum { Keep, Delete, Stay };
        const int choice = Style::AskChoice(
            this, QStringLiteral("CloseWithPendingOrdersBox"),
            QStringLiteral("Ci sono ordini non inviati. Conservarli per il prossimo avvio?"),
            {QStringLiteral("Conserva"), QStringLiteral("Elimina"), QStringLiteral("Annulla")}, Keep);
        qCInfo(lcUi) << "closing with" << pending << "pending orders:"
                     << (choice == Keep     ? "kept for the next start"
                         : choice == Delete ? "deleted"
                                            : "cancelled");
        if (choice == Keep)
            FPeers.KeepOrdersForNextStart();
        return choice != Stay;
    }
    return true;
}

void TMainForm::SendSettled() {
    if (!FSendQuestion)
        return;
    qCInfo(lcUi)
        << "the send ended while the customer was asked about stopping it: the question is withdrawn";
    FSendQuestion->done(QMessageBox::No);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    LayoutBands();
    QWidget::resizeEvent(event);
}

void TMainForm::LayoutBands() {
    const int w = width();
    const int h = height();
    TopPanel->setGeometry(0, 0, w, TopBandHeight);
    BottomPanel->setGeometry(0, h - BottomBandHeight, w, BottomBandHeight);
    const QRect middle(0, TopBandHeight, w, qMax(0, h - TopBandHeight - BottomBandHeight));
    for (QWidget* page : {static_cast<QWidget*>(sAppMenuMiddlePanel), static_cast<QWidget*>(OrdersFrame),
                          static_cast<QWidget*>(SendFrame)})
        page->setGeometry(middle);

    // Below the design size the app buttons shrink with the menu, so neighbours never overlap.
    const QSizeF designMenu(DesignWidth, MenuDesignHeight);
    const qreal scale = qMin(1.0, qMin(w / designMenu.width(), middle.height() / designMenu.height()));
    for (std::size_t i = 0; i < MenuItems.size(); ++i) {
        const QPointF centre = QPointF(MenuItemDesigns[i].TopLeft) +
                               QPointF(AppButtonSize.width() / 2.0, AppButtonSize.height() / 2.0);
        MenuItems[i]->resize((QSizeF(AppButtonSize) * scale).toSize());
        PlaceCentre(MenuItems[i], DesignedCentre(centre, designMenu, middle.size()));
    }

    // The design lets the exit button's transparent margin pass the window's left edge; a
    // narrower window keeps the whole button inside.
    ExitBtn->move(w >= DesignWidth ? -10 : 0, BandButtonTop);
    const QSizeF designBand(DesignWidth, BottomBandHeight);
    const QSize band(w, BottomBandHeight);
    const qreal centreY = BandButtonTop + BandButtonSize.height() / 2.0;
    QPointF add = DesignedCentre(QPointF(439, centreY), designBand, band);
    QPointF next = DesignedCentre(QPointF(634, centreY), designBand, band);
    // Narrow windows bring the two centres closer than a button is wide: they move apart, about
    // their midpoint, until they just touch.
    if (const qreal overlap = BandButtonSize.width() - (next.x() - add.x()); overlap > 0) {
        add.rx() -= overlap / 2;
        next.rx() += overlap / 2;
    }
    PlaceCentre(AddButton, add);
    PlaceCentre(NextButton, next);
}

void TMainForm::FormShow(QObject*) {
    ShowPage(0);
    FPeers.CheckForUpdates();
    // An installed update restarts the program: this run ends here.
    if (ProgramQuitting())
        return;
    OfferLeftOrders();
    FPeers.StartEngine();
}

void TMainForm::OfferLeftOrders() {
    const TLeftOrders left = FPeers.LeftOrders();
    if (left.Count == 0 && left.Unreadable.isEmpty())
        return;
    bool take = true;
    if (left.Count == 0) {
        // Nothing comes back: the orders that cannot be read are only set aside.
        take = false;
    } else if (left.SendPhase == TSendPhase::Registered) {
        // The laboratory has them: nothing to offer (the order module says so in the log).
        take = false;
    } else if (left.Kept) {
        // The customer chose to keep them: back without a question.
    } else if (left.SendPhase == TSendPhase::Registering) {
        // The run ended while the registration was under way: the laboratory may have the order.
        take =
            Style::AskYesNo(this, QStringLiteral("RepeatSendBox"),
                            QStringLiteral("L'ordine delle %1 potrebbe essere già arrivato al laboratorio. "
                                           "Inviarlo di nuovo?")
                                .arg(left.RegisteringAt.toString(QStringLiteral("HH.mm"))));
    } else {
        take = Style::AskYesNo(this, QStringLiteral("RecoverOrdersBox"),
                               QStringLiteral("Sono stati trovati %1 ordini non inviati dalla sessione "
                                              "precedente. Recuperarli?")
                                   .arg(left.Count));
    }
    qCInfo(lcUi) << left.Count << "orders of an earlier run:" << (take ? "taken back" : "deleted");
    FPeers.TakeLeftOrders(take);
    if (!left.Unreadable.isEmpty()) {
        // Their folders are kept: the customer is told which, and where.
        const QString which = left.Unreadable.join(QStringLiteral(", "));
        const QString text =
            left.Unreadable.size() == 1
                ? QStringLiteral(
                      "Non è stato possibile leggere un ordine della sessione precedente: %1. È stato "
                      "messo da parte nella cartella %2")
                      .arg(which, left.SetAsideFolder)
                : QStringLiteral(
                      "Non è stato possibile leggere %1 ordini della sessione precedente: %2. Sono "
                      "stati messi da parte nella cartella %3")
                      .arg(QString::number(left.Unreadable.size()), which, left.SetAsideFolder);
        qCWarning(lcUi) << left.Unreadable.size() << "orders of an earlier run were set aside unread";
        Style::ShowMessageBox(this, QStringLiteral("UnreadableOrdersBox"), true, text);
    }
    if (take && left.SendPhase == TSendPhase::Registering && !left.Kept)
        FPeers.ConfirmRepeatedSend();
    if (take && FPeers.PendingOrderCount() > 0)
        ShowPage(1);
}

void TMainForm::ShowPage(int page) {
    FPage = page;
    sAppMenuMiddlePanel->setVisible(page == 0);
    OrdersFrame->setVisible(page == 1);
    SendFrame->setVisible(page == 2);
    NextButton->setVisible(page == 1);
    AddButton->setVisible(page == 1);
    if (page == 1) {
        OrdersFrame->RefreshOrders();
    } else if (page == 2) {
        SendFrame->PrepareFrame();
    }
}

void TMainForm::BuildAppMenu(const TAppList& apps) {
    for (int index = 0; index < apps.Count(); ++index) {
        const TApp& app = apps.Items(index);
        const QString name = QStringLiteral("MenuItem%1").arg(app.Id, 2, 10, QLatin1Char('0'));
        // Apps without a button of their own (numbers other than 1 to 4) have no place on the menu.
        auto* button = sAppMenuMiddlePanel->findChild<TImageButton*>(name, Qt::FindDirectChildrenOnly);
        if (!button)
            continue;
        button->setEnabled(app.Installed);
        button->Tag = index;
        button->OnClick = [this](QObject* sender) { MenuItemClick(sender); };
    }
}

void TMainForm::MenuItemClick(QObject* sender) {
    auto* button = qobject_cast<TImageButton*>(sender);
    if (!button)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    // The window is enabled again and the pointer restored whatever happens to the run.
    const auto restore = qScopeGuard([this] {
        setEnabled(true);
        QApplication::restoreOverrideCursor();
    });
    FPeers.RunApp(button->Tag);
    if (FPeers.PendingOrderCount() > 0)
        ShowPage(1);
}

void TMainForm::AddButtonClick(QObject*) {
    ShowPage(0);
}

void TMainForm::NextButtonClick(QObject*) {
    ShowPage(2);
}

void TMainForm::ExitBtnClick(QObject*) {
    close();
}

void TMainForm::SendFrameDone(QObject* sender) {
    if (sender != SendFrame)
        return;
    ShowPage(0);
    ClearOrders();
}

void TMainForm::ClearOrders() {
    FPeers.ClearOrders();
}

void TMainForm::SetWaitForm(TWaitForm* form) {
    if (form == FWaitForm)
        return;
    FWaitForm = form;
    emit WaitFormChanged(form);
}

void TMainForm::ShowWaitForm(QObject*) {
    if (!FWaitForm)
        SetWaitForm(new TWaitForm(this));
    FWaitForm->show();
    FWaitForm->raise();
}

void TMainForm::HideWaitForm(QObject*) {
    TWaitForm* form = FWaitForm;
    SetWaitForm(nullptr);
    delete form;
}

void TMainForm::UpdateWaitProgress(int max, int position) {
    if (FWaitForm)
        FWaitForm->SetProgress(max, position);
}

std::unique_ptr<QMessageBox> TMainForm::CreateErrorBox(const EError& error, QWidget* parent) {
    const bool information = dynamic_cast<const EInformation*>(&error) != nullptr;
    return Style::CreateMessageBox(parent, QStringLiteral("ErrorBox"), information, error.Message());
}

void TMainForm::ApplicationEvents1Exception(QObject*, const EError& error) {
    CreateErrorBox(error, isVisible() ? this : nullptr)->exec();
}
