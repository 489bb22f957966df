#pragma once
// A word that works as a link: the pointing hand, underlined under the pointer or with the
// focus, and acting on a click, on Enter or on the space bar. Blue Arial, 12 pixels.

#include "Style.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <functional>
#include <utility>

class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), FOnClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        Style::SetLook(this, Style::Arial(Style::TextPixels), Style::LinkColour);
        adjustSize();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            FOnClick();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            FOnClick();
        else
            QLabel::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent* event) override {
        SetUnderline(true);
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        SetUnderline(hasFocus());
        QLabel::leaveEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        SetUnderline(true);
        QLabel::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        SetUnderline(false);
        QLabel::focusOutEvent(event);
    }

private:
    void SetUnderline(bool on) {
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
    std::function<void()> FOnClick;
};
