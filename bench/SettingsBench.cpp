// Reading and writing a settings file just under the 1 MiB limit, against reading its bytes
// alone (QFile::readAll) in the same run: the cost of splitting and matching lines.
#include "core/SettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>

namespace {

// Set in main before any benchmark runs; every benchmark opens this one file.
QString SettingsPath;

// Many sections of short lines, the start-up keys in the last sections.
QByteArray BuildSettings() {
    // Appended after all filler sections, so the keys the read benchmarks look for lie at the end
    // of the file.
    const QByteArray tail = "[Common]\r\nDealerId=42\r\n[Network]\r\nURL=http://127.0.0.1/Vantomir/\r\n"
                            "LocalSend=0\r\nLocalSendPath=\r\n[Login]\r\nUsername=utente\r\nPassword=x\r\n";
    QByteArray file;
    // Checked before each section, and a section is about 500 bytes, so the file ends within a few
    // KiB under MaxFileSize and never above it.
    for (int section = 0; file.size() + tail.size() < TSettingsFile::MaxFileSize - 4096; ++section) {
        file += "[Sezione" + QByteArray::number(section) + "]\r\n";
        for (int key = 0; key < 20; ++key)
            file +=
                "Chiave" + QByteArray::number(key) + " = valore n\xb0 " + QByteArray::number(key) + "\r\n";
        file += "\r\n";
    }
    return file + tail;
}

// Baseline: main divides every other result by this time.
void BM_RawRead(benchmark::State& state) {
    for (auto _ : state) {
        QFile file(SettingsPath);
        file.open(QIODevice::ReadOnly);
        // Keeps the read from being optimised away.
        benchmark::DoNotOptimize(file.readAll().size());
    }
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond);

// The value "x" comes from the tail; any other value marks the run as failed, and the reporter
// then drops it.
void BM_ReadLastKey(benchmark::State& state) {
    const TSettingsFile settings(SettingsPath);
    for (auto _ : state)
        if (settings.ReadString("Login", "Password", QString()) != "x")
            state.SkipWithError("wrong value");
}
BENCHMARK(BM_ReadLastKey)->Unit(benchmark::kMicrosecond);

// A section that does not exist, so the lookup finds nothing and returns the default -1.
void BM_ReadMissingKey(benchmark::State& state) {
    const TSettingsFile settings(SettingsPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.ReadInteger("Nessuna", "Chiave", -1));
}
BENCHMARK(BM_ReadMissingKey)->Unit(benchmark::kMicrosecond);

// What the start reads: six keys, each access opening the file anew.
void BM_StartupReads(benchmark::State& state) {
    const TSettingsFile settings(SettingsPath);
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.ReadInteger("Common", "DealerId", -1));
        benchmark::DoNotOptimize(settings.ReadString("Network", "URL", QString()).size());
        benchmark::DoNotOptimize(settings.ReadString("Login", "Username", QString()).size());
        benchmark::DoNotOptimize(settings.ReadString("Login", "Password", QString()).size());
        benchmark::DoNotOptimize(settings.ReadBool("Network", "LocalSend", false));
        benchmark::DoNotOptimize(settings.ReadString("Network", "LocalSendPath", QString()).size());
    }
}
BENCHMARK(BM_StartupReads)->Unit(benchmark::kMicrosecond);

void BM_WriteKey(benchmark::State& state) {
    const TSettingsFile settings(SettingsPath);
    int value = 0;
    // Each write stores a value different from the previous one, cycling through 0 to 99.
    for (auto _ : state)
        settings.WriteInteger("Common", "DealerId", value++ % 100);
}
BENCHMARK(BM_WriteKey)->Unit(benchmark::kMicrosecond);

// Keeps the adjusted real time of each run by name while still printing the normal console report.
class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Micros;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred)
                Micros[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir work;
    SettingsPath = work.filePath("Vantomir.ini");
    const QByteArray settings = BuildSettings();
    {
        QFile file(SettingsPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return 1;
    }
    std::printf("settings file: %.3f MiB (limit %.0f MiB)\n", settings.size() / 1048576.0,
                TSettingsFile::MaxFileSize / 1048576.0);

    benchmark::Initialize(&argc, argv);
    TRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Through operator[], a missing BM_RawRead entry (filtered out or failed) reads as 0, and
    // every ratio is then printed as 0.00.
    const double raw = reporter.Micros["BM_RawRead"];
    std::printf("\n");
    for (const auto& [name, micros] : reporter.Micros)
        std::printf("%-20s %10.1f us   ratio to reading the bytes alone %.2f\n", name.c_str(), micros,
                    raw > 0 ? micros / raw : 0.0);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, hence the division by 1024 to get MiB.
    std::printf("peak memory of the run: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
