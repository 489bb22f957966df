#pragma once
// Reads Microsoft Cabinet archives (stored, MSZIP, LZX and Quantum) with libmspack and unpacks
// them into a folder that nothing in the archive may leave.

#include "core/SafeFiles.h"

#include <QString>
#include <QStringList>

#include <cstdint>

struct TCabExtractResult {
    QStringList Written;      // relative paths ("/"-separated) of the files unpacked
    QStringList KeptReadOnly; // existing write-protected files left as they were
    QStringList Refused;      // member names that would leave the folder or are not valid names
};

class TCabReader {
public:
    // The most data one archive may write; a member that would go beyond it is not written
    // and the unpacking fails.
    std::int64_t MaxBytes = MaxUntrustedBytes;

    // Splits a member name at "\" and "/" into the parts of a relative path. Empty when the
    // name is absolute, carries a drive letter, climbs with "..", holds "." or an empty part,
    // or a control character: such a member is never written.
    static QStringList SafeMemberPath(const QString& name);

    // Unpacks every member of every cabinet found in the file into the folder (which must
    // exist and not be a symbolic link), creating subfolders for the archive's folder paths.
    // Existing files are replaced, links included, unless they are write-protected regular
    // files, which are left alone. Symbolic links met on the way are never followed.
    // Unsafe names are skipped. Raises EError when the file is not a readable cabinet, a
    // member cannot be unpacked (damaged data, write failure) or the size limit is reached.
    TCabExtractResult ExtractAll(const QString& cabFile, const QString& folder) const;
};
