#pragma once
// What the order kill tests and their child share: the app whose output is imported, the
// pending orders an archive is built from, and the clock of the archive names.

#include "catalogue/CommonClasses.h"
#include "orders/OrdersModuleUnit.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

namespace orders_kill {

constexpr std::int32_t AppId = 1;
constexpr int PendingOrders = 3;
// Long enough for a kill to land in the middle of a copy most of the time.
constexpr qsizetype DataBytes = 4 << 20;
const QString InfoName = QStringLiteral("ordine.xml");
const QString DataName = QStringLiteral("ordine.dat");

inline std::unique_ptr<TApp> App() {
    return std::make_unique<TApp>(AppId, QStringLiteral("Stampe"), QStringLiteral("app"), QString(),
                                  QStringLiteral("VStampe"), DataName, InfoName);
}

inline QByteArray Info(int order) {
    return "<?xml version=\"1.0\"?>\r\n<content><item descr=\"Stampe " + QByteArray::number(order) +
           "\" count=\"1\" qta=\"1\"/></content>\r\n";
}

// Bytes that do not repeat, so a copy shifted or cut short never compares equal.
inline QByteArray Data(int order) {
    QByteArray bytes(DataBytes, Qt::Uninitialized);
    std::uint32_t state = static_cast<std::uint32_t>(order) * 2654435761u + 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The time the nth archive is named after: one second further each time, so each has names
// of its own.
inline QDateTime RequestTime(int n) {
    return QDateTime(QDate(2011, 10, 31), QTime(14, 5, 9)).addSecs(n);
}

// Lists the orders of folders 1 to PendingOrders, as the program that put them there would.
inline void ListPendingOrders(TOrdersModule& module) {
    for (int n = 1; n <= PendingOrders; ++n) {
        const QString folder = module.OrderFolder(n);
        module.Orders.Add(std::make_unique<TOrderItem>(AppId, folder + InfoName, folder + DataName));
    }
}

} // namespace orders_kill
