#pragma once
// A panel filled by a vertical gradient, optionally crossed by semi-transparent strips.

#include <QColor>
#include <QWidget>

#include <vector>

class TGradientPanel : public QWidget {
    Q_OBJECT
public:
    TGradientPanel(QColor top, QColor bottom, QWidget* parent);

    // A decorative strip stretched over the full width, its top that many pixels below ours.
    void AddStrip(int top, int height);

    QColor TopColor;
    QColor BottomColor;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TStrip {
        int Top;
        int Height;
    };
    std::vector<TStrip> FStrips;
};
