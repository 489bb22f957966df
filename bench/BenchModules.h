#pragma once
// Stand-ins for the peers of a module that a benchmark runs on its own.

#include "AppStoreModuleUnit.h"
#include "SendModuleUnit.h"

#include <QString>

#include <utility>

namespace bench {

// No app is run: no order is ever asked for.
class TNoOrders : public TAppOutputStore {
public:
    bool HasAppOutput(std::int32_t) const override { return false; }
    void ImportOrder(std::int32_t) override {}
};

// The order files of a send: one archive written beforehand, sent again each time.
class TFixedOrderFiles : public TOrderFiles {
public:
    explicit TFixedOrderFiles(QString archive) : FArchive(std::move(archive)) {}
    QString BuildOrderRequest(const QString&, const QString&) override { return FArchive; }

private:
    QString FArchive;
};

} // namespace bench
