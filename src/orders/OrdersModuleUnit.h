#pragma once
// The order module: the pending orders of this program run.

#include <QObject>

class TOrdersModule : public QObject {
    Q_OBJECT
public:
    explicit TOrdersModule(QObject* owner = nullptr);

    int OrderCount() const { return 0; }
    void ClearOrders() {}
};

extern TOrdersModule* OrdersModule;
