// Reading and caching a catalogue of 10,000 apps, against `xmllint --noout` on the same
// document in the same run.
#include "BenchModules.h"
#include "BenchSupport.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "catalogue/GetAppMenuResponse.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int AppCount = 10000;

QTemporaryDir* Work = nullptr;

QString CacheFile() {
    return TAppStoreModule::CacheFileName();
}

// A catalogue as the server sends it: Windows-1252 bytes, some names beyond ASCII.
QByteArray BuildCatalogue(int apps) {
    QByteArray document = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<content><apps>\r\n";
    for (int i = 1; i <= apps; ++i) {
        document += "<applicazione id=\"" + QByteArray::number(i) + "\" name=\"Applicazione n\xb0 " +
                    QByteArray::number(i) + " \x96 stampe e libri\" fileName=\"app" + QByteArray::number(i) +
                    ".exe\" params=\"--mode " + QByteArray::number(i % 3 + 1) + " --cartella Dati" +
                    QByteArray::number(i) + "\" commonAppData=\"Dati" + QByteArray::number(i) +
                    "\" dataFileName=\"ordine.dat\" infoFileName=\"ordine.xml\"/>\r\n";
    }
    document += "</apps><result passed=\"true\" message=\"\" errno=\"0\" errlevel=\"0\"/></content>\r\n";
    return document;
}

const QByteArray& Catalogue() {
    static const QByteArray document = BuildCatalogue(AppCount);
    return document;
}

// The download path without the network: read the answer into records, then cache its bytes.
void BM_ReadAndCacheCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        TGetAppMenuResponse response(Catalogue());
        QSaveFile cache(CacheFile());
        cache.open(QIODevice::WriteOnly);
        cache.write(Catalogue());
        cache.commit();
        benchmark::DoNotOptimize(response.Apps.data());
    }
    state.SetBytesProcessed(state.iterations() * Catalogue().size());
}
BENCHMARK(BM_ReadAndCacheCatalogue)->Unit(benchmark::kMillisecond);

// The fallback path: the catalogue read back from the cache file.
void BM_LoadCachedCatalogue(benchmark::State& state) {
    bench::TNoOrders noOrders;
    TAppStoreModule module(noOrders);
    for (auto _ : state) {
        module.LoadCachedAppMenu();
        state.PauseTiming();
        if (module.Apps.Count() != AppCount)
            state.SkipWithError("wrong number of apps");
        module.Apps.Clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadCachedCatalogue)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred)
                Seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0; // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
};

double XmllintSeconds(const QString& file) {
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const bench::TCommandRun run = bench::RunCommand({"xmllint", "--noout", file});
        if (run.ExitCode != 0)
            return -1;
        times.push_back(run.Seconds);
    }
    return bench::Median(times);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir work;
    Work = &work;
    qputenv("VANTOMIR_COMMON_APPDATA", work.path().toUtf8());
    qputenv("VANTOMIR_USER_APPDATA", work.path().toUtf8());
    QDir().mkpath(work.path() + "/Vantomir");
    {
        QFile cache(CacheFile());
        if (!cache.open(QIODevice::WriteOnly) || cache.write(Catalogue()) != Catalogue().size())
            return 1;
    }
    std::printf("catalogue: %d apps, %.2f MiB\n", AppCount, Catalogue().size() / 1048576.0);

    benchmark::Initialize(&argc, argv);
    TRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The same document for xmllint; a one-line document shows its start-up cost.
    const QString tiny = work.path() + "/tiny.xml";
    {
        QFile file(tiny);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("<content/>\n");
    }
    const double xmllint = XmllintSeconds(CacheFile());
    const double xmllintStart = XmllintSeconds(tiny);
    if (xmllint < 0) {
        std::fprintf(stderr, "xmllint failed\n");
        return 1;
    }
    std::printf("\nxmllint --noout: %.2f ms (a one-line document: %.2f ms)\n", xmllint * 1000,
                xmllintStart * 1000);
    for (const auto& [name, seconds] : reporter.Seconds)
        std::printf("%-28s %8.2f ms   ratio to xmllint %.2f (to xmllint without its start-up %.2f)\n",
                    name.c_str(), seconds * 1000, seconds / xmllint,
                    seconds / std::max(1e-9, xmllint - xmllintStart));
    return 0;
}
