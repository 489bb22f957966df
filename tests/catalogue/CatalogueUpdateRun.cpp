// A program start reduced to the catalogue: updates the catalogue (and so installs the missing
// apps) once and exits. The installation tests run it as a process of its own to kill it
// while it works. Usage: catalogue_update_run SERVER_URL DEALER_ID
#include "catalogue/AppStoreModuleUnit.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {
// Nobody runs an app here: no order is ever asked for.
class TNoOrders : public TAppOutputStore {
public:
    void NoteAppOutput(std::int32_t) override {}
    bool HasAppOutput(std::int32_t) const override { return false; }
    void ImportOrder(std::int32_t) override {}
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: catalogue_update_run SERVER_URL DEALER_ID\n");
        return 2;
    }
    TNoOrders noOrders;
    TAppStoreModule store(noOrders);
    store.ServerUrl = QString::fromLocal8Bit(argv[1]);
    store.DealerId = QByteArray(argv[2]).toInt();
    try {
        store.UpdateCatalogue();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
