#include "core/ByteCounts.h"

namespace {
constexpr double KiB = 1024.0;
constexpr double MiB = 1024.0 * 1024.0;

// Two decimals, Western digits and no grouping, only the separator taken from the locale:
// "1024,00".
QString TwoDecimals(double value, const QLocale& numbers) {
    return QString::number(value, 'f', 2).replace(QLatin1Char('.'), numbers.decimalPoint());
}

// A value of at least 1024 in KB or MB, whichever it calls for.
QString Scaled(double bytes, const QLocale& numbers) {
    if (bytes < MiB)
        return TwoDecimals(bytes / KiB, numbers) + QStringLiteral(" KB");
    return TwoDecimals(bytes / MiB, numbers) + QStringLiteral(" MB");
}
} // namespace

QString FormatBytes(std::int64_t bytes, const QLocale& numbers) {
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    return Scaled(static_cast<double>(bytes), numbers);
}

QString FormatBytesPerSecond(double bytesPerSecond, const QLocale& numbers) {
    if (bytesPerSecond < KiB)
        return QStringLiteral("%1 B/s").arg(qRound64(bytesPerSecond));
    return Scaled(bytesPerSecond, numbers) + QStringLiteral("/s");
}
