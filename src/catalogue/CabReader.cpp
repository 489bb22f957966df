#include "catalogue/CabReader.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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
    if (ProgramQuitting())
        return -1;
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

// libmspack's warnings about odd archives go to the log.
void SysMessage(mspack_file*, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    qCWarning(lcCatalogue) << "cabinet reader:" << text;
}

void* SysAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}
void SysFree(void* pointer) {
    std::free(pointer);
}
void SysCopy(void* source, void* destination, size_t bytes) {
    std::memmove(destination, source, bytes);
}

// Opens (creating when missing) the subfolders of a member path below the target folder;
// a symbolic link in the way is an error, never a detour.
TFolder OpenParentFolder(const TFolder& root, const QStringList& parts) {
    TFolder current = root.Duplicate();
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        current = current.Sub(parts.at(i), true);
    return current;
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

    // Opened without following a link at (or, inside the data folders, anywhere below the
    // data root on the way to) the target folder.
    const TFolder root = TFolder::Open(folder);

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
    const auto close = qScopeGuard([&cabd, cabinets] {
        if (cabinets)
            cabd->close(cabd.get(), cabinets);
    });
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

            const TFolder parent = OpenParentFolder(root, parts);
            const QString& leaf = parts.last();
            struct stat existing {};
            if (::fstatat(parent.Fd(), QFile::encodeName(leaf).constData(), &existing, AT_SYMLINK_NOFOLLOW) ==
                    0 &&
                S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) {
                result.KeptReadOnly.append(relative);
                continue;
            }

            // Unpacked into a new file beside the target, then renamed over it: a link at the
            // target is replaced rather than followed, and a damaged member never destroys
            // the file it was meant to replace.
            TSafeSink sink(parent, leaf);
            state.OutputHandle = sink.Fd();
            state.WriteError = 0;
            const int error = cabd->extract(cabd.get(), file, "-");
            state.OutputHandle = -1;
            if (error != MSPACK_ERR_OK) {
                if (state.LimitExceeded)
                    throw EError(
                        QStringLiteral("L'archivio %1 supera la dimensione massima consentita").arg(cabFile));
                if (ProgramQuitting())
                    throw EError(QStringLiteral("Estrazione dall'archivio %1 interrotta: il programma si sta "
                                                "chiudendo")
                                     .arg(cabFile));
                const QString reason =
                    state.WriteError != 0 ? SystemErrorText(state.WriteError) : MspackErrorText(error);
                throw EError(QStringLiteral("Impossibile estrarre «%1» dall'archivio %2: %3")
                                 .arg(member, cabFile, reason));
            }
            sink.Commit();
            result.Written.append(relative);
        }
    }
    return result;
}
