#include "server/LocalCopy.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

QString BareFileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Where a folder really is: its nearest existing ancestor with every link resolved, and the
// parts below it that do not exist yet. Empty when not even the root could be resolved.
QString RealLocation(const QString& path) {
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    while (!QFileInfo(existing).exists()) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return {};
    for (const QString& part : std::as_const(missing))
        real = QDir::cleanPath(real + QLatin1Char('/') + part);
    return real;
}

// True when inner is outer or lies below it.
bool Within(const QString& inner, const QString& outer) {
    return inner == outer || inner.startsWith(outer == QLatin1String("/") ? outer : outer + QLatin1Char('/'));
}

// The same folder reached by another path (a bind mount): the file system's own numbers.
bool SameFolder(const QString& a, const QString& b) {
    struct stat first {
    }, second{};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// True when some existing folder on the way up from inner is outer.
bool SomeAncestorIs(const QString& inner, const QString& outer) {
    for (QString at = inner; !at.isEmpty();) {
        if (QFileInfo(at).isDir() && SameFolder(at, outer))
            return true;
        if (at == QLatin1String("/"))
            break;
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
    return false;
}

// A name in the destination for a file of the same name that was there before, while the new
// one takes its place; hidden, and this process's own.
QString AsideName(const QString& name) {
    return QStringLiteral(".%1.precedente-%2").arg(name).arg(QCoreApplication::applicationPid());
}

} // namespace

TLocalCopy::TLocalCopy(TOrderRequestFiles files, QString folder, QString ordersFolder, TOptions options,
                       QObject* parent)
    : TTransfer(parent), FFiles(std::move(files)), FFolder(std::move(folder)),
      FOrdersFolder(std::move(ordersFolder)), FOptions(std::move(options)) {}

TLocalCopy::~TLocalCopy() {
    StopAndJoin();
}

void TLocalCopy::CheckDestination(const QString& folder, const QString& ordersFolder) {
    if (folder.isEmpty() || ordersFolder.isEmpty())
        return;
    const QString destination = RealLocation(folder);
    const QString orders = RealLocation(ordersFolder);
    const bool clash = destination.isEmpty() || orders.isEmpty() || Within(destination, orders) ||
                       Within(orders, destination) || SomeAncestorIs(destination, orders) ||
                       SomeAncestorIs(orders, destination);
    if (clash) {
        qCWarning(lcServer).noquote() << "local send refused: the destination" << destination
                                      << "and the orders folder" << orders << "overlap";
        throw EError(
            QStringLiteral("La cartella di destinazione \"%1\" non può essere la cartella degli ordini "
                           "né trovarsi al suo interno.")
                .arg(folder));
    }
}

void TLocalCopy::Run() {
    const QString folder = PrepareFolder();
    const TFolder destination = TFolder::Open(folder);
    const QString archiveName = BareFileName(FFiles.Archive);
    const QString documentName = BareFileName(FFiles.Document);

    // Both copies complete under hidden names first.
    const TFileHandle archive = OpenSameFile(FFiles.Archive, FFiles.ArchiveIdentity);
    const std::int64_t size = FFiles.ArchiveIdentity.Size;
    TSafeSink archiveCopy(destination, archiveName);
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
        const qint64 copied = archiveCopy.CopyFrom(archive.Fd(), wanted);
        if (copied < 0)
            throw EError(archiveCopy.errorString());
        if (copied != wanted)
            throw EError(QStringLiteral("L'archivio %1 è cambiato durante la copia").arg(FFiles.Archive));
        // One report for every piece now in place.
        for (std::int64_t reported = position; reported < position + copied;) {
            reported = std::min<std::int64_t>(reported + piece, position + copied);
            ReportProgress(reported, true);
        }
        position += copied;
    }
    const TFileHandle document = OpenSameFile(FFiles.Document, FFiles.DocumentIdentity);
    TSafeSink documentCopy(destination, documentName);
    if (documentCopy.CopyFrom(document.Fd(), FFiles.DocumentIdentity.Size) != FFiles.DocumentIdentity.Size)
        throw EError(documentCopy.errorString().isEmpty()
                         ? QStringLiteral("Il documento %1 è cambiato durante la copia").arg(FFiles.Document)
                         : documentCopy.errorString());
    if (FOptions.BeforeNaming)
        FOptions.BeforeNaming();

    // Then the names, archive first; files of those names from before wait aside until both
    // are in place, and come back when either fails.
    struct TAside {
        const TFolder& Folder;
        QString Name;
        QString Aside;
        bool Moved = false;
        TAside(const TFolder& folder, const QString& name)
            : Folder(folder), Name(name), Aside(AsideName(name)) {
            Folder.Remove(Aside);
            if (Folder.Kind(Name) != TFolder::TKind::Missing) {
                Folder.Rename(Name, Folder, Aside);
                Moved = true;
            }
        }
        void Restore() {
            if (!Moved)
                return;
            try {
                Folder.Rename(Aside, Folder, Name);
            } catch (const EError& error) {
                qCWarning(lcServer).noquote()
                    << "local send: the earlier" << Name << "stays as" << Aside << "-" << error.Message();
            }
        }
        void Drop() {
            if (Moved)
                Folder.Remove(Aside);
        }
    };
    TAside earlierArchive(destination, archiveName);
    std::optional<TAside> earlierDocument;
    bool archiveNamed = false;
    try {
        archiveCopy.Commit();
        archiveNamed = true;
        earlierDocument.emplace(destination, documentName);
        documentCopy.Commit();
    } catch (const EError& error) {
        qCWarning(lcServer).noquote() << "local send: naming the copies failed:" << error.Message();
        if (archiveNamed)
            destination.Remove(archiveName); // it made it in: it goes again
        if (earlierDocument)
            earlierDocument->Restore();
        earlierArchive.Restore();
        throw;
    }
    earlierArchive.Drop();
    earlierDocument->Drop();
    qCInfo(lcServer).noquote() << "order" << archiveName << "copied to" << folder;
}

QString TLocalCopy::PrepareFolder() const {
    // The file names are appended to the folder: without its final separator the copies would
    // land beside it.
    const QString folder = FFolder.isEmpty() ? QString() : WithSlash(FFolder);
    if (folder.isEmpty())
        throw EError(QStringLiteral("Impossibile creare la cartella di destinazione: il percorso è vuoto"));
    CheckDestination(FFolder, FOrdersFolder);
    try {
        MakeFolders(folder);
    } catch (const EError& error) {
        // Whether the folder is there now decides below.
        qCWarning(lcServer).noquote()
            << "local send: the destination could not be created:" << error.Message();
    }
    if (!IsRealFolder(folder)) {
        if (QFileInfo::exists(QDir::cleanPath(folder)))
            throw EError(QStringLiteral("Il percorso \"%1\" non è una cartella.").arg(FFolder));
        throw EError(QStringLiteral("Il percorso \"%1\" è inesistente.").arg(FFolder));
    }
    return folder;
}
