#include "ui/OrdersFrameUnit.h"

#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/Artwork.h"
#include "ui/ImageButton.h"
#include "ui/OrderCell.h"
#include "ui/Style.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <functional>

// One row per cell; a cell's data is its picture id. The order data is read afresh from the
// order store whenever a cell is painted.
class TOrdersListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(FPictureIds.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::UserRole && index.isValid())
            return FPictureIds.at(static_cast<std::size_t>(index.row()));
        if (role == Qt::AccessibleTextRole && index.isValid() && CellName)
            return CellName(index.row());
        return {};
    }
    void Reset(std::vector<int> pictureIds) {
        beginResetModel();
        FPictureIds = std::move(pictureIds);
        endResetModel();
    }
    void RemoveCell(int row) {
        beginRemoveRows(QModelIndex(), row, row);
        FPictureIds.erase(FPictureIds.begin() + row);
        endRemoveRows();
    }

    // What assistive technology reads for a cell.
    std::function<QString(int row)> CellName;

private:
    std::vector<int> FPictureIds;
};

namespace {

// Draws the cells: the page's cell drawing, then the cell's picture; the selection is marked
// by the view's own highlight under the content.
class TOrderCellDelegate : public QStyledItemDelegate {
public:
    TOrderCellDelegate(TOrdersFrame* frame, QListView* view)
        : QStyledItemDelegate(view), FFrame(frame), FView(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {CellWidth(), OrderCell::Height + OrderCell::Gap};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const QRect cell(option.rect.topLeft(), QSize(CellWidth(), OrderCell::Height));
        painter->fillRect(cell, Qt::white);
        if (option.state & QStyle::State_Selected)
            painter->fillRect(cell, Style::CellSelectionColour);
        const TOrdersModule* orders = FFrame->OrdersModule;
        const TOrderItem* order = nullptr;
        if (orders && index.row() < orders->Orders.Count())
            order = &orders->Orders.Items(index.row());
        TPainterCanvas canvas(*painter, cell.topLeft());
        const QRect pictureRect =
            OrderCell::Draw(canvas, cell.width(), orders && orders->Orders.Count() ? order : nullptr);
        const QImage picture = FFrame->OrdersImageEnMViewImageIDRequest(index.data(Qt::UserRole).toInt());
        if (!picture.isNull()) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(pictureRect.translated(cell.topLeft()), picture);
        }
        if (option.state & QStyle::State_Selected) {
            painter->setPen(QPen(Style::SkyBottom, 2));
            painter->drawRect(cell.adjusted(1, 1, -1, -1));
        }
        // The list's keyboard focus sits on its current cell.
        if (option.state & QStyle::State_HasFocus)
            Style::PaintFocusFrame(*painter, cell, 4);
        painter->restore();
    }

private:
    int CellWidth() const { return qMax(0, FView->width() - OrderCell::WidthMargin); }

    TOrdersFrame* FFrame;
    QListView* FView;
};

} // namespace

TOrdersFrame::TOrdersFrame(QWidget* parent) : TPageFrame(parent) {
    setObjectName(QStringLiteral("OrdersFrame"));

    OrdersImageEnMView = new QListView(CenterPanel);
    OrdersImageEnMView->setObjectName(QStringLiteral("OrdersImageEnMView"));
    OrdersImageEnMView->setAccessibleName(QStringLiteral("Ordini in attesa"));
    OrdersImageEnMView->setFrameShape(QFrame::NoFrame);
    OrdersImageEnMView->setSelectionMode(QAbstractItemView::SingleSelection);
    OrdersImageEnMView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    OrdersImageEnMView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OrdersImageEnMView->setUniformItemSizes(true);
    OrdersImageEnMView->setMouseTracking(false);
    QPalette white = OrdersImageEnMView->palette();
    white.setColor(QPalette::Base, Qt::white);
    OrdersImageEnMView->setPalette(white);
    FModel = new TOrdersListModel(OrdersImageEnMView);
    // A cell is read by its title, as the cell lays it out (bounded, however long the document
    // made it).
    FModel->CellName = [this](int row) {
        return OrdersModule && row < OrdersModule->Orders.Count()
                   ? OrderCell::TitleText(OrdersModule->Orders.Items(row).OrderInfo.Descr)
                   : QString();
    };
    OrdersImageEnMView->setModel(FModel);
    OrdersImageEnMView->setItemDelegate(new TOrderCellDelegate(this, OrdersImageEnMView));
    // Only a selection by the user (mouse or keyboard) places the Delete button.
    connect(OrdersImageEnMView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (FSelectingByProgram || !current.isValid())
                    return;
                // The view makes a cell current without selecting it when the focus tabs in:
                // the selection follows, so the Delete button and the Delete key act on the
                // cell that shows them.
                if (!OrdersImageEnMView->selectionModel()->isSelected(current))
                    SelectCell(current.row());
                Guarded([&] { OrdersImageEnMViewImageSelect(current.row()); });
            });
    // The Delete button stays on its cell while the list scrolls.
    connect(OrdersImageEnMView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { Guarded([&] { PlaceDeleteButton(SelectedIndex()); }); });
    OrdersImageEnMView->installEventFilter(this);

    DeleteBtn = new TImageButton(QStringLiteral("button_delete.svg"), false, OrdersImageEnMView);
    DeleteBtn->setObjectName(QStringLiteral("DeleteBtn"));
    DeleteBtn->resize(41, 65);
    QLabel* caption = DeleteBtn->Caption();
    caption->setText(QStringLiteral("Elimina"));
    Style::SetLook(caption, Style::Tahoma(10, true), Style::HintColour);
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    caption->setGeometry(0, 47, 41, 16);
    DeleteBtn->hide();
    DeleteBtn->OnClick = [this](QObject* sender) { DeleteBtnClick(sender); };

    NoOrdersLabel = new QLabel(QStringLiteral("Nessun ordine in attesa."), CenterPanel);
    NoOrdersLabel->setObjectName(QStringLiteral("NoOrdersLabel"));
    Style::SetLook(NoOrdersLabel, Style::Tahoma(14, true), Style::HintColour);
    NoOrdersLabel->setAlignment(Qt::AlignCenter);
    NoOrdersLabel->setWordWrap(true);
    NoOrdersLabel->hide();

    PhotoImage = Artwork::Render(QStringLiteral("cell_photo.svg"), QSize(160, 110));
    GadgetImage = Artwork::Render(QStringLiteral("cell_gadget.svg"), QSize(160, 110));
    BookImage = Artwork::Render(QStringLiteral("cell_book.svg"), QSize(160, 110));
}

void TOrdersFrame::RefreshOrders() {
    std::vector<int> pictureIds;
    if (OrdersModule)
        for (int i = 0; i < OrdersModule->Orders.Count(); ++i)
            pictureIds.push_back(OrdersModule->Orders.Items(i).AppId);
    FModel->Reset(std::move(pictureIds));
    CountChanged();
}

void TOrdersFrame::CountChanged() {
    const int count = CellCount();
    NoOrdersLabel->setVisible(count == 0);
    OrdersImageEnMView->setVisible(count > 0);
    emit OrderCountChanged(count);
}

QImage TOrdersFrame::OrdersImageEnMViewImageIDRequest(int id) const {
    switch (id) {
    case 1:
        return PhotoImage;
    case 2:
        return GadgetImage;
    case 3:
        return BookImage;
    default:
        return {};
    }
}

void TOrdersFrame::OrdersImageEnMViewImageSelect(int index) {
    PlaceDeleteButton(index);
    DeleteBtn->show();
    DeleteBtn->raise();
}

void TOrdersFrame::PlaceDeleteButton(int index) {
    if (index < 0 || index >= CellCount())
        return;
    const QRect cell = OrdersImageEnMView->visualRect(FModel->index(index));
    DeleteBtn->move(OrdersImageEnMView->width() - DeleteBtn->width() - 30, cell.top() + 32);
}

void TOrdersFrame::DeleteBtnClick(QObject*) {
    const int position = SelectedIndex();
    if (position < 0)
        return;
    if (!Style::AskYesNo(this, QStringLiteral("DeleteOrderBox"),
                         QStringLiteral("Eliminare l'ordine selezionato?")))
        return;
    FModel->RemoveCell(position);
    try {
        if (OrdersModule)
            OrdersModule->DeleteOrder(position);
    } catch (...) {
        // The list shows again what the orders module holds: an order whose deletion failed
        // is still there, and still sent.
        DeleteBtn->hide();
        RefreshOrders();
        throw;
    }
    // The cell that took the deleted one's place (or the new last one) is selected, and the
    // Delete button goes with the selection.
    const int remaining = CellCount();
    if (remaining > 0) {
        const int next = qMin(position, remaining - 1);
        SelectCell(next);
        PlaceDeleteButton(next);
    }
    DeleteBtn->setVisible(remaining > 0);
    CountChanged();
}

void TOrdersFrame::SelectCell(int index) {
    const QScopedValueRollback<bool> byProgram(FSelectingByProgram, true);
    OrdersImageEnMView->selectionModel()->setCurrentIndex(FModel->index(index),
                                                          QItemSelectionModel::ClearAndSelect);
}

int TOrdersFrame::CellCount() const {
    return FModel->rowCount();
}

int TOrdersFrame::SelectedIndex() const {
    const QModelIndexList selected = OrdersImageEnMView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TOrdersFrame::CenterPanelResize() {
    // The view lays its cells out again on its own resize (eventFilter).
    OrdersImageEnMView->setGeometry(ContentRect());
    NoOrdersLabel->setGeometry(ContentRect());
    PlaceDeleteButton(SelectedIndex());
}

bool TOrdersFrame::eventFilter(QObject* watched, QEvent* event) {
    // Cells follow the view's width.
    if (watched == OrdersImageEnMView && event->type() == QEvent::Resize)
        OrdersImageEnMView->doItemsLayout();
    // The Delete key in the list (or on its Delete button) deletes as the button does.
    if (watched == OrdersImageEnMView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        Guarded([&] { DeleteBtnClick(OrdersImageEnMView); });
        return true;
    }
    return TPageFrame::eventFilter(watched, event);
}
