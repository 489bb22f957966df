/*
 * A clickable widget drawn from SVG artwork with a caption label on top. State derives the look
 * from enabled, pressed and hovered flags that the mouse, key and change events keep up to date.
 * Picture renders the artwork and tints, shifts or greys it by state, and PaintedRect finds the
 * visible shape for the focus frame. Clicks from the mouse, from keys or from Click all end in
 * FireClick, which calls OnClick only while enabled.
 */
#include "ui/ImageButton.h"

#include "core/Errors.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/Style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TImageButton::TImageButton(const QString& artwork, bool hasDisabledPicture, QWidget* parent)
    : QWidget(parent), FArtwork(artwork), FHasDisabledPicture(hasDisabledPicture),
      FCaption(new QLabel(this)) {
    Accessibility::InstallFactory();
    FCaption->setText(QStringLiteral(" "));
    // The caption lets mouse events through, so the button itself receives presses.
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FCaption->move(0, 0);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

// Disabled wins over pressed, and pressed wins over hover.
TImageButton::TState TImageButton::State() const {
    if (!isEnabled())
        return Disabled;
    if (FPressed)
        return Pressed;
    return FHovered ? Hover : Idle;
}

QImage TImageButton::CurrentPicture() const {
    return Picture(State());
}

QImage TImageButton::Picture(TState state) const {
    const qreal ratio = devicePixelRatioF();
    QImage image = Artwork::Render(FArtwork, size(), ratio);
    QPainter painter(&image);
    // SourceAtop keeps the artwork's alpha, so tints colour only the drawn shape, not the
    // transparent margin.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    switch (state) {
    case Idle:
        break;
    case Hover:
        painter.fillRect(image.rect(), Style::HoverTint);
        break;
    case Pressed: {
        painter.fillRect(image.rect(), Style::PressedTint);
        painter.end();
        // Pressed: the picture sinks by two pixels.
        QImage sunk(image.size(), image.format());
        sunk.setDevicePixelRatio(ratio);
        sunk.fill(Qt::transparent);
        QPainter shift(&sunk);
        // The offset is in logical units, so at ratio 2.0 it is four device pixels; the bottom
        // edge is cut off.
        shift.drawImage(QPointF(0, 2), image);
        return sunk;
    }
    case Disabled:
        if (FHasDisabledPicture) {
            painter.end();
            QImage grey = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < grey.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
                for (int x = 0; x < grey.width(); ++x) {
                    const int g = qGray(line[x]);
                    // Maps grey 0..255 onto 90..240, e.g. black becomes 90 and mid-grey 128
                    // becomes 165; alpha is kept.
                    const int lifted = 90 + g * 150 / 255;
                    line[x] = qRgba(lifted, lifted, lifted, qAlpha(line[x]));
                }
            }
            return grey;
        }
        // Without a disabled picture of its own, the disabled button shows the untinted artwork.
        break;
    }
    return image;
}

QRect TImageButton::PaintedRect() const {
    // Pixels fainter than this are soft shadow edges, not the button.
    constexpr int MinAlpha = 32;
    // Uses the idle picture, so the frame does not move when the button sinks while pressed.
    const QImage picture = Picture(Idle).convertToFormat(QImage::Format_ARGB32);
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(line[x]) > MinAlpha) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    }
    // A picture with no pixel above the threshold gives an empty rect.
    if (right < 0)
        return {};
    const qreal ratio = picture.devicePixelRatio();
    // Device pixels back to logical: at ratio 2, columns 10..49 become 5 to 25.
    return QRectF(QPointF(left / ratio, top / ratio), QPointF((right + 1) / ratio, (bottom + 1) / ratio))
        .toAlignedRect();
}

void TImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), Picture(State()));
    if (hasFocus()) {
        // Around the drawn picture, but never where the parent cuts us off.
        QRect frame = PaintedRect().adjusted(-4, -4, 4, 4) & rect();
        if (const QWidget* parent = parentWidget())
            frame &= QRect(mapFromParent(QPoint(0, 0)), parent->size());
        Style::PaintFocusFrame(painter, frame, 12);
    }
}

void TImageButton::enterEvent(QEnterEvent* event) {
    FHovered = true;
    update();
    QWidget::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
    FHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void TImageButton::mousePressEvent(QMouseEvent* event) {
    FPressed = true;
    update();
    event->accept();
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = FPressed;
    FPressed = false;
    // A release outside the widget clears hover and fires nothing, so dragging off the button
    // cancels the click.
    FHovered = rect().contains(event->position().toPoint());
    update();
    event->accept();
    if (wasPressed && FHovered)
        FireClick();
}

void TImageButton::keyPressEvent(QKeyEvent* event) {
    // Keys fire at once, without showing the pressed look.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        FireClick();
    else
        QWidget::keyPressEvent(event);
}

void TImageButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A press still pending when the button is disabled is forgotten.
        FPressed = false;
        update();
    }
    QWidget::changeEvent(event);
}

void TImageButton::Click(Qt::MouseButton button) {
    if (!isEnabled())
        return;
    const QPointF centre = QRectF(rect()).center();
    // The synthetic press and release at the centre go through the normal handlers, so the sunk
    // look and the click happen as for the mouse.
    QMouseEvent press(QEvent::MouseButtonPress, centre, mapToGlobal(centre), button, button, Qt::NoModifier);
    mousePressEvent(&press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, mapToGlobal(centre), button, Qt::NoButton,
                        Qt::NoModifier);
    mouseReleaseEvent(&release);
}

void TImageButton::FireClick() {
    if (!isEnabled() || !OnClick)
        return;
    // The handler may replace OnClick (or delete us): call a copy.
    const auto handler = OnClick;
    Guarded([&] { handler(this); });
}
