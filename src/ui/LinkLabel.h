#pragma once
// A word that works as a link: the pointing hand, underlined under the pointer or with the
// focus, and emitting Activated on a click, on Enter or on the space bar. Blue Arial, 12 pixels.
// With the keyboard focus it is framed on a light tint.

#include <QLabel>

class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& text, QWidget* parent);

    // Follows the link, as a click does: emits Activated.
    void Activate();

signals:
    // The link was followed: by a click, Enter, the space bar or the accessible press.
    void Activated();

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
};
