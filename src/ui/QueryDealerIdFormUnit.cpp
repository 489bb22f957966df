#include "QueryDealerIdFormUnit.h"

#include "Common.h"
#include "GradientPanel.h"
#include "ImageButton.h"
#include "PictureBox.h"

#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int LowerPanelHeight = 70;

TImageButton* CreateCaptionButton(QWidget* parent, const QString& name, const QString& caption,
                                  int captionLeft) {
    auto* button = new TImageButton(QStringLiteral("button_frame.svg"), false, parent);
    button->setObjectName(name);
    button->resize(162, 72);
    QLabel* label = button->Caption();
    label->setText(caption);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(19);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::LabelText);
    label->setPalette(palette);
    label->adjustSize();
    label->move(captionLeft, 16);
    return button;
}
} // namespace

TQueryDealerIdForm::TQueryDealerIdForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("QueryDealerIdForm"));
    setWindowTitle(QString());
    resize(381, 240);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto* center = new TGradientPanel(Palette::SkyTop, Palette::SkyBottom, this);
    center->setObjectName(QStringLiteral("CenterPanel"));
    center->AddStrip(13, 38);
    FCenterPanel = center;

    const QString arial = QStringLiteral("Arial");
    CreateLabel(center, QStringLiteral("Label2"), QStringLiteral("Inserisci il D-Code del tuo negoziante"),
                arial, 19, Palette::LabelText)
        ->move(12, 19);
    QLabel* explanation =
        CreateLabel(center, QStringLiteral("Label3"),
                    QStringLiteral("Inserisci il D-Code (Codice Digitale) che ti ha fornito tuo negoziante."),
                    arial, 13, Palette::LabelText);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanation->setGeometry(12, 57, 360, 35);
    CreateLabel(center, QStringLiteral("Label1"), QStringLiteral("D-Code"), arial, 19, Qt::white)
        ->move(83, 107);

    VCodeEdit = new QLineEdit(center);
    VCodeEdit->setObjectName(QStringLiteral("VCodeEdit"));
    VCodeEdit->setGeometry(156, 109, 101, 21);
    // Enter confirms, as users expect of a one-field dialog.
    connect(VCodeEdit, &QLineEdit::returnPressed, this, [this] { ConfermaBtnClick(VCodeEdit); });

    auto* lower = new TGradientPanel(Palette::SkyBottom, Palette::SkyBottom, this);
    lower->setObjectName(QStringLiteral("Panel1"));
    lower->AddStrip(LowerPanelHeight - 56, 56);
    FLowerPanel = lower;
    ConfermaBtn = CreateCaptionButton(lower, QStringLiteral("ConfermaBtn"), QStringLiteral("Conferma"), 40);
    ConfermaBtn->OnClick = [this](QObject* sender) { ConfermaBtnClick(sender); };
    AnnullaBtn = CreateCaptionButton(lower, QStringLiteral("AnnullaBtn"), QStringLiteral("Annulla"), 52);
    AnnullaBtn->OnClick = [this](QObject* sender) { AnnullaBtnClick(sender); };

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
    return TextToIntegerDef(TrimText(VCodeEdit->text()), -1);
}

void TQueryDealerIdForm::resizeEvent(QResizeEvent* event) {
    FCenterPanel->setGeometry(0, 0, width(), height() - LowerPanelHeight);
    FLowerPanel->setGeometry(0, height() - LowerPanelHeight, width(), LowerPanelHeight);
    // The buttons keep their distance to the left and bottom edges of the design (70 high).
    ConfermaBtn->move(28, 14);
    AnnullaBtn->move(188, 14);
    QDialog::resizeEvent(event);
}

void TQueryDealerIdForm::showEvent(QShowEvent* event) {
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    VCodeEdit->setFocus();
    QDialog::showEvent(event);
}
