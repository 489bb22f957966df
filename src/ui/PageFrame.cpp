/*
 * Lays out the look every page shares: two gradient side panels, two border panels each made of a
 * gradient and three artwork strips, and a white centre with artwork top and bottom strips. On
 * each resize the frame works out the side width from the page width, places every piece from left
 * to right, then calls CenterPanelResize so a page can place its content in ContentRect.
 */
#include "ui/PageFrame.h"

#include "ui/GradientPanel.h"
#include "ui/PictureBox.h"
#include "ui/Style.h"

#include <QResizeEvent>

namespace {
constexpr int LeftBorderWidth = 19;
constexpr int RightBorderWidth = 22;
// The strip heights are shared by the border panels and the centre, so the corner artwork lines up
// with the centre strips.
constexpr int TopStripHeight = 19;
constexpr int BottomStripHeight = 23;

// A border panel: its gradient below, then a top corner, a stretched middle and a bottom corner.
class TBorderPanel : public QWidget {
public:
    // The four pieces are reparented to this panel by the caller after it is built, and get their
    // geometry only when this panel is resized.
    TBorderPanel(QWidget* parent, TGradientPanel* gradient, QWidget* top, QWidget* middle, QWidget* bottom)
        : QWidget(parent), FGradient(gradient), FTop(top), FMiddle(middle), FBottom(bottom) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        const int w = width();
        const int h = height();
        FGradient->setGeometry(0, 0, w, h);
        FTop->setGeometry(0, 0, w, TopStripHeight);
        // The middle fills what the corners leave, clamped at zero; on panels under 42 pixels tall
        // the bottom corner overlaps the top one.
        FMiddle->setGeometry(0, TopStripHeight, w, qMax(0, h - TopStripHeight - BottomStripHeight));
        FBottom->setGeometry(0, h - BottomStripHeight, w, BottomStripHeight);
    }

private:
    TGradientPanel* FGradient;
    QWidget* FTop;
    QWidget* FMiddle;
    QWidget* FBottom;
};
} // namespace

TPageFrame::TPageFrame(QWidget* parent) : QWidget(parent) {
    LeftPanel = new TGradientPanel(Style::SkyTop, Style::SkyBottom, this);
    LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
    RightPanel = new TGradientPanel(Style::SkyTop, Style::SkyBottom, this);
    RightPanel->setObjectName(QStringLiteral("RightPanel"));
    LeftBorderPanel = CreateBorderPanel(QStringLiteral("Left"), QStringLiteral("left"), LeftBorderWidth);
    RightBorderPanel = CreateBorderPanel(QStringLiteral("Right"), QStringLiteral("right"), RightBorderWidth);

    CenterPanel = new QWidget(this);
    CenterPanel->setObjectName(QStringLiteral("CenterPanel"));
    CenterPanel->setAutoFillBackground(true);
    QPalette white = CenterPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    CenterPanel->setPalette(white);
    CenterTopPanel = new TPictureBox(QStringLiteral("CenterTopPanel"), QStringLiteral("center_top_strip.svg"),
                                     CenterPanel);
    CenterBottomPanel = new TPictureBox(QStringLiteral("CenterBottomPanel"),
                                        QStringLiteral("center_bottom_strip.svg"), CenterPanel);
}

QWidget* TPageFrame::CreateBorderPanel(const QString& name, const QString& side, int width) {
    // The pieces start without a parent because the panel's constructor needs them first; they are
    // reparented gradient first, so the gradient stacks under the strips.
    auto* gradient = new TGradientPanel(Style::SkyTop, Style::SkyBottom, nullptr);
    gradient->setObjectName(name + QStringLiteral("BorderGradient"));
    auto* top = new TPictureBox(QString(), QStringLiteral("border_%1_top.svg").arg(side), nullptr);
    auto* middle = new TPictureBox(QString(), QStringLiteral("border_%1_middle.svg").arg(side), nullptr);
    auto* bottom = new TPictureBox(QString(), QStringLiteral("border_%1_bottom.svg").arg(side), nullptr);
    auto* panel = new TBorderPanel(this, gradient, top, middle, bottom);
    panel->setObjectName(name + QStringLiteral("BorderPanel"));
    for (QWidget* child : std::initializer_list<QWidget*>{gradient, top, middle, bottom})
        child->setParent(panel);
    // Only a starting size: the frame's resizeEvent sets the real geometry.
    panel->resize(width, 100);
    return panel;
}

int TPageFrame::SideWidth(int pageWidth) const {
    // Side panels of 350 as long as the centre keeps its design width (531 of 1272); on narrower
    // pages they give way first, so the centre's content is not cut.
    constexpr int DesignSideWidth = 350;
    // This comes to 531. Example: a 1000-pixel page gives (1000 - 531 - 41) / 2 = 214 per side,
    // and any page under 572 pixels gets sides of 0.
    constexpr int DesignCenterWidth = 1272 - 2 * DesignSideWidth - LeftBorderWidth - RightBorderWidth;
    return qBound(0, (pageWidth - DesignCenterWidth - LeftBorderWidth - RightBorderWidth) / 2,
                  DesignSideWidth);
}

QRect TPageFrame::ContentRect() const {
    return QRect(0, TopStripHeight, CenterPanel->width(),
                 qMax(0, CenterPanel->height() - TopStripHeight - BottomStripHeight));
}

void TPageFrame::resizeEvent(QResizeEvent* event) {
    const int w = width();
    const int h = height();
    const int side = SideWidth(w);
    LeftPanel->setGeometry(0, 0, side, h);
    LeftBorderPanel->setGeometry(side, 0, LeftBorderWidth, h);
    RightPanel->setGeometry(w - side, 0, side, h);
    // The right border sits just inside the right panel, mirroring the left border.
    RightBorderPanel->setGeometry(w - side - RightBorderWidth, 0, RightBorderWidth, h);
    const int centerLeft = side + LeftBorderWidth;
    // Example: at 1000 wide with sides of 214, the centre starts at x 233 and is 1000 - 428 - 41 =
    // 531 wide.
    CenterPanel->setGeometry(centerLeft, 0, qMax(0, w - 2 * side - LeftBorderWidth - RightBorderWidth), h);
    CenterTopPanel->setGeometry(0, 0, CenterPanel->width(), TopStripHeight);
    CenterBottomPanel->setGeometry(0, h - BottomStripHeight, CenterPanel->width(), BottomStripHeight);
    // Runs only after the centre and its strips are placed, so ContentRect already returns the new
    // size.
    CenterPanelResize();
    QWidget::resizeEvent(event);
}
