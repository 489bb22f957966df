#pragma once
// A catalogue module's order store in tests: the order module, which is made after the
// catalogue module (it looks its apps up in the catalogue's list).

#include "catalogue/AppStoreModuleUnit.h"
#include "orders/OrdersModuleUnit.h"

class TOrderStoreLink : public TAppOutputStore {
public:
    TOrdersModule* Orders = nullptr;

    void NoteAppOutput(std::int32_t appId) override {
        if (Orders)
            Orders->NoteAppOutput(appId);
    }
    bool HasAppOutput(std::int32_t appId) const override { return Orders && Orders->HasAppOutput(appId); }
    void ImportOrder(std::int32_t appId) override {
        if (Orders)
            Orders->ImportOrder(appId);
    }
};
