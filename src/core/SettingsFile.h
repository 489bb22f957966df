#pragma once
// Vantomir.ini: an INI file read and written with the Windows private-profile rules.
// Every read and write opens the file anew; nothing is cached between accesses. Each access
// reads the file once, line by line, and a file over MaxFileSize bytes is refused unread.

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// Every key of a settings file as one read found it, for a start that needs several: the file
// is read once, not once per key. The answers are those TSettingsFile's own reads give.
class TSettingsValues {
public:
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    bool HasKey(const QString& section, const QString& key) const;

private:
    friend class TSettingsFile;
    static QString Slot(const QString& section, const QString& key);

    QHash<QString, QString> FValues; // by section and key in lower case; the first line of each
};

class TSettingsFile {
public:
    // The program's settings file: CommonDataFolder() + "Vantomir.ini".
    static QString DefaultPath();

    TSettingsFile(); // opens DefaultPath()
    explicit TSettingsFile(QString path);

    const QString& Path() const { return FPath; }

    // Missing file, section or key give the default; so does a file that cannot be read or is
    // over MaxFileSize (logged as a warning). Section and key names match without
    // regard to letter case; blanks around a value are ignored; at most 2047 characters.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Integer conversion of the stored text; anything that is not an integer gives the default.
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
    // Booleans are stored as integers: 0 is false, any other integer true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    // True when the section holds the key, also with an empty value.
    bool HasKey(const QString& section, const QString& key) const;
    // Every key at once, by the same rules (a missing or unreadable file: none).
    TSettingsValues ReadAll() const;
    // Every key of the program's settings file, for a start: a data folder that cannot be found
    // is reported as a start reports its failures (Guarded), and the defaults hold.
    static TSettingsValues ReadProgramSettings() noexcept;

    // Writes are atomic (a temporary file renamed over the old one) and run off the window's
    // thread (the window waits in its one nested wait); a refused write raises
    // EError "Unable to write to <path>". A file that cannot be read, or that is or would become
    // larger than MaxFileSize, raises EError and stays as it is.
    void WriteString(const QString& section, const QString& key, const QString& value) const;
    void WriteInteger(const QString& section, const QString& key, std::int32_t value) const;
    // Removes every line of the key from every section of that name, the same way; a file
    // without the key is not written.
    void RemoveKey(const QString& section, const QString& key) const;

    static constexpr int MaxValueLength = 2047;
    static constexpr std::int64_t MaxFileSize = 1024 * 1024; // bytes; larger files are refused

private:
    // The key's value, or nothing when the file, the section or the key is missing.
    std::optional<QString> Find(const QString& section, const QString& key) const;
    // Reads the file through the edit and writes what the edit made of it back atomically.
    template <class TEdit> void Rewrite(const QString& key, TEdit& edit) const;

    QString FPath;
};
