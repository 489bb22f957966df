/*
 * A dialog where the user ticks photos from a folder and chooses articles from a price list in one
 * of three modes (prints, gadgets or a photo book), sees a running total, and confirms to write
 * the order. The constructor builds a photo panel and a choice panel whose widgets depend on the
 * mode: a quantity table for prints and gadgets, or a model combo, cover check box and page spin
 * box for the book; the code checks m_table and m_pages before using them. Every change of a tick
 * or a choice ends in refreshTotal, which composes the order and enables the confirm button only
 * when composing throws no DemoError. accept composes again and writes the order, closing only on
 * success.
 */
#include "ComposerWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace demo {

namespace {
constexpr int kThumbnail = 96;
constexpr int kMostPhotosShown = 500;
} // namespace

ComposerWindow::ComposerWindow(const Setup& setup, const PriceList& prices, QWidget* parent)
    : QDialog(parent), m_setup(setup), m_prices(prices) {
    setWindowTitle(QStringLiteral("Vantomir - %1").arg(modeTitle(setup.mode)));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(modeTitle(setup.mode), this);
    QFont font = heading->font();
    font.setPointSize(font.pointSize() + 6);
    heading->setFont(font);
    layout->addWidget(heading);

    auto* panels = new QHBoxLayout;
    panels->addWidget(buildPhotoPanel(), 3);
    panels->addWidget(buildChoicePanel(), 2);
    layout->addLayout(panels);

    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("TotaleLabel"));
    m_total->setAlignment(Qt::AlignRight);
    layout->addWidget(m_total);

    auto* buttons = new QDialogButtonBox(this);
    m_confirm = buttons->addButton(QStringLiteral("Conferma ordine"), QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("ConfermaButton"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("AnnullaButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ComposerWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ComposerWindow::reject);
    layout->addWidget(buttons);

    resize(980, 620);
    // Must come last: loading ends in refreshTotal, which writes to m_total and m_confirm, created
    // above.
    loadPhotos(setup.photoDir);
}

QWidget* ComposerWindow::buildPhotoPanel() {
    auto* box = new QGroupBox(QStringLiteral("Foto"), this);
    auto* layout = new QVBoxLayout(box);
    auto* folderRow = new QHBoxLayout;
    m_folderLabel = new QLabel(box);
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* browse = new QPushButton(QStringLiteral("Scegli cartella..."), box);
    connect(browse, &QPushButton::clicked, this, &ComposerWindow::chooseFolder);
    folderRow->addWidget(m_folderLabel, 1);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    m_photos = new QListWidget(box);
    m_photos->setObjectName(QStringLiteral("FotoList"));
    m_photos->setViewMode(QListView::IconMode);
    m_photos->setIconSize(QSize(kThumbnail, kThumbnail));
    m_photos->setResizeMode(QListView::Adjust);
    m_photos->setMovement(QListView::Static);
    m_photos->setSpacing(6);
    // Ticking or unticking a photo emits itemChanged; bulk changes block this signal and refresh
    // once instead.
    connect(m_photos, &QListWidget::itemChanged, this, &ComposerWindow::refreshTotal);
    layout->addWidget(m_photos, 1);

    auto* selectRow = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Seleziona tutte"), box);
    auto* none = new QPushButton(QStringLiteral("Deseleziona tutte"), box);
    connect(all, &QPushButton::clicked, this, [this] { setAllChecked(true); });
    connect(none, &QPushButton::clicked, this, [this] { setAllChecked(false); });
    selectRow->addWidget(all);
    selectRow->addWidget(none);
    selectRow->addStretch();
    layout->addLayout(selectRow);
    return box;
}

QWidget* ComposerWindow::buildChoicePanel() {
    const QString priceHeading = QStringLiteral("Prezzo");
    if (m_setup.mode == Mode::Book) {
        auto* box = new QGroupBox(QStringLiteral("Fotolibro"), this);
        auto* form = new QFormLayout(box);
        m_model = new QComboBox(box);
        // Combo entries follow the price list's order, so the combo's current index is the
        // article's position, which compose passes to composeBook.
        for (const Article& a : std::as_const(m_prices.articles))
            m_model->addItem(QStringLiteral("%1 (%2 x %3 mm) - %4")
                                 .arg(a.descr, a.attributes.value(QStringLiteral("larghezza")),
                                      a.attributes.value(QStringLiteral("altezza")),
                                      money(a.price, m_prices.currency)));
        m_cover = new QCheckBox(QStringLiteral("Copertina rigida"), box);
        // Set before the signals are connected below, so no refresh runs while m_total and
        // m_confirm do not exist yet.
        m_cover->setChecked(true);
        m_pages = new QSpinBox(box);
        // 20 to 200 pages in steps of 2; refreshTotal later raises the minimum to suit the number
        // of ticked photos.
        m_pages->setRange(20, 200);
        m_pages->setSingleStep(2);
        form->addRow(QStringLiteral("Modello"), m_model);
        form->addRow(QString(), m_cover);
        form->addRow(QStringLiteral("Pagine"), m_pages);
        connect(m_model, &QComboBox::currentIndexChanged, this, &ComposerWindow::refreshTotal);
        connect(m_cover, &QCheckBox::toggled, this, &ComposerWindow::refreshTotal);
        connect(m_pages, &QSpinBox::valueChanged, this, &ComposerWindow::refreshTotal);
        return box;
    }
    // Prints and gadgets share one table: prints name each row by article code, gadgets by
    // description.
    const bool prints = m_setup.mode == Mode::Prints;
    auto* box = new QGroupBox(prints ? QStringLiteral("Formati") : QStringLiteral("Oggetti"), this);
    auto* layout = new QVBoxLayout(box);
    m_table = new QTableWidget(int(m_prices.articles.size()), 3, box);
    m_table->setHorizontalHeaderLabels(
        {prints ? QStringLiteral("Formato") : QStringLiteral("Oggetto"), priceHeading,
         prints ? QStringLiteral("Copie per foto") : QStringLiteral("Quantità")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The text cells are read-only; quantities change only through the spin box in column 2.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < m_prices.articles.size(); ++row) {
        const Article& a = m_prices.articles[row];
        m_table->setItem(row, 0, new QTableWidgetItem(prints ? a.code : a.descr));
        m_table->setItem(row, 1, new QTableWidgetItem(money(a.price, m_prices.currency)));
        auto* quantity = new QSpinBox(m_table);
        quantity->setRange(0, 99);
        // A fresh prints order starts with one copy of the first format so it has a total at once;
        // gadget rows all start at 0.
        quantity->setValue(prints && row == 0 ? 1 : 0);
        connect(quantity, &QSpinBox::valueChanged, this, &ComposerWindow::refreshTotal);
        m_table->setCellWidget(row, 2, quantity);
    }
    layout->addWidget(m_table);
    return box;
}

void ComposerWindow::chooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Scegli la cartella delle foto"), m_setup.photoDir);
    // A cancelled dialog returns an empty string, which keeps the current folder and its photos.
    if (!folder.isEmpty())
        loadPhotos(folder);
}

void ComposerWindow::loadPhotos(const QString& folder) {
    m_setup.photoDir = folder;
    m_folderLabel->setText(folder);
    // Without the blocker each added item would emit itemChanged and recompute the total; one
    // refresh at the end is enough.
    const QSignalBlocker block(m_photos);
    m_photos->clear();
    // Only the first 500 paths are listed, and only listed photos can be ticked, so the rest never
    // reach an order.
    const QStringList paths = photosIn(folder).mid(0, kMostPhotosShown);
    for (const QString& path : paths) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Decodes straight to thumbnail size, keeping proportions: 4000 x 3000 becomes 96 x 72.
        // When the size cannot be read, no scaled size is set.
        if (size.isValid())
            reader.setScaledSize(size.scaled(kThumbnail, kThumbnail, Qt::KeepAspectRatio));
        auto* item =
            new QListWidgetItem(QIcon(QPixmap::fromImage(reader.read())), QFileInfo(path).fileName());
        // The full path kept here is what selectedPhotos returns; the label shows only the file
        // name.
        item->setData(Qt::UserRole, path);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        m_photos->addItem(item);
    }
    refreshTotal();
}

void ComposerWindow::setAllChecked(bool checked) {
    const QSignalBlocker block(m_photos);
    for (int i = 0; i < m_photos->count(); ++i)
        m_photos->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    refreshTotal();
}

// Returns the ticked photos' full paths, in list order.
QStringList ComposerWindow::selectedPhotos() const {
    QStringList paths;
    for (int i = 0; i < m_photos->count(); ++i)
        if (m_photos->item(i)->checkState() == Qt::Checked)
            paths.append(m_photos->item(i)->data(Qt::UserRole).toString());
    return paths;
}

// In book mode there is no table and the list is empty; otherwise column 2 of each row holds the
// spin box put there by buildChoicePanel.
QList<int> ComposerWindow::tableQuantities() const {
    QList<int> quantities;
    for (int row = 0; m_table && row < m_table->rowCount(); ++row)
        quantities.append(static_cast<QSpinBox*>(m_table->cellWidget(row, 2))->value());
    return quantities;
}

Order ComposerWindow::compose() const {
    const QStringList photos = selectedPhotos();
    switch (m_setup.mode) {
    case Mode::Prints:
        return composePrints(m_prices, photos, tableQuantities());
    case Mode::Gadgets:
        return composeGadgets(m_prices, photos, tableQuantities());
    case Mode::Book:
        break;
    }
    // Book mode leaves the switch and composes from the book widgets, which exist only in that
    // mode.
    return composeBook(m_prices, m_model->currentIndex(), m_cover->isChecked(), m_pages->value(), photos);
}

void ComposerWindow::refreshTotal() {
    // Runs before compose so the page count is already valid; if raising the minimum pushes the
    // value up, valueChanged runs refreshTotal once more inside this call.
    if (m_pages)
        m_pages->setMinimum(minimumPages(int(selectedPhotos().size())));
    try {
        const Order order = compose();
        m_total->setText(QStringLiteral("Foto selezionate: %1    Totale: %2")
                             .arg(order.photos.size())
                             .arg(money(order.total, m_prices.currency)));
        m_confirm->setEnabled(true);
    } catch (const DemoError& e) {
        m_total->setText(e.message());
        m_confirm->setEnabled(false);
    }
}

void ComposerWindow::accept() {
    try {
        // The order is composed again from the current widgets; the dialog closes only if writing
        // succeeds, otherwise a warning appears and it stays open.
        writeOrder(m_setup, compose(), m_prices);
        QDialog::accept();
    } catch (const DemoError& e) {
        QMessageBox::warning(this, QStringLiteral("Attenzione"), e.message());
    }
}

} // namespace demo
