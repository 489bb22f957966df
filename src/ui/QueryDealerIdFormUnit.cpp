/*
 * A fixed-size modal dialog that asks for the dealer's D-Code in one text field and returns it as
 * a number. The constructor builds a sky-coloured upper panel with the captions and the field, and
 * a lower panel with the "Conferma" and "Annulla" buttons. The buttons and the Enter key end the
 * dialog through accept or reject. resizeEvent lays the two panels out from the dialog's current
 * size. After the dialog closes, the caller reads the code through GetDealerId.
 */
#include "ui/QueryDealerIdFormUnit.h"

#include "core/Common.h"
#include "ui/GradientPanel.h"
#include "ui/ImageButton.h"
#include "ui/Style.h"

#include <QLabel>
#include <QLineEdit>

namespace {
// Height of the button strip at the bottom. resizeEvent gives the upper panel whatever height is
// left above it.
constexpr int LowerPanelHeight = 70;

// Builds one framed button with its caption placed by hand. Each caption has a different length,
// so captionLeft centres it horizontally, for example 40 for "Conferma" and 52 for "Annulla".
TImageButton* CreateCaptionButton(QWidget* parent, const QString& name, const QString& caption,
                                  int captionLeft) {
    auto* button = new TImageButton(QStringLiteral("button_frame.svg"), false, parent);
    button->setObjectName(name);
    button->resize(162, 72);
    QLabel* label = button->Caption();
    label->setText(caption);
    Style::SetLook(label, Style::Tahoma(19), Style::LabelText);
    // The label is sized to its text first, so that the move below places the text itself and not
    // a wider box.
    label->adjustSize();
    label->move(captionLeft, 16);
    return button;
}
} // namespace

TQueryDealerIdForm::TQueryDealerIdForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("QueryDealerIdForm"));
    setWindowTitle(QString());
    resize(381, 240);
    setFont(Style::WindowFont());

    // The panels get their geometry only in resizeEvent, not here.
    auto* center = new TGradientPanel(Style::SkyTop, Style::SkyBottom, this);
    center->setObjectName(QStringLiteral("CenterPanel"));
    // Sizes that depend on the dialog's size are set in resizeEvent. Inside the upper panel, these
    // positions are fixed design pixels.
    center->AddStrip(13, 38);
    FCenterPanel = center;

    Style::CreateLabel(center, QStringLiteral("Label2"),
                       QStringLiteral("Inserisci il D-Code del tuo negoziante"), Style::Arial(19),
                       Style::LabelText)
        ->move(12, 19);
    QLabel* explanation = Style::CreateLabel(
        center, QStringLiteral("Label3"),
        QStringLiteral("Inserisci il D-Code (Codice Digitale) che ti ha fornito tuo negoziante."),
        Style::Arial(13), Style::LabelText);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanation->setGeometry(12, 57, 360, 35);
    QLabel* codeCaption = Style::CreateLabel(center, QStringLiteral("Label1"), QStringLiteral("D-Code"),
                                             Style::Arial(19), Qt::white);
    codeCaption->move(83, 107);

    VCodeEdit = new QLineEdit(center);
    VCodeEdit->setObjectName(QStringLiteral("VCodeEdit"));
    VCodeEdit->setGeometry(156, 109, 101, 21);
    codeCaption->setBuddy(VCodeEdit); // the field's name, for the keyboard and for screen readers
    // Enter confirms, as users expect of a one-field dialog.
    connect(VCodeEdit, &QLineEdit::returnPressed, this, [this] { ConfermaBtnClick(VCodeEdit); });

    auto* lower = new TGradientPanel(Style::SkyBottom, Style::SkyBottom, this);
    lower->setObjectName(QStringLiteral("Panel1"));
    // With LowerPanelHeight at 70 these arguments are 14 and 56, so the strip moves with that
    // constant.
    lower->AddStrip(LowerPanelHeight - 56, 56);
    FLowerPanel = lower;
    ConfermaBtn = CreateCaptionButton(lower, QStringLiteral("ConfermaBtn"), QStringLiteral("Conferma"), 40);
    ConfermaBtn->OnClick = [this](QObject* sender) { ConfermaBtnClick(sender); };
    AnnullaBtn = CreateCaptionButton(lower, QStringLiteral("AnnullaBtn"), QStringLiteral("Annulla"), 52);
    AnnullaBtn->OnClick = [this](QObject* sender) { AnnullaBtnClick(sender); };

    // Tab goes from the field to Conferma and then to Annulla, in the order the user reads them.
    setTabOrder(VCodeEdit, ConfermaBtn);
    setTabOrder(ConfermaBtn, AnnullaBtn);
    VCodeEdit->setFocus();
}

void TQueryDealerIdForm::ConfermaBtnClick(QObject*) {
    accept();
}

void TQueryDealerIdForm::AnnullaBtnClick(QObject*) {
    reject();
}

std::int32_t TQueryDealerIdForm::GetDealerId() const {
    // Surrounding spaces are ignored, so " 1234 " gives 1234. An empty or non-numeric text gives
    // -1.
    return TextToIntegerDef(TrimText(VCodeEdit->text()), -1);
}

void TQueryDealerIdForm::resizeEvent(QResizeEvent* event) {
    // With the designed height of 240, the upper panel covers 0 to 170 and the lower panel covers
    // 170 to 240.
    FCenterPanel->setGeometry(0, 0, width(), height() - LowerPanelHeight);
    FLowerPanel->setGeometry(0, height() - LowerPanelHeight, width(), LowerPanelHeight);
    // The buttons keep their distance to the left and bottom edges of the design (70 high).
    ConfermaBtn->move(28, 14);
    AnnullaBtn->move(188, 14);
    QDialog::resizeEvent(event);
}

void TQueryDealerIdForm::showEvent(QShowEvent* event) {
    // Centres the dialog over its owner on every show. Without an owner it keeps the position Qt
    // gives it.
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    // Focus is set again on each show, because focus set in the constructor may not hold once the
    // dialog is reopened.
    VCodeEdit->setFocus();
    QDialog::showEvent(event);
}
