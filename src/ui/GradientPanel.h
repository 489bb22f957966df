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

// The colours every page shares.
namespace Palette {
inline const QColor SkyTop{0x78, 0xD0, 0xF7};
inline const QColor SkyBottom{0x14, 0x9D, 0xDA};
inline const QColor LabelText{0xD7, 0xFF, 0xFF};
} // namespace Palette
