#include "SettingsFile.h"

#include "Common.h"
#include "Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace {

// The parts of one line of an INI file.
struct TIniLine {
    enum Kind { Other, Section, Key } kind = Other;
    QString name; // section or key name, trimmed
    QString value;
};

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

TIniLine ParseLine(const QString& raw) {
    TIniLine line;
    const QString text = TrimBlanks(raw);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = TIniLine::Section;
            line.name = TrimBlanks(text.mid(1, close - 1));
        }
        return line;
    }
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq > 0 && !text.startsWith(QLatin1Char(';'))) {
        line.kind = TIniLine::Key;
        line.name = TrimBlanks(text.left(eq));
        line.value = TrimBlanks(text.mid(eq + 1));
    }
    return line;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = FromWindows1252(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QString TSettingsFile::DefaultPath() {
    return CommonDataFolder() + QStringLiteral("Vantomir.ini");
}

TSettingsFile::TSettingsFile() : FPath(DefaultPath()) {}

TSettingsFile::TSettingsFile(QString path) : FPath(std::move(path)) {}

QString TSettingsFile::ReadString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    bool inSection = false;
    for (const QString& raw : ReadLines(FPath)) {
        const TIniLine line = ParseLine(raw);
        if (line.kind == TIniLine::Section)
            inSection = SameName(line.name, section);
        else if (inSection && line.kind == TIniLine::Key && SameName(line.name, key))
            return line.value.left(MaxValueLength);
    }
    return defaultValue;
}

std::int32_t TSettingsFile::ReadInteger(const QString& section, const QString& key,
                                        std::int32_t defaultValue) const {
    return TextToIntegerDef(ReadString(section, key, QString()), defaultValue);
}

bool TSettingsFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TSettingsFile::WriteString(const QString& section, const QString& key, const QString& value) const {
    QStringList lines = ReadLines(FPath);
    const QString entry = key + QLatin1Char('=') + value;

    std::optional<qsizetype> sectionLine;
    qsizetype lastContentLine = -1; // last non-blank line of the section, where a new key goes
    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        const TIniLine line = ParseLine(lines.at(i));
        if (line.kind == TIniLine::Section) {
            if (sectionLine)
                break; // the next section begins: our section has no such key
            if (SameName(line.name, section)) {
                sectionLine = i;
                lastContentLine = i;
            }
        } else if (sectionLine) {
            if (line.kind == TIniLine::Key && SameName(line.name, key)) {
                lines[i] = entry;
                written = true;
            } else if (!TrimBlanks(lines.at(i)).isEmpty()) {
                lastContentLine = i;
            }
        }
    }
    if (!written) {
        if (sectionLine) {
            lines.insert(lastContentLine + 1, entry);
        } else {
            if (!lines.isEmpty() && !TrimBlanks(lines.last()).isEmpty())
                lines.append(QString());
            lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
            lines.append(entry);
        }
    }

    const QByteArray bytes = ToWindows1252(lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n"));
    const QFileInfo existing(FPath);
    // A file whose mode has no write bits is read-only, even for a user (root) who could write it.
    const bool readOnly = existing.exists() && !(existing.permissions() &
                                                 (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    QSaveFile file(FPath);
    if (readOnly || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EError(QStringLiteral("Unable to write to %1").arg(FPath));
}

void TSettingsFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) const {
    WriteString(section, key, QString::number(value));
}
