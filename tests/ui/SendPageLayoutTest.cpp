#include "TestFolders.h"
#include "WidgetChecks.h"
#include "ui/SendFrameUnit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <utility>

namespace {

// The send page in the middle of the main window (bands of 150 and 80 pixels).
class SendPageLayoutTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    TSendFrame Frame{nullptr};

    void Show(QSize window) {
        Frame.resize(window.width(), window.height() - 150 - 80);
        Frame.show();
        // The scroll area shows or hides its bars in a queued reaction.
        QCoreApplication::processEvents();
    }
    QScrollArea* Scroll() const { return Frame.findChild<QScrollArea*>(QStringLiteral("SendOrderScroll")); }

    // The panel's visible controls lie apart and inside the panel.
    void ExpectPanelApart(const QString& where) const {
        QList<QPair<QString, QRect>> rects;
        for (QWidget* child : Frame.SendOrderPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && !child->objectName().isEmpty())
                rects.append({child->objectName(), child->geometry()});
        ASSERT_GT(rects.size(), 15);
        ExpectApartAndInside(rects, Frame.SendOrderPanel->rect(), where);
    }
};

TEST_F(SendPageLayoutTest, LayoutShowsInviaWithoutScrollingAt1024x600) {
    Show(QSize(1024, 600));
    ExpectPanelApart(QStringLiteral("1024 x 600"));
    EXPECT_EQ(Scroll()->verticalScrollBar()->maximum(), 0);
    QWidget* viewport = Scroll()->viewport();
    for (QWidget* button :
         {static_cast<QWidget*>(Frame.SendOrderButton), static_cast<QWidget*>(Frame.CancelSendingButton)})
        EXPECT_TRUE(viewport->rect().contains(QRect(button->mapTo(viewport, QPoint(0, 0)), button->size())))
            << button->objectName().toStdString();
}

// The page's own buttons show the keyboard focus as the picture buttons do.
TEST_F(SendPageLayoutTest, TheButtonsShowTheFocusMark) {
    Show(QSize(1366, 768));
    Frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame));
    for (QWidget* button :
         {static_cast<QWidget*>(Frame.SendOrderButton), static_cast<QWidget*>(Frame.CancelSendingButton)}) {
        Frame.UsernameEdit->setFocus();
        EXPECT_EQ(FocusPixels(button), 0) << button->objectName().toStdString();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_GT(FocusPixels(button), button->width()) << button->objectName().toStdString();
    }
}

// Where there is room the panel keeps its design; lower pages (the design's own 1272 x 565, and
// 960 x 540 at scale 2) pack it tight and scroll the rest; nothing overlaps anywhere.
TEST_F(SendPageLayoutTest, LayoutKeepsTheDesignWhereThereIsRoom) {
    for (const auto& [size, designed] :
         {std::pair{QSize(1920, 1080), true}, std::pair{QSize(1366, 768), true},
          std::pair{QSize(1272, 565), false}, std::pair{QSize(960, 540), false}}) {
        Show(size);
        const QString where = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        ExpectPanelApart(where);
        EXPECT_FALSE(Scroll()->horizontalScrollBar()->isVisible()) << where.toStdString();
        EXPECT_EQ(Frame.UsernameEdit->pos(), designed ? QPoint(284, 72) : QPoint(166, 54))
            << where.toStdString();
        EXPECT_EQ(Frame.PasswordEdit->pos(), designed ? QPoint(284, 102) : QPoint(425, 54))
            << where.toStdString();
    }
}

} // namespace
