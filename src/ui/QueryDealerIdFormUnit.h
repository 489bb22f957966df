#pragma once
// The dealer code dialog: the user types the code ("D-Code") that the photo dealer gave them.

#include <QDialog>

#include <cstdint>

class QLineEdit;
class TImageButton;

class TQueryDealerIdForm : public QDialog {
    Q_OBJECT
public:
    explicit TQueryDealerIdForm(QWidget* owner);

    QLineEdit* VCodeEdit;
    TImageButton* ConfermaBtn;
    TImageButton* AnnullaBtn;

    void ConfermaBtnClick(QObject* sender);
    void AnnullaBtnClick(QObject* sender);
    // The typed code, trimmed and converted; -1 when empty or not an integer.
    std::int32_t GetDealerId() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* FCenterPanel;
    QWidget* FLowerPanel;
};
