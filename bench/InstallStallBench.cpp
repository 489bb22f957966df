// How long the user-interface thread's event loop stalls while a 200 MiB app is installed from
// the laboratory stand-in: catalogue, download, unpacking, data move and putting it in place.
// A 5 ms timer on that thread stamps every turn it gets; the gaps between the stamps (and
// from the call's start to the first stamp, and from the last stamp to the call's end) are the
// stalls. Each round installs into fresh data folders; the worst round counts.
//
//   bench_install_stall [--mib N] [--rounds N] [--mszip] [--phases]
//
// --mszip packs the archive compressed (default: stored); --phases prints the breakdown by
// phase for every round (default: for the worst round only).
#include "BenchModules.h"
#include "BenchSupport.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "core/Common.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr double StallLimitMs = 50;
constexpr int TickIntervalMs = 5;
constexpr int StandInStartMs = 60000;

// App 1 of the stand-in's catalogue: its number, executable and shared data folder.
constexpr int AppId = 1;
const QString AppNumber = QStringLiteral("001");
const QString AppExecutable = QStringLiteral("vantomir-demoapp");
const QString AppDataFolder = QStringLiteral("VantomirStampe");

double Milliseconds(TClock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Nearest rank; 0 for no values.
double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The stand-in on free loopback ports, serving the archives placed in its data folder; stopped
// when the object goes.
class TStandIn {
public:
    ~TStandIn() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(10000);
        }
    }

    // Answers the base URL, or an empty string (after a message) when it did not start.
    QString Start(const QString& root, const QString& dataFolder, const QString& packagesFile) {
        const QString ready = root + "labsim.ready";
        const QString errors = root + "labsim.err";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PYTHONDONTWRITEBYTECODE", "1");
        FProcess.setProcessEnvironment(environment);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.setStandardErrorFile(errors);
        FProcess.start(QStringLiteral(VANTOMIR_LABSIM_PATH),
                       {"--data", dataFolder, "--http-port", "0", "--ftp-port", "0", "--ready-file", ready,
                        "--packages", packagesFile});
        const QDeadlineTimer deadline(StandInStartMs);
        while (!QFile::exists(ready)) {
            if (FProcess.waitForFinished(20) || FProcess.state() == QProcess::NotRunning ||
                deadline.hasExpired()) {
                QFile log(errors);
                log.open(QIODevice::ReadOnly);
                std::fprintf(stderr, "the stand-in did not start: %s\n", log.readAll().constData());
                return {};
            }
        }
        QFile file(ready);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readLine()).trimmed();
    }

private:
    QProcess FProcess;
};

// Where the install stands, told from the files it leaves on the way.
enum class TPhase { Catalogue, Download, Unpack, DataMove, CleanUp, Installed, Returned };

const char* PhaseName(TPhase phase) {
    switch (phase) {
    case TPhase::Catalogue:
        return "catalogue";
    case TPhase::Download:
        return "download";
    case TPhase::Unpack:
        return "unpack";
    case TPhase::DataMove:
        return "data move";
    case TPhase::CleanUp:
        return "clean-up";
    case TPhase::Installed:
        return "installed";
    case TPhase::Returned:
        return "returned";
    }
    return "?";
}

class TPhaseProbe {
public:
    TPhaseProbe(const QString& appStoreFolder, const QString& commonAppData)
        : FStaging(appStoreFolder + ".installazione/"), FArchive(FStaging + AppNumber + ".cab"),
          FUnpacked(FStaging + AppNumber), FExecutable(appStoreFolder + AppNumber + "/" + AppExecutable),
          FData(commonAppData + AppDataFolder) {}

    TPhase Now() const {
        if (QFileInfo::exists(FExecutable))
            return QFileInfo::exists(FArchive) ? TPhase::CleanUp : TPhase::Installed;
        if (QFileInfo::exists(FUnpacked))
            return QDir(FData).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot) ? TPhase::Unpack
                                                                                          : TPhase::DataMove;
        return QFileInfo::exists(FStaging) ? TPhase::Download : TPhase::Catalogue;
    }

private:
    QString FStaging, FArchive, FUnpacked, FExecutable, FData;
};

struct TStamp {
    TClock::time_point At;
    TPhase Phase;
};

struct TRow {
    std::string Label;
    std::vector<double> Gaps;
};

struct TRound {
    double LongestMs = 0;
    std::string LongestLabel;
    double P99Ms = 0;
    std::size_t Ticks = 0;
    double Seconds = 0;
    double InstalledMiB = 0;
    std::vector<TRow> Rows; // in order of first appearance
};

// Gaps by phase: a gap whose two stamps lie in one phase counts to that phase, one that spans
// a change to the pair "from -> to".
void Summarize(const std::vector<TStamp>& stamps, TRound& round) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const double gap = Milliseconds(stamps[i].At - stamps[i - 1].At);
        gaps.push_back(gap);
        std::string label = PhaseName(stamps[i - 1].Phase);
        if (stamps[i].Phase != stamps[i - 1].Phase)
            label += std::string(" -> ") + PhaseName(stamps[i].Phase);
        auto row = std::find_if(round.Rows.begin(), round.Rows.end(),
                                [&](const TRow& r) { return r.Label == label; });
        if (row == round.Rows.end())
            row = round.Rows.insert(round.Rows.end(), TRow{label, {}});
        row->Gaps.push_back(gap);
        if (gap > round.LongestMs) {
            round.LongestMs = gap;
            round.LongestLabel = label;
        }
    }
    round.P99Ms = Percentile(gaps, 0.99);
    round.Ticks = stamps.size() - 2; // without the call's start and end
}

void PrintPhases(const TRound& round) {
    std::printf("  %-24s %9s %6s %9s %9s\n", "phase", "time", "gaps", "longest", "p99");
    for (const TRow& row : round.Rows) {
        double total = 0;
        for (double gap : row.Gaps)
            total += gap;
        std::printf("  %-24s %7.3f s %6zu %6.1f ms %6.1f ms\n", row.Label.c_str(), total / 1000,
                    row.Gaps.size(), *std::max_element(row.Gaps.begin(), row.Gaps.end()),
                    Percentile(row.Gaps, 0.99));
    }
}

// One install into fresh data folders below roundRoot; false (after a message) when the app is
// not installed completely.
bool InstallOnce(const QString& roundRoot, const QString& baseUrl, qint64 payloadBytes, TRound& round) {
    const QString common = roundRoot + "common/";
    const QString user = roundRoot + "user/";
    QDir().mkpath(common);
    QDir().mkpath(user);
    qputenv("VANTOMIR_COMMON_APPDATA", common.toLocal8Bit());
    qputenv("VANTOMIR_USER_APPDATA", user.toLocal8Bit());

    bench::TNoOrders noOrders;
    TAppStoreModule module(noOrders);
    module.ServerUrl = baseUrl;
    module.DealerId = 1;
    const TPhaseProbe probe(module.AppStoreFolder, CommonAppDataFolder());

    std::vector<TStamp> stamps;
    stamps.reserve(1 << 16);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TickIntervalMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] { stamps.push_back({TClock::now(), probe.Now()}); });
    ticker.start();

    const auto start = TClock::now();
    stamps.push_back({start, TPhase::Catalogue});
    try {
        module.UpdateCatalogue();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "updating the catalogue failed: %s\n", error.what());
        return false;
    }
    const auto end = TClock::now();
    stamps.push_back({end, TPhase::Returned});
    ticker.stop();

    const TApp* app = module.Apps.FindById(AppId);
    if (!app || !app->Installed) {
        std::fprintf(stderr, "FAILED: the app is not installed after the catalogue update\n");
        return false;
    }
    const qint64 installed = bench::TreeBytes(module.AppStoreFolder + AppNumber) +
                             bench::TreeBytes(CommonAppDataFolder() + AppDataFolder);
    if (installed != payloadBytes) {
        std::fprintf(stderr, "FAILED: %lld bytes installed, the archive holds %lld\n",
                     static_cast<long long>(installed), static_cast<long long>(payloadBytes));
        return false;
    }
    round.Seconds = std::chrono::duration<double>(end - start).count();
    round.InstalledMiB = installed / 1048576.0;
    Summarize(stamps, round);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int totalMiB = bench::IntOption(arguments, "--mib", 200);
    const int rounds = bench::IntOption(arguments, "--rounds", 3);
    const bool mszip = arguments.contains("--mszip");
    const bool allPhases = arguments.contains("--phases");

    QTemporaryDir work;
    const QString root = work.path() + "/";
    const QString payload = root + "payload/";
    const QString labData = root + "lab/";
    bench::TPayloadLayout layout;
    layout.Executable = AppExecutable;
    layout.DataFolder = AppDataFolder;
    layout.OtherFolder = QStringLiteral("Risorse");
    const QStringList members = bench::WritePayload(payload, totalMiB, layout);
    if (members.isEmpty()) {
        std::fprintf(stderr, "cannot write the payload\n");
        return 1;
    }
    const qint64 payloadBytes = bench::TreeBytes(payload);

    // The stand-in serves what lies in its data folder's appstore/; a package of app 1 alone.
    QDir().mkpath(labData + "appstore");
    const QString archive = labData + "appstore/" + AppNumber + ".cab";
    QDir::setCurrent(payload);
    const bench::TCommandRun built =
        bench::RunCommand(QStringList{"gcab", "-c"} + (mszip ? QStringList{"-z"} : QStringList{}) +
                          QStringList{archive} + members);
    QDir::setCurrent(root);
    if (built.ExitCode != 0) {
        std::fprintf(stderr, "gcab failed\n");
        return 1;
    }
    QFile packages(root + "packages.json");
    if (!packages.open(QIODevice::WriteOnly) || packages.write("[{\"id\": 1, \"apps\": [1]}]\n") < 0)
        return 1;
    packages.close();
    std::printf("payload: %d MiB in %lld files; archive %s, %.1f MiB\n", totalMiB,
                static_cast<long long>(members.size()), mszip ? "MSZIP" : "stored",
                QFileInfo(archive).size() / 1048576.0);

    TStandIn standIn;
    const QString baseUrl = standIn.Start(root, labData, packages.fileName());
    if (baseUrl.isEmpty() || QUrl(baseUrl).host() != QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "no loopback base URL from the stand-in\n");
        return 1;
    }

    std::vector<TRound> results;
    std::printf("%-5s %10s %-24s %9s %6s %9s %10s\n", "round", "longest", "(where)", "p99", "ticks",
                "install", "installed");
    for (int i = 0; i < rounds; ++i) {
        const QString roundRoot = root + QStringLiteral("round%1/").arg(i + 1);
        TRound round;
        if (!InstallOnce(roundRoot, baseUrl, payloadBytes, round))
            return 1;
        std::printf("%-5d %7.1f ms %-24s %6.1f ms %6zu %7.2f s %6.1f MiB\n", i + 1, round.LongestMs,
                    round.LongestLabel.c_str(), round.P99Ms, round.Ticks, round.Seconds, round.InstalledMiB);
        if (allPhases)
            PrintPhases(round);
        QDir(roundRoot).removeRecursively();
        results.push_back(std::move(round));
    }

    const TRound& worst =
        *std::max_element(results.begin(), results.end(),
                          [](const TRound& a, const TRound& b) { return a.LongestMs < b.LongestMs; });
    if (!allPhases) {
        std::printf("worst round by phase:\n");
        PrintPhases(worst);
    }
    std::printf(
        "worst: longest stall %.1f ms (%s), p99 %.1f ms, %zu ticks, install %.2f s, installed %.1f MiB\n",
        worst.LongestMs, worst.LongestLabel.c_str(), worst.P99Ms, worst.Ticks, worst.Seconds,
        worst.InstalledMiB);
    std::printf("target (longest stall < %.0f ms): %s\n", StallLimitMs,
                worst.LongestMs < StallLimitMs ? "met" : "missed");
    return 0;
}
