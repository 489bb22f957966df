#include "ByteCounts.h"

#include <QLocale>

namespace {
constexpr double KiB = 1024.0;
constexpr double MiB = 1024.0 * 1024.0;

// Two decimals, no grouping: "1024,00".
QString TwoDecimals(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

// A value of at least 1024 in KB or MB, whichever it calls for.
QString Scaled(double bytes) {
    if (bytes < MiB)
        return TwoDecimals(bytes / KiB) + QStringLiteral(" KB");
    return TwoDecimals(bytes / MiB) + QStringLiteral(" MB");
}
} // namespace

QString FormatBytes(std::int64_t bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    return Scaled(static_cast<double>(bytes));
}

QString FormatBytesPerSecond(double bytesPerSecond) {
    if (bytesPerSecond < KiB)
        return QStringLiteral("%1 B/s").arg(qRound64(bytesPerSecond));
    return Scaled(bytesPerSecond) + QStringLiteral("/s");
}
