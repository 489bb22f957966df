#pragma once
// A word that works as a link: the pointing hand, underlined under the pointer or with the
// focus, and acting on a click, on Enter or on the space bar. Blue Arial, 12 pixels. With the
// keyboard focus it is framed on a light tint.

#include <QLabel>

#include <functional>

class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick);

    // Follows the link, as a click does.
    void Activate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetUnderline(bool on);

    std::function<void()> FOnClick;
};
