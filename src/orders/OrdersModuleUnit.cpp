#include "OrdersModuleUnit.h"

TOrdersModule* OrdersModule = nullptr;

TOrdersModule::TOrdersModule(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("OrdersModule")); }
