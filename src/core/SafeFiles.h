#pragma once
// The file-safety layer: every create, copy, move, delete and write of the program goes
// through here. It works from opened folder handles (openat, unlinkat, renameat, fdopendir),
// so a symbolic link planted in a data folder is never followed, and a file is only ever read
// when it is a regular file (never a link, a FIFO or a device).
//
// Which part of a path is trusted: a path below one of the two data roots (the shared and the
// per-user one) is opened from that root one folder at a time, none of them a link. Any other
// path (a folder chosen by whoever installs the program, a test's temporary folder) is taken
// as given up to its last part, and only that last part must not be a link.
//
// Every write lands in a new file beside its target that is renamed over the target once it
// is complete: a crash or a failure never leaves half a file under the target's name.

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <sys/stat.h>

// The largest amount of data one download, one copy or one archive may write: the 2 GiB a
// cabinet can hold at most.
inline constexpr std::int64_t MaxUntrustedBytes = std::int64_t(2) << 30;

// An owned file descriptor, closed when it goes.
class TFileHandle {
public:
    explicit TFileHandle(int fd = -1) : FFd(fd) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    TFileHandle(TFileHandle&& other) noexcept;
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    int Fd() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    int Release();
    void Reset();

private:
    int FFd;
};

// What tells one file from another, and a changed file from the same one unchanged: the file
// system's numbers for it, its size and the times of its last change.
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = -1;
    std::int64_t ModifiedNs = 0; // content last written
    std::int64_t ChangedNs = 0;  // content or attributes last changed

    bool IsKnown() const { return Size >= 0; }
    bool SameFile(const TFileIdentity& other) const { return Device == other.Device && Inode == other.Inode; }
    bool operator==(const TFileIdentity& other) const = default;

    // Of an open file; an unknown identity when it cannot be read.
    static TFileIdentity Of(int fd);
    // Of what stat told (an unknown identity for anything but a regular file).
    static TFileIdentity Of(const struct stat& info);
    // "device:inode:size:modified:changed", and back (an unknown identity for anything else).
    QString ToText() const;
    static TFileIdentity FromText(const QString& text);
};

// An opened folder. Its entries are reached relative to the handle, so nothing that is done
// to them can be redirected by a link in the folder's path.
class TFolder {
public:
    enum class TKind { Missing, File, Folder, Other }; // Other: a link, FIFO, device or socket
    // Who may enter the folders that are made. Inherited: as their parent, where a folder that
    // only its owner may enter keeps its new folders (0700) and files (0600) to its owner too;
    // OwnerOnly: only the owner, and so everything made in them later.
    enum class TAccess { Inherited, OwnerOnly };

    // Opens an existing folder; raises EError when it is missing, not a folder, or a link
    // where none may be.
    static TFolder Open(const QString& path);
    // The same, creating every missing folder of the path first. OwnerOnly also closes the last
    // folder to everyone but its owner when it was open to others.
    static TFolder Create(const QString& path, TAccess access = TAccess::Inherited);
    // The same as Open, but a missing folder gives nothing instead of an error.
    static std::optional<TFolder> OpenIfExists(const QString& path);

    const QString& Path() const { return FPath; } // ends with "/"
    int Fd() const { return FHandle.Fd(); }

    // What the entry is, without following it.
    TKind Kind(const QString& name) const;
    // The names of the entries (without "." and ".."), in no particular order.
    QStringList Entries() const;
    // A subfolder, which must not be a link; with create, made when missing.
    TFolder Sub(const QString& name, bool create = false) const;
    std::optional<TFolder> SubIfExists(const QString& name) const;

    // Deletes an entry without following it; a folder is emptied first, write protection is
    // lifted where needed. What cannot be deleted is skipped and logged. True when it is gone.
    bool Remove(const QString& name) const;
    void RemoveContents() const;
    // Moves an entry to another (or the same) folder; an existing file or empty folder at
    // the target is replaced. Raises EError on failure.
    void Rename(const QString& from, const TFolder& target, const QString& to) const;
    // Opens a regular file for reading; raises EError when it is missing, a link, a FIFO, a
    // device or anything but a regular file. Never blocks on the open.
    TFileHandle OpenRegularFile(const QString& name) const;
    // The same, and the file must be the one identified, unchanged; raises EError otherwise.
    TFileHandle OpenSameFile(const QString& name, const TFileIdentity& expected) const;
    // The identity of a regular file of the folder (not followed when it is a link); unknown
    // when there is none.
    TFileIdentity IdentityOf(const QString& name) const;
    // Adds the execute bits that go with the file's read bits.
    void MakeExecutable(const QString& name) const;
    // A second handle on the same folder.
    TFolder Duplicate() const;

private:
    enum class TOpenMode { Existing, Create, IfExists };
    static std::optional<TFolder> OpenPath(const QString& path, TOpenMode mode, TAccess access);
    TFolder(TFileHandle handle, QString path);
    TFileHandle FHandle;
    QString FPath;
};

// A write-only device that streams into a new file beside its target and puts it in place
// with Commit(). A sink destroyed or failed before Commit() leaves nothing behind (the target
// keeps its previous content). Writing more than the limit fails; so does writing once the
// program is quitting.
class TSafeSink : public QIODevice {
public:
    struct TOptions {
        std::int64_t Limit = MaxUntrustedBytes;
        // The name of the file while it is written; empty: a hidden name of its own.
        QString TemporaryName;
        // Flush to disk before the rename, so the new content survives a power cut too.
        bool Durable = false;
    };

    // Raises EError when the file cannot be created (the folder is missing, is a link, or
    // the target is a folder).
    TSafeSink(const TFolder& folder, const QString& name, TOptions options);
    TSafeSink(const TFolder& folder, const QString& name);
    explicit TSafeSink(const QString& path);
    TSafeSink(const QString& path, TOptions options);
    ~TSafeSink() override;

    bool isSequential() const override { return true; }
    std::int64_t Written() const { return FWritten; }
    int Fd() const { return FFile.Fd(); }
    // Appends up to size bytes read from the source descriptor at its current position (in
    // the kernel where the file systems allow it); answers the bytes copied, fewer when the
    // source ended, or -1 on failure (errorString() says why; the sink is then failed).
    qint64 CopyFrom(int source, qint64 size);
    // Renames the complete file over the target; raises EError when that fails (the
    // target then keeps its previous content).
    void Commit();
    // Deletes the file written so far; the target is left as it was.
    void Discard();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void Begin();
    QString Refusal(qint64 size) const;
    QString WriteFailure(int error) const;
    qint64 Fail(const QString& reason);

    TFolder FFolder;
    QString FName;
    TOptions FOptions;
    QString FTemporary;
    TFileHandle FFile;
    std::int64_t FWritten = 0;
};

// Deletes the temporary files that sinks of processes no longer running left in the folder
// (a program killed while it wrote). Those of running processes, this one included, stay.
void RemoveStaleTemporaries(const TFolder& folder);

// Writes the bytes as the file's whole new content, durably and atomically, after removing
// the stale temporaries beside it. The folder must exist.
void AtomicWrite(const QString& path, const QByteArray& bytes);

// Reads a regular file whole; raises EError when it is not a regular file, cannot be read or
// is larger than the limit.
QByteArray ReadRegularFile(const QString& path, std::int64_t limit);
// Reads from an open file, from its start, at most limit bytes (more raises EError).
QByteArray ReadWhole(int fd, const QString& path, std::int64_t limit);
// Opens the regular file at path (folder, then name, as TFolder::OpenSameFile).
TFileHandle OpenSameFile(const QString& path, const TFileIdentity& expected);
// The identity of the file at path (folder, then name, as TFolder::IdentityOf); unknown when
// the file or its folder is missing.
TFileIdentity IdentityOf(const QString& path);

// Copies a regular file (never a link, FIFO or device) over whatever lies at the destination;
// the copy keeps the source's permission bits. Raises EError when the source is not a regular
// file or the copy fails; nothing half-written is left at the destination then.
void CopyRegularFile(const QString& source, const QString& destination);
void CopyRegularFile(const TFolder& sourceFolder, const QString& sourceName, const TFolder& targetFolder,
                     const QString& targetName);

// Path-level questions and clean-ups, all without following links. Missing counts as
// "not a file", "not a folder" and "empty".
bool IsRegularFile(const QString& path);
bool IsRealFolder(const QString& path);
bool IsFolderEmpty(const QString& folder);
// Deletes a folder tree (or a file or link) and everything in it; best effort, logged.
// RemoveFolderContents keeps the folder. Both ignore an empty path.
void RemoveTree(const QString& path);
void RemoveFolderContents(const QString& folder);
// Creates a folder and its missing parents (as TFolder::Create); raises EError when that fails.
void MakeFolders(const QString& folder, TFolder::TAccess access = TFolder::TAccess::Inherited);
