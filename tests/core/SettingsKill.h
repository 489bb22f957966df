#pragma once
// The settings file that the kill tests rewrite again and again: a few sections of keys whose
// values say which generation they belong to, about 50 KiB in all.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace settings_kill {

constexpr int Sections = 4;
constexpr int KeysPerSection = 12;
constexpr int Keys = Sections * KeysPerSection;

inline QString Section(int key) {
    return QStringLiteral("Sezione%1").arg(key / KeysPerSection);
}

inline QString Key(int key) {
    return QStringLiteral("Chiave%1").arg(key);
}

// A value that names its generation and key, of a length that changes with both, so a value
// of another generation, cut short or shifted never reads as this one.
inline QString Value(int generation, int key) {
    const int length = 600 + (generation * 131 + key * 17) % 700;
    QString value = QStringLiteral("g%1k%2:").arg(generation).arg(key);
    std::uint32_t state = static_cast<std::uint32_t>(generation * 7919 + key);
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789è");
    while (value.size() < length) {
        state = state * 1664525u + 1013904223u;
        value += alphabet.at(static_cast<qsizetype>((state >> 16) % alphabet.size()));
    }
    return value;
}

// The whole file with key k at generation generations[k]: the layout the program keeps when
// it replaces a value in place (CR LF line ends, a blank line between sections).
template <typename Generations> QByteArray Content(const Generations& generations) {
    QByteArray bytes;
    for (int key = 0; key < Keys; ++key) {
        if (key % KeysPerSection == 0)
            bytes += (key ? "\r\n[" : "[") + Section(key).toLatin1() + "]\r\n";
        bytes += (Key(key) + QLatin1Char('=') + Value(generations[key], key)).toLatin1() + "\r\n";
    }
    return bytes;
}

} // namespace settings_kill
