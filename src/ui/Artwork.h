#pragma once
// Rendering of the SVG artwork kept in the program's resources.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

namespace Artwork {
// Renders a resource picture (":/artwork/<name>") stretched into an image of that size.
QImage Render(const QString& name, QSize size, qreal devicePixelRatio = 1.0);
// Paints a resource picture stretched into a rectangle.
void Paint(QPainter& painter, const QString& name, const QRectF& target);
// A vertical gradient filling a rectangle, first colour at the top edge.
void PaintVerticalGradient(QPainter& painter, const QRectF& rect, const QColor& top, const QColor& bottom);
} // namespace Artwork
