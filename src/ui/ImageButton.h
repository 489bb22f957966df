#pragma once
// A picture button: idle, hover, pressed and (optionally) disabled pictures, a caption label,
// an integer tag, and a click handler that fires for any mouse button. With the keyboard focus
// its picture is framed; assistive technology sees a button named by its caption, or by its
// accessible name where the caption is blank.

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>

class TImageButton : public QWidget {
    Q_OBJECT
public:
    enum TState { Idle, Hover, Pressed, Disabled };

    // Pictures derived from one artwork: hover brighter, pressed darker and lower, disabled grey.
    // Without a disabled picture a disabled button keeps its idle picture.
    TImageButton(const QString& artwork, bool hasDisabledPicture, QWidget* parent);

    int Tag = 0;
    std::function<void(QObject* sender)> OnClick;

    QLabel* Caption() const { return FCaption; }
    TState State() const;
    // The picture shown now, as painted.
    QImage CurrentPicture() const;
    // Where the picture is drawn (its transparent margins left out), in our coordinates.
    QRect PaintedRect() const;

    // Simulates a complete click (press and release) with the given mouse button.
    void Click(Qt::MouseButton button = Qt::LeftButton);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage Picture(TState state) const;
    void FireClick();

    QString FArtwork;
    bool FHasDisabledPicture;
    bool FHovered = false;
    bool FPressed = false;
    QLabel* FCaption;
};
