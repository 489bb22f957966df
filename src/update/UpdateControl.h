#pragma once
// Vantomir.inf, the control file of an update: what the update server offers.
//
// Plain text, UTF-8, one item per line, every line ending with a line feed (no carriage
// returns). A keyword starts each line; where a value follows, exactly one space separates
// the two. The lines come in this order and no other:
//
//   VANTOMIR-UPDATE 1                      format and its revision
//   version X.Y.Z                          the version the update installs
//   serial N                               publication number: every publication a higher one
//   expires YYYY-MM-DDTHH:MM:SSZ           UTC; from that second on the file is refused
//   news <text>                            zero or more: the "what's new" text, one line each
//   licence <text>                         zero or more: the licence text, one line each
//   file <size> <sha256> <name>            one or more: every file of the update
//   end                                    nothing may follow its line feed
//
// A text line is the keyword alone for an empty line, otherwise the keyword, one space and the
// line taken as it is (tabs allowed, no other control character). Numbers are decimal without
// sign or leading zeros. The SHA-256 is 64 lowercase hexadecimal digits. A file name is the rest
// of its line: a plain name (no "/" or "\", not starting with "." or a blank, not ending with a
// blank, no control or format character, at most 255 bytes) that appears once, whatever the
// letter case. The whole file is at most MaxControlFileSize bytes.
//
// tools/publish-update writes this format; this parser is its only reader.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// A program version "X.Y.Z", compared number by number.
struct TUpdateVersion {
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Patch = 0;

    // "X.Y.Z": three decimal numbers of at most 9 digits, no sign, no leading zeros.
    static std::optional<TUpdateVersion> FromString(QStringView text);
    QString ToString() const;

    auto operator<=>(const TUpdateVersion&) const = default;
};

struct TUpdateFile {
    QString Name;      // plain file name, checked as described above
    std::int64_t Size; // bytes, at most MaxUntrustedBytes
    QByteArray Sha256; // the 32 raw bytes of the digest

    bool operator==(const TUpdateFile&) const = default;
};

struct TUpdateControl {
    TUpdateVersion Version;
    std::uint64_t Serial = 0;
    QDateTime Expires; // UTC
    QString News;      // lines joined with "\n"
    QString Licence;   // lines joined with "\n"
    QList<TUpdateFile> Files;

    static constexpr qsizetype MaxControlFileSize = 64 * 1024;

    // Reads a control file; anything malformed raises EError with the line at fault.
    static TUpdateControl Parse(const QByteArray& bytes);

    // The same check the parser makes on each file name.
    static bool IsPlainFileName(const QString& name);
};
