// How long the user-interface thread's event loop stalls while an update of the program is
// queried, downloaded from the laboratory stand-in (loopback only), checked (SHA-256), unpacked
// and put in place, and how fast that goes. The update holds an executable of half the size and
// a stored cabinet of app data of the other half. Each round installs into a fresh program
// folder; the worst round counts. Goal: no stall above 50 ms.
//
//   bench_update [--mib N] [--rounds N]   (defaults: 200 MiB, 3 rounds)
#include "BenchSupport.h"
#include "LabSim.h"
#include "update/WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

constexpr double StallLimitMs = 50;

bool WriteNoise(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        bench::FillNoise(chunk, state);
        const QByteArray part = chunk.left(std::min<qint64>(chunk.size(), bytes - written));
        if (file.write(part) != part.size())
            return false;
    }
    return true;
}

// Builds the update's files in from/ and publishes them, signed with the test key, where the
// stand-in serves them.
bool Publish(const QString& work, const QString& published, int mib) {
    const QString from = work + "from/";
    const QString payload = work + "payload/";
    QDir().mkpath(from);
    if (!WriteNoise(from + "vantomir", qint64(mib / 2) * 1024 * 1024))
        return false;
    const QStringList members = bench::WritePayload(payload, std::max(1, mib - mib / 2));
    if (members.isEmpty())
        return false;
    const bench::TCommandRun cabinet = bench::RunCommand(
        {"sh", "-c", "cd '" + payload + "' && gcab -c '" + from + "dati.cab' " + members.join(' ')});
    const bench::TCommandRun publish = bench::RunCommand(
        {QStringLiteral(VANTOMIR_SOURCE_DIR "/tools/publish-update/publish-update"), "--key",
         QStringLiteral(VANTOMIR_SOURCE_DIR "/tools/labsim/keys/update-test-private.pem"), "--version",
         "9.0.0", "--serial", "1", "--expires", "2099-01-01T00:00:00Z", "--from", from, "--to", published});
    return cabinet.ExitCode == 0 && publish.ExitCode == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantomir.*.info=false"));
    const QStringList arguments = application.arguments();
    const int mib = bench::IntOption(arguments, "--mib", 200);
    const int rounds = bench::IntOption(arguments, "--rounds", 3);
    try {
        LabSim lab;
        QTemporaryDir work;
        const QString root = work.path() + "/";
        if (!Publish(root, lab.dataDir() + "updates/vantomir/client", mib)) {
            std::printf("bench_update: the update could not be published\n");
            return 1;
        }
        const QString serverRoot = lab.baseUrl().chopped(QStringLiteral("Vantomir/").size());

        double worstStall = 0, slowest = 0;
        for (int round = 1; round <= rounds; ++round) {
            const QString program = root + QStringLiteral("programma%1/").arg(round);
            QDir().mkpath(program);
            WriteNoise(program + "vantomir", 1024);
            TWebUpdate update;
            update.ProgramFolder = program;
            update.ExecutableName = "vantomir";
            update.RecordFolder = program;
            update.ControlFileUrl = serverRoot + "updates/vantomir/client/Vantomir.inf";
            update.CompiledVersion = {1, 0, 0};
            bool installed = false;
            const bench::TStalls stalls = bench::MeasureStalls([&] {
                installed = update.Check() == TUpdateCheck::Available;
                if (installed)
                    update.Install();
            });
            if (!installed || update.RunningVersion().ToString() != "9.0.0") {
                std::printf("bench_update: round %d did not install the update\n", round);
                return 1;
            }
            std::printf("round %d: %.2f s (%.0f MiB/s), longest stall %.1f ms over %zu turns\n", round,
                        stalls.Seconds, mib / stalls.Seconds, stalls.LongestMs, stalls.Ticks);
            worstStall = std::max(worstStall, stalls.LongestMs);
            slowest = std::max(slowest, stalls.Seconds);
            QDir(program).removeRecursively();
        }
        const bool met = worstStall < StallLimitMs;
        std::printf(
            "bench_update: %d MiB update, slowest round %.2f s, longest stall %.1f ms (goal < %.0f ms): %s\n",
            mib, slowest, worstStall, StallLimitMs, met ? "met" : "missed");
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        std::printf("bench_update: %s\n", error.what());
        return 1;
    }
}
