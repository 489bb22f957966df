#include "CabReader.h"

#include "Common.h"
#include "Errors.h"

#include <QFile>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString MspackErrorText(int code) {
    switch (code) {
    case MSPACK_ERR_OPEN:
        return QStringLiteral("impossibile aprire il file");
    case MSPACK_ERR_READ:
        return QStringLiteral("errore di lettura (archivio troncato?)");
    case MSPACK_ERR_WRITE:
        return QStringLiteral("errore di scrittura");
    case MSPACK_ERR_SEEK:
        return QStringLiteral("errore di posizionamento nel file");
    case MSPACK_ERR_NOMEMORY:
        return QStringLiteral("memoria insufficiente");
    case MSPACK_ERR_SIGNATURE:
        return QStringLiteral("firma del file non valida");
    case MSPACK_ERR_DATAFORMAT:
        return QStringLiteral("formato dei dati non valido");
    case MSPACK_ERR_CHECKSUM:
        return QStringLiteral("somma di controllo errata");
    case MSPACK_ERR_DECRUNCH:
        return QStringLiteral("dati compressi danneggiati");
    default:
        return QStringLiteral("errore %1").arg(code);
    }
}

// What one extraction shares with the file callbacks handed to libmspack.
struct TExtractState {
    int OutputHandle = -1;
    std::int64_t Written = 0;
    std::int64_t Limit = 0;
    bool LimitExceeded = false;
    int WriteError = 0;
};

struct TSystem {
    mspack_system Base; // first member: libmspack passes &Base back to open()
    TExtractState* State;
};

struct THandle {
    mspack_file Base; // libmspack only ever holds pointers to it
    int Fd;
    bool Output;
    TExtractState* State;
};

THandle* AsHandle(mspack_file* file) {
    return reinterpret_cast<THandle*>(file);
}

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
    TExtractState* state = reinterpret_cast<TSystem*>(self)->State;
    int fd = -1;
    bool output = false;
    if (mode == MSPACK_SYS_OPEN_READ) {
        fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    } else if (mode == MSPACK_SYS_OPEN_WRITE && state->OutputHandle >= 0) {
        // Every output file is opened by the reader itself; the name passed through
        // libmspack is only a placeholder.
        fd = state->OutputHandle;
        output = true;
    }
    if (fd < 0)
        return nullptr;
    auto* handle = static_cast<THandle*>(std::malloc(sizeof(THandle)));
    if (!handle) {
        if (!output)
            ::close(fd);
        return nullptr;
    }
    handle->Fd = fd;
    handle->Output = output;
    handle->State = state;
    return &handle->Base;
}

void SysClose(mspack_file* file) {
    THandle* handle = AsHandle(file);
    if (handle && !handle->Output)
        ::close(handle->Fd);
    std::free(handle);
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
    THandle* handle = AsHandle(file);
    if (!handle || bytes < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(handle->Fd, buffer, static_cast<size_t>(bytes));
        if (got < 0 && errno == EINTR)
            continue;
        return static_cast<int>(got);
    }
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    THandle* handle = AsHandle(file);
    if (!handle || !handle->Output || bytes < 0)
        return -1;
    TExtractState* state = handle->State;
    if (bytes > state->Limit - state->Written) {
        state->LimitExceeded = true;
        return -1;
    }
    const char* data = static_cast<const char*>(buffer);
    int left = bytes;
    while (left > 0) {
        const ssize_t written = ::write(handle->Fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            state->WriteError = errno;
            return -1;
        }
        data += written;
        left -= static_cast<int>(written);
    }
    state->Written += bytes;
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    THandle* handle = AsHandle(file);
    if (!handle)
        return -1;
    int whence = SEEK_SET;
    if (mode == MSPACK_SYS_SEEK_CUR)
        whence = SEEK_CUR;
    else if (mode == MSPACK_SYS_SEEK_END)
        whence = SEEK_END;
    else if (mode != MSPACK_SYS_SEEK_START)
        return -1;
    return ::lseek(handle->Fd, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
    THandle* handle = AsHandle(file);
    return handle ? ::lseek(handle->Fd, 0, SEEK_CUR) : off_t(-1);
}

// libmspack's warnings about odd archives: the program keeps no log.
void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}
void SysFree(void* pointer) {
    std::free(pointer);
}
void SysCopy(void* source, void* destination, size_t bytes) {
    std::memmove(destination, source, bytes);
}

// A folder opened for *at() calls; closed when it goes out of scope.
class TFolderHandle {
public:
    explicit TFolderHandle(int fd = -1) : FFd(fd) {}
    ~TFolderHandle() { Reset(); }
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    TFolderHandle(TFolderHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFolderHandle& operator=(TFolderHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            FFd = std::exchange(other.FFd, -1);
        }
        return *this;
    }
    int Fd() const { return FFd; }

private:
    void Reset() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    int FFd;
};

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating when missing) the subfolders of a member path below the target folder.
// O_NOFOLLOW makes a symbolic link in the way an error instead of a detour.
TFolderHandle OpenParentFolder(int rootFd, const QStringList& parts, const QString& member) {
    TFolderHandle current(::dup(rootFd));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = parts.at(i).toUtf8();
        if (::mkdirat(current.Fd(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw EError(QStringLiteral("Impossibile creare la cartella di «%1»: %2")
                             .arg(member, SystemErrorText(errno)));
        TFolderHandle next(::openat(current.Fd(), name.constData(), FolderFlags));
        if (next.Fd() < 0)
            throw EError(QStringLiteral("Impossibile aprire la cartella di «%1»: %2")
                             .arg(member, SystemErrorText(errno)));
        current = std::move(next);
    }
    return current;
}

QString TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral(".vantomir-unpack-%1-%2.tmp").arg(::getpid()).arg(counter++);
}

struct TDecompressorDeleter {
    void operator()(mscab_decompressor* cabd) const { mspack_destroy_cab_decompressor(cabd); }
};

QString MemberName(const mscabd_file* file) {
    const QByteArray raw(file->filename);
    // Names flagged as UTF-8 are decoded as such (invalid sequences become U+FFFD, so an
    // overlong encoding never turns into a separator); other names are 8-bit Windows text.
    if (file->attribs & MSCAB_ATTRIB_UTF_NAME)
        return QString::fromUtf8(raw);
    return FromWindows1252(raw);
}

} // namespace

QStringList TCabReader::SafeMemberPath(const QString& name) {
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // IsPlainName refuses empty parts (absolute paths, doubled separators), "." and "..",
        // drive letters (":") and control characters.
        if (!IsPlainName(part))
            return {};
    }
    return parts;
}

TCabExtractResult TCabReader::ExtractAll(const QString& cabFile, const QString& folder) const {
    int selftest = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(selftest);
    if (selftest != MSPACK_ERR_OK)
        throw EError(QStringLiteral("Libreria di lettura degli archivi non utilizzabile"));

    // Without its final "/": a trailing slash would make the system follow a link there.
    QByteArray nativeFolder = QFile::encodeName(folder);
    while (nativeFolder.size() > 1 && nativeFolder.endsWith('/'))
        nativeFolder.chop(1);
    TFolderHandle root(::open(nativeFolder.constData(), FolderFlags));
    if (root.Fd() < 0)
        throw EError(
            QStringLiteral("Impossibile aprire la cartella %1: %2").arg(folder, SystemErrorText(errno)));

    TExtractState state;
    state.Limit = MaxBytes;
    TSystem system{};
    system.Base.open = SysOpen;
    system.Base.close = SysClose;
    system.Base.read = SysRead;
    system.Base.write = SysWrite;
    system.Base.seek = SysSeek;
    system.Base.tell = SysTell;
    system.Base.message = SysMessage;
    system.Base.alloc = SysAlloc;
    system.Base.free = SysFree;
    system.Base.copy = SysCopy;
    system.Base.null_ptr = nullptr;
    system.State = &state;

    std::unique_ptr<mscab_decompressor, TDecompressorDeleter> cabd(
        mspack_create_cab_decompressor(&system.Base));
    if (!cabd)
        throw EError(QStringLiteral("Memoria insufficiente per leggere l'archivio %1").arg(cabFile));
    // Larger reads than the default 4 KiB: fewer system calls on big archives.
    cabd->set_param(cabd.get(), MSCABD_PARAM_DECOMPBUF, 64 * 1024);

    const QByteArray nativeCab = QFile::encodeName(cabFile);
    // The search finds the cabinets in the file (also one that follows other data); a set
    // of several cabinets is never followed to its other parts.
    mscabd_cabinet* cabinets = cabd->search(cabd.get(), nativeCab.constData());
    struct TCabinetCloser {
        mscab_decompressor* Cabd;
        mscabd_cabinet* Cabinets;
        ~TCabinetCloser() {
            if (Cabinets)
                Cabd->close(Cabd, Cabinets);
        }
    } closer{cabd.get(), cabinets};
    if (!cabinets) {
        const int error = cabd->last_error(cabd.get());
        if (error == MSPACK_ERR_OK || error == MSPACK_ERR_SIGNATURE || error == MSPACK_ERR_DATAFORMAT)
            throw EError(QStringLiteral("Il file %1 non è un archivio cabinet valido").arg(cabFile));
        throw EError(
            QStringLiteral("Impossibile leggere l'archivio %1: %2").arg(cabFile, MspackErrorText(error)));
    }

    TCabExtractResult result;
    for (mscabd_cabinet* cab = cabinets; cab; cab = cab->next) {
        for (mscabd_file* file = cab->files; file; file = file->next) {
            const QString member = MemberName(file);
            const QStringList parts = SafeMemberPath(member);
            if (parts.isEmpty()) {
                result.Refused.append(member);
                continue;
            }
            const QString relative = parts.join(QLatin1Char('/'));
            if (std::int64_t(file->length) > state.Limit - state.Written)
                throw EError(
                    QStringLiteral("L'archivio %1 supera la dimensione massima consentita").arg(cabFile));

            const TFolderHandle parent = OpenParentFolder(root.Fd(), parts, member);
            const QByteArray leaf = parts.last().toUtf8();
            struct stat existing {};
            if (::fstatat(parent.Fd(), leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(existing.st_mode))
                    throw EError(
                        QStringLiteral("Impossibile estrarre «%1»: esiste una cartella con lo stesso nome")
                            .arg(member));
                if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) {
                    result.KeptReadOnly.append(relative);
                    continue;
                }
            }

            // Unpacked into a new file beside the target, then renamed over it: a link at the
            // target is replaced rather than followed, and a damaged member never destroys
            // the file it was meant to replace.
            QByteArray temporary;
            int fd = -1;
            for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
                temporary = TemporaryName().toUtf8();
                fd = ::openat(parent.Fd(), temporary.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd < 0 && errno != EEXIST)
                    break;
            }
            if (fd < 0)
                throw EError(
                    QStringLiteral("Impossibile creare «%1»: %2").arg(member, SystemErrorText(errno)));

            state.OutputHandle = fd;
            state.WriteError = 0;
            const int error = cabd->extract(cabd.get(), file, "-");
            state.OutputHandle = -1;
            const bool closed = ::close(fd) == 0;
            if (error != MSPACK_ERR_OK || !closed ||
                ::renameat(parent.Fd(), temporary.constData(), parent.Fd(), leaf.constData()) != 0) {
                const int renameError = errno;
                ::unlinkat(parent.Fd(), temporary.constData(), 0);
                if (state.LimitExceeded)
                    throw EError(
                        QStringLiteral("L'archivio %1 supera la dimensione massima consentita").arg(cabFile));
                QString reason =
                    error != MSPACK_ERR_OK ? MspackErrorText(error) : SystemErrorText(renameError);
                if (state.WriteError != 0)
                    reason = SystemErrorText(state.WriteError);
                throw EError(QStringLiteral("Impossibile estrarre «%1» dall'archivio %2: %3")
                                 .arg(member, cabFile, reason));
            }
            result.Written.append(relative);
        }
    }
    return result;
}
