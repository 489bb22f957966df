/*
 * Renders SVG pictures from the ':/artwork/' resources through a per-name cache of QSvgRenderer,
 * and fills vertical gradients.
 */
#include "ui/Artwork.h"

#include <QHash>
#include <QLinearGradient>
#include <QSvgRenderer>

#include <memory>

namespace {
QSvgRenderer& Renderer(const QString& name) {
    // Renderers are made on first use and kept for the program's life; a name with no resource
    // also gets a cached renderer.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto& renderer = cache[name];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/artwork/") + name);
    return *renderer;
}
} // namespace

namespace Artwork {

QImage Render(const QString& name, QSize size, qreal devicePixelRatio) {
    // The pixel buffer is size times the ratio, e.g. 40x20 at 2.0 gives 80x40, while painting uses
    // logical units.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Paint(painter, name, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void Paint(QPainter& painter, const QString& name, const QRectF& target) {
    QSvgRenderer& renderer = Renderer(name);
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    renderer.render(&painter, target);
}

void PaintVerticalGradient(QPainter& painter, const QRectF& rect, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(rect, gradient);
}

} // namespace Artwork
