// Sending a large order as the send page does, with the window's event loop watched all along:
// the order archive built from the order folders and uploaded to the laboratory stand-in's FTP
// drop box and registered (loopback only), or copied to a local folder. A 5 ms timer on the
// window's thread stamps every turn it gets; the longest gap is the longest stall. Measured:
//
//   - whole sends, FTP and local (rounds alternate);
//   - a server that accepts the login and then never answers (the package request hangs);
//   - an FTP server that answers 150 to STOR and then stays silent: once until the upload's
//     time-out, once cancelled during the silence (the cancel must end the send within a
//     second, and the orders stay pending with nothing registered);
//   - a local send while another process writes several GiB to the same disk;
//   - a local send to a destination whose every write takes 200 ms;
//   - the local copy of the archive against `cp` on a quiet disk (one copy each not counted,
//     then rounds that alternate; medians).
//
// Goals: no stall above 50 ms anywhere, the cancel within 1 s, the copy at most 1.1 x cp.
// Everything lives in a temporary folder.
//
//   bench_send [--mib N] [--rounds N] [--ballast-mib N] [--copy-only]
#include "BenchModules.h"
#include "BenchSupport.h"
#include "LabSim.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr double CopyRatioGoal = 1.1;
constexpr double StallLimitMs = 50;
constexpr double CancelLimitMs = 1000;
constexpr int Orders = 4;
constexpr int FilesPerOrder = 4;
// The slow destination: this many bytes, each write of a piece taking SlowWriteMs.
constexpr int SlowArchiveMiB = 16;
constexpr int SlowWriteMs = 200;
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

// What one measured piece of work did.
struct TOutcome {
    bench::TStalls Stalls;
    std::optional<QString> Failure; // the error's message; nothing when it succeeded
    bool Cancelled = false;
};

template <class TWork> TOutcome Measure(TWork work) {
    TOutcome outcome;
    outcome.Stalls = bench::MeasureStalls([&] {
        try {
            work();
        } catch (const ECancelled& error) {
            outcome.Cancelled = true;
            outcome.Failure = error.Message();
        } catch (const EError& error) {
            outcome.Failure = error.Message();
        }
    });
    return outcome;
}

// Prints one row of figures and keeps the longest stall.
void Row(const char* what, const TOutcome& outcome, double& longest) {
    longest = std::max(longest, outcome.Stalls.LongestMs);
    std::printf("%-34s %8.2f s %9.1f ms %8zu  %s\n", what, outcome.Stalls.Seconds, outcome.Stalls.LongestMs,
                outcome.Stalls.Ticks,
                outcome.Failure ? qPrintable((outcome.Cancelled ? QStringLiteral("cancelled: ")
                                                                : QStringLiteral("failed: ")) +
                                             outcome.Failure->left(60))
                                : "ok");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantomir.*.info=false")); // figures only
    const int mib = bench::IntOption(application.arguments(), "--mib", 1024);
    const int rounds = bench::IntOption(application.arguments(), "--rounds", 3);
    const int ballastMib = bench::IntOption(application.arguments(), "--ballast-mib", 4096);
    // Only the local copy against cp (a quick look at the copy's speed).
    const bool copyOnly = application.arguments().contains(QStringLiteral("--copy-only"));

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
    std::function<void()> onReport;
    send.OnTransferProgress = [&](TSendModule*, std::int32_t, std::int32_t) {
        ++reports;
        if (onReport)
            onReport();
    };
    try {
        send.Login(User, UserPassword);
        send.GetPackage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "login or package failed: %s\n", error.what());
        return 1;
    }
    std::printf("order: %d MiB in %d orders of %d photos; stand-in on 127.0.0.1\n", mib, Orders,
                FilesPerOrder);
    std::printf("%-34s %10s %12s %8s\n", "", "time", "longest", "ticks");
    double longestStall = 0;
    bool allWell = true;
    const QString destination = root + "laboratorio/";
    // An accepted send clears the orders it carried: every send below starts with them in place.
    const auto restock = [&] {
        if (orders.OrderCount() == 0 && !AddOrders(orders, mib)) {
            std::fprintf(stderr, "cannot write the orders in %s\n", qPrintable(root));
            std::exit(1);
        }
    };
    const auto clearDropBox = [&] {
        QDir(lab->dropBoxDir()).removeRecursively();
        QDir().mkpath(lab->dropBoxDir());
        QDir(destination).removeRecursively();
    };

    // Whole sends, archive included, each way.
    for (int i = 0; i < (copyOnly ? 0 : rounds); ++i) {
        for (const bool local : {i % 2 != 0, i % 2 == 0}) {
            send.LocalSend = local;
            send.LocalSendPath = destination;
            restock();
            const TOutcome outcome = Measure([&] { send.SendOrder(QStringLiteral("prova")); });
            Row(local ? "local send" : "FTP send", outcome, longestStall);
            allWell = allWell && !outcome.Failure;
            clearDropBox();
        }
    }
    send.LocalSend = false;

    // A laboratory that takes the package request and never answers.
    if (!copyOnly) {
        THttpClient::TOptions options = send.HttpClient().Options();
        const THttpClient::TOptions usual = options;
        options.StallTimeoutSeconds = 5;
        send.HttpClient().SetOptions(options);
        lab->setFault(QStringLiteral("getPacchetto"), {{QStringLiteral("hang"), true}});
        const TOutcome outcome = Measure([&] { send.GetPackage(); });
        Row("package request, server silent", outcome, longestStall);
        allWell = allWell && outcome.Failure.has_value();
        lab->clearFaults();
        send.HttpClient().SetOptions(usual);
    }

    // An FTP server that goes silent after 150: first until the upload's own time-out...
    if (!copyOnly) {
        lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("silent"), QStringLiteral("afterStart")}});
        const TFtpUploadOptions usual = send.FtpOptions();
        TFtpUploadOptions brief = usual;
        brief.ReplyTimeoutSeconds = 10;
        brief.StallTimeoutSeconds = 10;
        brief.Attempts = 1;
        send.SetFtpOptions(brief);
        restock();
        const TOutcome outcome = Measure([&] { send.SendOrder(QString()); });
        Row("FTP silent after 150, time-out", outcome, longestStall);
        allWell = allWell && outcome.Failure.has_value() && !outcome.Cancelled;
        send.SetFtpOptions(usual);
    }
    // ...then cancelled two seconds into the silence.
    double cancelMs = copyOnly ? 0 : -1;
    if (!copyOnly) {
        lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("silent"), QStringLiteral("afterStart")}});
        restock();
        const int pending = orders.OrderCount();
        const int registered = lab->controllerRequests(QStringLiteral("regOrder")).size();
        TClock::time_point cancelledAt;
        QTimer cancel;
        cancel.setSingleShot(true);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            cancelledAt = TClock::now();
            send.CancelTransfer();
        });
        onReport = [&] {
            if (!cancel.isActive() && cancelledAt == TClock::time_point())
                cancel.start(2000);
        };
        const TOutcome outcome = Measure([&] { send.SendOrder(QString()); });
        onReport = nullptr;
        cancelMs = std::chrono::duration<double, std::milli>(TClock::now() - cancelledAt).count();
        Row("FTP silent after 150, cancelled", outcome, longestStall);
        const bool kept = orders.OrderCount() == pending &&
                          lab->controllerRequests(QStringLiteral("regOrder")).size() == registered;
        std::printf("%-34s %8.0f ms (orders %s)\n", "  from the cancel to the end", cancelMs,
                    kept ? "kept, nothing registered" : "NOT kept");
        allWell = allWell && outcome.Cancelled && kept && cancelledAt != TClock::time_point();
        lab->clearFaults();
        clearDropBox();
    }

    // A local send while another process writes to the same disk.
    if (!copyOnly) {
        send.LocalSend = true;
        QProcess writer;
        writer.start(QStringLiteral("dd"),
                     {QStringLiteral("if=/dev/zero"), QStringLiteral("of=%1ballast").arg(root),
                      QStringLiteral("bs=1M"), QStringLiteral("count=%1").arg(ballastMib),
                      QStringLiteral("conv=fsync")});
        if (!writer.waitForStarted()) {
            std::fprintf(stderr, "dd did not start\n");
            return 1;
        }
        restock();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the disk is busy by now
        const TOutcome outcome = Measure([&] { send.SendOrder(QString()); });
        Row(qPrintable(QStringLiteral("local send, %1 MiB written beside").arg(ballastMib)), outcome,
            longestStall);
        allWell = allWell && !outcome.Failure;
        writer.kill();
        writer.waitForFinished();
        QFile::remove(root + "ballast");
        clearDropBox();
        send.LocalSend = false;
    }

    // A destination whose every write takes 200 ms (a slow memory stick or network share).
    // Its files lie in a folder of their own: the destination must not be inside the folder
    // that holds the orders, or the send is refused before it begins.
    const QString slowFolder = root + "lento/";
    const QString slowArchive = slowFolder + "lento.ord";
    if (!copyOnly) {
        QDir().mkpath(slowFolder);
        QFile file(slowArchive);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(SlowArchiveMiB << 20, 'l')) < 0)
            return 1;
        file.close();
        QFile document(slowFolder + "lento.xml");
        if (!document.open(QIODevice::WriteOnly) || document.write("<content/>") < 0)
            return 1;
    }
    if (!copyOnly) {
        bench::TFixedOrderFiles built(slowArchive, slowFolder);
        TSendModule copier(built);
        copier.LocalSend = true;
        copier.LocalSendPath = destination;
        TLocalCopyOptions slow = copier.LocalCopyOptions();
        slow.BeforeChunk = [] { std::this_thread::sleep_for(std::chrono::milliseconds(SlowWriteMs)); };
        slow.CopyBytes = slow.ChunkBytes; // 256 KiB a write
        copier.SetLocalCopyOptions(slow);
        const TOutcome outcome = Measure([&] { copier.SendOrder(QString()); });
        Row("local send, 200 ms a write", outcome, longestStall);
        allWell = allWell && !outcome.Failure;
        clearDropBox();
    }

    // The local copy alone, against cp, on one archive built beforehand.
    restock();
    const QString archive = orders.BuildOrderRequest(User, QString()).Archive;
    bench::TFixedOrderFiles built(archive, orders.OrdersFolder);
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
    // One copy each first, not counted: after the large files of the sends above are gone, the
    // first to fill the page cache again pays for getting that memory back (seen here: 1.4 s
    // for a copy that takes 0.2 s once it is warm), whoever it is.
    ourCopy();
    if (cpCopy() < 0) {
        std::fprintf(stderr, "cp failed\n");
        return 1;
    }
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
    std::printf("longest event-loop stall: %.1f ms (%d progress reports)\n", longestStall, reports);
    if (!allWell)
        std::printf("a send did not end as it should (see above)\n");
    const bool met = allWell && ratio <= CopyRatioGoal && longestStall <= StallLimitMs && cancelMs >= 0 &&
                     cancelMs <= CancelLimitMs;
    std::printf(
        "target (longest stall <= %.0f ms, cancel in a silence <= %.0f ms, local copy <= %.1f x cp): %s\n",
        StallLimitMs, CancelLimitMs, CopyRatioGoal, met ? "met" : "missed");
    return 0;
}
