#pragma once
// Helpers of the benchmarks: running whole commands (wall time and peak memory of a child
// process), writing an app's payload and writing orders as an app leaves them.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

struct TCommandRun {
    double Seconds = 0;
    double PeakMiB = 0;
    int ExitCode = -1;
};

// Runs a program to its end (its output discarded); the wall time covers start to end.
inline TCommandRun RunCommand(const QStringList& command) {
    std::vector<QByteArray> storage;
    for (const QString& part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    TCommandRun run;
    std::fflush(nullptr); // the child must not write out what the parent has buffered
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakMiB = usage.ru_maxrss / 1024.0; // ru_maxrss is in KiB on Linux
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// How long the calling thread's event loop goes without a turn while some work runs there: a
// 5 ms timer stamps every turn it gets; the gaps between the stamps (and from the work's start
// to the first stamp, and from the last stamp to its end) are the stalls.
struct TStalls {
    double Seconds = 0;
    double LongestMs = 0;
    std::size_t Ticks = 0;
};

template <class TWork> TStalls MeasureStalls(TWork work) {
    using TClock = std::chrono::steady_clock;
    std::vector<TClock::time_point> stamps;
    stamps.reserve(1 << 16);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { stamps.push_back(TClock::now()); });
    ticker.start();
    stamps.push_back(TClock::now());
    work();
    stamps.push_back(TClock::now());
    ticker.stop();
    TStalls stalls;
    stalls.Seconds = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
    for (std::size_t i = 1; i < stamps.size(); ++i)
        stalls.LongestMs = std::max(
            stalls.LongestMs, std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    stalls.Ticks = stamps.size() - 2;
    return stalls;
}

// The whole number given after the option ("--mib 200"), at least 1; the fallback without it.
inline int IntOption(const QStringList& arguments, const QString& option, int fallback) {
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? std::max(1, arguments[at + 1].toInt()) : fallback;
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Our program against a reference tool, round by round: who goes first alternates, so neither
// always meets a busier disk; the times compare by their medians, the memory by the peaks.
struct THeadToHead {
    std::vector<double> Ours, Theirs, OursPeak, TheirsPeak;

    // Runs both for the given round; answers their runs, which count once Record() has them.
    template <class TOurs, class TTheirs>
    std::pair<TCommandRun, TCommandRun> Race(int round, TOurs&& runOurs, TTheirs&& runTheirs) {
        TCommandRun ours, theirs;
        if (round % 2 == 0) {
            ours = runOurs();
            theirs = runTheirs();
        } else {
            theirs = runTheirs();
            ours = runOurs();
        }
        return {ours, theirs};
    }
    void Record(const TCommandRun& ours, const TCommandRun& theirs) {
        Ours.push_back(ours.Seconds);
        Theirs.push_back(theirs.Seconds);
        OursPeak.push_back(ours.PeakMiB);
        TheirsPeak.push_back(theirs.PeakMiB);
    }
    double OursMedian() const { return Median(Ours); }
    double TheirsMedian() const { return Median(Theirs); }
    double Ratio() const { return OursMedian() / TheirsMedian(); }
    double OursPeakMiB() const {
        return OursPeak.empty() ? 0 : *std::max_element(OursPeak.begin(), OursPeak.end());
    }
    double TheirsPeakMiB() const {
        return TheirsPeak.empty() ? 0 : *std::max_element(TheirsPeak.begin(), TheirsPeak.end());
    }
};

// Fills the buffer with xorshift noise (incompressible, like photos), going on from state.
inline void FillNoise(QByteArray& chunk, std::uint64_t& state) {
    auto* words = reinterpret_cast<std::uint64_t*>(chunk.data());
    for (qsizetype k = 0; k < chunk.size() / 8; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[k] = state;
    }
}

// Where an app's payload puts its files, below the payload folder.
struct TPayloadLayout {
    QString Executable = QStringLiteral("app");
    // Every other file goes to one of these two folders, in turns of two (a photo-like file and
    // a text file each); the same name twice puts them all in one folder.
    QString DataFolder = QStringLiteral("Dati");
    QString OtherFolder = QStringLiteral("Dati");
};

// Writes an app's payload below folder (which ends with "/"): an executable and data files,
// half incompressible (like photos), half text (like price lists and layouts). Streamed, so the
// writer stays small. Answers the member names relative to folder, with "/" separators; empty
// when a file cannot be written.
inline QStringList WritePayload(const QString& folder, int totalMiB, const TPayloadLayout& layout = {}) {
    QStringList members;
    const int files = std::max(2, totalMiB / 10);
    const qint64 fileBytes = qint64(totalMiB) * 1024 * 1024 / files;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QDir().mkpath(folder + layout.DataFolder);
    QDir().mkpath(folder + layout.OtherFolder);
    for (int i = 0; i < files; ++i) {
        const QString& subfolder = (i / 2) % 2 == 0 ? layout.DataFolder : layout.OtherFolder;
        const QString name = i == 0
                                 ? layout.Executable
                                 : subfolder + QStringLiteral("/file%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        QFile file(folder + name);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        for (qint64 written = 0; written < fileBytes; written += chunk.size()) {
            if (i % 2 == 0) {
                FillNoise(chunk, state);
            } else {
                qsizetype at = 0;
                for (int line = 0; at < chunk.size(); ++line) {
                    char text[96];
                    const int n = std::snprintf(text, sizeof text,
                                                "<riga n=\"%d\" formato=\"%dx%d\" prezzo=\"%d.%02d\"/>\r\n",
                                                line, 10 + line % 20, 15 + line % 30, line % 50, line % 100);
                    const qsizetype take = std::min<qsizetype>(n, chunk.size() - at);
                    std::memcpy(chunk.data() + at, text, size_t(take));
                    at += take;
                }
            }
            file.write(chunk.left(std::min<qint64>(chunk.size(), fileBytes - written)));
        }
        members << name;
    }
    return members;
}

// The orders WriteOrders writes.
struct TOrderFiles {
    int Orders = 1;
    int PhotosPerOrder = 1;
    qint64 PhotoBytes = 0;
    QByteArray Info; // the order-info document of each order
};

// Writes orders as an app leaves them in the order module's folders (1 to files.Orders): in
// each the order-info document ordine.xml and photo-like noise files foto1.jpg, foto2.jpg, ...
// (made at most 1 MiB at a time, going on from state), then adds each to the module's list as
// an order of app 1. TItem is the order module's TOrderItem: a template argument, so that the
// benchmarks without the order module need not build against it. False when a file cannot be
// written.
template <class TItem, class TOrders>
bool WriteOrders(TOrders& orders, const TOrderFiles& files, std::uint64_t& state) {
    QByteArray chunk(std::min<qint64>(files.PhotoBytes, 1 << 20), Qt::Uninitialized);
    for (int n = 1; n <= files.Orders; ++n) {
        const QString folder = orders.OrderFolder(n);
        QDir().mkpath(folder);
        QFile info(folder + "ordine.xml");
        if (!info.open(QIODevice::WriteOnly) || info.write(files.Info) < 0)
            return false;
        info.close();
        for (int f = 1; f <= files.PhotosPerOrder; ++f) {
            QFile file(folder + QStringLiteral("foto%1.jpg").arg(f));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            for (qint64 written = 0; written < files.PhotoBytes; written += chunk.size()) {
                FillNoise(chunk, state);
                const QByteArray piece =
                    chunk.left(std::min<qint64>(chunk.size(), files.PhotoBytes - written));
                if (file.write(piece) != piece.size())
                    return false;
            }
        }
        orders.Orders.Add(std::make_unique<TItem>(1, folder + "ordine.xml", folder + "ordine.dat"));
    }
    return true;
}

// Starts the laboratory stand-in (the tests' LabSim, a template argument like TItem above) with
// the one account; null, after a message, when it does not start.
template <class TLab> std::unique_ptr<TLab> StartLab(const QString& user, const QString& password) {
    try {
        return std::make_unique<TLab>(QStringList{QStringLiteral("--account"), user + ':' + password});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", error.what());
        return nullptr;
    }
}

// Wires the send module as the send page does: to the server at serverUrl as dealer 1, asking
// the order module for the order request.
template <class TSend> void PointSend(TSend& send, const QString& serverUrl) {
    send.ServerUrl = serverUrl;
    send.DealerId = 1;
}

// The bytes of all files below a folder.
inline qint64 TreeBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

} // namespace bench
