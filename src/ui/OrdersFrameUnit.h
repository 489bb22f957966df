#pragma once
// The orders page: the pending orders as a vertical list of cells, one per order, each with
// the picture of the app that made it and a summary drawn from its order-info document.

#include "ui/PageFrame.h"

#include <QImage>

class QLabel;
class QListView;
class TImageButton;
class TOrdersListModel;
class TOrdersModule;

class TOrdersFrame : public TPageFrame {
    Q_OBJECT
public:
    explicit TOrdersFrame(QWidget* parent);

    TOrdersModule* OrdersModule = nullptr; // set by the start-up wiring; not owned

    QListView* OrdersImageEnMView;
    TImageButton* DeleteBtn;
    QLabel* NoOrdersLabel; // "Nessun ordine in attesa.", shown while the list is empty

    // Empties the view and appends one cell per pending order.
    void RefreshOrders();
    // The picture of a cell's picture id (the app number): null for an unknown id.
    QImage OrdersImageEnMViewImageIDRequest(int id) const;
    void OrdersImageEnMViewImageSelect(int index);
    void DeleteBtnClick(QObject* sender);

    int CellCount() const;
    int SelectedIndex() const; // -1 when no cell is selected

signals:
    // The number of pending orders shown changed (a refresh or a deletion).
    void OrderCountChanged(int count);

protected:
    void CenterPanelResize() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceDeleteButton(int index);
    void SelectCell(int index);
    void CountChanged();

    TOrdersListModel* FModel;
    bool FSelectingByProgram = false;
    QImage PhotoImage;
    QImage GadgetImage;
    QImage BookImage;
};
