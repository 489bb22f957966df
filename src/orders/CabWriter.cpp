#include "orders/CabWriter.h"

#include "core/Common.h"
#include "core/WindowThread.h"

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libgcab.h>
#pragma pop_macro("signals")

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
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

// --- dates
//
// A cabinet stores a date as the year since 1980 in seven bits, the month and the day, and a
// time with the seconds halved; libgcab stores whatever fields it is given, so a year outside
// 1980 to 2107 would wrap around into another one.
constexpr int FirstYear = 1980;
constexpr int LastYear = 2107;

QDateTime ModifiedAt(const TFileIdentity& identity) {
    return QDateTime::fromMSecsSinceEpoch(identity.ModifiedNs / 1000000);
}

// Stores the local date and time of at in the file's record, or the nearest one the format
// holds.
void SetDate(GCabFile* file, const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    QDate date = local.date();
    QTime time = local.time();
    if (!date.isValid() || date.year() < FirstYear) {
        date = QDate(FirstYear, 1, 1);
        time = QTime(0, 0, 0);
    } else if (date.year() > LastYear) {
        date = QDate(LastYear, 12, 31);
        time = QTime(23, 59, 58);
    }
    // libgcab takes the fields as they are: a date-time in UTC carries the local fields
    // unchanged, where a local one could be moved by a daylight-saving gap.
    GDateTime* fields =
        g_date_time_new_utc(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
    gcab_file_set_date_time(file, fields);
    g_date_time_unref(fields);
}

// Data held in memory, for as long as libgcab holds the bytes.
GBytes* NewBytes(const QByteArray& data) {
    auto* held = new QByteArray(data);
    return g_bytes_new_with_free_func(
        held->constData(), gsize(held->size()),
        [](gpointer bytes) { delete static_cast<QByteArray*>(bytes); }, held);
}

} // namespace

// How files are read while the archive is written: every file of the archive is known to
// libgcab by one and the same path, /proc/self/fd/R, where R is a descriptor the writer keeps
// for its whole life. Before libgcab looks at a file (when it is added, and again just before
// it is read for the archive), the writer opens that file safely, checks it, and puts it at R
// with dup3(): the path then names that very file, and libgcab's own open of it reopens the
// checked file, whatever happens to its name meanwhile. libgcab closes each file before it
// opens the next, so at most the writer's R, one folder, one file being checked and libgcab's
// reading of the current file are open at once, however many files the archive holds.
struct TCabWriter::TImpl {
    struct TEntry {
        QByteArray Name;        // as stored, parts separated by "\": Windows-1252, else UTF-8
        bool Utf8 = false;      // ...the name has a character Windows-1252 lacks
        QString Folder;         // the file's folder; empty for data held in memory
        QString FileName;       // the file's name in it; for data, the name in the archive
        TFileIdentity Identity; // as found when it was added; for data, only the size

        bool IsFile() const { return !Folder.isEmpty(); }
        QString Source() const { return Folder + FileName; }
    };

    TFolder Folder;
    QString Name;
    TFileHandle Reserved;      // R: the file libgcab reads next
    TGObject<GFile> ProxyFile; // /proc/self/fd/R
    TGObject<GCabFolder> CabFolder{gcab_folder_new(GCAB_COMPRESSION_NONE)};
    std::vector<TEntry> Entries;
    std::unordered_map<const GCabFile*, std::size_t> EntryOf;
    std::int64_t NameBytes = 0; // of all stored names, each with its zero byte
    std::int64_t DataBytes = 0;
    std::unique_ptr<TSafeSink> Sink; // the archive written so far, beside its target
    bool Written = false;
    bool Committed = false;

    // While the archive is written: the folder of the file packed last, the file at R, the
    // first failure found in libgcab's callback and the cancellable that stops libgcab then.
    std::optional<TFolder> PackedFolder;
    const TEntry* PackedFile = nullptr;
    std::exception_ptr PackFailure;
    GCancellable* Cancellable = nullptr;

    TImpl(TFolder folder, QString name)
        : Folder(std::move(folder)), Name(std::move(name)),
          Reserved(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        if (!Reserved.IsOpen())
            throw PreparationError(errno);
        const QByteArray proxy = "/proc/self/fd/" + QByteArray::number(Reserved.Fd());
        ProxyFile.reset(g_vfs_get_file_for_path(g_vfs_get_local(), proxy.constData()));
    }

    QString Path() const { return Folder.Path() + Name; }

    EError PreparationError(int code) const {
        return EError(QStringLiteral("Impossibile preparare l'archivio %1: %2")
                          .arg(Path(), QString::fromUtf8(g_strerror(code))));
    }

    // The headers up to the first data block: libgcab writes them twice, as room first.
    std::int64_t HeaderSize(std::size_t files, std::int64_t nameBytes) const {
        return CabHeaderBytes + FolderRecordBytes + std::int64_t(files) * FileRecordBytes + nameBytes;
    }
    std::int64_t ArchiveSize(std::size_t files, std::int64_t nameBytes, std::int64_t dataBytes) const {
        const std::int64_t blocks = (dataBytes + BlockBytes - 1) / BlockBytes;
        return HeaderSize(files, nameBytes) + blocks * BlockHeaderBytes + dataBytes;
    }

    // Checks the name, and that the archive can take one file more of the entry's size; gives
    // the entry its name as stored: Windows-1252 text, or UTF-8 for a name the code page cannot
    // write.
    void Admit(TEntry& entry, const QString& nameInArchive) const {
        const std::int64_t size = entry.Identity.Size;
        const bool utf8 = !FirstCharacterOutsideWindows1252(nameInArchive).isEmpty();
        const QByteArray stored = utf8 ? nameInArchive.toUtf8() : ToWindows1252(nameInArchive);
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
        entry.Name = stored;
        entry.Utf8 = utf8;
    }

    // Hands the file to libgcab's folder, dated, and records the entry.
    void Add(TEntry entry, TGObject<GCabFile> file, const QDateTime& modified) {
        GError* error = nullptr;
        if (!gcab_folder_add_file(CabFolder.get(), file.get(), FALSE, nullptr, &error))
            throw EError(QStringLiteral("Impossibile inserire il file %1 nell'archivio %2: %3")
                             .arg(entry.Source(), Path(), Take(error)));
        if (entry.IsFile() && gcab_file_get_size(file.get()) != entry.Identity.Size)
            throw ChangedError(entry);
        SetDate(file.get(), modified);
        EntryOf.emplace(file.get(), Entries.size());
        NameBytes += entry.Name.size() + 1;
        DataBytes += entry.Identity.Size;
        Entries.push_back(std::move(entry));
    }

    void AddFile(const QString& nameInArchive, const TFolder& folder, const QString& fileName) {
        TEntry entry{{}, false, folder.Path(), fileName, {}};
        const TFileHandle file = folder.OpenRegularFile(fileName);
        entry.Identity = TFileIdentity::Of(file.Fd());
        Admit(entry, nameInArchive);
        // libgcab learns the file's size from R now.
        PointReservedAt(file);
        TGObject<GCabFile> cabFile(gcab_file_new_with_file(entry.Name.constData(), ProxyFile.get()));
        const QDateTime modified = ModifiedAt(entry.Identity);
        Add(std::move(entry), std::move(cabFile), modified);
    }

    void AddData(const QString& nameInArchive, const QByteArray& bytes, const QDateTime& modified) {
        TEntry entry{{}, false, {}, nameInArchive, {}};
        entry.Identity.Size = bytes.size();
        Admit(entry, nameInArchive);
        GBytes* data = NewBytes(bytes);
        TGObject<GCabFile> cabFile(gcab_file_new_with_bytes(entry.Name.constData(), data));
        g_bytes_unref(data);
        Add(std::move(entry), std::move(cabFile),
            modified.isValid() ? modified : QDateTime::currentDateTime());
    }

    void PointReservedAt(const TFileHandle& file) const {
        if (::dup3(file.Fd(), Reserved.Fd(), O_CLOEXEC) < 0)
            throw PreparationError(errno);
    }

    EError ChangedError(const TEntry& entry, const QString& reason = QString()) const {
        QString message = QStringLiteral("Il file %1 è cambiato mentre veniva inserito nell'archivio %2")
                              .arg(entry.Source(), Path());
        if (!reason.isEmpty())
            message += QStringLiteral(": ") + reason;
        return EError(message);
    }

    // The file read last must still have the size it was added with: had it grown or shrunk
    // while it was read, its data in the archive would not match its record.
    void CheckPackedFile() const {
        if (PackedFile && FileSize(Reserved.Fd()) != PackedFile->Identity.Size)
            throw ChangedError(*PackedFile);
    }

    // Puts the entry's file at R for libgcab to read next: the same file, of the same size,
    // as when it was added, reached again from its folder without following links.
    void PrepareToPack(const TEntry& entry) {
        CheckPackedFile();
        PackedFile = nullptr;
        if (!entry.IsFile())
            return;
        TFileHandle file;
        try {
            // One folder open at a time: the next is opened when the files of this one are done.
            if (!PackedFolder || PackedFolder->Path() != entry.Folder) {
                PackedFolder.reset();
                PackedFolder.emplace(TFolder::Open(entry.Folder));
            }
            file = PackedFolder->OpenRegularFile(entry.FileName);
        } catch (const EError& error) {
            throw ChangedError(entry, error.Message());
        }
        const TFileIdentity found = TFileIdentity::Of(file.Fd());
        if (!found.SameFile(entry.Identity) || found.Size != entry.Identity.Size)
            throw ChangedError(entry);
        PointReservedAt(file);
        PackedFile = &entry;
    }

    // libgcab's call before it reads each file. No exception may cross libgcab: the first
    // failure is kept, and the cancellable stops the write.
    static gboolean BeforeReading(GCabFile* file, gpointer data) {
        TImpl& self = *static_cast<TImpl*>(data);
        if (self.PackFailure)
            return FALSE;
        try {
            const auto found = self.EntryOf.find(file);
            if (found == self.EntryOf.end())
                throw EError(
                    QStringLiteral("Impossibile scrivere l'archivio %1: file sconosciuto").arg(self.Path()));
            self.PrepareToPack(self.Entries[found->second]);
        } catch (...) {
            self.PackFailure = std::current_exception();
            g_cancellable_cancel(self.Cancellable);
        }
        return TRUE;
    }

    void Write() {
        const QString path = Path();
        const std::int64_t size = ArchiveSize(Entries.size(), NameBytes, DataBytes);
        TSafeSink::TOptions options;
        options.Limit = size + HeaderSize(Entries.size(), NameBytes);
        Sink = std::make_unique<TSafeSink>(Folder, Name, options);

        const TGObject<GCancellable> cancellable(g_cancellable_new());
        const TGObject<GCabCabinet> cabinet(gcab_cabinet_new());
        GError* error = nullptr;
        if (!gcab_cabinet_add_folder(cabinet.get(), CabFolder.get(), &error))
            throw EError(QStringLiteral("Impossibile scrivere l'archivio %1: %2").arg(path, Take(error)));

        TSinkState state{Sink.get(), {}};
        state.Pending.reserve(WriteBufferBytes + BlockBytes);
        const TGObject<GOutputStream> stream = NewSinkStream(state);
        PackedFolder.reset();
        PackedFile = nullptr;
        PackFailure = nullptr;
        Cancellable = cancellable.get();
        const bool written = gcab_cabinet_write(cabinet.get(), stream.get(), BeforeReading, nullptr, this,
                                                cancellable.get(), &error) &&
                             state.Flush(&error);
        Cancellable = nullptr;
        PackedFolder.reset();
        if (const std::exception_ptr failure = std::exchange(PackFailure, nullptr)) {
            g_clear_error(&error);
            std::rethrow_exception(failure);
        }
        if (!written && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            throw ECancelled(
                QStringLiteral("Preparazione dell'archivio %1 interrotta: il programma si sta chiudendo")
                    .arg(path));
        }
        CheckPackedFile();
        if (!written)
            throw EError(QStringLiteral("Impossibile scrivere l'archivio %1: %2").arg(path, Take(error)));
        if (Sink->Written() != options.Limit || ::lseek(Sink->Fd(), 0, SEEK_END) != size)
            throw EError(QStringLiteral("L'archivio %1 non è stato scritto per intero").arg(path));
        MarkWindows1252Names();
        Written = true;
    }

    // libgcab marks every name with a byte above 127 as UTF-8; the names written as
    // Windows-1252 lose that mark again in the file records (one folder, no reserved areas: the
    // records follow the header and the folder record, in the order the files were added).
    void MarkWindows1252Names() const {
        constexpr std::uint16_t NameIsUtf8 = 0x80;
        const auto marked = [](const TEntry& entry) {
            return !entry.Utf8 &&
                   std::any_of(entry.Name.begin(), entry.Name.end(), [](char c) { return c & 0x80; });
        };
        if (std::none_of(Entries.begin(), Entries.end(), marked))
            return;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(Sink->Fd());
        const TFileHandle written(::open(self.constData(), O_RDONLY | O_CLOEXEC));
        if (!written.IsOpen())
            throw PreparationError(errno);
        std::int64_t offset = CabHeaderBytes + FolderRecordBytes;
        for (const TEntry& entry : Entries) {
            const std::int64_t recordSize = FileRecordBytes + entry.Name.size() + 1;
            if (marked(entry)) {
                QByteArray record(recordSize, Qt::Uninitialized);
                if (::pread(written.Fd(), record.data(), record.size(), offset) != record.size() ||
                    record.mid(FileRecordBytes) != entry.Name + '\0')
                    throw EError(QStringLiteral("L'archivio %1 non ha la forma attesa").arg(Path()));
                const auto attributes =
                    std::uint16_t(std::uint8_t(record[14]) | std::uint8_t(record[15]) << 8);
                const std::uint16_t plain = attributes & ~NameIsUtf8;
                const char bytes[2] = {char(plain & 0xFF), char(plain >> 8)};
                if (::pwrite(Sink->Fd(), bytes, 2, offset + 14) != 2)
                    throw PreparationError(errno);
            }
            offset += recordSize;
        }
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
    FImpl->AddFile(nameInArchive, folder, fileName);
}

void TCabWriter::AddFolderFiles(const TFolder& folder, const QString& prefix,
                                const std::map<QString, THeldFile>& held, const QStringList& leftOut) {
    QStringList names = folder.Entries();
    names.removeIf([&leftOut](const QString& name) { return leftOut.contains(name); });
    for (const auto& [name, file] : held) {
        if (!names.contains(name))
            names.append(name);
    }
    names.sort();
    for (const QString& name : std::as_const(names)) {
        if (const auto found = held.find(name); found != held.end())
            FImpl->AddData(prefix + name, found->second.Bytes, ModifiedAt(found->second.Identity));
        // A link to a folder is not a folder here: it reaches AddFile, which refuses it.
        else if (folder.Kind(name) != TFolder::TKind::Folder)
            AddFile(prefix + name, folder, name);
    }
}

void TCabWriter::AddData(const QString& nameInArchive, const QByteArray& bytes, const QDateTime& modified) {
    FImpl->AddData(nameInArchive, bytes, modified);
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
