/*
 * Exercises the painter of an order cell and the orders frame widget. TRecordingCanvas turns each
 * paint call into a text line, so tests compare exact coordinates and texts. The fixture writes
 * each order's XML into a temporary folder and builds a TOrderItem from it. The widget fixture
 * fills an orders module with three orders of apps 1, 2 and 3, shows the frame and checks its
 * layout, selection, deletion, accessibility and failure paths. Each deletion question is answered
 * by a TModalWatcher handler queued before the click.
 */
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "WidgetChecks.h"
#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/GradientPanel.h"
#include "ui/ImageButton.h"
#include "ui/OrderCell.h"
#include "ui/OrdersFrameUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

namespace {

// Records what a cell paints: "text x,y <text>", "right x,y <text>", "line ...", "outline ...".
class TRecordingCanvas : public TCellCanvas {
public:
    // Grows in call order, so first() is the first paint call; most checks use contains(), which
    // ignores order.
    QStringList Ops;
    QFont Font;
    // Only the last font is kept, and its colour is dropped.
    void SetFont(const QFont& font, const QColor&) override { Font = font; }
    // Pen colours are not checked by any test, so nothing is recorded.
    void SetPen(const QColor&) override {}
    void Text(int x, int y, const QString& text) override {
        Ops << QStringLiteral("text %1,%2 %3").arg(x).arg(y).arg(text);
    }
    void RightText(int x, int y, const QString& text) override {
        Ops << QStringLiteral("right %1,%2 %3").arg(x).arg(y).arg(text);
    }
    // The clip width is dropped and the call is recorded as plain "text", so the row checks below
    // look for "text" ops whether or not the cell clips them.
    void ClippedText(int x, int y, int, const QString& text) override { Text(x, y, text); }
    void Line(int x1, int y1, int x2, int y2) override {
        Ops << QStringLiteral("line %1,%2-%3,%4").arg(x1).arg(y1).arg(x2).arg(y2);
    }
    void Outline(const QRect& r) override {
        Ops << QStringLiteral("outline %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
};

// Builds orders from XML files and draws them onto a recording canvas.
class OrdersFrameTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    // Holds every info file and the data path; QTemporaryDir removes the folder when the fixture
    // is destroyed.
    QTemporaryDir Files;
    // Gives each order its own file (info1.xml, info2.xml, ...), so orders built in one test never
    // overwrite each other.
    int FileNumber = 0;

    // The attributes are spliced into the XML unescaped, so callers supply their own quoting. For
    // example, Order(1, "descr=\"A\"", {"descr=\"F0\""}) writes <content><item descr="A"><subitem
    // descr="F0"/></item></content>.
    std::unique_ptr<TOrderItem> Order(int appId, const QByteArray& itemAttributes,
                                      const QList<QByteArray>& subitems) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content><item " + itemAttributes + ">";
        for (const QByteArray& s : subitems)
            xml += "<subitem " + s + "/>";
        xml += "</item></content>\n";
        const QString path = Files.filePath(QStringLiteral("info%1.xml").arg(++FileNumber));
        QFile file(path);
        // A failed open is recorded, but the test goes on and builds the item anyway.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();
        // The data path points at data.bin in the same folder, a file this code never writes.
        return std::make_unique<TOrderItem>(appId, path, Files.filePath("data.bin"));
    }

    // Row j has description Fj and quantity j + 1. For n = 2 the rows are descr="F0" qta="1" and
    // descr="F1" qta="2".
    static QList<QByteArray> Formats(int n) {
        QList<QByteArray> rows;
        for (int j = 0; j < n; ++j)
            rows << QStringLiteral("descr=\"F%1\" qta=\"%2\"").arg(j).arg(j + 1).toUtf8();
        return rows;
    }

    // The picture rectangle is expected at the same place for every order and width, and also for
    // nullptr: 160 x 112 from (10,6) to (169,117).
    QStringList Draw(const TOrderItem* order, int width = 500) {
        TRecordingCanvas canvas;
        const QRect picture = OrderCell::Draw(canvas, width, order);
        EXPECT_EQ(picture, QRect(QPoint(10, 6), QPoint(169, 117)));
        return canvas.Ops;
    }
};

// Rows lie 13 pixels apart: F0 is at y 21 and F6 at 21 + 6 × 13 = 99.
TEST_F(OrdersFrameTest, PhotoCellShowsAtMostSevenRowsAndMarksTheRest) {
    const auto seven = Order(1, "descr=\"Stampe\" count=\"7\" qta=\"28\"", Formats(7));
    const QStringList ops7 = Draw(seven.get());
    // The outline is the first call, as wide as the width passed to Draw and 123 high.
    EXPECT_EQ(ops7.first(), "outline 0,0 500x123");
    EXPECT_TRUE(ops7.contains("text 180,20 Stampe"));
    // Labels start at x 180, and their values are right-aligned at x 326.
    EXPECT_TRUE(ops7.contains("text 180,56 Numero formati: "));
    EXPECT_TRUE(ops7.contains("right 326,56 7"));
    EXPECT_TRUE(ops7.contains("text 180,79 Foto selezionate: "));
    EXPECT_TRUE(ops7.contains("right 326,79 28"));
    EXPECT_TRUE(ops7.contains("text 347,21 F0"));
    EXPECT_TRUE(ops7.contains("right 448,21 1"));
    EXPECT_TRUE(ops7.contains("text 347,99 F6"));
    EXPECT_TRUE(ops7.contains("right 448,99 7"));
    // The dotted marker appears only when the rows exceed seven.
    EXPECT_EQ(ops7.filter(".....").size(), 0);
    EXPECT_TRUE(ops7.contains("text 346,4 Formato"));
    EXPECT_TRUE(ops7.contains("text 426,4 Qta"));
    // Two column rules run from y 4 to 119, at x 336 and x 456.
    EXPECT_TRUE(ops7.contains("line 336,4-336,119"));
    EXPECT_TRUE(ops7.contains("line 456,4-456,119"));

    // With eight rows the eighth is not drawn; dots fill both columns at y 106 in its place.
    const auto eight = Order(1, "descr=\"Stampe\" count=\"8\" qta=\"36\"", Formats(8));
    const QStringList ops8 = Draw(eight.get());
    EXPECT_FALSE(ops8.filter("F7").size());
    EXPECT_TRUE(ops8.contains("text 347,106 .................."));
    EXPECT_TRUE(ops8.contains("text 426,106 ......."));
}

// A gadget order has a single description column, so it draws one rule instead of two and no
// quantities. With nine objects the marker is 22 dots at y 106.
TEST_F(OrdersFrameTest, GadgetCellListsObjects) {
    const auto order = Order(2, "descr=\"Gadget\" count=\"9\"", Formats(9));
    const QStringList ops = Draw(order.get());
    EXPECT_TRUE(ops.contains("text 180,56 Numero oggetti: "));
    EXPECT_TRUE(ops.contains("right 326,56 9"));
    EXPECT_TRUE(ops.contains("text 347,34 F1"));
    EXPECT_TRUE(ops.contains("text 347,106 ......................"));
    EXPECT_TRUE(ops.contains("text 346,4 Descrizione"));
    EXPECT_EQ(ops.filter(QRegularExpression("^line ")).size(), 1);
    EXPECT_EQ(ops.filter("right 448").size(), 0); // no quantities
}

// Book rows are properties in a fixed order: model, width, height, cover and page thickness.
// Labels are at x 347, values at x 436, and rows are 16 pixels apart. Values appear as stored:
// "210.50" and "0,2" are not reformatted, and " mm" is appended.
TEST_F(OrdersFrameTest, BookCellShowsItsPropertiesAsStored) {
    struct Case {
        QByteArray cover;
        const char* shown;
    };
    // Only the exact lowercase "true" shows "Sì"; "True", "1" and the empty value all show "No".
    for (const Case& c : {Case{"true", "Sì"}, Case{"True", "No"}, Case{"1", "No"}, Case{"", "No"}}) {
        const auto order = Order(3, "descr=\"Libro\" count=\"24\"",
                                 {"descr=\"Classico\"", "descr=\"210.50\"", "descr=\"297\"",
                                  "descr=\"" + c.cover + "\"", "descr=\"0,2\""});
        const QStringList ops = Draw(order.get());
        EXPECT_TRUE(ops.contains("right 326,56 24"));
        EXPECT_TRUE(ops.contains("text 347,21 Modello"));
        EXPECT_TRUE(ops.contains("text 436,21 Classico"));
        EXPECT_TRUE(ops.contains("text 436,37 210.50 mm"));
        EXPECT_TRUE(ops.contains("text 436,53 297 mm"));
        // Streaming the cover value names the case that failed.
        EXPECT_TRUE(ops.contains(QStringLiteral("text 436,69 ") + QString::fromUtf8(c.shown)))
            << c.cover.constData();
        EXPECT_TRUE(ops.contains("text 347,85 Spess. Pagina"));
        EXPECT_TRUE(ops.contains("text 436,85 0,2 mm"));
    }
}

TEST_F(OrdersFrameTest, TitleUsesTheRoomUpToTheBlockBeforeItIsCut) {
    // The horizontal room a title line may fill.
    const int width = OrderCell::TitleRight - OrderCell::TitleLeft;
    struct Case {
        const char* Title;
        bool Whole; // shown without a cut
    };
    for (const Case& c :
         {Case{"Stampe", true}, Case{"Stampe fotografiche", true}, Case{"Stampe fotografiche lucide", true},
          Case{"Stampe fotografiche su carta lucida con bordo bianco, formato 13x18 e 10x15 "
               "in cartellina regalo",
               false}}) {
        const QString title = QString::fromUtf8(c.Title);
        // Every title must fit in one or two lines, in a font of at least 12 points, between y 4
        // and the first label at y 56.
        const OrderCell::TTitleLayout layout = OrderCell::LayOutTitle(title);
        ASSERT_FALSE(layout.Lines.isEmpty());
        ASSERT_LE(layout.Lines.size(), 2) << c.Title;
        EXPECT_GE(layout.Font.pointSize(), 12) << c.Title;
        QStringList shown;
        for (const OrderCell::TTitleLine& line : layout.Lines) {
            shown << line.Text;
            EXPECT_LE(QFontMetrics(layout.Font).horizontalAdvance(line.Text), width) << c.Title;
            EXPECT_GE(line.Y, 4);
            EXPECT_LE(line.Y + QFontMetrics(layout.Font).height(), 56) << c.Title; // above the first label
        }
        // Joining with single spaces assumes that lines break at single spaces; a title is whole
        // only when the joined lines give it back exactly.
        EXPECT_EQ(shown.join(QLatin1Char(' ')) == title, c.Whole) << c.Title;
        // A title that does not fit ends with an ellipsis on its last line; a whole title has
        // none.
        EXPECT_EQ(shown.last().endsWith(QChar(0x2026)), !c.Whole) << c.Title;

        // The cell draws exactly those lines.
        const auto order =
            Order(1, "descr=\"" + QByteArray(c.Title) + "\" count=\"1\" qta=\"1\"", Formats(1));
        const QStringList ops = Draw(order.get());
        // The cell draws each laid-out line at x 180 and at the line's own Y.
        for (const OrderCell::TTitleLine& line : layout.Lines)
            EXPECT_TRUE(ops.contains(QStringLiteral("text 180,%1 %2").arg(line.Y).arg(line.Text))) << c.Title;
    }
    // A short title keeps its place and its full-size font.
    const OrderCell::TTitleLayout shortTitle = OrderCell::LayOutTitle(QStringLiteral("Stampe"));
    // Point size 16 and Y 20 match "text 180,20 Stampe" in the photo test.
    EXPECT_EQ(shortTitle.Font.pointSize(), 16);
    EXPECT_EQ(shortTitle.Lines.first().Y, 20);
}

// A title of any length is laid out from its beginning only: a 1 MiB title shows exactly what its
// first 200 characters show, cut with an ellipsis.
TEST_F(OrdersFrameTest, AHugeTitleShowsWhatItsBeginningShows) {
    struct Case {
        const char* Name;
        QByteArray Title;
    };
    QByteArray words;
    // The phrase is repeated until the text reaches at least 1 MiB; the second case is a single 1
    // MiB word with no break point at all.
    while (words.size() < (1 << 20))
        words += "Stampe lucide 13x18 con bordo ";
    for (const Case& c : {Case{"words", words}, Case{"one word", QByteArray(1 << 20, 'M')}}) {
        const auto order = Order(1, "descr=\"" + c.Title + "\" count=\"1\" qta=\"1\"", Formats(1));
        // The description read back from the XML file is laid out, so the reading path is covered
        // as well as the layout.
        const OrderCell::TTitleLayout layout = OrderCell::LayOutTitle(order->OrderInfo.Descr);
        const OrderCell::TTitleLayout beginning =
            OrderCell::LayOutTitle(QString::fromLatin1(c.Title.left(200)));
        EXPECT_EQ(layout.Font, beginning.Font) << c.Name;
        ASSERT_EQ(layout.Lines.size(), beginning.Lines.size()) << c.Name;
        for (qsizetype i = 0; i < layout.Lines.size(); ++i) {
            EXPECT_EQ(layout.Lines[i].Y, beginning.Lines[i].Y) << c.Name;
            EXPECT_EQ(layout.Lines[i].Text, beginning.Lines[i].Text) << c.Name;
        }
        EXPECT_TRUE(layout.Lines.last().Text.endsWith(QChar(0x2026))) << c.Name;
        // Dropping the title's last character, the ellipsis, must leave a prefix of the
        // whitespace-collapsed original.
        const QString title = OrderCell::TitleText(order->OrderInfo.Descr);
        EXPECT_LE(title.size(), OrderCell::MaxTitleLength) << c.Name;
        EXPECT_TRUE(QString::fromLatin1(c.Title).simplified().startsWith(title.chopped(1))) << c.Name;

        const QStringList ops = Draw(order.get());
        for (const OrderCell::TTitleLine& line : layout.Lines)
            EXPECT_TRUE(ops.contains(QStringLiteral("text 180,%1 %2").arg(line.Y).arg(line.Text))) << c.Name;
    }
}

// Rows of 1 MiB reach the cell of each kind of order as their beginning only.
TEST_F(OrdersFrameTest, HugeRowsReachTheCellAsTheirBeginning) {
    // The first row is 1 MiB of 'R'. It must arrive as MaxTextLength - 1 letters plus an ellipsis,
    // MaxTextLength characters in all.
    const QByteArray row(1 << 20, 'R');
    const QString shown = QString(TXMLOrderInfo::MaxTextLength - 1, QLatin1Char('R')) + QChar(0x2026);
    struct Case {
        int AppId;
        QString Op; // the row's text as the cell draws it
    };
    // For photos and gadgets the row is drawn in the description column at x 347. For a book the
    // first row is the model value at x 436.
    for (const Case& c : {Case{1, "text 347,21 " + shown}, Case{2, "text 347,21 " + shown},
                          Case{3, "text 436,21 " + shown}}) {
        const auto order = Order(c.AppId, "descr=\"Ordine\" count=\"2\" qta=\"2\"",
                                 {"descr=\"" + row + "\" qta=\"1\"", "descr=\"F1\" qta=\"1\""});
        const QStringList ops = Draw(order.get());
        EXPECT_TRUE(ops.contains(c.Op)) << c.AppId;
        for (const QString& op : ops)
            EXPECT_LE(op.size(), TXMLOrderInfo::MaxTextLength + 32) << c.AppId;
    }
}

TEST_F(OrdersFrameTest, UnknownAppAndEmptyListDrawLittle) {
    const auto order = Order(9, "descr=\"Altro\" count=\"1\"", Formats(1));
    // An unknown app gets only the outline and its title: no labels, rows or rules.
    EXPECT_EQ(Draw(order.get()), QStringList({"outline 0,0 500x123", "text 180,20 Altro"}));
    // Without an order only the outline is drawn, and Draw still checks the picture rectangle.
    EXPECT_EQ(Draw(nullptr), QStringList({"outline 0,0 500x123"}));
    TOrdersFrame frame(nullptr);
    // An unknown app id gives a null image; apps 1 to 3 each give a 160 x 110 image.
    EXPECT_TRUE(frame.OrdersImageEnMViewImageIDRequest(9).isNull());
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(frame.OrdersImageEnMViewImageIDRequest(id).size(), QSize(160, 110));
}

// Adds a shown frame over a module that holds three orders.
class OrdersFrameWidgetTest : public OrdersFrameTest {
protected:
    TAppList Apps;
    TOrdersModule Module{Apps};
    // Members are built in declaration order, so Module is built after Apps, which it is built on.
    // The frame is destroyed first, before the module it points to.
    TOrdersFrame Frame{nullptr};

    void SetUp() override {
        // The orders are a photo order with one format, a gadget order with one object and a book
        // order with five rows. Their titles A, B and C are what the accessibility test reads.
        Module.Orders.Add(Order(1, "descr=\"A\" count=\"1\" qta=\"1\"", Formats(1)));
        Module.Orders.Add(Order(2, "descr=\"B\" count=\"1\"", Formats(1)));
        Module.Orders.Add(Order(3, "descr=\"C\" count=\"2\"", Formats(5)));
        Frame.OrdersModule = &Module;
        // At width 1272 the side panels are 350 wide and the centre is 531, as the layout test
        // states.
        Frame.resize(1272, 335);
        Frame.show();
        // The refresh comes after the module is set and the frame is shown, so the cells are built
        // against both.
        Frame.RefreshOrders();
    }

    // Goes through the selection model, the route a click takes, so the frame reacts as it would
    // to a user. ClearAndSelect drops any earlier selection.
    void SelectByUser(int index) {
        QListView* view = Frame.OrdersImageEnMView;
        view->selectionModel()->setCurrentIndex(view->model()->index(index, 0),
                                                QItemSelectionModel::ClearAndSelect);
    }

    // Queues a handler for the next modal widget only. A failed ASSERT inside the lambda leaves
    // the lambda, not the test.
    void AnswerNextQuestion(TModalWatcher& watcher, QMessageBox::StandardButton answer) {
        watcher.Then([answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), "DeleteOrderBox");
            EXPECT_EQ(box->windowTitle(), "Conferma");
            EXPECT_EQ(box->text(), "Eliminare l'ordine selezionato?");
            // No is the default button, so pressing Enter on the question keeps the order.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(answer)->click();
        });
    }
};

// Cells follow the view; the side panels keep 350 while the centre keeps the design's 531 and
// give way first on narrower pages.
TEST_F(OrdersFrameWidgetTest, CellsFollowTheViewAndTheSidesGiveWayOnlyBelowTheDesign) {
    EXPECT_EQ(Frame.CellCount(), 3);
    QListView* view = Frame.OrdersImageEnMView;
    // The side panels and the centre always leave 41 pixels. At 1920 the centre takes 1920 - 41 -
    // 700 = 1179. At 1024 the centre holds 531 and each side gets (1024 - 41 - 531) / 2 = 226.
    for (const auto& [width, side, centre] : {std::tuple{1920, 350, 1179}, std::tuple{1272, 350, 531},
                                              std::tuple{1024, 226, 531}, std::tuple{960, 194, 531}}) {
        Frame.resize(width, 335);
        EXPECT_EQ(Frame.LeftPanel->width(), side) << width;
        EXPECT_EQ(Frame.RightPanel->width(), side) << width;
        EXPECT_EQ(Frame.CenterPanel->width(), centre) << width;
        EXPECT_EQ(view->width(), centre) << width;
        const QSize cell = view->itemDelegate()->sizeHint(QStyleOptionViewItem(), view->model()->index(0, 0));
        // The cell hint is 16 narrower than the view and 133 high at every width.
        EXPECT_EQ(cell, QSize(view->width() - 16, 133)) << width;
    }
    // Grabbing renders the frame and every cell offscreen.
    EXPECT_FALSE(Frame.grab().isNull()); // every cell paints
}

// The page's share of a 1024 x 600 window, and of 1920 x 1080 at scale 2 (960 x 540): the cells
// keep their width, lie apart inside the list, and a scroll bar reaches those below.
TEST_F(OrdersFrameWidgetTest, LayoutKeepsTheCellsWholeOnSmallScreens) {
    QListView* view = Frame.OrdersImageEnMView;
    // The two page heights are 370 and 310.
    for (const QSize size : {QSize(1024, 600 - 150 - 80), QSize(960, 540 - 150 - 80)}) {
        Frame.resize(size);
        const QString where = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        SelectByUser(0);
        QList<QPair<QString, QRect>> cells;
        for (int row = 0; row < Frame.CellCount(); ++row) {
            const QRect cell = view->visualRect(view->model()->index(row, 0));
            const QSize drawn =
                view->itemDelegate()->sizeHint(QStyleOptionViewItem(), view->model()->index(row, 0));
            // Each cell is placed at its visual top-left corner with the size its delegate asks
            // for.
            cells.append({QStringLiteral("cell %1").arg(row), QRect(cell.topLeft(), drawn)});
        }
        // Across, every cell fits the list; down, they follow one another and scroll.
        ExpectApartAndInside(cells, QRect(0, cells.first().second.top(), view->viewport()->width(), 10000),
                             where);
        EXPECT_GE(view->width(), 531) << where.toStdString();
        EXPECT_TRUE(view->verticalScrollBar()->isVisible()) << where.toStdString();
        EXPECT_GT(view->verticalScrollBar()->maximum(), 0) << where.toStdString();
        // The delete button must lie inside the viewport, not under the scroll bar or past it.
        EXPECT_TRUE(view->viewport()->rect().contains(Frame.DeleteBtn->geometry())) << where.toStdString();
        EXPECT_TRUE(Frame.rect().contains(QRect(view->mapTo(&Frame, QPoint(0, 0)), view->size())));
    }
}

// The Delete key on a selected order asks as the Delete button does, with the same outcome.
TEST_F(OrdersFrameWidgetTest, DeleteKeyAsksAsTheButtonDoes) {
    QListView* view = Frame.OrdersImageEnMView;
    TModalWatcher watcher;
    QTest::keyClick(view, Qt::Key_Delete); // nothing selected: nothing asked
    // Gives a question that was wrongly queued time to appear before the count is read.
    QTest::qWait(60);
    EXPECT_EQ(watcher.Seen(), 0);
    SelectByUser(1);
    AnswerNextQuestion(watcher, QMessageBox::No);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(watcher.Seen(), 1);
    // Answering No leaves all three orders and keeps the selection on row 1.
    EXPECT_EQ(Module.OrderCount(), 3);
    EXPECT_EQ(Frame.SelectedIndex(), 1);
    // With the focus on the Delete button as well.
    AnswerNextQuestion(watcher, QMessageBox::Yes);
    // Order B (app 2) goes, and row 1 now holds the book order, which the selection follows.
    QTest::keyClick(Frame.DeleteBtn, Qt::Key_Delete);
    EXPECT_EQ(watcher.Seen(), 2);
    ASSERT_EQ(Module.OrderCount(), 2);
    EXPECT_EQ(Module.Orders.Items(1).AppId, 3);
    EXPECT_EQ(Frame.SelectedIndex(), 1);
}

// A keyboard user tabs into the list: the cell it makes current is selected too, so the Delete
// button and the Delete key act on the cell that shows them.
TEST_F(OrdersFrameWidgetTest, TabbingIntoTheListSelectsTheCellItFocuses) {
    // Focus can only move inside an active window, so the test waits for activation.
    Frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame));
    // TabFocusReason makes the focus look as if it came from the Tab key.
    Frame.OrdersImageEnMView->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Frame.SelectedIndex(), 0);
    EXPECT_FALSE(Frame.DeleteBtn->isHidden());
    TModalWatcher watcher;
    AnswerNextQuestion(watcher, QMessageBox::Yes);
    QTest::keyClick(Frame.OrdersImageEnMView, Qt::Key_Delete);
    ASSERT_EQ(Module.OrderCount(), 2);
    // Order A went, so B heads the list.
    EXPECT_EQ(Module.Orders.Items(0).AppId, 2);
}

// What a screen reader hears of the page: the list of orders by their titles, the Delete button.
TEST_F(OrdersFrameWidgetTest, ListAndDeleteButtonAreNamed) {
    EXPECT_EQ(AccessibleRole(Frame.DeleteBtn), QAccessible::Button);
    EXPECT_EQ(AccessibleName(Frame.DeleteBtn), "Elimina");
    QListView* view = Frame.OrdersImageEnMView;
    EXPECT_EQ(AccessibleRole(view), QAccessible::List);
    EXPECT_EQ(AccessibleName(view), "Ordini in attesa");
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    // The list reports one child per order, named by the order's title.
    ASSERT_EQ(list->childCount(), 3);
    QStringList titles;
    for (int i = 0; i < list->childCount(); ++i)
        titles << list->child(i)->text(QAccessible::Name);
    EXPECT_EQ(titles, QStringList({"A", "B", "C"}));
    SelectByUser(2);
    TModalWatcher watcher;
    AnswerNextQuestion(watcher, QMessageBox::No);
    // Pressing through accessibility opens the same question; the answer No keeps the order.
    AccessiblePress(Frame.DeleteBtn);
    EXPECT_EQ(watcher.Seen(), 1);
}

// An order with a huge title is read by the beginning of its title, as the cell shows it, and
// the page paints it.
TEST_F(OrdersFrameWidgetTest, AHugeTitleIsReadByItsBeginning) {
    QByteArray title;
    while (title.size() < (1 << 20))
        title += "Stampe  lucide\t13x18 ";
    Module.Orders.Add(Order(1, "descr=\"" + title + "\" count=\"1\" qta=\"1\"", Formats(1)));
    Frame.RefreshOrders();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Frame.OrdersImageEnMView);
    ASSERT_EQ(list->childCount(), 4);
    const QString name = list->child(3)->text(QAccessible::Name);
    EXPECT_EQ(name, OrderCell::TitleText(Module.Orders.Items(3).OrderInfo.Descr));
    EXPECT_LE(name.size(), OrderCell::MaxTitleLength);
    EXPECT_TRUE(name.startsWith("Stampe lucide 13x18 Stampe lucide 13x18 ")) << name.left(100).toStdString();
    EXPECT_TRUE(name.endsWith(QChar(0x2026)));
    // Earlier orders keep their plain names.
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "A");
    EXPECT_FALSE(Frame.grab().isNull());
}

TEST_F(OrdersFrameWidgetTest, SelectingPlacesTheDeleteButtonOnTheCell) {
    // With nothing selected the button stays hidden.
    EXPECT_TRUE(Frame.DeleteBtn->isHidden());
    SelectByUser(1);
    const QRect cell = Frame.OrdersImageEnMView->visualRect(Frame.OrdersImageEnMView->model()->index(1, 0));
    EXPECT_FALSE(Frame.DeleteBtn->isHidden());
    // The button sits 41 + 30 pixels left of the view's right edge and 32 below the selected
    // cell's top.
    EXPECT_EQ(Frame.DeleteBtn->pos(), QPoint(Frame.OrdersImageEnMView->width() - 41 - 30, cell.top() + 32));
    EXPECT_EQ(Frame.DeleteBtn->Caption()->text(), "Elimina");
}

TEST_F(OrdersFrameWidgetTest, DeleteAsksAndRemovesTheSelectedOrder) {
    // With nothing selected the call returns without asking.
    Frame.DeleteBtnClick(nullptr); // nothing selected: nothing asked
    SelectByUser(1);
    TModalWatcher watcher;
    AnswerNextQuestion(watcher, QMessageBox::No);
    Frame.DeleteBtn->Click();
    EXPECT_EQ(watcher.Seen(), 1);
    EXPECT_EQ(Module.OrderCount(), 3);
    EXPECT_EQ(Frame.SelectedIndex(), 1);

    AnswerNextQuestion(watcher, QMessageBox::Yes);
    Frame.DeleteBtn->Click();
    ASSERT_EQ(Module.OrderCount(), 2);
    EXPECT_EQ(Module.Orders.Items(1).AppId, 3);
    EXPECT_EQ(Frame.CellCount(), 2);
    // After a deletion the selection stays at the same index, now on the next order, and the
    // button remains shown.
    EXPECT_EQ(Frame.SelectedIndex(), 1); // the order that took its place
    EXPECT_FALSE(Frame.DeleteBtn->isHidden());
}

TEST_F(OrdersFrameWidgetTest, DeletingTheLastOrderHidesTheButton) {
    TModalWatcher watcher;
    // Deletes from the last row up, selecting the last remaining order each time.
    for (int left = 3; left > 0; --left) {
        SelectByUser(left - 1);
        AnswerNextQuestion(watcher, QMessageBox::Yes);
        Frame.DeleteBtn->Click();
    }
    EXPECT_EQ(Module.OrderCount(), 0);
    EXPECT_EQ(Frame.CellCount(), 0);
    EXPECT_TRUE(Frame.DeleteBtn->isHidden());
}

TEST_F(OrdersFrameWidgetTest, ADeletionThatFailsLeavesTheOrderListed) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The orders folder cannot be opened: a plain file stands in its place.
    Module.OrdersFolder = root.filePath("Orders");
    QFile blocker(Module.OrdersFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QStringList shown;
    // Collects shown errors instead of displaying them; the display is reset below so later tests
    // are unaffected.
    SetErrorDisplay([&](const EError& error) { shown << error.Message(); });
    SelectByUser(1);
    TModalWatcher watcher;
    AnswerNextQuestion(watcher, QMessageBox::Yes);
    Frame.DeleteBtn->Click();
    SetErrorDisplay(nullptr);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(Module.OrderCount(), 3);
    EXPECT_EQ(Frame.CellCount(), 3);
    // A failed deletion shows one error, keeps all three orders and cells, and hides the button.
    EXPECT_TRUE(Frame.DeleteBtn->isHidden());
}

} // namespace
