#pragma once
// The orders page: the pending orders as a list of cells.

#include "PageFrame.h"

class TOrdersModule;

class TOrdersFrame : public TPageFrame {
    Q_OBJECT
public:
    explicit TOrdersFrame(QWidget* parent);

    TOrdersModule* OrdersModule = nullptr; // set by the start-up wiring; not owned

    // Reloads the pending orders into the view.
    void RefreshOrders();
};
