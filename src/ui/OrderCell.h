#pragma once
// Drawing of one cell of the orders list: picture rectangle, outline, title and the block of
// the app that made the order. Drawing goes through a canvas, so what a cell paints can be
// recorded as well as painted.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QPainter;
class TOrderItem;

class TCellCanvas {
public:
    virtual ~TCellCanvas() = default;
    virtual void SetFont(const QFont& font, const QColor& colour) = 0;
    virtual void SetPen(const QColor& colour) = 0;
    // Text with its top-left corner at (x, y), transparent background.
    virtual void Text(int x, int y, const QString& text) = 0;
    // Text that ends at x.
    virtual void RightText(int x, int y, const QString& text) = 0;
    // Text cut with an ellipsis where it would pass maxRight.
    virtual void ClippedText(int x, int y, int maxRight, const QString& text) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
    virtual void Outline(const QRect& rect) = 0;
};

// Paints on a QPainter, with coordinates relative to the cell's top-left corner.
class TPainterCanvas : public TCellCanvas {
public:
    TPainterCanvas(QPainter& painter, QPoint cellOrigin);
    void SetFont(const QFont& font, const QColor& colour) override;
    void SetPen(const QColor& colour) override;
    void Text(int x, int y, const QString& text) override;
    void RightText(int x, int y, const QString& text) override;
    void ClippedText(int x, int y, int maxRight, const QString& text) override;
    void Line(int x1, int y1, int x2, int y2) override;
    void Outline(const QRect& rect) override;

private:
    QPainter& FPainter;
    QPoint FOrigin;
    QColor FTextColour;
};

namespace OrderCell {
constexpr int Height = 123;
constexpr int Gap = 10;
constexpr int WidthMargin = 16; // room for the scroll bar

// Where an order's title goes: the font and the lines, each with its top edge. A title takes
// the room between the picture and the block's first column: one line in the title font if it
// fits there, else one line in a slightly smaller font, else two lines, shrinking the font a
// little further if need be; only what still does not fit is cut with an ellipsis.
struct TTitleLine {
    int Y;
    QString Text;
};
struct TTitleLayout {
    QFont Font;
    QList<TTitleLine> Lines;
};
constexpr int TitleLeft = 180;
constexpr int TitleRight = 330;
TTitleLayout LayOutTitle(const QString& title);

// The text of a title as the cell lays it out and a screen reader reads it: its white space made
// single spaces and, when it is longer than MaxTitleLength characters (more than two lines of the
// narrowest letters hold), its beginning ended with "…", so that laying it out costs the same
// little whatever the order-info document holds.
constexpr qsizetype MaxTitleLength = 256;
QString TitleText(const QString& title);

// Draws one cell (width x Height) for an order (nullptr when the order list is empty) and
// returns the rectangle, relative to the cell, into which the cell's picture goes.
QRect Draw(TCellCanvas& canvas, int width, const TOrderItem* order);
} // namespace OrderCell
