/*
 * Carries out file work on POSIX calls that inspect or open a path itself, never what a link there
 * points to. TFileSink removes what lies at its path, then creates a new file exclusively.
 * CopyRegularFile writes to a temporary file beside the destination and renames it into place.
 * RemoveEntry and RemoveEntries call each other to delete a tree depth first.
 */
#include "SafeFiles.h"

#include "Errors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool LStat(const QString& path, struct stat& info) {
    return ::lstat(NativePath(path).constData(), &info) == 0;
}

// Repeats write() after partial writes and EINTR; on another error it returns false with errno
// left for the caller's message.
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

// Declared ahead because RemoveEntry and RemoveEntries call each other.
void RemoveEntries(const QByteArray& folder);

// Deletes one entry without following it; a folder is emptied first.
void RemoveEntry(const QByteArray& path) {
    struct stat info {};
    // lstat makes a link count as a plain entry: it is unlinked, never descended into. A missing
    // entry is ignored.
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        // A folder without write or search permission could not be emptied.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(path.constData(), (info.st_mode & 07777) | S_IRWXU);
        RemoveEntries(path);
        ::rmdir(path.constData());
    } else {
        ::unlink(path.constData());
    }
}

void RemoveEntries(const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // Names are gathered first and deleted only after closedir, so the folder does not change
    // while readdir walks it.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    // Joins "/a" and "b" as "/a/b", and "/" with "b" as "/b".
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    for (const QByteArray& name : names)
        RemoveEntry(prefix + name);
}

} // namespace

bool IsRegularFile(const QString& path) {
    struct stat info {};
    return LStat(path, info) && S_ISREG(info.st_mode);
}

bool IsRealFolder(const QString& path) {
    struct stat info {};
    return LStat(path, info) && S_ISDIR(info.st_mode);
}

TFileSink::TFileSink(const QString& path, std::int64_t limit) : FPath(path), FLimit(limit) {
    const QByteArray native = NativePath(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw EError(
                QStringLiteral("Impossibile creare il file %1: esiste una cartella con lo stesso nome")
                    .arg(path));
        ::unlink(native.constData());
    }
    // O_EXCL with O_NOFOLLOW makes the open fail, rather than write through, if something
    // reappears at the path after the unlink.
    FHandle = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (FHandle < 0)
        throw EError(QStringLiteral("Impossibile creare il file %1: %2").arg(path, SystemErrorText(errno)));
    // Unbuffered, so each write reaches writeData and the limit is checked at once.
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TFileSink::~TFileSink() {
    TFileSink::close();
}

void TFileSink::close() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    QIODevice::close();
}

qint64 TFileSink::readData(char*, qint64) {
    return -1;
}

qint64 TFileSink::writeData(const char* data, qint64 size) {
    if (FHandle < 0)
        return -1;
    // The subtraction avoids overflow. With a limit of 100, 90 written and 20 more asked, the
    // write is refused and none of the 20 bytes is written.
    if (size > FLimit - FWritten) {
        setErrorString(QStringLiteral("Il file %1 supera la dimensione massima consentita").arg(FPath));
        return -1;
    }
    if (!WriteAll(FHandle, data, size)) {
        setErrorString(
            QStringLiteral("Impossibile scrivere il file %1: %2").arg(FPath, SystemErrorText(errno)));
        return -1;
    }
    FWritten += size;
    return size;
}

bool CopyRegularFile(const QString& source, const QString& destination) {
    const int input = ::open(NativePath(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (input < 0)
        return false;
    struct stat info {};
    if (::fstat(input, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(input);
        return false;
    }
    const QByteArray target = NativePath(destination);
    const qsizetype slash = target.lastIndexOf('/');
    // The temporary file sits in the destination's folder so the rename stays within one file
    // system.
    QByteArray temporary = (slash >= 0 ? target.left(slash + 1) : QByteArray()) + ".vantomir-copy-XXXXXX";
    const int output = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (output < 0) {
        ::close(input);
        return false;
    }
    bool ok = ::fchmod(output, info.st_mode & 0777) == 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A read of 0 is end of file and a success; a negative read fails the copy.
            ok = got == 0;
            break;
        }
        ok = WriteAll(output, buffer, got);
    }
    ::close(input);
    // The result of close counts, since a write error can first show there.
    ok = ::close(output) == 0 && ok;
    // rename() replaces a link at the destination instead of writing through it.
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

void RemoveTree(const QString& folder) {
    if (folder.isEmpty())
        return;
    QByteArray native = NativePath(folder);
    // "/x/y/" becomes "/x/y" so lstat judges y itself; with the slash a link at y would resolve to
    // its target. "/" is kept as it is.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    RemoveEntry(native);
}

void RemoveFolderContents(const QString& folder) {
    // A link to a folder fails IsRealFolder, so what it points to is left alone.
    if (folder.isEmpty() || !IsRealFolder(folder))
        return;
    RemoveEntries(NativePath(folder));
}

bool IsFolderEmpty(const QString& folder) {
    DIR* dir = ::opendir(NativePath(folder).constData());
    // A folder that cannot be opened for any reason also counts as empty.
    if (!dir)
        return true;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}
