#pragma once
// File operations for folders whose content comes from outside (app archives, downloads,
// app output): nothing here follows a symbolic link that lies where a file is written,
// replaced or deleted.

#include <QIODevice>
#include <QString>

#include <cstdint>

// The largest amount of data one download or one archive may write: the 2 GiB a cabinet
// can hold at most.
inline constexpr std::int64_t MaxUntrustedBytes = std::int64_t(2) << 30;

// True when the path names a regular file, or a real folder, itself (a symbolic link is neither).
bool IsRegularFile(const QString& path);
bool IsRealFolder(const QString& path);

// A write-only device on a newly created file. Whatever lay at the path before (a file or a
// symbolic link, never a folder) is removed first, so a link is replaced, not followed.
// Writing more than the limit fails. Raises EError when the file cannot be created.
class TFileSink : public QIODevice {
public:
    explicit TFileSink(const QString& path, std::int64_t limit = MaxUntrustedBytes);
    ~TFileSink() override;

    bool isSequential() const override { return true; }
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QString FPath;
    int FHandle = -1;
    std::int64_t FLimit;
    std::int64_t FWritten = 0;
};

// Copies a regular file over whatever lies at the destination (a link there is replaced).
// The copy keeps the source's permission bits. False when the source is not a regular file
// or the copy fails; nothing half-written is left at the destination.
bool CopyRegularFile(const QString& source, const QString& destination);

// Deletes a folder tree without following links: files, links and folders inside it (write
// protection is lifted where needed), then the folder itself. What cannot be deleted is
// skipped. RemoveFolderContents keeps the folder. Both refuse an empty path.
void RemoveTree(const QString& folder);
void RemoveFolderContents(const QString& folder);

// True when the folder has no entries (a missing folder counts as empty).
bool IsFolderEmpty(const QString& folder);
