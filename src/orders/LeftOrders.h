#pragma once
// The order folders an earlier run left, as the orders module finds them at a start: the ones
// the index lists or, without an index, every numbered folder, each told by its marker (or, in a
// folder of an older version, by the one app whose files it holds), read and checked; and the
// set-aside folder where a folder that no order may use is kept for the customer. Plain
// functions on folders, for the module's workers. Internal to the orders library.

#include "catalogue/CommonClasses.h"
#include "core/SafeFiles.h"
#include "orders/OrdersIndex.h"
#include "orders/OrdersModuleUnit.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The folder in the orders folder where folders that no order of the list may use are kept: a
// name no order folder has, and one the customer can read.
inline const QString SetAsideFolderName = QStringLiteral("messi da parte");

// Moves an entry of the orders folder out of the numbering into the set-aside folder, under
// its own name or, when that is taken there, the name with "-2", "-3", ...; gives where it went.
// Raises EError when it cannot be moved: it is then still where it was.
QString SetAside(const TFolder& orders, const QString& name);

// An app of the catalogue as the folders of its orders show it: a copy for a worker.
struct TAppNames {
    std::int32_t Id;
    QString Name;
    QString InfoName;
    QString DataName;
    bool Plain; // names that may be used in a folder
};

std::vector<TAppNames> AppNamesOf(const TAppList& apps);

// An order an earlier run left, as found in its folder.
struct TLeftOrder {
    int Number = 0;                   // of its folder
    QString AppName;                  // empty when not known
    bool Listed = false;              // by the index
    std::unique_ptr<TOrderItem> Item; // nothing when it cannot be read
    QString Problem;                  // why not

    QString Description() const;
};

// The orders an earlier run left: those the index lists (listed, in its order), or, without an
// index, every order folder found; then the folders beyond those listed. A listed order whose
// folder is missing is left out and logged: nothing of it is left to keep.
std::vector<TLeftOrder> FindLeftOrders(const QString& ordersFolder,
                                       const std::optional<QList<TOrdersIndex::TEntry>>& listed,
                                       const std::vector<TAppNames>& apps);
