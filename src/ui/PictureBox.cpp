/*
 * Paints one piece of artwork stretched over the whole control and lets mouse events through to
 * the widgets beneath.
 */
#include "ui/PictureBox.h"

#include "ui/Artwork.h"

#include <QPainter>

TPictureBox::TPictureBox(const QString& name, const QString& artwork, QWidget* parent)
    : QWidget(parent), FArtwork(artwork) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Artwork::Paint(painter, FArtwork, rect());
}
