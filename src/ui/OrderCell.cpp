#include "OrderCell.h"

#include "Errors.h"
#include "OrdersModuleUnit.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

const QColor RuleColour(0xE6, 0xE6, 0xE6);
const QColor TitleColour(0x62, 0x62, 0x62);
const QColor LabelColour(0x94, 0x94, 0x94);
const QColor RowColour(0xAA, 0xAA, 0xAA);
constexpr int MaxRows = 7;

QFont Arial(int points, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// An integer attribute as decimal text; empty when the document lacks it or it is no number.
template <class Reader> QString NumberText(Reader read) {
    try {
        return QString::number(read());
    } catch (const EError&) {
        return QString();
    }
}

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
    DrawLabelValue(canvas, 56, QStringLiteral("Numero formati: "), NumberText([&] { return info.Count(); }));
    DrawLabelValue(canvas, 79, QStringLiteral("Foto selezionate: "), NumberText([&] { return info.Qta(); }));
    canvas.SetFont(Arial(9, false), RowColour);
    for (int j = 0; j < count && j < MaxRows && j < info.Subitems.size(); ++j) {
        const TXMLOrderInfoSubitem& row = info.Subitems.at(j);
        canvas.ClippedText(347, 21 + 13 * j, 448 - 28, row.Descr);
        canvas.RightText(448, 21 + 13 * j, NumberText([&] { return row.Qta(); }));
    }
    if (count > MaxRows) {
        canvas.Text(347, 106, QStringLiteral(".................."));
        canvas.Text(426, 106, QStringLiteral("......."));
    }
    canvas.SetFont(Arial(10, true), LabelColour);
    canvas.Text(346, 4, QStringLiteral("Formato"));
    canvas.Text(426, 4, QStringLiteral("Qta"));
    DrawRule(canvas, 336);
    DrawRule(canvas, 456);
}

void DrawGadgetBlock(TCellCanvas& canvas, const TXMLOrderInfo& info, int width) {
    const int count = CountOf(info);
    DrawLabelValue(canvas, 56, QStringLiteral("Numero oggetti: "), NumberText([&] { return info.Count(); }));
    canvas.SetFont(Arial(9, false), RowColour);
    for (int j = 0; j < count && j < MaxRows && j < info.Subitems.size(); ++j)
        canvas.ClippedText(347, 21 + 13 * j, width - 6, info.Subitems.at(j).Descr);
    if (count > MaxRows)
        canvas.Text(347, 106, QStringLiteral("......................"));
    canvas.SetFont(Arial(10, true), LabelColour);
    canvas.Text(346, 4, QStringLiteral("Descrizione"));
    DrawRule(canvas, 336);
}

void DrawBookBlock(TCellCanvas& canvas, const TXMLOrderInfo& info, int width) {
    DrawLabelValue(canvas, 56, QStringLiteral("Numero pagine: "), NumberText([&] { return info.Count(); }));
    canvas.SetFont(Arial(9, false), RowColour);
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
    for (int k = 0; k < 5; ++k) {
        // Rows whose subitem the document lacks are left out.
        if (k >= info.Subitems.size())
            break;
        canvas.Text(347, 21 + 16 * k, rows[k].first);
        canvas.ClippedText(436, 21 + 16 * k, width - 6, rows[k].second);
    }
    canvas.SetFont(Arial(10, true), LabelColour);
    canvas.Text(346, 4, QStringLiteral("Descrizione"));
    DrawRule(canvas, 336);
}

} // namespace

TPainterCanvas::TPainterCanvas(QPainter& painter, QPoint cellOrigin)
    : FPainter(painter), FOrigin(cellOrigin) {}

void TPainterCanvas::SetFont(const QFont& font, const QColor& colour) {
    FPainter.setFont(font);
    FTextColour = colour;
}

void TPainterCanvas::SetPen(const QColor& colour) {
    FPainter.setPen(colour);
}

void TPainterCanvas::Text(int x, int y, const QString& text) {
    const QPen rulePen = FPainter.pen();
    FPainter.setPen(FTextColour);
    FPainter.drawText(QRect(FOrigin + QPoint(x, y), QSize(4000, 200)), Qt::AlignLeft | Qt::AlignTop, text);
    FPainter.setPen(rulePen);
}

void TPainterCanvas::RightText(int x, int y, const QString& text) {
    Text(x - QFontMetrics(FPainter.font()).horizontalAdvance(text), y, text);
}

void TPainterCanvas::ClippedText(int x, int y, int maxRight, const QString& text) {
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

QRect Draw(TCellCanvas& canvas, int width, const TOrderItem* order) {
    const QRect picture(QPoint(10, 6), QPoint(169, 117)); // left 10, top 6, right 170, bottom 118
    canvas.SetPen(RuleColour);
    canvas.Outline(QRect(0, 0, width, Height));
    if (!order)
        return picture;
    const TXMLOrderInfo& info = order->OrderInfo;
    canvas.SetFont(Arial(16, false), TitleColour);
    // The title stops short of the block's first column, whatever its length.
    canvas.ClippedText(180, 20, 330, info.Descr);
    canvas.SetFont(Arial(10, true), LabelColour);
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
    default:
        break;
    }
    return picture;
}

} // namespace OrderCell
