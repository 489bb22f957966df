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
