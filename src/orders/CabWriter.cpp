#include "CabWriter.h"

#include "Common.h"
#include "WindowThread.h"

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libgcab.h>
#pragma pop_macro("signals")

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The cabinet format's fixed parts: the header, one folder record, a record per file (before
// its name) and the header of each data block, which holds at most BlockBytes.
constexpr std::int64_t CabHeaderBytes = 36;
constexpr std::int64_t FolderRecordBytes = 8;
constexpr std::int64_t FileRecordBytes = 16;
constexpr std::int64_t BlockHeaderBytes = 8;
constexpr std::int64_t BlockBytes = 32768;
// A file count is a 16-bit number; a stored name ends in a zero byte and holds at most 255.
constexpr int MaxFiles = 65535;
constexpr qsizetype MaxNameBytes = 255;
constexpr qsizetype WriteBufferBytes = 256 * 1024;

template <class T> struct TGObjectDeleter {
    void operator()(T* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T> using TGObject = std::unique_ptr<T, TGObjectDeleter<T>>;

// Takes the message out of a GLib error.
QString Take(GError*& error) {
    const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("errore sconosciuto");
    g_clear_error(&error);
    return message;
}

std::int64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? std::int64_t(info.st_size) : -1;
}

// --- a seekable GOutputStream that writes through a TSafeSink
//
// libgcab writes the archive in one pass with room left for the headers, then seeks back to
// the start to fill them in: it needs a seekable stream, which the sink's descriptor is. Every
// write goes through the sink (its size limit, its checks) and stops once the program quits.
// libgcab writes each data block as four writes (three header fields, then the data): the
// stream gathers them into WriteBufferBytes before the sink gets them, which saves most of
// the system calls. Closing the stream does not flush it (libgcab closes it on its way out,
// where an error would be lost): the writer flushes it itself.

// The stream's state, owned by the writer and outliving the stream.
struct TSinkState {
    TSafeSink* Sink = nullptr;
    QByteArray Pending;

    bool Flush(GError** error) {
        if (Pending.isEmpty())
            return true;
        const bool written = Sink->write(Pending) == Pending.size();
        Pending.clear();
        if (!written)
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED,
                                Sink->errorString().toUtf8().constData());
        return written;
    }
};

struct TSinkStream {
    GOutputStream Parent;
    TSinkState* State;
};

struct TSinkStreamClass {
    GOutputStreamClass ParentClass;
};

TSinkState& StateOf(gpointer stream) {
    return *static_cast<TSinkStream*>(stream)->State;
}

gssize SinkWrite(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
    TSinkState& state = StateOf(stream);
    if (ProgramQuitting() && cancellable)
        g_cancellable_cancel(cancellable); // the reads of the files stop too
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return -1;
    state.Pending.append(static_cast<const char*>(buffer), static_cast<qsizetype>(count));
    if (state.Pending.size() >= WriteBufferBytes && !state.Flush(error))
        return -1;
    return static_cast<gssize>(count);
}

goffset SinkTell(GSeekable* seekable) {
    const TSinkState& state = StateOf(seekable);
    return ::lseek(state.Sink->Fd(), 0, SEEK_CUR) + state.Pending.size();
}

gboolean SinkCanSeek(GSeekable*) {
    return TRUE;
}

gboolean SinkSeek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error) {
    TSinkState& state = StateOf(seekable);
    if (!state.Flush(error))
        return FALSE;
    const int whence = type == G_SEEK_SET ? SEEK_SET : type == G_SEEK_END ? SEEK_END : SEEK_CUR;
    if (::lseek(state.Sink->Fd(), offset, whence) >= 0)
        return TRUE;
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return FALSE;
}

gboolean SinkCanTruncate(GSeekable*) {
    return FALSE;
}

gboolean SinkTruncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "truncate");
    return FALSE;
}

void SinkStreamClassInit(gpointer klass, gpointer) {
    G_OUTPUT_STREAM_CLASS(klass)->write_fn = SinkWrite;
}

void SinkSeekableInit(gpointer iface, gpointer) {
    auto* seekable = static_cast<GSeekableIface*>(iface);
    seekable->tell = SinkTell;
    seekable->can_seek = SinkCanSeek;
    seekable->seek = SinkSeek;
    seekable->can_truncate = SinkCanTruncate;
    seekable->truncate_fn = SinkTruncate;
}

GType SinkStreamType() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TSinkStreamClass);
        info.class_init = SinkStreamClassInit;
        info.instance_size = sizeof(TSinkStream);
        const GType registered =
            g_type_register_static(G_TYPE_OUTPUT_STREAM, "VantomirCabSinkStream", &info, GTypeFlags(0));
        GInterfaceInfo seekable{};
        seekable.interface_init = SinkSeekableInit;
        g_type_add_interface_static(registered, G_TYPE_SEEKABLE, &seekable);
        return registered;
    }();
    return type;
}

TGObject<GOutputStream> NewSinkStream(TSinkState& state) {
    auto* stream = static_cast<TSinkStream*>(g_object_new(SinkStreamType(), nullptr));
    stream->State = &state;
    return TGObject<GOutputStream>(G_OUTPUT_STREAM(stream));
}

std::pair<QString, QString> SplitPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {path.left(slash + 1), path.mid(slash + 1)};
}

} // namespace

struct TCabWriter::TImpl {
    struct TEntry {
        QByteArray Name;   // as stored: UTF-8, parts separated by "\"
        QString Source;    // the file's path, for messages; empty for data
        TFileHandle File;  // open while the writer lives
        QByteArray Data;   // for data held in memory
        std::int64_t Size; // as found when it was added
    };

    TFolder Folder;
    QString Name;
    std::vector<TEntry> Entries;
    std::int64_t NameBytes = 0; // of all stored names, each with its zero byte
    std::int64_t DataBytes = 0;
    std::unique_ptr<TSafeSink> Sink; // the archive written so far, beside its target
    bool Written = false;
    bool Committed = false;

    TImpl(TFolder folder, QString name) : Folder(std::move(folder)), Name(std::move(name)) {}

    QString Path() const { return Folder.Path() + Name; }

    // The headers up to the first data block: libgcab writes them twice, as room first.
    std::int64_t HeaderSize(std::size_t files, std::int64_t nameBytes) const {
        return CabHeaderBytes + FolderRecordBytes + std::int64_t(files) * FileRecordBytes + nameBytes;
    }
    std::int64_t ArchiveSize(std::size_t files, std::int64_t nameBytes, std::int64_t dataBytes) const {
        const std::int64_t blocks = (dataBytes + BlockBytes - 1) / BlockBytes;
        return HeaderSize(files, nameBytes) + blocks * BlockHeaderBytes + dataBytes;
    }

    // Checks the name, and that the archive can take one file more of that size.
    QByteArray Admit(const QString& nameInArchive, std::int64_t size) const {
        const QByteArray stored = nameInArchive.toUtf8();
        const QStringList parts = nameInArchive.split(QLatin1Char('\\'));
        if (!std::all_of(parts.begin(), parts.end(), IsPlainName) || stored.size() > MaxNameBytes)
            throw EError(QStringLiteral("Il nome «%1» non può essere usato nell'archivio %2")
                             .arg(nameInArchive, Path()));
        for (const TEntry& entry : Entries) {
            if (entry.Name == stored)
                throw EError(QStringLiteral("Il file «%1» è già presente nell'archivio %2")
                                 .arg(nameInArchive, Path()));
        }
        if (Entries.size() + 1 > std::size_t(MaxFiles))
            throw EError(QStringLiteral("L'archivio %1 conterrebbe più di %2 file, il massimo di un cabinet")
                             .arg(Path())
                             .arg(MaxFiles));
        if (ArchiveSize(Entries.size() + 1, NameBytes + stored.size() + 1, DataBytes + size) >
            MaxArchiveBytes)
            throw ECabTooLarge(QStringLiteral("L'archivio %1 supererebbe il limite di 2 GiB").arg(Path()));
        return stored;
    }

    void Add(TEntry entry) {
        NameBytes += entry.Name.size() + 1;
        DataBytes += entry.Size;
        Entries.push_back(std::move(entry));
    }

    // A file that is not as it was when it was added: its size changed meanwhile.
    const TEntry* ChangedFile() const {
        for (const TEntry& entry : Entries) {
            if (entry.File.IsOpen() && FileSize(entry.File.Fd()) != entry.Size)
                return &entry;
        }
        return nullptr;
    }
    EError ChangedError(const TEntry& entry) const {
        return EError(QStringLiteral("Il file %1 è cambiato mentre veniva inserito nell'archivio %2")
                          .arg(entry.Source, Path()));
    }

    TGObject<GCabFile> CabFile(const TEntry& entry) const {
        if (entry.File.IsOpen()) {
            // The descriptor opened when the file was added: the path names that very file,
            // whatever has happened to its name since.
            const QByteArray opened = "/proc/self/fd/" + QByteArray::number(entry.File.Fd());
            const TGObject<GFile> file(g_vfs_get_file_for_path(g_vfs_get_local(), opened.constData()));
            return TGObject<GCabFile>(gcab_file_new_with_file(entry.Name.constData(), file.get()));
        }
        GBytes* bytes = g_bytes_new_static(entry.Data.constData(), gsize(entry.Data.size()));
        TGObject<GCabFile> file(gcab_file_new_with_bytes(entry.Name.constData(), bytes));
        g_bytes_unref(bytes);
        GDateTime* now = g_date_time_new_now_local();
        gcab_file_set_date_time(file.get(), now);
        g_date_time_unref(now);
        return file;
    }

    void Write() {
        const QString path = Path();
        const auto cancelled = [&] {
            return ECancelled(
                QStringLiteral("Preparazione dell'archivio %1 interrotta: il programma si sta chiudendo")
                    .arg(path));
        };
        const std::int64_t size = ArchiveSize(Entries.size(), NameBytes, DataBytes);
        TSafeSink::TOptions options;
        options.Limit = size + HeaderSize(Entries.size(), NameBytes);
        Sink = std::make_unique<TSafeSink>(Folder, Name, options);

        const TGObject<GCancellable> cancellable(g_cancellable_new());
        const TGObject<GCabCabinet> cabinet(gcab_cabinet_new());
        const TGObject<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_NONE));
        GError* error = nullptr;
        for (const TEntry& entry : Entries) {
            const TGObject<GCabFile> file = CabFile(entry);
            if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, cancellable.get(), &error))
                throw EError(QStringLiteral("Impossibile inserire il file %1 nell'archivio %2: %3")
                                 .arg(entry.Source, path, Take(error)));
            if (gcab_file_get_size(file.get()) != entry.Size)
                throw ChangedError(entry);
        }
        if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &error))
            throw EError(QStringLiteral("Impossibile scrivere l'archivio %1: %2").arg(path, Take(error)));

        TSinkState state{Sink.get(), {}};
        state.Pending.reserve(WriteBufferBytes + BlockBytes);
        const TGObject<GOutputStream> stream = NewSinkStream(state);
        const bool written = gcab_cabinet_write(cabinet.get(), stream.get(), nullptr, nullptr, nullptr,
                                                cancellable.get(), &error) &&
                             state.Flush(&error);
        if (!written && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            throw cancelled();
        }
        if (const TEntry* changed = ChangedFile())
            throw ChangedError(*changed);
        if (!written)
            throw EError(QStringLiteral("Impossibile scrivere l'archivio %1: %2").arg(path, Take(error)));
        if (Sink->Written() != options.Limit || ::lseek(Sink->Fd(), 0, SEEK_END) != size)
            throw EError(QStringLiteral("L'archivio %1 non è stato scritto per intero").arg(path));
        Written = true;
    }
};

TCabWriter::TCabWriter(const TFolder& folder, const QString& name)
    : FImpl(std::make_unique<TImpl>(folder.Duplicate(), name)) {
    if (!IsPlainName(name))
        throw EError(QStringLiteral("Nome di archivio non valido: %1").arg(folder.Path() + name));
}

TCabWriter::TCabWriter(const QString& path)
    : TCabWriter(TFolder::Create(SplitPath(path).first), SplitPath(path).second) {}

TCabWriter::~TCabWriter() = default;

void TCabWriter::AddFile(const QString& nameInArchive, const TFolder& folder, const QString& fileName) {
    TImpl::TEntry entry{{}, folder.Path() + fileName, folder.OpenRegularFile(fileName), {}, 0};
    entry.Size = FileSize(entry.File.Fd());
    entry.Name = FImpl->Admit(nameInArchive, entry.Size);
    FImpl->Add(std::move(entry));
}

void TCabWriter::AddFolderFiles(const TFolder& folder, const QString& prefix) {
    QStringList names = folder.Entries();
    names.sort();
    for (const QString& name : std::as_const(names)) {
        // A link to a folder is not a folder here: it reaches AddFile, which refuses it.
        if (folder.Kind(name) != TFolder::TKind::Folder)
            AddFile(prefix + name, folder, name);
    }
}

void TCabWriter::AddData(const QString& nameInArchive, const QByteArray& bytes) {
    TImpl::TEntry entry{{}, nameInArchive, TFileHandle(), bytes, bytes.size()};
    entry.Name = FImpl->Admit(nameInArchive, entry.Size);
    FImpl->Add(std::move(entry));
}

int TCabWriter::FileCount() const {
    return static_cast<int>(FImpl->Entries.size());
}

std::int64_t TCabWriter::ArchiveSize() const {
    return FImpl->ArchiveSize(FImpl->Entries.size(), FImpl->NameBytes, FImpl->DataBytes);
}

QString TCabWriter::Path() const {
    return FImpl->Path();
}

void TCabWriter::Write() {
    if (FImpl->Written)
        return;
    try {
        FImpl->Write();
    } catch (...) {
        FImpl->Sink.reset();
        throw;
    }
}

void TCabWriter::Commit() {
    if (FImpl->Committed)
        return;
    Write();
    try {
        FImpl->Sink->Commit();
    } catch (...) {
        FImpl->Sink.reset();
        FImpl->Written = false;
        throw;
    }
    FImpl->Sink.reset();
    FImpl->Committed = true;
}
