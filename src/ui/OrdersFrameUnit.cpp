#include "OrdersFrameUnit.h"

TOrdersFrame::TOrdersFrame(QWidget* parent) : TPageFrame(parent) {
    setObjectName(QStringLiteral("OrdersFrame"));
}

void TOrdersFrame::RefreshOrders() {}
