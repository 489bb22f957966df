// Building the order archive from 1 GiB of order files, against gcab -c (which also stores
// without compression) on the same files in the same run. Both build in a fresh process of
// their own, so wall time and peak memory compare alike.
//
//   bench_order_archive [--mib N] [--orders N] [--rounds N]
//   bench_order_archive --build               (the measured child: one order request)
#include "BenchSupport.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr double TimeLimitRatio = 1.1;
constexpr double MemoryLimitMiB = 64;
constexpr int FilesPerOrder = 4;

// The measured child: the pending orders are the order folders found below the orders folder
// of the data roots the parent chose.
int BuildOnce() {
    try {
        // Never destroyed: its destructor would delete the order folders the next round needs.
        auto* module = new TOrdersModule(*new TAppList);
        for (int n = 1; QFileInfo::exists(module->OrderFolder(n)); ++n)
            module->Orders.Add(std::make_unique<TOrderItem>(1, module->OrderFolder(n) + "info.xml",
                                                            module->OrderFolder(n) + "dati1.bin"));
        module->BuildOrderRequest("bench", "nota");
        return 0;
    } catch (const EError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

// Writes the order folders: an order-info document and FilesPerOrder files of data that does
// not compress, like photos. Answers the files relative to the orders folder; empty on failure.
QStringList WriteOrders(const QString& ordersFolder, int orders, int totalMiB) {
    QStringList files;
    const qint64 fileBytes = qint64(totalMiB) * 1024 * 1024 / (orders * FilesPerOrder);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int n = 1; n <= orders; ++n) {
        const QString number = FormatNumber3(n);
        QDir().mkpath(ordersFolder + number);
        QFile info(ordersFolder + number + "/info.xml");
        if (!info.open(QIODevice::WriteOnly) ||
            info.write("<?xml version=\"1.0\"?>\r\n<content><item descr=\"Stampe\" count=\"1\" qta=\"10\">"
                       "<subitem descr=\"10x15\" qta=\"10\"/></item></content>\r\n") < 0)
            return {};
        files << number + "/info.xml";
        for (int f = 1; f <= FilesPerOrder; ++f) {
            const QString name = number + QStringLiteral("/dati%1.bin").arg(f);
            QFile file(ordersFolder + name);
            if (!file.open(QIODevice::WriteOnly))
                return {};
            for (qint64 written = 0; written < fileBytes; written += chunk.size()) {
                bench::FillNoise(chunk, state);
                if (file.write(chunk.left(std::min<qint64>(chunk.size(), fileBytes - written))) < 0)
                    return {};
            }
            files << name;
        }
    }
    return files;
}

QString FindArchive(const QString& ordersFolder) {
    const QStringList found = QDir(ordersFolder).entryList({"*.ord"}, QDir::Files);
    return found.size() == 1 ? ordersFolder + found.first() : QString();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--build") == 0) {
        QCoreApplication application(argc, argv);
        return BuildOnce();
    }

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int totalMiB = bench::IntOption(arguments, "--mib", 1024);
    const int orders = bench::IntOption(arguments, "--orders", 4);
    const int rounds = bench::IntOption(arguments, "--rounds", 5);

    QTemporaryDir work;
    const QString root = work.path() + "/";
    // The child finds the orders through the data roots, like the program.
    qputenv("VANTOMIR_USER_APPDATA", (root + "user").toUtf8());
    qputenv("VANTOMIR_COMMON_APPDATA", (root + "common").toUtf8());
    const QString ordersFolder = UserDataFolder() + "Orders/";
    const QStringList files = WriteOrders(ordersFolder, orders, totalMiB);
    if (files.isEmpty()) {
        std::fprintf(stderr, "cannot write the order files\n");
        return 1;
    }
    std::printf("order files: %d MiB in %d orders of %d files and an order-info document\n", totalMiB, orders,
                FilesPerOrder);
    QDir::setCurrent(ordersFolder);
    bench::RunCommand(QStringList{"cat"} + files); // both start from cached files
    QDir::setCurrent(root);

    const QString self = QCoreApplication::applicationFilePath();
    const QString reference = root + "gcab.cab";
    bench::THeadToHead race;
    qint64 oursSize = 0, theirsSize = 0;
    bool checked = false; // the first archive is tested whole with cabextract
    // Each run starts on a quiet disk and without the other's 1 GiB output lying around: that
    // output is checked and deleted first, and what is still to be written goes to disk.
    const auto runOurs = [&]() -> bench::TCommandRun {
        bench::RunCommand({"sync"});
        bench::TCommandRun run = bench::RunCommand({self, "--build"});
        const QString archive = FindArchive(ordersFolder);
        if (run.ExitCode == 0 && archive.isEmpty())
            run.ExitCode = -1;
        if (run.ExitCode == 0 && !checked) {
            if (bench::RunCommand({"cabextract", "-q", "-t", archive}).ExitCode != 0)
                run.ExitCode = -2; // damaged
            checked = true;
        }
        oursSize = QFileInfo(archive).size();
        QFile::remove(archive);
        QFile::remove(QString(archive).replace(".ord", ".xml"));
        return run;
    };
    const auto runTheirs = [&] {
        bench::RunCommand({"sync"});
        QDir::setCurrent(ordersFolder);
        const bench::TCommandRun run = bench::RunCommand(QStringList{"gcab", "-c", reference} + files);
        QDir::setCurrent(root);
        theirsSize = QFileInfo(reference).size();
        QFile::remove(reference);
        return run;
    };
    for (int round = 0; round < rounds; ++round) {
        const auto [a, b] = race.Race(round, runOurs, runTheirs);
        if (a.ExitCode != 0 || b.ExitCode != 0) {
            std::fprintf(stderr, "building an archive failed (vantomir %d, gcab %d)\n", a.ExitCode,
                         b.ExitCode);
            return 1;
        }
        std::printf("round %d: vantomir %.3f s, gcab -c %.3f s\n", round + 1, a.Seconds, b.Seconds);
        race.Record(a, b);
    }

    const double ratio = race.Ratio();
    const double peak = race.OursPeakMiB();
    std::printf("%10s %10s | %10s %10s %6s | %13s %13s\n", "archive", "gcab -c", "vantomir", "gcab -c",
                "ratio", "peak vantomir", "peak gcab");
    std::printf("%6.1f MiB %6.1f MiB | %8.3f s %8.3f s %6.2f | %9.1f MiB %9.1f MiB\n", oursSize / 1048576.0,
                theirsSize / 1048576.0, race.OursMedian(), race.TheirsMedian(), ratio, peak,
                race.TheirsPeakMiB());
    const bool met = ratio <= TimeLimitRatio && peak <= MemoryLimitMiB;
    std::printf("target (time <= %.2f x gcab -c, peak <= %.0f MiB): %s\n", TimeLimitRatio, MemoryLimitMiB,
                met ? "met" : "missed");
    return 0;
}
