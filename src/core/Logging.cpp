/*
 * Defines the six categories declared in the header, each named "vantomir." plus its library and
 * enabled from info messages up.
 */
#include "core/Logging.h"

Q_LOGGING_CATEGORY(lcCore, "vantomir.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServer, "vantomir.server", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCatalogue, "vantomir.catalogue", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOrders, "vantomir.orders", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "vantomir.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "vantomir.update", QtInfoMsg)
