// Sending a large order as the send page does: the order archive built from the order folders
// and uploaded to the laboratory stand-in's FTP drop box and registered (loopback only), or
// copied to a local folder. Reports the longest stall of the user-interface thread's event
// loop during each whole send, and the local copy of the archive against `cp` on the same file
// (rounds alternate; the medians count). Everything lives in a temporary folder.
//
//   bench_send [--mib N] [--rounds N]
#include "BenchModules.h"
#include "BenchSupport.h"
#include "Common.h"
#include "LabSim.h"
#include "OrdersModuleUnit.h"
#include "SendModuleUnit.h"
#include "WindowThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr double CopyRatioGoal = 1.1;
constexpr double StallLimitMs = 100;
constexpr int Orders = 4;
constexpr int FilesPerOrder = 4;
const QString User = QStringLiteral("bench");
const QString UserPassword = QStringLiteral("prova");

// Orders of noise files (like photos) in the order module's folders, totalMiB in all.
bool AddOrders(TOrdersModule& orders, int totalMiB) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const bench::TOrderFiles files{
        .Orders = Orders,
        .PhotosPerOrder = FilesPerOrder,
        .PhotoBytes = qint64(totalMiB) * 1048576 / (Orders * FilesPerOrder),
        .Info = QByteArrayLiteral("<content><item descr=\"Stampe\" count=\"1\" qta=\"1\"/></content>\r\n"),
    };
    return bench::WriteOrders<TOrderItem>(orders, files, state);
}

// One whole send while the event loop's stalls are measured; false (after a message) when it
// fails.
bool SendOnce(TSendModule& send, const char* what, bench::TStalls& stalls) {
    bool sent = true;
    stalls = bench::MeasureStalls([&] {
        try {
            send.SendOrder(QStringLiteral("prova"));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s failed: %s\n", what, error.what());
            sent = false;
        }
    });
    return sent;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantomir.*.info=false")); // figures only
    const int mib = bench::IntOption(application.arguments(), "--mib", 1024);
    const int rounds = bench::IntOption(application.arguments(), "--rounds", 3);

    QTemporaryDir work;
    const QString root = work.path() + "/";
    QDir().mkpath(root + "common");
    QDir().mkpath(root + "user");
    qputenv("VANTOMIR_COMMON_APPDATA", (root + "common").toLocal8Bit());
    qputenv("VANTOMIR_USER_APPDATA", (root + "user").toLocal8Bit());
    QDir().mkpath(CommonDataFolder()); // where a login keeps the user name

    const TAppList apps;
    TOrdersModule orders(apps);
    if (!AddOrders(orders, mib)) {
        std::fprintf(stderr, "cannot write the orders in %s\n", qPrintable(root));
        return 1;
    }
    const std::unique_ptr<LabSim> lab = bench::StartLab<LabSim>(User, UserPassword);
    if (!lab)
        return 1;
    TSendModule send(orders);
    bench::PointSend(send, lab->baseUrl());
    int reports = 0;
    send.OnTransferProgress = [&](TSendModule*, std::int32_t, std::int32_t) { ++reports; };
    try {
        send.Login(User, UserPassword);
        send.GetPackage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "login or package failed: %s\n", error.what());
        return 1;
    }
    std::printf("order: %d MiB in %d orders of %d photos; stand-in on 127.0.0.1\n", mib, Orders,
                FilesPerOrder);

    // The whole send, archive included, each way.
    std::printf("%-5s %-10s %10s %12s %8s\n", "round", "send", "time", "longest", "ticks");
    double longestStall = 0;
    const QString destination = root + "laboratorio/";
    for (int i = 0; i < rounds; ++i) {
        for (const bool local : {false, true}) {
            send.LocalSend = local;
            send.LocalSendPath = destination;
            bench::TStalls stalls;
            if (!SendOnce(send, local ? "local send" : "FTP send", stalls))
                return 1;
            longestStall = std::max(longestStall, stalls.LongestMs);
            std::printf("%-5d %-10s %8.2f s %9.1f ms %8zu\n", i + 1, local ? "local" : "FTP", stalls.Seconds,
                        stalls.LongestMs, stalls.Ticks);
            QDir(lab->dropBoxDir()).removeRecursively();
            QDir().mkpath(lab->dropBoxDir());
            QDir(destination).removeRecursively();
        }
    }

    // The local copy alone, against cp, on one archive built beforehand.
    const QString archive = orders.BuildOrderRequest(User, QString());
    bench::TFixedOrderFiles built(archive);
    TSendModule copier(built);
    copier.LocalSend = true;
    copier.LocalSendPath = destination;
    // Each copy starts with nothing waiting to be written back, and the two take turns in going
    // first, so that neither pays for the other's writing.
    const auto ourCopy = [&] {
        QDir().mkpath(destination);
        ::sync();
        const double seconds = bench::MeasureStalls([&] { copier.SendOrder(QString()); }).Seconds;
        QDir(destination).removeRecursively();
        return seconds;
    };
    const auto cpCopy = [&] {
        QDir().mkpath(destination);
        ::sync();
        const bench::TCommandRun cp = bench::RunCommand({"cp", archive, destination});
        QDir(destination).removeRecursively();
        return cp.ExitCode == 0 ? cp.Seconds : -1.0;
    };
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0)
            ours.push_back(ourCopy());
        theirs.push_back(cpCopy());
        if (i % 2 != 0)
            ours.push_back(ourCopy());
        if (theirs.back() < 0) {
            std::fprintf(stderr, "cp failed\n");
            return 1;
        }
    }
    const double ratio = bench::Median(ours) / bench::Median(theirs);
    std::printf("local copy of %.1f MiB (median): ours %.3f s, cp %.3f s, ratio %.2f\n",
                QFileInfo(archive).size() / 1048576.0, bench::Median(ours), bench::Median(theirs), ratio);
    std::printf("longest event-loop stall during the sends: %.1f ms (%d progress reports)\n", longestStall,
                reports);
    const bool met = ratio <= CopyRatioGoal && longestStall < StallLimitMs;
    std::printf("target (local copy <= %.1f x cp, longest stall < %.0f ms): %s\n", CopyRatioGoal,
                StallLimitMs, met ? "met" : "missed");
    return 0;
}
