/*
 * Paints the gradient over the whole rect, then the strip artwork of every added strip at full
 * width, in the order the strips were added.
 */
#include "ui/GradientPanel.h"

#include "ui/Artwork.h"

#include <QPainter>

TGradientPanel::TGradientPanel(QColor top, QColor bottom, QWidget* parent)
    : QWidget(parent), TopColor(top), BottomColor(bottom) {
    // Every pixel is painted in paintEvent, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientPanel::AddStrip(int top, int height) {
    FStrips.push_back({top, height});
    update();
}

void TGradientPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Artwork::PaintVerticalGradient(painter, rect(), TopColor, BottomColor);
    for (const TStrip& strip : FStrips)
        Artwork::Paint(painter, QStringLiteral("strip.svg"), QRectF(0, strip.Top, width(), strip.Height));
}
