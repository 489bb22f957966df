// Unpacking a 200 MiB app archive, stored and MSZIP, against cabextract in the same run.
// Both unpack in a fresh process of their own, so wall time and peak memory compare alike.
//
//   bench_unpack [--mib N] [--rounds N]
//   bench_unpack --unpack ARCHIVE FOLDER      (the measured child: one unpacking)
#include "BenchSupport.h"
#include "catalogue/CabReader.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

// Our median time may be at most 1.25 times cabextract's: 1.0 s against 0.8 s is exactly the
// limit.
constexpr double TimeLimitRatio = 1.25;
constexpr double MemoryLimitMiB = 64;

// The measured child's whole work; its exit code, 0 or 1, is what the parent's RunCommand sees.
int UnpackOnce(const QString& archive, const QString& folder) {
    try {
        TCabReader().ExtractAll(archive, folder);
        return 0;
    } catch (const EError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the application object is made, so the child does nothing but unpack.
    if (argc == 4 && std::strcmp(argv[1], "--unpack") == 0)
        return UnpackOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int totalMiB = bench::IntOption(arguments, "--mib", 200);
    const int rounds = bench::IntOption(arguments, "--rounds", 3);

    QTemporaryDir work;
    const QString root = work.path() + "/";
    const QString payload = root + "payload/";
    // An empty list means the payload could not be written.
    const QStringList members = bench::WritePayload(payload, totalMiB);
    if (members.isEmpty()) {
        std::fprintf(stderr, "cannot write the payload\n");
        return 1;
    }
    std::printf("payload: %d MiB in %lld files\n", totalMiB, static_cast<long long>(members.size()));

    struct TArchive {
        const char* Kind;
        QString Path;
        QStringList GcabOptions;
    };
    // For gcab, -c creates an archive and -z compresses it with MSZIP; without -z the files are
    // stored.
    const TArchive archives[] = {{"stored", root + "stored.cab", {"-c"}},
                                 {"MSZIP", root + "mszip.cab", {"-c", "-z"}}};
    const QString self = QCoreApplication::applicationFilePath();
    bool withinTargets = true;

    std::printf("%-7s %9s | %10s %10s %6s | %12s %12s\n", "archive", "size", "vantomir", "cabextract",
                "ratio", "peak vantomir", "peak cabextr.");
    for (const TArchive& archive : archives) {
        // gcab runs inside the payload folder and gets the member names as they are, so the
        // archive stores them relative to that folder.
        QDir::setCurrent(payload);
        const bench::TCommandRun built = bench::RunCommand(QStringList{"gcab"} + archive.GcabOptions +
                                                           QStringList{archive.Path} + members);
        if (built.ExitCode != 0) {
            std::fprintf(stderr, "gcab failed for the %s archive\n", archive.Kind);
            return 1;
        }
        QDir::setCurrent(root);
        bench::RunCommand({"cat", archive.Path}); // both start from a cached archive

        bench::THeadToHead race;
        for (int round = 0; round < rounds; ++round) {
            const QString oursDir = root + "out-vantomir/";
            const QString theirsDir = root + "out-cabextract/";
            // Both output folders start empty each round, so every run unpacks everything afresh.
            QDir(oursDir).removeRecursively();
            QDir(theirsDir).removeRecursively();
            QDir().mkpath(oursDir);
            QDir().mkpath(theirsDir);
            const auto runOurs = [&] { return bench::RunCommand({self, "--unpack", archive.Path, oursDir}); };
            const auto runTheirs = [&] {
                return bench::RunCommand({"cabextract", "-q", "-d", theirsDir, archive.Path});
            };
            const auto [a, b] = race.Race(round, runOurs, runTheirs);
            // Compares total byte counts only: both trees must match each other and the payload,
            // but the file contents are not compared.
            if (a.ExitCode != 0 || b.ExitCode != 0 ||
                bench::TreeBytes(oursDir) != bench::TreeBytes(theirsDir) ||
                bench::TreeBytes(oursDir) != bench::TreeBytes(payload)) {
                std::fprintf(stderr, "unpacking the %s archive failed or gave different files\n",
                             archive.Kind);
                return 1;
            }
            race.Record(a, b);
        }
        const double ratio = race.Ratio();
        const double peak = race.OursPeakMiB();
        std::printf("%-7s %6.1f MiB | %8.3f s %8.3f s %6.2f | %8.1f MiB %8.1f MiB\n", archive.Kind,
                    QFileInfo(archive.Path).size() / 1048576.0, race.OursMedian(), race.TheirsMedian(), ratio,
                    peak, race.TheirsPeakMiB());
        // Only our peak is held to the limit; cabextract's peak is just printed.
        withinTargets = withinTargets && ratio <= TimeLimitRatio && peak < MemoryLimitMiB;
        QFile::remove(archive.Path);
    }
    std::printf("targets (time <= %.2f x cabextract, peak < %.0f MiB): %s\n", TimeLimitRatio, MemoryLimitMiB,
                withinTargets ? "met" : "NOT met");
    // The verdict is only printed: the exit code is 0 whenever every round unpacked correctly,
    // even if the targets are missed.
    return 0;
}
