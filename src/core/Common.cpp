/*
 * Small helpers shared across the program: data-folder lookup from environment variables,
 * trimming, integer parsing of decimal or hexadecimal text, zero-padded numbering, and conversion
 * between Qt text and Windows-1252. One table of the code points of the bytes 0x80 to 0x9F drives
 * decoding, encoding and InWindows1252, and the field, note and user-name checks build on
 * InWindows1252. Those checks return an Italian phrase or an empty string instead of throwing;
 * only the folder lookups raise EError.
 */
#include "core/Common.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace {

// Appended to a data root that already ends in "/", so CommonDataFolder and UserDataFolder end in
// "Vantomir/".
const QString ProductFolder = QStringLiteral("Vantomir/");

// Resolves a data root: the override variable, else the XDG variable, else a folder below the
// home folder. An empty answer means the system could not tell.
QString DataRoot(const char* overrideVariable, const char* xdgVariable, const char* homeRelative,
                 const char* errorName) {
    // Each candidate is judged after trimming, so a variable holding only blanks counts as unset.
    // Example: no override, XDG_CONFIG_HOME unset, HOME "/home/u" gives "/home/u/.config/".
    QString root = qEnvironmentVariable(overrideVariable);
    if (TrimText(root).isEmpty())
        root = qEnvironmentVariable(xdgVariable);
    if (TrimText(root).isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (!TrimText(home).isEmpty())
            root = TrimText(home) + QLatin1Char('/') + QLatin1String(homeRelative);
    }
    // The override or XDG value is trimmed here as well, before mkpath creates it and the folder
    // check runs.
    root = TrimText(root);
    // Like the system lookup, the root folder is created when it does not exist yet.
    if (root.isEmpty() || !QDir().mkpath(root) || !QFileInfo(root).isDir())
        throw EError(
            QStringLiteral("Impossibile ottenere il percorso di sistema <%1>").arg(QLatin1String(errorName)));
    return WithSlash(root);
}

// Code points of the bytes 0x80 to 0x9F; the five bytes the code page leaves undefined map to
// the C1 control of the same value, as the system conversion does.
constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The value 0 to 15 of a hexadecimal digit in either case; -1 for any other character, which makes
// TextToInteger reject the whole text.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString CommonAppDataFolder() {
    return DataRoot("VANTOMIR_COMMON_APPDATA", "XDG_DATA_HOME", ".local/share", "CSIDL_COMMON_APPDATA");
}

QString CommonDataFolder() {
    return CommonAppDataFolder() + ProductFolder;
}

QString UserAppDataFolder() {
    return DataRoot("VANTOMIR_USER_APPDATA", "XDG_CONFIG_HOME", ".config", "CSIDL_APPDATA");
}

QString UserDataFolder() {
    return UserAppDataFolder() + ProductFolder;
}

QString WithSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Every code up to 32 counts as a blank, so control characters go as well as spaces; a text made
// only of them gives an empty string.
QString TrimText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// Leading spaces and tabs are skipped but nothing may follow the digits, so " 12" parses and "12 "
// does not; an empty or sign-only text gives no value.
std::optional<std::int32_t> TextToInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // "$", "x" or "X" is a one-character prefix; "0x" is looked for only when none of them came
    // first, so "$0x1" fails on its "x".
    bool hex = false;
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') ||
                  text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;

    if (hex) {
        // More than eight digits cannot fit 32 bits, and leading zeros count too: "$000000001" is
        // refused.
        if (n - i > 8)
            return std::nullopt;
        std::uint32_t pattern = 0;
        for (; i < n; ++i) {
            const int digit = HexDigit(text.at(i));
            if (digit < 0)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
        }
        // Two's complement, computed without signed overflow.
        const std::uint32_t value = negative ? (~pattern + 1u) : pattern;
        return static_cast<std::int32_t>(value);
    }

    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (u - '0');
        // Stopping at 2147483648 keeps the 64-bit sum small while still admitting the magnitude of
        // the lowest int32.
        if (magnitude > std::int64_t(2147483648))
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // So "-2147483648" is accepted while "2147483648" is refused.
    if (value > 2147483647)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t TextToIntegerDef(const QString& text, std::int32_t defaultValue) {
    return TextToInteger(text).value_or(defaultValue);
}

// The value is widened before negation, so the lowest int keeps its digits; -7 gives "007" and
// then "-007", and 1234 keeps all four digits.
QString FormatNumber3(int value) {
    const QString digits =
        QString::number(value < 0 ? -static_cast<qint64>(value) : value).rightJustified(3, QLatin1Char('0'));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// One UTF-16 unit per byte, so the text is as long as the byte array; bytes outside 0x80 to 0x9F
// keep their own value as code point.
QString FromWindows1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        out[i] = (b >= 0x80 && b <= 0x9F) ? Windows1252High[b - 0x80] : char16_t(b);
    }
    return text;
}

namespace {
// Below 0x80 and from 0xA0 to 0xFF the code point equals its byte; any other code point is in the
// code page only when the table holds it.
bool InWindows1252(char32_t u) {
    return u < 0x80 || (u >= 0xA0 && u <= 0xFF) ||
           std::find(Windows1252High.begin(), Windows1252High.end(), u) != Windows1252High.end();
}
} // namespace

QString FirstCharacterOutsideWindows1252(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone surrogate is in no range and not in the table, so it is returned by itself below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            return text.mid(i, 2); // beyond 16 bits: never in the code page
        if (!InWindows1252(c.unicode()))
            return QString(c);
    }
    return QString();
}

// One byte per UTF-16 unit, so a character beyond 16 bits becomes two '?' bytes.
QByteArray ToWindows1252(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        char b = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            b = static_cast<char>(u);
        } else {
            // The byte is 0x80 plus the index at which the table holds the code point.
            for (std::size_t k = 0; k < Windows1252High.size(); ++k) {
                if (Windows1252High[k] == u) {
                    b = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        bytes[i] = b;
    }
    return bytes;
}

// The caption and the first character outside the code page fill the message; a text the code page
// writes whole gives an empty string.
QString UnsendableFieldProblem(const QString& caption, const QString& text) {
    const QString missing = FirstCharacterOutsideWindows1252(text);
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("Il campo \"%1\" contiene il carattere «%2», che non può essere inviato al "
                          "laboratorio: sostituirlo con un altro.")
        .arg(caption, missing);
}

namespace {
// Whether the character of the text at i (a pair of surrogates counts as one, size 2) can
// travel in a note.
bool NoteCharacterTravels(const QString& text, qsizetype i, qsizetype& size) {
    // size is set before any return, so the caller's loop always steps over the whole character,
    // pairs included.
    const QChar c = text.at(i);
    size = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    if (size == 2)
        return false; // beyond 16 bits: never in the code page
    const char16_t u = c.unicode();
    // Of the controls below 0x20 only tab, carriage return and line feed travel; every other one
    // is reported or dropped.
    if (u < 0x20)
        return u == '\t' || u == '\r' || u == '\n';
    return InWindows1252(u);
}
} // namespace

QStringList UnsendableNoteCharacters(const QString& text) {
    QStringList found;
    qsizetype size = 1;
    // Each unsendable character is listed once: "a\x01b\x01" gives a single entry.
    for (qsizetype i = 0; i < text.size(); i += size) {
        if (!NoteCharacterTravels(text, i, size) && !found.contains(text.mid(i, size)))
            found << text.mid(i, size);
    }
    return found;
}

// Keeps the sendable characters in their order; a text that holds no unsendable character comes
// back unchanged.
QString WithoutUnsendableNoteCharacters(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    qsizetype size = 1;
    for (qsizetype i = 0; i < text.size(); i += size) {
        if (NoteCharacterTravels(text, i, size))
            kept += text.mid(i, size);
    }
    return kept;
}

// The checks run in this order and the first that fails names the problem: empty, "." or "..",
// control characters (below 32 or 127), "/", "\" or ":", characters outside Windows-1252, then
// length.
QString UserNameFileProblem(const QString& userName) {
    if (userName.isEmpty())
        return QStringLiteral("è vuoto");
    if (userName == QLatin1String(".") || userName == QLatin1String(".."))
        return QStringLiteral("non può essere un nome di file");
    for (const QChar c : userName) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("contiene un carattere di controllo");
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return QStringLiteral("contiene il carattere «%1»").arg(c);
    }
    const QString missing = FirstCharacterOutsideWindows1252(userName);
    if (!missing.isEmpty())
        return QStringLiteral("contiene il carattere «%1», che non può essere inviato").arg(missing);
    // Length is counted in the file-name encoding, where a character such as "è" can take more
    // than one byte; 236 leaves room for "_", fourteen digits and ".ord" within 255.
    if (QFile::encodeName(userName).size() > MaxUserNameBytes)
        return QStringLiteral("è troppo lungo (al massimo %1 byte)").arg(MaxUserNameBytes);
    return QString();
}

// Refuses the same separators and dot names as UserNameFileProblem, but code 127 and characters
// outside Windows-1252 pass here.
bool IsPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            return false;
    }
    return true;
}
