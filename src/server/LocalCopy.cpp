#include "LocalCopy.h"

#include "Common.h"
#include "Errors.h"
#include "Logging.h"
#include "SafeFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {
QString BareFileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

TLocalCopy::TLocalCopy(QString archive, QString document, QString folder, TOptions options, QObject* parent)
    : TTransfer(parent), FArchive(std::move(archive)), FDocument(std::move(document)),
      FFolder(std::move(folder)), FOptions(std::move(options)) {}

TLocalCopy::~TLocalCopy() {
    StopAndJoin();
}

void TLocalCopy::Run() {
    const QString folder = PrepareFolder();
    CopyArchive(folder);
    CopyRegularFile(FDocument, folder + BareFileName(FDocument));
    qCInfo(lcServer).noquote() << "order" << BareFileName(FArchive) << "copied to" << folder;
}

QString TLocalCopy::PrepareFolder() const {
    // The file names are appended to the folder: without its final separator the copies would
    // land beside it.
    const QString folder = FFolder.isEmpty() ? QString() : WithSlash(FFolder);
    if (folder.isEmpty())
        throw EError(QStringLiteral("Impossibile creare la cartella di destinazione: il percorso è vuoto"));
    try {
        MakeFolders(folder);
    } catch (const EError& error) {
        // Whether the folder is there now decides below.
        qCWarning(lcServer).noquote()
            << "local send: the destination could not be created:" << error.Message();
    }
    if (!IsRealFolder(folder))
        throw EError(QStringLiteral("Il percorso \"%1\" è inesistente.").arg(FFolder));
    return folder;
}

void TLocalCopy::CopyArchive(const QString& folder) {
    const int slash = FArchive.lastIndexOf(QLatin1Char('/'));
    const TFileHandle input =
        TFolder::Open(FArchive.left(slash + 1)).OpenRegularFile(FArchive.mid(slash + 1));
    struct stat info {};
    if (::fstat(input.Fd(), &info) != 0)
        throw EError(QStringLiteral("Impossibile leggere l'archivio %1").arg(FArchive));
    const std::int64_t size = info.st_size;
    // The copy is written under a hidden name and renamed when complete: the laboratory never
    // finds half an archive in the folder.
    TSafeSink target(TFolder::Open(folder), BareFileName(FArchive));
    ReportBegin(size);
    ReportProgress(0, true);
    const std::int64_t piece = std::max<std::int64_t>(1, FOptions.ChunkBytes);
    const std::int64_t call = std::max(piece, FOptions.CopyBytes / piece * piece);
    std::int64_t position = 0;
    while (position < size) {
        if (FOptions.BeforeChunk)
            FOptions.BeforeChunk();
        if (CancelRequested()) {
            qCInfo(lcServer) << "local send cancelled after" << position << "bytes";
            throw ECancelled(QStringLiteral("Invio annullato dall'utente"));
        }
        const std::int64_t wanted = std::min(call, size - position);
        const qint64 copied = target.CopyFrom(input.Fd(), wanted);
        if (copied < 0)
            throw EError(target.errorString());
        if (copied != wanted)
            throw EError(QStringLiteral("L'archivio %1 è cambiato durante la copia").arg(FArchive));
        // One report for every piece now in place.
        for (std::int64_t reported = position; reported < position + copied;) {
            reported = std::min<std::int64_t>(reported + piece, position + copied);
            ReportProgress(reported, true);
        }
        position += copied;
    }
    target.Commit();
}
