#pragma once
// The wait window: a borderless panel with a progress bar, shown over the main window while
// the app catalogue is fetched and the apps are installed.

#include <QWidget>

class QLabel;
class QProgressBar;

class TWaitForm : public QWidget {
    Q_OBJECT
public:
    explicit TWaitForm(QWidget* owner);

    QProgressBar* ProgressBar;
    QLabel* TitoloLabel;
    QLabel* TestoLabel;

    // Sets the bar's maximum, then its position, then lets pending events run so the windows
    // repaint during a long download. A maximum of 0 (size unknown) is accepted.
    void SetProgress(int max, int position);

protected:
    void showEvent(QShowEvent* event) override;
};
