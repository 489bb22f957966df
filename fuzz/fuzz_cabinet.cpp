// App archives: each input is written as a cabinet and unpacked into a fresh target folder.
// The target sits deep inside a sandbox next to a sentinel folder; after every input the whole
// sandbox is compared with what is allowed (the archive, the target's contents, the untouched
// sentinel). Anything else — a file beside the target, a changed sentinel or archive, a link, a
// reported path that climbs — is an escape and aborts like a crash.

#include "FuzzSupport.h"
#include "catalogue/CabReader.h"
#include "core/SafeFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Deep enough that names climbing a few levels out of the target still land in the sandbox.
const QString RunFolder = QStringLiteral("d1/d2/d3/d4/d5/d6/run");
const QByteArray SentinelBytes = "nothing may touch this file\n";

std::unique_ptr<QTemporaryDir> Sandbox;

QString SandboxPath() {
    return Sandbox->path() + QLatin1Char('/');
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::Finding("cannot prepare the sandbox");
}

void CheckSandbox(const QByteArray& archive) {
    const QString base = SandboxPath();
    const QString run = RunFolder + QLatin1Char('/');
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories); // links are listed, never followed
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = path.mid(base.size());
        if (info.isSymLink())
            fuzz::Finding(qPrintable(QStringLiteral("a link appeared: ") + relative));
        if (relative.startsWith(run + QLatin1String("target/")) || relative == run + QLatin1String("target"))
            continue;
        if (relative == run + QLatin1String("archive.cab")) {
            if (ReadAll(path) != archive)
                fuzz::Finding("the archive itself was changed");
            continue;
        }
        if (relative == run + QLatin1String("sentinel/keep.txt")) {
            if (ReadAll(path) != SentinelBytes)
                fuzz::Finding("the sentinel file was changed");
            continue;
        }
        if (relative == run + QLatin1String("sentinel") ||
            RunFolder.startsWith(relative + QLatin1Char('/')) || relative == RunFolder)
            continue;
        fuzz::Finding(qPrintable(QStringLiteral("something landed outside the target: ") + relative));
    }
    if (ReadAll(base + run + QLatin1String("sentinel/keep.txt")) != SentinelBytes)
        fuzz::Finding("the sentinel file is gone");
}

void CheckReported(const TCabExtractResult& result, const QString& target) {
    for (const QString& written : result.Written) {
        if (written.isEmpty() || written.startsWith(QLatin1Char('/')) ||
            written.split(QLatin1Char('/')).contains(QLatin1String("..")))
            fuzz::Finding(qPrintable(QStringLiteral("a written path climbs: ") + written));
        const QFileInfo info(target + written);
        if (!info.isFile() || info.isSymLink())
            fuzz::Finding(qPrintable(QStringLiteral("a written file is not in the target: ") + written));
    }
}

} // namespace

void fuzz::Prepare() {
    Sandbox = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantomir-fuzz-cab-XXXXXX"));
    if (!Sandbox->isValid())
        fuzz::Finding("cannot create the sandbox");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray archive(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString run = SandboxPath() + RunFolder + QLatin1Char('/');
    const QString target = run + QStringLiteral("target/");
    if (!QDir().mkpath(target) || !QDir().mkpath(run + QStringLiteral("sentinel")))
        fuzz::Finding("cannot prepare the sandbox");
    WriteAll(run + QStringLiteral("sentinel/keep.txt"), SentinelBytes);
    WriteAll(run + QStringLiteral("archive.cab"), archive);

    TCabReader reader;
    reader.MaxBytes = 32 * 1024 * 1024; // keeps every input quick; the limit itself is exercised
    fuzz::Tolerate([&] {
        const TCabExtractResult result = reader.ExtractAll(run + QStringLiteral("archive.cab"), target);
        CheckReported(result, target);
    });
    CheckSandbox(archive);

    if (!QDir(SandboxPath() + QStringLiteral("d1")).removeRecursively())
        fuzz::Finding("cannot clear the sandbox");
    return 0;
}
