#pragma once
// Writes one Microsoft Cabinet archive with libgcab: every file stored without compression,
// under names with a folder part ("001\info.xml"). This is the order module's cabinet writer,
// its STCabWriter: the order request packs the order folders and the request document with it.
//
// A file is opened when it is added (without following links, and only when it is a regular
// file) and its identity kept: device, inode and size. It is opened again the same way when its
// turn comes to be packed, and packed only when it is still that file with that size: what is
// packed is what was checked. Files are open one at a time, so the number of files an archive
// may hold does not depend on how many descriptors the process may have; the data streams
// through a fixed-size buffer whatever the archive's size. Nothing is written before Write() or
// Commit(), and the archive only appears under its name on Commit(): a writer that is destroyed
// or fails first leaves no file behind.
//
// Dates are stored in local time within what the format holds, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58: an earlier or later time is stored as the nearest of the two.

#include "core/Errors.h"
#include "core/SafeFiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>

// The archive would go beyond what a cabinet may hold.
class ECabTooLarge : public EError {
public:
    using EError::EError;
};

class TCabWriter {
public:
    // Cabinet sizes are signed 32-bit numbers: the whole archive, headers included, stays
    // below 2 GiB.
    static constexpr std::int64_t MaxArchiveBytes = std::int64_t(2) * 1024 * 1024 * 1024 - 1;

    // A cabinet that Commit() puts at folder + name, replacing a file there. Raises EError when
    // the name is not a plain file name.
    TCabWriter(const TFolder& folder, const QString& name);
    // The same for a full path; the folder is created when missing.
    explicit TCabWriter(const QString& path);
    // Discards whatever was written unless Commit() succeeded.
    ~TCabWriter();
    TCabWriter(const TCabWriter&) = delete;
    TCabWriter& operator=(const TCabWriter&) = delete;

    // A file's content read by the caller: packed as it was read, dated as the file was then.
    struct THeldFile {
        QByteArray Bytes;
        TFileIdentity Identity; // of the file the bytes were read from
    };

    // Adds the regular file fileName of the folder under nameInArchive, whose parts are
    // separated by "\" and must each be a plain name. The file is checked now and never
    // followed if it is a link; it is dated with its modification time. Raises EError for a
    // bad or repeated name, for a file that is missing, a link or anything but a regular file,
    // and ECabTooLarge when the archive would go beyond MaxArchiveBytes.
    void AddFile(const QString& nameInArchive, const TFolder& folder, const QString& fileName);
    // Adds every entry directly in the folder, sorted by name, under prefix + its name (an
    // empty prefix for the top level, else one ending in "\"). Sub-folders are left out; a
    // link or special file raises EError, as in AddFile. A name found in held is packed from
    // the bytes given instead, in its place among the others, whatever the folder holds now; a
    // name in leftOut is not packed at all.
    void AddFolderFiles(const TFolder& folder, const QString& prefix,
                        const std::map<QString, THeldFile>& held = {}, const QStringList& leftOut = {});
    // Adds bytes held in memory as one file, dated modified (now when not valid).
    void AddData(const QString& nameInArchive, const QByteArray& bytes, const QDateTime& modified = {});

    int FileCount() const;
    // The size the archive will have, headers included.
    std::int64_t ArchiveSize() const;
    // Where the archive goes.
    QString Path() const;

    // Writes the whole archive beside its target, not yet under its name. Raises EError when
    // that fails (a file changed meanwhile, the disk is full) and ECancelled when the program
    // is quitting; the partial file is deleted then.
    void Write();
    // Writes the archive unless Write() already did, then puts it in place.
    void Commit();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
