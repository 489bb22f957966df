#pragma once
// Byte counts and transfer speeds as the user reads them, with the decimal separator of the
// user's locale (a comma with Italian settings, a point with English ones), whatever language
// the program's own texts are in.

#include <QLocale>
#include <QString>

#include <cstdint>

// Below 1024 "%d bytes"; up to 1048575 "%1.2f KB" of the count divided by 1024; from 1048576
// on "%1.2f MB" of the count divided by 1048576: "1023 bytes", "1,00 KB", "1024,00 KB",
// "1,00 MB", "3072,00 MB".
QString FormatBytes(std::int64_t bytes, const QLocale& numbers = QLocale::system());

// The same units per second: "512 B/s", "2,00 KB/s", "1,25 MB/s".
QString FormatBytesPerSecond(double bytesPerSecond, const QLocale& numbers = QLocale::system());
