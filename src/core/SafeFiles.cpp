/*
 * Files and folders reached through descriptors, so that no symbolic link is followed below a
 * trusted folder. SplitPath cuts a path at the deepest data root, or before its last part; TFolder
 * opens that root as given and each part beneath it with openat and O_NOFOLLOW, then answers entry
 * kinds, subfolders, renames and checked opens relative to its descriptor. TSafeSink writes into a
 * hidden temporary file inside such a folder and renames it over the target only on Commit,
 * deleting it on failure or destruction. The whole-file functions combine the two; the path-level
 * questions and clean-ups turn errors into answers or log lines.
 */
#include "core/SafeFiles.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// O_NOFOLLOW makes a link in the last place fail instead of being entered, O_DIRECTORY refuses
// anything but a folder, and O_CLOEXEC keeps the descriptor out of programs the process executes.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// 1 MiB per read when CopyRegularFile copies a file through the sink.
constexpr std::size_t CopyChunk = 1 << 20;

// A folder that only its owner may enter keeps what is made in it to its owner too: its new
// folders get 0700 and its new files 0600 (less the umask), whatever the umask allows.
bool OwnerOnly(int folder) {
    // Owner-only means no group or other permission bits; a folder that cannot be examined counts
    // as shared.
    struct stat info {};
    return ::fstat(folder, &info) == 0 && (info.st_mode & 077) == 0;
}
// The chosen mode is still reduced by the umask when mkdirat applies it.
mode_t NewFolderMode(int parent) {
    return OwnerOnly(parent) ? 0700 : 0777;
}
mode_t NewFileMode(int folder) {
    return OwnerOnly(folder) ? 0600 : 0666;
}

QByteArray Native(const QString& text) {
    return QFile::encodeName(text);
}

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// "/a/b//" gives "/a/b"; a lone "/" is kept.
QString WithoutSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// A path cut where trust ends: the trusted folder is opened as given, the parts below it one
// at a time without following links.
struct TSplitPath {
    QString Trusted;
    QStringList Parts;
};

// Each root ends in "/"; a root the system cannot tell is left out.
QStringList DataRoots() {
    QStringList roots;
    for (QString (*root)() : {&CommonAppDataFolder, &UserAppDataFolder}) {
        try {
            roots.append(root());
        } catch (const EError&) {
            // Without that root the path is judged as one outside the data folders.
        }
    }
    return roots;
}

// The deepest matching root wins. Example: root "/home/u/.config/" and path
// "/home/u/.config/Vantomir/x" give Trusted "/home/u/.config" and Parts "Vantomir", "x". Outside
// the roots only the last part is walked: "/tmp/a/b" gives "/tmp/a" and "b", "/a" gives "/" and
// "a", "rel" gives "rel" with no parts.
TSplitPath SplitPath(const QString& path) {
    const QString plain = WithoutSlash(path);
    if (plain.isEmpty())
        throw EError(QStringLiteral("Percorso vuoto"));
    TSplitPath split;
    qsizetype longest = -1;
    for (const QString& root : DataRoots()) {
        // The added "/" lets the root itself match, with no parts below it.
        if ((plain + QLatin1Char('/')).startsWith(root) && root.size() > longest) {
            longest = root.size();
            split.Trusted = WithoutSlash(root);
            split.Parts = plain.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        }
    }
    if (longest < 0) {
        const qsizetype slash = plain.lastIndexOf(QLatin1Char('/'));
        if (plain == QLatin1String("/") || slash < 0) {
            split.Trusted = plain;
        } else {
            split.Trusted = slash == 0 ? QStringLiteral("/") : plain.left(slash);
            split.Parts = {plain.mid(slash + 1)};
        }
    }
    // Only the parts walked below the trusted folder are checked for "." and "..".
    for (const QString& part : std::as_const(split.Parts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw EError(QStringLiteral("Percorso non valido: %1").arg(path));
    }
    return split;
}

// The folder part and the name of a file path.
std::pair<QString, QString> SplitFile(const QString& path) {
    const QString plain = WithoutSlash(path);
    const qsizetype slash = plain.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("./"), plain};
    return {plain.left(slash + 1), plain.mid(slash + 1)};
}

// The caller asks IsLinkAt separately, so a link is named as such whichever errno the refused open
// reported.
QString OpenFailure(const QString& path, int error, bool isLink) {
    if (isLink)
        return QStringLiteral("Impossibile aprire la cartella %1: è un collegamento simbolico, che non viene "
                              "seguito")
            .arg(path);
    if (error == ENOTDIR)
        return QStringLiteral("Impossibile aprire la cartella %1: non è una cartella").arg(path);
    return QStringLiteral("Impossibile aprire la cartella %1: %2").arg(path, SystemErrorText(error));
}

bool IsLinkAt(int folder, const QByteArray& name) {
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Continues after short writes and interrupted calls; on false errno still holds the error of the
// failing write.
bool WriteAll(int handle, const char* data, std::int64_t size) {
    while (size > 0) {
        const ssize_t written = ::write(handle, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Process id plus a counter shared by all threads of the process, e.g. ".vantomir-1234-0.tmp"; the
// leading dot keeps it out of ordinary listings.
QString TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral(".vantomir-%1-%2.tmp").arg(::getpid()).arg(counter++);
}

// The process that wrote a temporary file, from its name; 0 when the name is no temporary of ours.
pid_t TemporaryOwner(const QByteArray& name) {
    static const QByteArray prefix = ".vantomir-";
    static const QByteArray suffix = ".tmp";
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return 0;
    const QList<QByteArray> parts =
        name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()).split('-');
    if (parts.size() != 2)
        return 0;
    bool pidOk = false;
    bool counterOk = false;
    const long pid = parts[0].toLong(&pidOk);
    // The counter part only has to parse; its value is not used.
    parts[1].toUInt(&counterOk);
    return pidOk && counterOk && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// RemoveAt and RemoveEntries call each other to descend a folder tree.
void RemoveEntries(int folder, const QString& path);

// True when the entry is gone, including one that was already missing. A link is not a folder
// here, so the link itself is unlinked and its target untouched; a folder is entered with
// FolderFlags, and contents it could not lose make the final unlinkat fail and get logged.
bool RemoveAt(int folder, const QByteArray& name, const QString& path) {
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        // A folder without write or search permission could not be emptied.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmodat(folder, name.constData(), (info.st_mode & 07777) | S_IRWXU, 0);
        TFileHandle sub(::openat(folder, name.constData(), FolderFlags));
        if (sub.IsOpen())
            RemoveEntries(sub.Fd(), path + QLatin1Char('/'));
        if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0)
            return true;
    } else if (::unlinkat(folder, name.constData(), 0) == 0) {
        return true;
    }
    qCWarning(lcCore) << "could not delete" << path << ":" << SystemErrorText(errno);
    return false;
}

// Lists through a duplicate because closedir closes the descriptor it was given, leaving the
// caller's one open; any failure gives an empty list.
QList<QByteArray> EntryNames(int folder) {
    QList<QByteArray> names;
    const int copy = ::dup(folder);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

// Failures are logged entry by entry in RemoveAt and not reported to the caller.
void RemoveEntries(int folder, const QString& path) {
    for (const QByteArray& name : EntryNames(folder))
        RemoveAt(folder, name, path + QFile::decodeName(name));
}

} // namespace

// --- TFileHandle

TFileHandle::TFileHandle(TFileHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

// The handle held before is closed first; assigning a handle to itself changes nothing.
TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

// The caller takes over the descriptor and must close it.
int TFileHandle::Release() {
    return std::exchange(FFd, -1);
}

void TFileHandle::Reset() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

// --- TFolder

TFolder::TFolder(TFileHandle handle, QString path) : FHandle(std::move(handle)), FPath(std::move(path)) {}

// The trusted folder is created with mkpath and opened following links; each part is then created
// (EEXIST accepted) and opened from the descriptor of the one above. IfExists returns nothing only
// for ENOENT; every other failure throws. The path kept in the result grows by part + "/", so it
// always ends in "/".
std::optional<TFolder> TFolder::OpenPath(const QString& path, TOpenMode mode, TAccess access) {
    const TSplitPath split = SplitPath(path);
    const bool create = mode == TOpenMode::Create;
    // Whether mkpath succeeded is not checked here; a failure shows in the open that follows.
    if (create)
        QDir().mkpath(split.Trusted);
    TFileHandle current(::open(Native(split.Trusted).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString reached = WithSlash(split.Trusted);
    if (!current.IsOpen()) {
        if (mode == TOpenMode::IfExists && errno == ENOENT)
            return std::nullopt;
        throw EError(OpenFailure(reached, errno, false));
    }
    for (const QString& part : split.Parts) {
        const QByteArray name = Native(part);
        reached += part + QLatin1Char('/');
        if (create &&
            ::mkdirat(current.Fd(), name.constData(),
                      access == TAccess::OwnerOnly ? 0700 : NewFolderMode(current.Fd())) != 0 &&
            errno != EEXIST)
            throw EError(
                QStringLiteral("Impossibile creare la cartella %1: %2").arg(reached, SystemErrorText(errno)));
        TFileHandle next(::openat(current.Fd(), name.constData(), FolderFlags));
        if (!next.IsOpen()) {
            const int error = errno;
            if (mode == TOpenMode::IfExists && error == ENOENT)
                return std::nullopt;
            throw EError(OpenFailure(reached, error, IsLinkAt(current.Fd(), name)));
        }
        // Assigning closes the parent's descriptor; only the deepest folder stays open.
        current = std::move(next);
    }
    // A folder made before it was kept private (or opened up by hand) is closed again.
    struct stat info {};
    if (create && access == TAccess::OwnerOnly && ::fstat(current.Fd(), &info) == 0 &&
        (info.st_mode & 077) != 0 && info.st_uid == ::geteuid() &&
        ::fchmod(current.Fd(), info.st_mode & 0700) != 0)
        qCWarning(lcCore) << "could not keep" << reached << "to its owner:" << SystemErrorText(errno);
    return TFolder(std::move(current), reached);
}

// Existing mode throws instead of returning nothing, so the result always holds a folder; the same
// holds for Create.
TFolder TFolder::Open(const QString& path) {
    return *OpenPath(path, TOpenMode::Existing, TAccess::Inherited);
}

TFolder TFolder::Create(const QString& path, TAccess access) {
    return *OpenPath(path, TOpenMode::Create, access);
}

std::optional<TFolder> TFolder::OpenIfExists(const QString& path) {
    return OpenPath(path, TOpenMode::IfExists, TAccess::Inherited);
}

// A new descriptor on the same folder, so the copy may outlive the original.
TFolder TFolder::Duplicate() const {
    TFileHandle copy(::fcntl(Fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy.IsOpen())
        throw EError(OpenFailure(FPath, errno, false));
    return TFolder(std::move(copy), FPath);
}

// Judged without following links: a link counts as Other, and any failure to examine the entry,
// not only its absence, counts as Missing.
TFolder::TKind TFolder::Kind(const QString& name) const {
    struct stat info {};
    if (::fstatat(Fd(), Native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return TKind::Missing;
    if (S_ISREG(info.st_mode))
        return TKind::File;
    if (S_ISDIR(info.st_mode))
        return TKind::Folder;
    return TKind::Other;
}

QStringList TFolder::Entries() const {
    QStringList names;
    for (const QByteArray& name : EntryNames(Fd()))
        names.append(QFile::decodeName(name));
    return names;
}

// The name is checked before use, so "../x" or "a/b" can never reach openat; a created folder gets
// the mode rule of this one.
TFolder TFolder::Sub(const QString& name, bool create) const {
    const QByteArray native = Native(name);
    const QString path = FPath + name + QLatin1Char('/');
    if (!IsPlainName(name))
        throw EError(QStringLiteral("Nome di cartella non valido: %1").arg(path));
    if (create && ::mkdirat(Fd(), native.constData(), NewFolderMode(Fd())) != 0 && errno != EEXIST)
        throw EError(
            QStringLiteral("Impossibile creare la cartella %1: %2").arg(path, SystemErrorText(errno)));
    TFileHandle handle(::openat(Fd(), native.constData(), FolderFlags));
    if (!handle.IsOpen())
        throw EError(OpenFailure(path, errno, IsLinkAt(Fd(), native)));
    return TFolder(std::move(handle), path);
}

// A link or other entry is not Missing, so Sub meets it and throws.
std::optional<TFolder> TFolder::SubIfExists(const QString& name) const {
    if (Kind(name) == TKind::Missing)
        return std::nullopt;
    return Sub(name);
}

// True when the entry is removed or was already missing; folders are removed with everything in
// them.
bool TFolder::Remove(const QString& name) const {
    return RemoveAt(Fd(), Native(name), FPath + name);
}

void TFolder::RemoveContents() const {
    RemoveEntries(Fd(), FPath);
}

// renameat replaces an existing target and works across two folders only on the same file system.
void TFolder::Rename(const QString& from, const TFolder& target, const QString& to) const {
    if (::renameat(Fd(), Native(from).constData(), target.Fd(), Native(to).constData()) != 0)
        throw EError(QStringLiteral("Impossibile spostare %1 in %2: %3")
                         .arg(FPath + from, target.Path() + to, SystemErrorText(errno)));
}

// The entry is examined without following links, opened with O_NOFOLLOW and examined again through
// the descriptor; differing inode or device means it was swapped in between and the open is
// refused. Blocking mode is restored before the handle is returned so reads behave normally.
TFileHandle TFolder::OpenRegularFile(const QString& name) const {
    const QByteArray native = Native(name);
    const QString path = FPath + name;
    struct stat before {};
    if (::fstatat(Fd(), native.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        throw EError(QStringLiteral("Impossibile aprire il file %1: %2").arg(path, SystemErrorText(errno)));
    if (S_ISLNK(before.st_mode))
        throw EError(
            QStringLiteral("Il file %1 è un collegamento simbolico, che non viene seguito").arg(path));
    if (!S_ISREG(before.st_mode))
        throw EError(QStringLiteral("%1 non è un file regolare").arg(path));
    // Non-blocking: whatever was swapped in since the check above (a FIFO) cannot stall the
    // open, and the second check below refuses it.
    TFileHandle file(::openat(Fd(), native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        throw EError(QStringLiteral("Impossibile aprire il file %1: %2").arg(path, SystemErrorText(errno)));
    struct stat after {};
    if (::fstat(file.Fd(), &after) != 0 || !S_ISREG(after.st_mode) || after.st_ino != before.st_ino ||
        after.st_dev != before.st_dev)
        throw EError(QStringLiteral("%1 non è un file regolare").arg(path));
    ::fcntl(file.Fd(), F_SETFL, ::fcntl(file.Fd(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// An unknown expected identity always refuses; otherwise all five fields must match, so a changed
// size, modification or change time counts as another file.
TFileHandle TFolder::OpenSameFile(const QString& name, const TFileIdentity& expected) const {
    TFileHandle file = OpenRegularFile(name);
    const TFileIdentity found = TFileIdentity::Of(file.Fd());
    if (!expected.IsKnown() || found != expected) {
        qCWarning(lcCore).noquote() << "not the file expected:" << FPath + name << "is" << found.ToText()
                                    << "not" << expected.ToText();
        throw EError(QStringLiteral("Il file %1 non è più quello preparato: è stato sostituito o modificato")
                         .arg(FPath + name));
    }
    return file;
}

// An empty identity when the entry is missing or not a regular file, links included.
TFileIdentity TFolder::IdentityOf(const QString& name) const {
    struct stat info {};
    if (::fstatat(Fd(), Native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return TFileIdentity::Of(info);
}

TFileIdentity TFileIdentity::Of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return Of(info);
}

// Times become nanoseconds: 12 s and 5 ns give 12000000005.
TFileIdentity TFileIdentity::Of(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return {};
    TFileIdentity identity;
    identity.Device = info.st_dev;
    identity.Inode = info.st_ino;
    identity.Size = info.st_size;
    identity.ModifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.ChangedNs = std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

// Five colon-separated numbers, "device:inode:size:modified:changed", which FromText reads back.
QString TFileIdentity::ToText() const {
    return QStringLiteral("%1:%2:%3:%4:%5").arg(Device).arg(Inode).arg(Size).arg(ModifiedNs).arg(ChangedNs);
}

TFileIdentity TFileIdentity::FromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 5)
        return {};
    bool ok[5] = {};
    TFileIdentity identity;
    identity.Device = parts[0].toULongLong(&ok[0]);
    identity.Inode = parts[1].toULongLong(&ok[1]);
    identity.Size = parts[2].toLongLong(&ok[2]);
    identity.ModifiedNs = parts[3].toLongLong(&ok[3]);
    identity.ChangedNs = parts[4].toLongLong(&ok[4]);
    // A wrong count of parts, an unreadable number or a negative size gives the unknown identity.
    return std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) && identity.Size >= 0
               ? identity
               : TFileIdentity();
}

// Each read bit adds its execute bit: 0644 becomes 0755 and 0640 becomes 0750; other bits stay.
void TFolder::MakeExecutable(const QString& name) const {
    const TFileHandle file = OpenRegularFile(name);
    struct stat info {};
    if (::fstat(file.Fd(), &info) != 0 ||
        ::fchmod(file.Fd(), (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2)) != 0)
        throw EError(QStringLiteral("Impossibile rendere eseguibile il file %1: %2")
                         .arg(FPath + name, SystemErrorText(errno)));
}

// --- TSafeSink

TSafeSink::TSafeSink(const TFolder& folder, const QString& name, TOptions options)
    : FFolder(folder.Duplicate()), FName(name), FOptions(std::move(options)) {
    // The folder was duplicated above, so the sink keeps its own descriptor whatever the caller
    // does with its TFolder.
    Begin();
}

TSafeSink::TSafeSink(const TFolder& folder, const QString& name) : TSafeSink(folder, name, TOptions()) {}

TSafeSink::TSafeSink(const QString& path) : TSafeSink(path, TOptions()) {}

// The folder of the path must already exist; the name is taken from the same SplitFile result.
TSafeSink::TSafeSink(const QString& path, TOptions options)
    : FFolder(TFolder::Open(SplitFile(path).first)), FName(SplitFile(path).second),
      FOptions(std::move(options)) {
    Begin();
}

// A name that is not plain, or a folder standing where the file goes, is refused before anything
// is created.
void TSafeSink::Begin() {
    const QString target = FFolder.Path() + FName;
    if (!IsPlainName(FName))
        throw EError(QStringLiteral("Nome di file non valido: %1").arg(target));
    if (FFolder.Kind(FName) == TFolder::TKind::Folder)
        throw EError(QStringLiteral("Impossibile creare il file %1: esiste una cartella con lo stesso nome")
                         .arg(target));
    int error = 0;
    const mode_t fileMode = NewFileMode(FFolder.Fd());
    // O_EXCL makes a name already present fail with EEXIST and the next round try a new counter,
    // up to 100 times; a fixed TemporaryName is removed first in each round, and any other error
    // stops at once.
    for (int attempt = 0; !FFile.IsOpen() && attempt < 100; ++attempt) {
        FTemporary = FOptions.TemporaryName.isEmpty() ? TemporaryName() : FOptions.TemporaryName;
        if (!FOptions.TemporaryName.isEmpty())
            FFolder.Remove(FTemporary); // a left-over of an earlier attempt is replaced
        FFile = TFileHandle(::openat(FFolder.Fd(), Native(FTemporary).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
        error = errno;
        if (!FFile.IsOpen() && error != EEXIST)
            break;
    }
    if (!FFile.IsOpen())
        throw EError(QStringLiteral("Impossibile creare il file %1: %2").arg(target, SystemErrorText(error)));
    // Unbuffered, so each write reaches writeData directly and a failure shows in that very call.
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TSafeSink::~TSafeSink() {
    Discard();
}

// The sink is write-only: every read fails.
qint64 TSafeSink::readData(char*, qint64) {
    return -1;
}

// Quitting is checked before the limit; comparing with Limit - FWritten keeps the sum from
// overflowing. Example: Limit 100, 90 written, 11 more gives 11 > 10 and is refused.
QString TSafeSink::Refusal(qint64 size) const {
    const QString target = FFolder.Path() + FName;
    if (ProgramQuitting())
        return QStringLiteral("Scrittura del file %1 interrotta: il programma si sta chiudendo").arg(target);
    if (size > FOptions.Limit - FWritten)
        return QStringLiteral("Il file %1 supera la dimensione massima consentita").arg(target);
    return QString();
}

// Returns -1 so that the write or copy that failed reports it to its caller.
qint64 TSafeSink::Fail(const QString& reason) {
    setErrorString(reason);
    // What was written so far is only part of the content: it goes now, so that a Commit()
    // that follows fails instead of putting half a file in place of the target.
    FFile.Reset();
    ::unlinkat(FFolder.Fd(), Native(FTemporary).constData(), 0);
    FTemporary.clear();
    return -1;
}

QString TSafeSink::WriteFailure(int error) const {
    return QStringLiteral("Impossibile scrivere il file %1: %2")
        .arg(FFolder.Path() + FName, SystemErrorText(error));
}

// After a Fail the file is closed and later writes return -1, keeping the first error string.
qint64 TSafeSink::writeData(const char* data, qint64 size) {
    if (!FFile.IsOpen())
        return -1;
    if (const QString refusal = Refusal(size); !refusal.isEmpty())
        return Fail(refusal);
    if (!WriteAll(FFile.Fd(), data, size))
        return Fail(WriteFailure(errno));
    FWritten += size;
    return size;
}

// Copies from the current offset of the source, first inside the kernel and then, where the kernel
// declines, through a buffer of up to 1 MiB per round. Returns fewer than size bytes when the
// source ends early.
qint64 TSafeSink::CopyFrom(int source, qint64 size) {
    if (!FFile.IsOpen())
        return -1;
    if (const QString refusal = Refusal(size); !refusal.isEmpty())
        return Fail(refusal);
    qint64 copied = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    while (copied < size) {
        ssize_t moved = -1;
        if (inKernel) {
            // The kernel copies without the bytes passing through this process.
            moved = ::copy_file_range(source, nullptr, FFile.Fd(), nullptr,
                                      static_cast<size_t>(size - copied), 0);
            // These errors mean the kernel cannot copy between these two files; the round is
            // repeated with read and write.
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(static_cast<size_t>(std::min<qint64>(size - copied, 1 << 20)));
            moved = ::read(source, buffer.data(), buffer.size());
            if (moved > 0 && !WriteAll(FFile.Fd(), buffer.data(), moved))
                return Fail(WriteFailure(errno));
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return Fail(WriteFailure(errno));
        if (moved == 0)
            break; // the source ended early: the caller sees the short count
        copied += moved;
        FWritten += moved;
    }
    return copied;
}

// After a Fail the temporary name is cleared and the error string holds the reason, which is
// raised again here. With Durable the data is synced before the rename; the target is replaced
// only when syncing, closing and renaming all succeed.
void TSafeSink::Commit() {
    const QString target = FFolder.Path() + FName;
    if (!FFile.IsOpen())
        throw EError(FTemporary.isEmpty() && !errorString().isEmpty()
                         ? errorString()
                         : QStringLiteral("Impossibile scrivere il file %1").arg(target));
    const bool synced = !FOptions.Durable || ::fsync(FFile.Fd()) == 0;
    // Taken right after fsync; a failing close, and below a failing rename, replace it with their
    // own error.
    int error = errno;
    const bool closed = ::close(FFile.Release()) == 0;
    if (!closed)
        error = errno;
    if (synced && closed &&
        ::renameat(FFolder.Fd(), Native(FTemporary).constData(), FFolder.Fd(), Native(FName).constData()) ==
            0) {
        QIODevice::close();
        return;
    }
    if (synced && closed)
        error = errno;
    // The file is already closed here, so Discard takes its second branch and deletes the
    // temporary.
    Discard();
    throw EError(QStringLiteral("Impossibile scrivere il file %1: %2").arg(target, SystemErrorText(error)));
}

// The first branch handles a file still being written, the second one Commit closed but could not
// rename; after a successful Commit or a Fail neither applies, so destruction deletes nothing.
void TSafeSink::Discard() {
    if (FFile.IsOpen()) {
        FFile.Reset();
        ::unlinkat(FFolder.Fd(), Native(FTemporary).constData(), 0);
    } else if (isOpen() && !FTemporary.isEmpty()) {
        ::unlinkat(FFolder.Fd(), Native(FTemporary).constData(), 0);
    }
    QIODevice::close();
}

// --- whole files

void RemoveStaleTemporaries(const TFolder& folder) {
    // kill with signal 0 sends nothing and only asks whether the process exists; ESRCH means it
    // does not.
    for (const QByteArray& name : EntryNames(folder.Fd())) {
        const pid_t owner = TemporaryOwner(name);
        // Only a process that is gone can no longer finish its file; one that still runs (or
        // that this user may not signal) keeps it.
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
            qCInfo(lcCore) << "removing" << folder.Path() + QFile::decodeName(name)
                           << "left by a process that ended before finishing it";
            RemoveAt(folder.Fd(), name, folder.Path() + QFile::decodeName(name));
        }
    }
}

// The folder must already exist; the bytes go through a durable sink, and a short write raises the
// sink's own reason before Commit could run.
void AtomicWrite(const QString& path, const QByteArray& bytes) {
    const auto [folder, name] = SplitFile(path);
    TSafeSink::TOptions options;
    options.Durable = true;
    const TFolder target = TFolder::Open(folder);
    // A program killed in the middle of a write leaves its temporary file here; the next
    // write clears it, so they never pile up beside a file that is rewritten again and again.
    RemoveStaleTemporaries(target);
    TSafeSink sink(target, name, options);
    if (sink.write(bytes) != bytes.size())
        throw EError(sink.errorString());
    sink.Commit();
}

// The file is reached without following links and read to its end, up to the limit.
QByteArray ReadRegularFile(const QString& path, std::int64_t limit) {
    const auto [folder, name] = SplitFile(path);
    const TFileHandle file = TFolder::Open(folder).OpenRegularFile(name);
    return ReadWhole(file.Fd(), path, limit);
}

// fstat refuses an oversized file at once, and the count is checked again while reading since the
// file can grow. pread from offset 0 leaves the descriptor's own offset alone. Example: limit
// 100000 with 64 KiB rounds throws on the second, as 131072 exceeds it.
QByteArray ReadWhole(int fd, const QString& path, std::int64_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > limit)
        throw EError(QStringLiteral("Il file %1 supera la dimensione massima consentita").arg(path));
    QByteArray bytes;
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EError(
                QStringLiteral("Impossibile leggere il file %1: %2").arg(path, SystemErrorText(errno)));
        if (got == 0)
            return bytes;
        if (bytes.size() + got > limit)
            throw EError(QStringLiteral("Il file %1 supera la dimensione massima consentita").arg(path));
        bytes.append(buffer, got);
        at += got;
    }
}

// The folder must exist; the file is then checked against the expected identity.
TFileHandle OpenSameFile(const QString& path, const TFileIdentity& expected) {
    const auto [folder, name] = SplitFile(path);
    return TFolder::Open(folder).OpenSameFile(name, expected);
}

// A missing folder gives the unknown identity; other failures to open it still throw.
TFileIdentity IdentityOf(const QString& path) {
    const auto [folder, name] = SplitFile(path);
    const std::optional<TFolder> opened = TFolder::OpenIfExists(folder);
    return opened ? opened->IdentityOf(name) : TFileIdentity();
}

// The source is opened as a checked regular file and copied through a sink, so the target changes
// only on Commit.
void CopyRegularFile(const TFolder& sourceFolder, const QString& sourceName, const TFolder& targetFolder,
                     const QString& targetName) {
    const QString source = sourceFolder.Path() + sourceName;
    const QString target = targetFolder.Path() + targetName;
    auto fail = [&](const QString& reason) {
        return EError(QStringLiteral("Impossibile copiare %1 in %2: %3").arg(source, target, reason));
    };
    const TFileHandle input = sourceFolder.OpenRegularFile(sourceName);
    struct stat info {};
    if (::fstat(input.Fd(), &info) != 0)
        throw fail(SystemErrorText(errno));
    TSafeSink sink(targetFolder, targetName);
    ::fchmod(sink.Fd(), info.st_mode & (OwnerOnly(targetFolder.Fd()) ? 0700 : 0777));
    std::vector<char> buffer(CopyChunk);
    for (;;) {
        const ssize_t got = ::read(input.Fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fail(SystemErrorText(errno));
        if (got == 0)
            break;
        if (sink.write(buffer.data(), got) != got)
            throw fail(sink.errorString());
    }
    sink.Commit();
}

// Both folders must already exist.
void CopyRegularFile(const QString& source, const QString& destination) {
    const auto [sourceFolder, sourceName] = SplitFile(source);
    const auto [targetFolder, targetName] = SplitFile(destination);
    CopyRegularFile(TFolder::Open(sourceFolder), sourceName, TFolder::Open(targetFolder), targetName);
}

// --- path-level questions and clean-ups

namespace {
// A missing folder gives Missing; a folder that cannot be reached gives Other.
TFolder::TKind KindOf(const QString& path) {
    try {
        const auto [folder, name] = SplitFile(path);
        const std::optional<TFolder> parent = TFolder::OpenIfExists(folder);
        return parent ? parent->Kind(name) : TFolder::TKind::Missing;
    } catch (const EError&) {
        return TFolder::TKind::Other; // the way there holds a link: it is not what was asked for
    }
}
} // namespace

bool IsRegularFile(const QString& path) {
    return KindOf(path) == TFolder::TKind::File;
}

bool IsRealFolder(const QString& path) {
    return KindOf(path) == TFolder::TKind::Folder;
}

// A missing folder counts as empty; one that cannot be opened counts as not empty.
bool IsFolderEmpty(const QString& folder) {
    try {
        const std::optional<TFolder> opened = TFolder::OpenIfExists(folder);
        return !opened || opened->Entries().isEmpty();
    } catch (const EError&) {
        return false;
    }
}

// An empty path is ignored, and every failure is logged instead of raised.
void RemoveTree(const QString& path) {
    if (path.isEmpty())
        return;
    try {
        const auto [folder, name] = SplitFile(path);
        if (const std::optional<TFolder> parent = TFolder::OpenIfExists(folder))
            parent->Remove(name);
    } catch (const EError& error) {
        qCWarning(lcCore) << "not deleted:" << error.Message();
    }
}

// Removes what the folder holds and keeps the folder; failures are only logged.
void RemoveFolderContents(const QString& folder) {
    if (folder.isEmpty())
        return;
    try {
        if (const std::optional<TFolder> opened = TFolder::OpenIfExists(folder))
            opened->RemoveContents();
    } catch (const EError& error) {
        qCWarning(lcCore) << "not emptied:" << error.Message();
    }
}

// The opened folder is dropped at once and its descriptor closed; errors still raise EError.
void MakeFolders(const QString& folder, TFolder::TAccess access) {
    TFolder::Create(folder, access);
}
