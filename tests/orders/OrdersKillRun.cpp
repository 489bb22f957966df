// A program run reduced to the order store, for the tests that kill it at random moments.
//   orders_kill_run import COUNT: imports the app's output COUNT times ("imported N" after each)
//   orders_kill_run build FIRST COUNT: builds COUNT order archives of the pending orders found
//     in the orders folder, named after RequestTime(FIRST) onwards ("built NAME" after each)
// Then it waits to be killed: its order store is never destroyed, as in a program killed.
#include "OrdersKill.h"
#include "orders/OrdersModuleUnit.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

void Import(TOrdersModule& module, int count) {
    for (int n = 1; n <= count; ++n) {
        module.ImportOrder(orders_kill::AppId);
        std::printf("imported %d\n", n);
        std::fflush(stdout);
    }
}

void Build(TOrdersModule& module, int first, int count) {
    orders_kill::ListPendingOrders(module);
    for (int n = first; n < first + count; ++n) {
        module.Now = [n] { return orders_kill::RequestTime(n); };
        const QString archive =
            module.BuildOrderRequest(QStringLiteral("mario"), QStringLiteral("nota")).Archive;
        std::printf("built %s\n", qPrintable(QFileInfo(archive).completeBaseName()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (!((mode == "import" && argc == 3) || (mode == "build" && argc == 4))) {
        std::fprintf(stderr, "usage: orders_kill_run import COUNT | build FIRST COUNT\n");
        return 2;
    }
    TAppList apps;
    apps.Add(orders_kill::App());
    TOrdersModule module(apps);
    std::puts("ready");
    std::fflush(stdout);
    try {
        if (mode == "import")
            Import(module, std::atoi(argv[2]));
        else
            Build(module, std::atoi(argv[2]), std::atoi(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::_Exit(1); // the orders stay where they are for the test to see
    }
    for (;;)
        ::pause();
}
