#pragma once
// Shared helpers: data folders, text trimming and conversion, integer parsing, numbering.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Data folders. Each returns a path ending in "/" or raises EError
// "Impossibile ottenere il percorso di sistema <...>". They keep no state.
QString CommonDataFolder();    // shared data root + "Vantomir/"
QString CommonAppDataFolder(); // shared data root
QString UserDataFolder();      // per-user data root + "Vantomir/"
QString UserAppDataFolder();   // per-user data root

// The path with a final "/" (added when it has none).
QString WithSlash(const QString& path);

// Removes characters of codes 0 to 32 from both ends.
QString TrimText(const QString& text);

// Integer conversion of text: optional leading blanks, optional sign, then decimal digits
// (signed 32-bit range) or up to eight hexadecimal digits after "$", "x", "X", "0x", "0X"
// (taken as a 32-bit two's-complement pattern). Nothing may follow the digits.
std::optional<std::int32_t> TextToInteger(const QString& text);
std::int32_t TextToIntegerDef(const QString& text, std::int32_t defaultValue);

// "%.3d": at least three digits with leading zeros (7 gives "007", -7 gives "-007").
QString FormatNumber3(int value);

// Windows-1252, the 8-bit text of files and of the server.
QString FromWindows1252(const QByteArray& bytes);
QByteArray ToWindows1252(const QString& text); // characters outside the code page become '?'
// The first character of the text that Windows-1252 has no byte for (a whole character, also
// beyond 16 bits); empty when the code page writes the whole text.
QString FirstCharacterOutsideWindows1252(const QString& text);
// Why a field cannot be sent, naming its caption and the first such character; empty when it can.
QString UnsendableFieldProblem(const QString& caption, const QString& text);

// The characters of a note that cannot travel in the order request: those Windows-1252 has no
// byte for, and control characters other than line breaks and tabs (the laboratory refuses a
// request document holding one). Each once, in the order they first appear.
QStringList UnsendableNoteCharacters(const QString& text);
// The text without those characters.
QString WithoutUnsendableNoteCharacters(const QString& text);

// A user name becomes part of the order archive's name, user + "_" + yyyymmddHHnnss + ".ord", in a
// file name of at most 255 bytes, and the request document names that file in Windows-1252.
inline constexpr qsizetype MaxUserNameBytes = 255 - 19;
// Why the user name cannot be used so, as an Italian phrase ("contiene il carattere «/»"); empty
// when it can. Registration and the order request apply the same rule.
QString UserNameFileProblem(const QString& userName);

// True when the name is a plain file or folder name: not empty, no separator ("/" or "\"),
// not "." or "..", no drive letter, no control character.
bool IsPlainName(const QString& name);
