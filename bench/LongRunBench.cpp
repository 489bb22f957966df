// Many whole sends in a row, as a dealer's client makes them over a long day: each send adds two
// small orders, logs in, asks for the package, builds the archive, uploads it to the laboratory
// stand-in's FTP drop box (loopback only), registers it, logs out and clears the orders. After a
// few warm-up sends and again at the end it reads the process's resident memory (VmRSS) and
// its open file descriptors, and fails when a send fails, when a descriptor stayed open or when
// the memory grew beyond a noise allowance. Everything lives in a temporary folder.
//
//   bench_long_run [--sends N]   (default 200)
#include "BenchSupport.h"
#include "LabSim.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

constexpr int WarmUpSends = 5;
constexpr int OrdersPerSend = 2;
constexpr int PhotosPerOrder = 3;
constexpr qint64 PhotoBytes = 24 * 1024;
constexpr double RssAllowanceMiB = 8;
const QString User = QStringLiteral("bench");
const QString UserPassword = QStringLiteral("prova");

struct TFootprint {
    double RssMiB = -1;
    int Descriptors = -1;
};

// The resident memory from /proc/self/status and the entries of /proc/self/fd (the listing's
// own descriptor counts every time alike).
TFootprint Measure() {
    TFootprint footprint;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                footprint.RssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    footprint.Descriptors = int(QDir(QStringLiteral("/proc/self/fd"))
                                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                    .size());
    return footprint;
}

// Two small orders in the order module's folders, as an app leaves them.
const bench::TOrderFiles SendOrders{
    .Orders = OrdersPerSend,
    .PhotosPerOrder = PhotosPerOrder,
    .PhotoBytes = PhotoBytes,
    .Info = QByteArrayLiteral("<content><item descr=\"Stampe 10x15\" qta=\"3\"/></content>\r\n"),
};

// One send as the send page makes it; false (after a message) when it fails.
bool SendOnce(TOrdersModule& orders, TSendModule& send, std::uint64_t& noise, int number) {
    try {
        if (!bench::WriteOrders<TOrderItem>(orders, SendOrders, noise)) {
            std::fprintf(stderr, "send %d: cannot write the orders\n", number);
            return false;
        }
        send.Login(User, UserPassword);
        send.GetPackage();
        send.SendOrder(QStringLiteral("Invio %1").arg(number));
        send.Logout();
        orders.ClearOrders();
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "send %d failed: %s\n", number, error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantomir.*.info=false")); // figures only
    const int sends = bench::IntOption(application.arguments(), "--sends", 200);

    const TTestDataRoots roots;
    QDir().mkpath(CommonDataFolder()); // where a login keeps the user name

    const std::unique_ptr<LabSim> lab = bench::StartLab<LabSim>(User, UserPassword);
    if (!lab)
        return 1;
    const TAppList apps;
    TOrdersModule orders(apps);
    // One second further for every archive, so that no two sends share an archive name.
    QDateTime clock(QDate(2026, 12, 12), QTime(8, 0, 0));
    orders.Now = [&clock] { return clock = clock.addSecs(1); };
    TSendModule send(orders);
    bench::PointSend(send, lab->baseUrl());
    std::printf("%d sends of %d orders of %d photos of %lld KiB each; stand-in on 127.0.0.1\n", sends,
                OrdersPerSend, PhotosPerOrder, PhotoBytes / 1024);

    std::uint64_t noise = 0x9E3779B97F4A7C15ull;
    for (int i = 1; i <= WarmUpSends; ++i)
        if (!SendOnce(orders, send, noise, -i))
            return 1;
    const TFootprint start = Measure();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 1; i <= sends; ++i) {
        if (!SendOnce(orders, send, noise, i))
            return 1;
        QDir(lab->dropBoxDir()).removeRecursively(); // the laboratory takes the archives away
        QDir().mkpath(lab->dropBoxDir());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const TFootprint end = Measure();

    const double rssGrowth = end.RssMiB - start.RssMiB;
    const int fdGrowth = end.Descriptors - start.Descriptors;
    std::printf("%-22s %12s %12s %12s\n", "", "start", "end", "growth");
    std::printf("%-22s %12.1f %12.1f %+12.1f\n", "resident memory (MiB)", start.RssMiB, end.RssMiB,
                rssGrowth);
    std::printf("%-22s %12d %12d %+12d\n", "open descriptors", start.Descriptors, end.Descriptors, fdGrowth);
    std::printf("%d sends in %.1f s (%.0f ms a send)\n", sends, seconds, seconds * 1000 / sends);
    const bool met =
        start.RssMiB > 0 && start.Descriptors > 0 && fdGrowth <= 0 && rssGrowth <= RssAllowanceMiB;
    std::printf("target (no descriptor left open, memory growth <= %.0f MiB): %s\n", RssAllowanceMiB,
                met ? "met" : "missed");
    return met ? 0 : 1;
}
