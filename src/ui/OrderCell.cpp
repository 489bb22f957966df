/*
 * Draws one order's cell through the TCellCanvas interface. Draw outlines the cell, writes the
 * title laid out by LayOutTitle, then picks a block painter by the order's AppId (1, 2 or 3); any
 * other id gets only the outline and title. TPainterCanvas implements the canvas on a QPainter: it
 * shifts every coordinate by the cell origin and keeps the text colour apart from the pen used for
 * rules and outlines. Attribute reads that throw EError become empty text or a count of zero, so a
 * damaged document still draws.
 */
#include "ui/OrderCell.h"

#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/Style.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

// Rows under a heading go down 13 pixels at a time, so seven rows reach y 99. A longer list ends
// with a dotted row at 106.
constexpr int MaxRows = 7;

// The fonts of a cell: labels and column headings, and the rows of a block.
QFont LabelFont() {
    return Style::ArialPoints(10, true);
}
QFont RowFont() {
    return Style::ArialPoints(9);
}

// An integer attribute as decimal text; empty when the document lacks it or it is no number.
template <class Reader> QString NumberText(Reader read) {
    try {
        return QString::number(read());
    } catch (const EError&) {
        return QString();
    }
}

// A count that cannot be read counts as zero, so the block draws no rows and no dotted row.
int CountOf(const TXMLOrderInfo& info) {
    try {
        return info.Count();
    } catch (const EError&) {
        return 0;
    }
}

void DrawLabelValue(TCellCanvas& canvas, int y, const QString& label, const QString& value) {
    canvas.Text(180, y, label);
    canvas.RightText(326, y, value);
}

void DrawRule(TCellCanvas& canvas, int x) {
    canvas.Line(x, 4, x, OrderCell::Height - 4);
}

void DrawPhotoBlock(TCellCanvas& canvas, const TXMLOrderInfo& info) {
    const int count = CountOf(info);
    // The summary lines use the label font that Draw set before calling the block.
    DrawLabelValue(canvas, 56, QStringLiteral("Numero formati: "), NumberText([&] { return info.Count(); }));
    DrawLabelValue(canvas, 79, QStringLiteral("Foto selezionate: "), NumberText([&] { return info.Qta(); }));
    canvas.SetFont(RowFont(), Style::CellRowColour);
    // The loop stops at the stated count, at seven rows, or at the last subitem present, whichever
    // comes first. For example, a count of 10 with 9 subitems draws rows at y 21 to 99 and then
    // the dots.
    for (int j = 0; j < count && j < MaxRows && j < info.Subitems.size(); ++j) {
        const TXMLOrderInfoSubitem& row = info.Subitems.at(j);
        // The description ends at 420, 28 pixels before the quantity's right edge at 448, which
        // leaves room for the number.
        canvas.ClippedText(347, 21 + 13 * j, 448 - 28, row.Descr);
        canvas.RightText(448, 21 + 13 * j, NumberText([&] { return row.Qta(); }));
    }
    if (count > MaxRows) {
        canvas.Text(347, 106, QStringLiteral(".................."));
        canvas.Text(426, 106, QStringLiteral("......."));
    }
    // The headings need the label font again, because the rows switched to the row font.
    canvas.SetFont(LabelFont(), Style::CellLabelColour);
    canvas.Text(346, 4, QStringLiteral("Formato"));
    canvas.Text(426, 4, QStringLiteral("Qta"));
    DrawRule(canvas, 336);
    DrawRule(canvas, 456);
}

void DrawGadgetBlock(TCellCanvas& canvas, const TXMLOrderInfo& info, int width) {
    const int count = CountOf(info);
    DrawLabelValue(canvas, 56, QStringLiteral("Numero oggetti: "), NumberText([&] { return info.Count(); }));
    canvas.SetFont(RowFont(), Style::CellRowColour);
    for (int j = 0; j < count && j < MaxRows && j < info.Subitems.size(); ++j)
        canvas.ClippedText(347, 21 + 13 * j, width - 6, info.Subitems.at(j).Descr);
    if (count > MaxRows)
        canvas.Text(347, 106, QStringLiteral("......................"));
    canvas.SetFont(LabelFont(), Style::CellLabelColour);
    canvas.Text(346, 4, QStringLiteral("Descrizione"));
    DrawRule(canvas, 336);
}

void DrawBookBlock(TCellCanvas& canvas, const TXMLOrderInfo& info, int width) {
    DrawLabelValue(canvas, 56, QStringLiteral("Numero pagine: "), NumberText([&] { return info.Count(); }));
    canvas.SetFont(RowFont(), Style::CellRowColour);
    // A missing subitem yields empty text, so all five rows can be built; the loop below stops
    // before printing the rows the document lacks.
    auto descr = [&](int k) { return k < info.Subitems.size() ? info.Subitems.at(k).Descr : QString(); };
    const QString mm = QStringLiteral(" mm");
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Modello"), descr(0)},
        {QStringLiteral("Larghezza"), descr(1) + mm},
        {QStringLiteral("Altezza"), descr(2) + mm},
        {QStringLiteral("Copertina"),
         descr(3) == QLatin1String("true") ? QStringLiteral("Sì") : QStringLiteral("No")},
        {QStringLiteral("Spess. Pagina"), descr(4) + mm},
    };
    // Rows here are 16 pixels apart (y 21, 37, 53, 69, 85), and each value starts at x 436, after
    // its label.
    for (int k = 0; k < 5; ++k) {
        // Rows whose subitem the document lacks are left out.
        if (k >= info.Subitems.size())
            break;
        canvas.Text(347, 21 + 16 * k, rows[k].first);
        canvas.ClippedText(436, 21 + 16 * k, width - 6, rows[k].second);
    }
    canvas.SetFont(LabelFont(), Style::CellLabelColour);
    canvas.Text(346, 4, QStringLiteral("Descrizione"));
    DrawRule(canvas, 336);
}

} // namespace

TPainterCanvas::TPainterCanvas(QPainter& painter, QPoint cellOrigin)
    : FPainter(painter), FOrigin(cellOrigin) {}

void TPainterCanvas::SetFont(const QFont& font, const QColor& colour) {
    FPainter.setFont(font);
    // The text colour is stored rather than set as the pen, because Text swaps it in only while it
    // draws.
    FTextColour = colour;
}

void TPainterCanvas::SetPen(const QColor& colour) {
    FPainter.setPen(colour);
}

void TPainterCanvas::Text(int x, int y, const QString& text) {
    // The pen is saved and restored around the text, so lines and outlines keep the colour given
    // to SetPen.
    const QPen rulePen = FPainter.pen();
    FPainter.setPen(FTextColour);
    // With top-left alignment, y is the top of the text box, not a baseline. The large box only
    // anchors that corner.
    FPainter.drawText(QRect(FOrigin + QPoint(x, y), QSize(4000, 200)), Qt::AlignLeft | Qt::AlignTop, text);
    FPainter.setPen(rulePen);
}

void TPainterCanvas::RightText(int x, int y, const QString& text) {
    // Moves the start left by the text's advance, so the text ends at x. For example, text 14
    // pixels wide ending at 326 starts at 312.
    Text(x - QFontMetrics(FPainter.font()).horizontalAdvance(text), y, text);
}

void TPainterCanvas::ClippedText(int x, int y, int maxRight, const QString& text) {
    // maxRight is a right edge, not a width; when it lies left of x, the room is taken as zero.
    Text(x, y, QFontMetrics(FPainter.font()).elidedText(text, Qt::ElideRight, qMax(0, maxRight - x)));
}

void TPainterCanvas::Line(int x1, int y1, int x2, int y2) {
    FPainter.drawLine(FOrigin + QPoint(x1, y1), FOrigin + QPoint(x2, y2));
}

void TPainterCanvas::Outline(const QRect& rect) {
    // drawRect covers one pixel more than the rectangle on each axis.
    FPainter.drawRect(rect.translated(FOrigin).adjusted(0, 0, -1, -1));
}

namespace OrderCell {

namespace {

constexpr int TitlePoints = 16;
constexpr int SmallestSingleLinePoints = 14;
constexpr int SmallestTwoLinePoints = 12;
constexpr int TitleY = 20;      // top of a title of one line in the title font
constexpr int TitleTop = 4;     // the room of a title of two lines...
constexpr int TitleBottom = 51; // ...ends a little above the first label of the cell

// Words laid out greedily into lines no wider than width (a word wider than that gets a
// line of its own).
QStringList WrapWords(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString current;
    // Splitting on single spaces and skipping empty parts collapses runs of spaces; a text with no
    // words gives no lines.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        // The first word of a line is always taken, even when it alone is wider than the line.
        if (current.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
            current = candidate;
        } else {
            lines << current;
            current = word;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

TTitleLayout OneLine(const QFont& font, const QString& text) {
    // Centred on the line of a title in the full-size font.
    const int centre = TitleY + QFontMetrics(Style::ArialPoints(TitlePoints)).height() / 2;
    return {font, {{centre - QFontMetrics(font).height() / 2, text}}};
}

TTitleLayout TwoLines(const QFont& font, const QString& first, const QString& second) {
    const QFontMetrics metrics(font);
    const int height = metrics.height() + metrics.lineSpacing();
    const int centre = TitleY + QFontMetrics(Style::ArialPoints(TitlePoints)).height() / 2;
    // The top stays between TitleTop and TitleBottom minus the two-line height, so the second line
    // does not reach the labels. qMax keeps the upper bound from falling below the lower one when
    // the lines need more room than there is.
    const int top = qBound(TitleTop, centre - height / 2, qMax(TitleTop, TitleBottom - height));
    return {font, {{top, first}, {top + metrics.lineSpacing(), second}}};
}

} // namespace

QString TitleText(const QString& title) {
    // A title within the limit is only simplified.
    if (title.size() <= MaxTitleLength)
        return title.simplified();
    // Cut before the white space is seen to, so a title of any length costs the same; a pair
    // of surrogates is never split.
    qsizetype length = MaxTitleLength - 1;
    if (title.at(length - 1).isHighSurrogate())
        --length;
    return title.left(length).simplified() + QChar(0x2026);
}

TTitleLayout LayOutTitle(const QString& title) {
    const int width = TitleRight - TitleLeft;
    const QString text = TitleText(title);
    // First try: one line, at 16 down to 14 points.
    for (int points = TitlePoints; points >= SmallestSingleLinePoints; --points) {
        const QFont font = Style::ArialPoints(points);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            return OneLine(font, text);
    }
    // Second try: exactly two wrapped lines, at 16 down to 12 points, that fit the title's height.
    // The width checks reject a single word too wide for its own line.
    for (int points = TitlePoints; points >= SmallestTwoLinePoints; --points) {
        const QFont font = Style::ArialPoints(points);
        const QFontMetrics metrics(font);
        const QStringList lines = WrapWords(text, metrics, width);
        if (lines.size() == 2 && metrics.height() + metrics.lineSpacing() <= TitleBottom - TitleTop &&
            metrics.horizontalAdvance(lines.at(0)) <= width &&
            metrics.horizontalAdvance(lines.at(1)) <= width)
            return TwoLines(font, lines.at(0), lines.at(1));
    }
    // Too long even so: the smallest font, and the rest of the text cut on the second line.
    const QFont font = Style::ArialPoints(SmallestTwoLinePoints);
    const QFontMetrics metrics(font);
    const QStringList lines = WrapWords(text, metrics, width);
    const QString first = metrics.elidedText(lines.value(0), Qt::ElideRight, width);
    // Fewer than two lines here means one over-wide word (or no text), which is shown cut on a
    // single line.
    if (lines.size() < 2)
        return OneLine(font, first);
    // Every line after the first is joined again, so the cut on the second line covers the whole
    // rest of the title.
    const QString rest = QStringList(lines.mid(1)).join(QLatin1Char(' '));
    return TwoLines(font, first, metrics.elidedText(rest, Qt::ElideRight, width));
}

QRect Draw(TCellCanvas& canvas, int width, const TOrderItem* order) {
    // The two-point QRect includes both corners, so the picture area is 160 by 112 pixels. It is
    // returned even without an order.
    const QRect picture(QPoint(10, 6), QPoint(169, 117)); // left 10, top 6, right 170, bottom 118
    canvas.SetPen(Style::CellRuleColour);
    canvas.Outline(QRect(0, 0, width, Height));
    // A null order gets only the outline.
    if (!order)
        return picture;
    const TXMLOrderInfo& info = order->OrderInfo;
    const TTitleLayout title = LayOutTitle(info.Descr);
    canvas.SetFont(title.Font, Style::CellTitleColour);
    for (const TTitleLine& line : title.Lines)
        canvas.Text(TitleLeft, line.Y, line.Text);
    canvas.SetFont(LabelFont(), Style::CellLabelColour);
    switch (order->AppId) {
    case 1:
        DrawPhotoBlock(canvas, info);
        break;
    case 2:
        DrawGadgetBlock(canvas, info, width);
        break;
    case 3:
        DrawBookBlock(canvas, info, width);
        break;
    // Other app ids have no block, so the cell shows only its title.
    default:
        break;
    }
    return picture;
}

} // namespace OrderCell
