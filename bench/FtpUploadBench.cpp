// Uploading a large order archive to the laboratory stand-in's FTP drop box (loopback only):
// TFtpUpload against `curl -T --ftp-port -` (active mode, the same server) in the same run,
// and the longest stall of the user-interface thread's event loop during our upload. A 5 ms
// timer on that thread stamps every turn it gets; the gaps between the stamps (and from the
// call's start to the first stamp, and from the last stamp to the call's end) are the stalls.
// The rounds alternate between the two clients (who goes first alternates too), after one upload
// each that is not counted. Goals, in every run of the benchmark: our throughput (median) at
// least 0.95 x curl's, our rounds within 15 % of each other (a steady upload, not a lucky
// median), and no stall of the window of more than 50 ms. The archive
// and the stand-in's data folder live in the temporary folder and are removed at the end.
//
//   bench_ftp_upload [--mib N] [--rounds N]
#include "BenchSupport.h"
#include "LabSim.h"
#include "core/SafeFiles.h"
#include "server/FtpUpload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr double RatioGoal = 0.95;
constexpr double SpreadGoal = 0.15;
constexpr double StallLimitMs = 50;
const QString ArchiveName = QStringLiteral("bench_20240102030405.ord");

// An archive of random bytes (like the photos it carries), written in 1 MiB pieces; false when
// it cannot be written.
bool WriteArchive(const QString& path, int mib) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(20240102);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// One upload with TFtpUpload while the event loop's stalls are measured; false (after a
// message) when it fails.
bool UploadOnce(const LabSim& lab, const QString& archive, bench::TStalls& round) {
    TFtpUpload upload({QStringLiteral("127.0.0.1:%1").arg(lab.ftpPort()), QStringLiteral("pacchetto001"),
                       QStringLiteral("deposito001"), QStringLiteral("/ordini")},
                      archive, IdentityOf(archive));
    bool uploaded = true;
    round = bench::MeasureStalls([&] {
        try {
            upload.Execute();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "our upload failed: %s\n", error.what());
            uploaded = false;
        }
    });
    return uploaded;
}

// The uploaded file must be whole; it is removed for the next round.
bool CheckAndRemove(const LabSim& lab, qint64 bytes, const char* who) {
    const QString landed = lab.dropBoxDir() + ArchiveName;
    const qint64 size = QFileInfo(landed).size();
    QFile::remove(landed);
    if (size == bytes)
        return true;
    std::fprintf(stderr, "FAILED: %s left %lld bytes on the server, the archive has %lld\n", who,
                 static_cast<long long>(size), static_cast<long long>(bytes));
    return false;
}

double PeakMiBSoFar() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("vantomir.server.info=false")); // figures only
    const int mib = bench::IntOption(application.arguments(), "--mib", 1024);
    const int rounds = std::max(5, bench::IntOption(application.arguments(), "--rounds", 5));

    QTemporaryDir work;
    const QString archive = work.filePath(ArchiveName);
    if (!work.isValid() || !WriteArchive(archive, mib)) {
        std::fprintf(stderr, "cannot write the archive in %s\n", qPrintable(work.path()));
        return 1;
    }
    const qint64 bytes = QFileInfo(archive).size();
    const double peakBefore = PeakMiBSoFar();

    std::unique_ptr<LabSim> lab;
    try {
        lab = std::make_unique<LabSim>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", error.what());
        return 1;
    }
    const QString curlTarget =
        QStringLiteral("ftp://pacchetto001:deposito001@127.0.0.1:%1/ordini/").arg(lab->ftpPort());
    std::printf("archive: %d MiB; stand-in FTP on 127.0.0.1:%d; %d rounds each, alternating\n", mib,
                lab->ftpPort(), rounds);
    std::printf("%-5s %12s %12s %12s %10s\n", "round", "ours", "curl -T", "our stall", "ticks");

    std::vector<double> ours, theirs, stalls;
    double curlPeakMiB = 0;
    double worstRatio = 1e9;
    // Every upload begins after a short rest, so that neither inherits the other's last moments
    // (the server still writing, the processors still busy).
    const auto rest = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const auto runOurs = [&]() -> std::optional<bench::TStalls> {
        rest();
        bench::TStalls round;
        if (!UploadOnce(*lab, archive, round) || !CheckAndRemove(*lab, bytes, "our upload"))
            return std::nullopt;
        return round;
    };
    const auto runCurl = [&]() -> std::optional<bench::TCommandRun> {
        rest();
        const bench::TCommandRun curl =
            bench::RunCommand({"curl", "-sS", "--ftp-port", "-", "-T", archive, curlTarget});
        if (curl.ExitCode != 0) {
            std::fprintf(stderr, "curl failed with exit code %d\n", curl.ExitCode);
            return std::nullopt;
        }
        if (!CheckAndRemove(*lab, bytes, "curl"))
            return std::nullopt;
        return curl;
    };
    // One upload each first, not counted: the archive and the server's first large file settle.
    if (!runOurs() || !runCurl())
        return 1;
    for (int i = 0; i < rounds; ++i) {
        std::optional<bench::TStalls> round;
        std::optional<bench::TCommandRun> curl;
        if (i % 2 == 0) {
            round = runOurs();
            curl = round ? runCurl() : std::nullopt;
        } else {
            curl = runCurl();
            round = curl ? runOurs() : std::nullopt;
        }
        if (!round || !curl)
            return 1;
        ours.push_back(round->Seconds);
        theirs.push_back(curl->Seconds);
        stalls.push_back(round->LongestMs);
        curlPeakMiB = std::max(curlPeakMiB, curl->PeakMiB);
        worstRatio = std::min(worstRatio, curl->Seconds / round->Seconds);
        std::printf("%-5d %10.2f s %10.2f s %9.1f ms %10zu  ratio %.2f\n", i + 1, round->Seconds,
                    curl->Seconds, round->LongestMs, round->Ticks, curl->Seconds / round->Seconds);
    }

    const double mibPerSecondOurs = mib / bench::Median(ours);
    const double mibPerSecondCurl = mib / bench::Median(theirs);
    const double ratio = mibPerSecondOurs / mibPerSecondCurl;
    const double longestStall = *std::max_element(stalls.begin(), stalls.end());
    const auto [fastest, slowest] = std::minmax_element(ours.begin(), ours.end());
    const double spread = *slowest / *fastest - 1;
    std::printf("throughput (median): ours %.1f MiB/s, curl -T %.1f MiB/s, ratio %.2f; worst round %.2f\n",
                mibPerSecondOurs, mibPerSecondCurl, ratio, worstRatio);
    std::printf("our rounds: fastest %.2f s, slowest %.2f s, spread %.0f %%\n", *fastest, *slowest,
                spread * 100);
    // The same figure for curl shows how steady the machine itself is during the run.
    const auto [curlFastest, curlSlowest] = std::minmax_element(theirs.begin(), theirs.end());
    std::printf("curl -T's rounds: fastest %.2f s, slowest %.2f s, spread %.0f %%\n", *curlFastest,
                *curlSlowest, (*curlSlowest / *curlFastest - 1) * 100);
    std::printf("longest event-loop stall during our uploads: %.1f ms\n", longestStall);
    std::printf("peak memory: ours %.1f MiB growth during the uploads (%.1f MiB in all), curl %.1f MiB\n",
                PeakMiBSoFar() - peakBefore, PeakMiBSoFar(), curlPeakMiB);
    const bool met = ratio >= RatioGoal && spread <= SpreadGoal && longestStall <= StallLimitMs;
    std::printf(
        "target (throughput >= %.2f x curl, our rounds within %.0f %%, longest stall <= %.0f ms): %s\n",
        RatioGoal, SpreadGoal * 100, StallLimitMs, met ? "met" : "missed");
    return 0;
}
