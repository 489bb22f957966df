// The demo composer's window: photos from a folder, formats, objects or book options, prices.
#pragma once

#include "DemoOrder.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace demo {

// accept() is overridden, so confirming the dialog runs this class's own code instead of only
// QDialog's default close.
class ComposerWindow : public QDialog {
    Q_OBJECT
public:
    ComposerWindow(const Setup& setup, const PriceList& prices, QWidget* parent = nullptr);

    void accept() override;

private:
    QWidget* buildPhotoPanel();
    QWidget* buildChoicePanel();
    void chooseFolder();
    void loadPhotos(const QString& folder);
    void setAllChecked(bool checked);
    QStringList selectedPhotos() const;
    QList<int> tableQuantities() const;
    Order compose() const;
    void refreshTotal();

    // Held by value rather than by reference, so both stay valid for the window's whole life
    // whatever happens to the caller's objects.
    Setup m_setup;
    PriceList m_prices;
    // Every widget pointer starts null.
    QLabel* m_folderLabel = nullptr;
    QListWidget* m_photos = nullptr;
    QTableWidget* m_table = nullptr;
    QComboBox* m_model = nullptr;
    QCheckBox* m_cover = nullptr;
    QSpinBox* m_pages = nullptr;
    QLabel* m_total = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace demo
