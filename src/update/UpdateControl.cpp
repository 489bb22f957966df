/*
 * Parses and validates an update control file in one forward pass, turning the bytes into a
 * TUpdateControl or throwing EError that names the offending line. Parse first checks the file as
 * a whole: size, header, final line feed, UTF-8 and control characters. It then consumes the
 * fields in their fixed order through a shared cursor that each step advances. Decimal, UtcTime,
 * IsLowerHex and Split each check a single value, and IsPlainFileName applies the name rule that
 * Parse uses on every listed file.
 */
#include "update/UpdateControl.h"

#include "core/Errors.h"
#include "core/SafeFiles.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>

namespace {

const QLatin1StringView Header("VANTOMIR-UPDATE 1");

// Because Fail is marked noreturn, Parse can dereference an optional right after the check that
// calls it. The line number is 1-based.
[[noreturn]] void Fail(qsizetype lineNumber, const QString& detail) {
    throw EError(QStringLiteral("Il file di controllo dell'aggiornamento non è valido (riga %1): %2.")
                     .arg(lineNumber)
                     .arg(detail));
}

// A decimal number without sign or leading zeros, of at most maxDigits digits.
std::optional<std::uint64_t> Decimal(QStringView text, int maxDigits) {
    // The digit limits used here (9, 10 and 19) keep the value below 10^19, under the roughly 1.8
    // × 10^19 a uint64 holds, so the loop cannot overflow. "0" passes, but "07" and the empty
    // string do not.
    if (text.isEmpty() || text.size() > maxDigits || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SSZ", a real date and time of day, in UTC.
std::optional<QDateTime> UtcTime(QStringView text) {
    static const QLatin1StringView Shape("dddd-dd-ddTdd:dd:ddZ");
    // Each 'd' in the shape stands for any digit and every other character must match itself, so a
    // lowercase z or missing seconds fail before any number is read.
    if (text.size() != Shape.size())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= u'0' && text[i] <= u'9';
        if (Shape[i] == 'd' ? !digit : text[i] != QLatin1Char(Shape[i]))
            return std::nullopt;
    }
    const auto number = [&](qsizetype from, qsizetype length) { return text.mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    // The shape still lets impossible values through; QDate and QTime reject, for instance, month
    // 13, day 30 of February or hour 24.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

bool IsLowerHex(QStringView text) {
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Splits "keyword value" at its first space.
struct TLine {
    QStringView Keyword;
    QStringView Value;
    bool HasValue = false;
};

TLine Split(QStringView line) {
    // Only the first space splits the line, so a value may itself contain spaces. "news" gives no
    // value and "news " gives an empty one, and textLines tells the two apart.
    const qsizetype space = line.indexOf(u' ');
    if (space < 0)
        return {line, {}, false};
    return {line.left(space), line.mid(space + 1), true};
}

} // namespace

std::optional<TUpdateVersion> TUpdateVersion::FromString(QStringView text) {
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    std::uint64_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        const auto number = Decimal(parts[i], 9);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    // Nine digits give at most 999999999, which fits in uint32, so the casts lose nothing.
    return TUpdateVersion{std::uint32_t(numbers[0]), std::uint32_t(numbers[1]), std::uint32_t(numbers[2])};
}

QString TUpdateVersion::ToString() const {
    return QStringLiteral("%1.%2.%3").arg(Major).arg(Minor).arg(Patch);
}

bool TUpdateControl::IsPlainFileName(const QString& name) {
    // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and fail.
    // A leading dot also rules out "." and "..".
    if (name.isEmpty() || name.toUtf8().size() > 255 || name.startsWith(u'.') || name.startsWith(u' ') ||
        name.endsWith(u' '))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

TUpdateControl TUpdateControl::Parse(const QByteArray& bytes) {
    // The size is checked before any decoding or splitting, so an oversized input costs no further
    // work.
    if (bytes.size() > MaxControlFileSize)
        throw EError(QStringLiteral("Il file di controllo dell'aggiornamento supera il limite di %1 byte.")
                         .arg(MaxControlFileSize));
    // The line feed must follow the header directly, so a longer first line that merely starts
    // with the header fails.
    if (!bytes.startsWith(QByteArray(Header.data(), Header.size()) + '\n'))
        Fail(1, QStringLiteral("manca l'intestazione \"%1\"").arg(Header));
    if (!bytes.endsWith('\n'))
        Fail(bytes.count('\n') + 1,
             QStringLiteral("il file è troncato (l'ultima riga non termina con un a capo)"));

    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        Fail(1, QStringLiteral("il testo non è UTF-8 valido"));

    QList<QStringView> lines = QStringView(text).split(u'\n');
    // Because the bytes end with a line feed, the split always leaves exactly one empty last
    // element.
    lines.removeLast(); // the empty rest after the final line feed
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (const QChar c : lines[i]) {
            if (c != u'\t' && c.category() == QChar::Other_Control)
                Fail(i + 1, QStringLiteral("carattere di controllo non ammesso (U+%1)")
                                .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                .toUpper());
        }
    }

    TUpdateControl control;
    // The cursor is a 0-based index into lines. Once a step has consumed a line with ++at, at
    // equals that line's 1-based number, which is why the value checks below report Fail(at).
    qsizetype at = 1; // index of the line after the header
    const auto field = [&](QLatin1StringView keyword) -> QStringView {
        if (at >= lines.size())
            Fail(at + 1, QStringLiteral("manca la riga \"%1\"").arg(keyword));
        const TLine line = Split(lines[at]);
        // The keyword must match exactly and be followed by a space, so "version" alone or
        // "Version 1.0.0" fails.
        if (line.Keyword != keyword || !line.HasValue)
            Fail(at + 1, QStringLiteral("attesa la riga \"%1\"").arg(keyword));
        ++at;
        return line.Value;
    };

    const auto version = TUpdateVersion::FromString(field(QLatin1StringView("version")));
    if (!version)
        Fail(at, QStringLiteral("la versione deve avere la forma X.Y.Z"));
    control.Version = *version;

    const auto serial = Decimal(field(QLatin1StringView("serial")), 19);
    if (!serial)
        Fail(at, QStringLiteral("il numero di serie deve essere un numero intero senza segno"));
    control.Serial = *serial;

    const auto expires = UtcTime(field(QLatin1StringView("expires")));
    if (!expires)
        Fail(at, QStringLiteral("la scadenza deve avere la forma AAAA-MM-GGTHH:MM:SSZ"));
    control.Expires = *expires;

    const auto textLines = [&](QLatin1StringView keyword) {
        QStringList collected;
        while (at < lines.size()) {
            const TLine line = Split(lines[at]);
            if (line.Keyword != keyword)
                break;
            // The lines "news Hello", "news" and "news World" give "Hello\n\nWorld". If there are
            // no lines for the keyword, the text is empty.
            if (line.HasValue && line.Value.isEmpty())
                Fail(at + 1, QStringLiteral("una riga vuota si scrive \"%1\" senza spazio").arg(keyword));
            collected << line.Value.toString();
            ++at;
        }
        return collected.join(u'\n');
    };
    control.News = textLines(QLatin1StringView("news"));
    control.Licence = textLines(QLatin1StringView("licence"));

    QSet<QString> seen;
    // The first line whose keyword is not "file" ends the list, and that line must then be "end".
    while (at < lines.size() && Split(lines[at]).Keyword == QLatin1StringView("file")) {
        const QStringView rest = Split(lines[at]).Value;
        ++at;
        const qsizetype sizeEnd = rest.indexOf(u' ');
        // With no space after the size, sizeEnd is -1 and the size check fails, so the later
        // offsets are never computed from -1.
        const auto size = sizeEnd < 0 ? std::nullopt : Decimal(rest.left(sizeEnd), 10);
        if (!size || *size > std::uint64_t(MaxUntrustedBytes))
            Fail(at, QStringLiteral("la dimensione del file deve essere un numero di byte fino a %1")
                         .arg(MaxUntrustedBytes));
        const QStringView digest = rest.mid(sizeEnd + 1, 64);
        // For "123 <64 digits> a.txt", sizeEnd is 3, the digest is characters 4 to 67, position 68
        // must be the space, and the name starts at 69.
        if (digest.size() != 64 || !IsLowerHex(digest) || rest.size() < sizeEnd + 66 ||
            rest[sizeEnd + 65] != u' ')
            Fail(at, QStringLiteral("l'impronta SHA-256 deve avere 64 cifre esadecimali minuscole"));
        const QString name = rest.mid(sizeEnd + 66).toString();
        if (!IsPlainFileName(name))
            Fail(at, QStringLiteral("\"%1\" non è un semplice nome di file").arg(name));
        // Names are compared case-folded, so "Readme.txt" and "README.TXT" count as the same file.
        if (seen.contains(name.toCaseFolded()))
            Fail(at, QStringLiteral("il file \"%1\" compare più di una volta").arg(name));
        seen.insert(name.toCaseFolded());
        // The 64 checked hex digits become the 32 raw bytes of the digest.
        control.Files.append({name, std::int64_t(*size), QByteArray::fromHex(digest.toLatin1())});
    }
    if (control.Files.isEmpty())
        Fail(at + 1, QStringLiteral("l'aggiornamento non elenca alcun file"));

    if (at >= lines.size() || lines[at] != QLatin1StringView("end"))
        Fail(at + 1, QStringLiteral("attesa la riga \"end\""));
    // at + 2 is the number of the first line after "end".
    if (at + 1 != lines.size())
        Fail(at + 2, QStringLiteral("nulla può seguire la riga \"end\""));
    return control;
}
