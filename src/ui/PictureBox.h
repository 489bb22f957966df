#pragma once
// A named picture: one piece of artwork stretched over the control.

#include <QString>
#include <QWidget>

class TPictureBox : public QWidget {
    Q_OBJECT
public:
    TPictureBox(const QString& name, const QString& artwork, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FArtwork;
};

// Creates a label with a name, a text, a font (family, pixel size, bold) and a colour.
class QLabel;
QLabel* CreateLabel(QWidget* parent, const QString& name, const QString& text, const QString& family,
                    int pixelSize, const QColor& colour, bool bold = false);
