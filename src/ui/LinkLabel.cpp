/*
 * Turns a QLabel into a focusable link: a left click, Enter, Return and space all go through
 * Activate, which emits Activated. Hover and focus events switch the font's underline, and
 * paintEvent draws a tinted rounded frame under the text while the label has focus.
 */
#include "ui/LinkLabel.h"

#include "ui/Accessibility.h"
#include "ui/Style.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Room between the word and its focus frame.
constexpr int FocusMargin = 3;
} // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    Accessibility::InstallFactory();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The side margins keep FocusMargin pixels between the word and the focus frame; adjustSize
    // below includes them in the label's size.
    setContentsMargins(FocusMargin, 0, FocusMargin, 0);
    Style::SetLook(this, Style::Arial(Style::TextPixels), Style::LinkColour);
    adjustSize();
}

void TLinkLabel::Activate() {
    emit Activated();
}

void TLinkLabel::paintEvent(QPaintEvent* event) {
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Style::FocusFrameColour, 1));
        painter.setBrush(Style::FocusTint);
        // The half-pixel inset puts the one-pixel pen on whole pixels inside the widget. The frame
        // is drawn before QLabel paints, so the text sits on the tint.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    QLabel::paintEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release inside the label counts, so moving off the label before releasing
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Activate();
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        Activate();
    else
        QLabel::keyPressEvent(event);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
    SetUnderline(true);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
    // While the label has focus, the underline stays on after the pointer leaves.
    SetUnderline(hasFocus());
    QLabel::leaveEvent(event);
}

void TLinkLabel::focusInEvent(QFocusEvent* event) {
    SetUnderline(true);
    QLabel::focusInEvent(event);
}

void TLinkLabel::focusOutEvent(QFocusEvent* event) {
    SetUnderline(false);
    QLabel::focusOutEvent(event);
}

void TLinkLabel::SetUnderline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}
