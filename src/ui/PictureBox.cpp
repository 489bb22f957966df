#include "PictureBox.h"

#include "Artwork.h"

#include <QLabel>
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

QLabel* CreateLabel(QWidget* parent, const QString& name, const QString& text, const QString& family,
                    int pixelSize, const QColor& colour, bool bold) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();
    return label;
}
