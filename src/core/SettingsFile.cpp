#include "core/SettingsFile.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"

#include <QByteArrayView>
#include <QFile>
#include <QStringView>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

// The parts of one line of an INI file; the views point into the line's text.
struct TIniLine {
    enum Kind { Other, Section, Key } kind = Other;
    QStringView name; // section or key name, trimmed
    QStringView value;
};

QStringView TrimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

TIniLine ParseLine(QStringView raw) {
    TIniLine line;
    const QStringView text = TrimBlanks(raw);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = TIniLine::Section;
            line.name = TrimBlanks(text.sliced(1, close - 1));
        }
        return line;
    }
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq > 0 && !text.startsWith(QLatin1Char(';'))) {
        line.kind = TIniLine::Key;
        line.name = TrimBlanks(text.first(eq));
        line.value = TrimBlanks(text.sliced(eq + 1));
    }
    return line;
}

bool SameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

enum class TOpen { Ok, Missing, Unreadable, TooLarge };

// Opens the settings file for reading and checks its size on the open file, before a byte is read.
// Only a regular file is read: a link is not followed and a FIFO, device or socket in its place is
// never waited on (the defaults hold then, with a log line). readOnly tells whether the file's
// mode has no write bits.
TOpen OpenSettings(const QString& path, QFile& file, bool* readOnly = nullptr) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    TFileHandle handle;
    try {
        const std::optional<TFolder> folder = TFolder::OpenIfExists(path.left(slash + 1));
        if (!folder || folder->Kind(name) == TFolder::TKind::Missing)
            return TOpen::Missing;
        handle = folder->OpenRegularFile(name);
    } catch (const EError& error) {
        qCWarning(lcCore).noquote() << "Settings file" << path << "cannot be opened:" << error.Message();
        return TOpen::Unreadable;
    }
    struct stat info {};
    if (::fstat(handle.Fd(), &info) != 0 ||
        !file.open(handle.Fd(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        qCWarning(lcCore) << "Settings file" << path << "cannot be opened:" << qt_error_string(errno);
        return TOpen::Unreadable;
    }
    handle.Release(); // the file owns it now
    if (readOnly)
        *readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (info.st_size > TSettingsFile::MaxFileSize) {
        qCWarning(lcCore) << "Settings file" << path << "refused:" << info.st_size
                          << "bytes, more than the limit of" << TSettingsFile::MaxFileSize;
        return TOpen::TooLarge;
    }
    return TOpen::Ok;
}

enum class TScan { Complete, Stopped, Unreadable, TooLarge };

// Hands the lines of an open file to onLine(text, bytes) in one pass, until onLine returns false.
// CR, LF and CR LF each end a line; a last line without an ending still counts, while the ending
// of the last line opens no empty one. Each chunk is decoded from Windows-1252 once; the code
// page maps every byte to one character, so a line's text and its bytes have the same length.
// At most MaxFileSize bytes are read, even when the file has grown since it was opened: a file
// that goes on beyond them gives TooLarge.
template <typename OnLine> TScan ScanLines(QFile& file, OnLine&& onLine) {
    constexpr qint64 ChunkSize = 16 * 1024;
    std::array<char, ChunkSize> chunk;
    QByteArray carryBytes; // the start of a line cut by the end of a chunk
    QString carryText;
    bool lfEndsLastLine = false; // the previous chunk ended with CR: a leading LF belongs to it
    qint64 total = 0;
    for (;;) {
        // Once the limit is reached, one more byte tells whether the file goes on beyond it.
        const qint64 room = TSettingsFile::MaxFileSize - total;
        const qint64 got = file.read(chunk.data(), room > 0 ? std::min(ChunkSize, room) : 1);
        if (got < 0) {
            qCWarning(lcCore) << "Settings file" << file.fileName()
                              << "could not be read:" << file.errorString();
            return TScan::Unreadable;
        }
        if (got == 0)
            break;
        if (room == 0) {
            qCWarning(lcCore) << "Settings file" << file.fileName() << "refused: it grew beyond"
                              << TSettingsFile::MaxFileSize << "bytes while it was read";
            return TScan::TooLarge;
        }
        total += got;
        const QString text = FromWindows1252(QByteArray::fromRawData(chunk.data(), got));
        const QByteArrayView bytes(chunk.data(), got);

        qsizetype begin = (lfEndsLastLine && chunk[0] == '\n') ? 1 : 0;
        lfEndsLastLine = false;
        for (qsizetype i = begin; i < got; ++i) {
            const char c = chunk[i];
            if (c != '\r' && c != '\n')
                continue;
            bool more;
            if (carryBytes.isEmpty()) {
                more = onLine(QStringView(text).sliced(begin, i - begin), bytes.sliced(begin, i - begin));
            } else {
                carryBytes.append(bytes.sliced(begin, i - begin));
                carryText.append(QStringView(text).sliced(begin, i - begin));
                more = onLine(QStringView(carryText), QByteArrayView(carryBytes));
                carryBytes.clear();
                carryText.clear();
            }
            if (!more)
                return TScan::Stopped;
            if (c == '\r') {
                if (i + 1 == got)
                    lfEndsLastLine = true;
                else if (chunk[i + 1] == '\n')
                    ++i;
            }
            begin = i + 1;
        }
        carryBytes.append(bytes.sliced(begin));
        carryText.append(QStringView(text).sliced(begin));
    }
    if (!carryBytes.isEmpty() && !onLine(QStringView(carryText), QByteArrayView(carryBytes)))
        return TScan::Stopped;
    return TScan::Complete;
}

void AppendLine(QByteArray& to, QByteArrayView line) {
    to.append(line);
    to.append("\r\n");
}

// Builds the new contents of the file while the old one is read: every line is copied as it
// is (with CR LF), the key's line is replaced, or the key is added after the last non-blank
// line of its section, or a new section with the key is appended.
class TKeyWriter {
public:
    TKeyWriter(const QString& section, const QString& key, const QString& value)
        : FSection(section), FKey(key), FEntry(ToWindows1252(key + QLatin1Char('=') + value) + "\r\n") {}

    bool Line(QStringView text, QByteArrayView bytes) {
        const bool blank = TrimBlanks(text).isEmpty();
        FLastLineBlank = blank;
        switch (FState) {
        case Before:
            Copy(FOut, bytes);
            if (const TIniLine line = ParseLine(text);
                line.kind == TIniLine::Section && SameName(line.name, FSection))
                FState = Inside;
            break;
        case Inside: {
            const TIniLine line = ParseLine(text);
            if (line.kind == TIniLine::Section) { // the next section: ours has no such key
                FOut += FEntry;
                FOut += FHeldBlanks;
                Copy(FOut, bytes);
                FState = Done;
            } else if (line.kind == TIniLine::Key && SameName(line.name, FKey)) {
                FOut += FHeldBlanks;
                FOut += FEntry;
                FState = Done;
            } else if (blank) {
                Copy(FHeldBlanks, bytes); // a new key goes before the blanks that close the section
            } else {
                FOut += FHeldBlanks;
                FHeldBlanks.clear();
                Copy(FOut, bytes);
            }
            break;
        }
        case Done:
            Copy(FOut, bytes);
            break;
        }
        return true;
    }

    std::optional<QByteArray> Finish() {
        if (FState == Inside) {
            FOut += FEntry;
            FOut += FHeldBlanks;
        } else if (FState == Before) {
            if (!FLastLineBlank)
                FOut += "\r\n";
            FOut += ToWindows1252(QLatin1Char('[') + FSection + QLatin1Char(']')) + "\r\n";
            FOut += FEntry;
        }
        return std::move(FOut);
    }

private:
    static void Copy(QByteArray& to, QByteArrayView line) { AppendLine(to, line); }

    enum { Before, Inside, Done } FState = Before;
    const QString& FSection;
    const QString& FKey;
    QByteArray FEntry;
    QByteArray FOut;
    QByteArray FHeldBlanks;
    bool FLastLineBlank = true; // true also for a file without lines
};

// Builds the new contents of the file without the key: every other line is copied as it is.
// Nothing when the file has no such key.
class TKeyRemover {
public:
    TKeyRemover(const QString& section, const QString& key) : FSection(section), FKey(key) {}

    bool Line(QStringView text, QByteArrayView bytes) {
        const TIniLine line = ParseLine(text);
        if (line.kind == TIniLine::Section)
            FInside = SameName(line.name, FSection);
        if (FInside && line.kind == TIniLine::Key && SameName(line.name, FKey))
            FFound = true;
        else
            AppendLine(FOut, bytes);
        return true;
    }

    std::optional<QByteArray> Finish() {
        if (!FFound)
            return std::nullopt;
        return std::move(FOut);
    }

private:
    const QString& FSection;
    const QString& FKey;
    QByteArray FOut;
    bool FInside = false;
    bool FFound = false;
};

// Rewrites of the process take turns: a rewrite started from inside another one's wait would
// otherwise read the file before the first renames its new version over it, and undo it.
std::mutex RewriteMutex;

} // namespace

QString TSettingsFile::DefaultPath() {
    return CommonDataFolder() + QStringLiteral("Vantomir.ini");
}

TSettingsFile::TSettingsFile() : FPath(DefaultPath()) {}

TSettingsFile::TSettingsFile(QString path) : FPath(std::move(path)) {}

QString TSettingsFile::ReadString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    return Find(section, key).value_or(defaultValue);
}

bool TSettingsFile::HasKey(const QString& section, const QString& key) const {
    return Find(section, key).has_value();
}

std::optional<QString> TSettingsFile::Find(const QString& section, const QString& key) const {
    QFile file;
    if (OpenSettings(FPath, file) != TOpen::Ok)
        return std::nullopt;
    QString found;
    bool inSection = false;
    const TScan scan = ScanLines(file, [&](QStringView text, QByteArrayView) {
        const TIniLine line = ParseLine(text);
        if (line.kind == TIniLine::Section) {
            inSection = SameName(line.name, section);
        } else if (inSection && line.kind == TIniLine::Key && SameName(line.name, key)) {
            found = line.value.first(std::min<qsizetype>(line.value.size(), MaxValueLength)).toString();
            return false;
        }
        return true;
    });
    if (scan != TScan::Stopped)
        return std::nullopt;
    return found;
}

TSettingsValues TSettingsFile::ReadAll() const {
    TSettingsValues values;
    QFile file;
    if (OpenSettings(FPath, file) != TOpen::Ok)
        return values;
    QString section;
    const TScan scan = ScanLines(file, [&](QStringView text, QByteArrayView) {
        const TIniLine line = ParseLine(text);
        if (line.kind == TIniLine::Section) {
            section = line.name.toString();
        } else if (line.kind == TIniLine::Key && !section.isNull()) {
            // As a read of one key finds it: the first line of that section and key.
            const QString slot = TSettingsValues::Slot(section, line.name.toString());
            if (!values.FValues.contains(slot))
                values.FValues.insert(
                    slot,
                    line.value.first(std::min<qsizetype>(line.value.size(), MaxValueLength)).toString());
        }
        return true;
    });
    if (scan != TScan::Complete)
        return TSettingsValues();
    return values;
}

TSettingsValues TSettingsFile::ReadProgramSettings() noexcept {
    TSettingsValues values;
    Guarded([&values] { values = TSettingsFile().ReadAll(); });
    return values;
}

QString TSettingsValues::Slot(const QString& section, const QString& key) {
    return section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
}

QString TSettingsValues::ReadString(const QString& section, const QString& key,
                                    const QString& defaultValue) const {
    return FValues.value(Slot(section, key), defaultValue);
}

std::int32_t TSettingsValues::ReadInteger(const QString& section, const QString& key,
                                          std::int32_t defaultValue) const {
    return TextToIntegerDef(ReadString(section, key, QString()), defaultValue);
}

bool TSettingsValues::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TSettingsValues::HasKey(const QString& section, const QString& key) const {
    return FValues.contains(Slot(section, key));
}

std::int32_t TSettingsFile::ReadInteger(const QString& section, const QString& key,
                                        std::int32_t defaultValue) const {
    return TextToIntegerDef(ReadString(section, key, QString()), defaultValue);
}

bool TSettingsFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

static_assert(TSettingsFile::MaxFileSize == 1024 * 1024, "the messages below name the limit as 1 MiB");

void TSettingsFile::WriteString(const QString& section, const QString& key, const QString& value) const {
    // The write ends with a flush to disk, which a busy disk may hold for seconds: never on the
    // window's thread.
    TKeyWriter writer(section, key, value);
    RunOffWindowThread([&] { Rewrite(key, writer); });
}

void TSettingsFile::RemoveKey(const QString& section, const QString& key) const {
    TKeyRemover remover(section, key);
    RunOffWindowThread([&] { Rewrite(key, remover); });
}

template <class TEdit> void TSettingsFile::Rewrite(const QString& key, TEdit& edit) const {
    const std::lock_guard turn(RewriteMutex);
    const QString refused = QStringLiteral("Unable to write to %1").arg(FPath);
    const QString tooLarge =
        QStringLiteral("Il file delle impostazioni %1 supera la dimensione massima di 1 MiB "
                       "e non viene modificato")
            .arg(FPath);
    {
        QFile file;
        bool readOnly = false;
        switch (OpenSettings(FPath, file, &readOnly)) {
        case TOpen::Missing:
            break;
        case TOpen::Unreadable: // rewriting a file we cannot read would lose its other keys
            throw EError(refused);
        case TOpen::TooLarge:
            throw EError(tooLarge);
        case TOpen::Ok: {
            // A file whose mode has no write bits is read-only, even for a user (root) who could
            // write it.
            if (readOnly) {
                qCWarning(lcCore) << "Settings file" << FPath << "is read-only; key" << key << "not written";
                throw EError(refused);
            }
            const TScan scan = ScanLines(
                file, [&](QStringView text, QByteArrayView bytes) { return edit.Line(text, bytes); });
            if (scan == TScan::TooLarge)
                throw EError(tooLarge);
            if (scan != TScan::Complete)
                throw EError(refused);
            break;
        }
        }
    }
    const std::optional<QByteArray> edited = edit.Finish();
    if (!edited)
        return;
    const QByteArray& bytes = *edited;
    if (bytes.size() > MaxFileSize) { // the program never makes its own settings unreadable
        qCWarning(lcCore) << "Settings file" << FPath << "not written: key" << key << "would take it to"
                          << bytes.size() << "bytes, more than the limit of" << MaxFileSize;
        throw EError(
            QStringLiteral("Il file delle impostazioni %1 supererebbe la dimensione massima di 1 MiB "
                           "e non viene modificato")
                .arg(FPath));
    }
    try {
        AtomicWrite(FPath, bytes);
    } catch (const EError& error) {
        qCWarning(lcCore) << "Settings file" << FPath << "not written, key" << key << "-" << error.Message();
        throw EError(refused);
    }
}

void TSettingsFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) const {
    WriteString(section, key, QString::number(value));
}
