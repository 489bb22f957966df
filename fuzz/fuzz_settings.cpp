// The settings file: each input becomes Vantomir.ini below data roots in a temporary folder,
// and the keys the program uses are read from it. A write goes through the same reading of the
// old file; what it wrote must read back.

#include "FuzzSupport.h"
#include "core/Common.h"
#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Made once in Prepare and kept for the whole run; the data folders resolve below it through the
// environment variables set there.
std::unique_ptr<QTemporaryDir> Roots;

struct TKey {
    const char* Section;
    const char* Key;
};

// The last pair repeats the first in lower case, so every input is also read with a differently
// cased section and key.
constexpr TKey Keys[] = {{"Common", "DealerId"}, {"Network", "URL"},    {"Network", "LocalSend"},
                         {"Login", "Username"},  {"Login", "Password"}, {"Network", "LocalSendPath"},
                         {"common", "dealerid"}};

} // namespace

void fuzz::Prepare() {
    Roots = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantomir-fuzz-ini-XXXXXX"));
    if (!Roots->isValid())
        fuzz::Finding("cannot create the data roots");
    const QByteArray common = QFile::encodeName(Roots->path() + QStringLiteral("/common"));
    const QByteArray user = QFile::encodeName(Roots->path() + QStringLiteral("/user"));
    // Set before CommonDataFolder and UserDataFolder are first asked for, so both resolve below
    // the temporary roots.
    qputenv("VANTOMIR_COMMON_APPDATA", common);
    qputenv("VANTOMIR_USER_APPDATA", user);
    if (!QDir().mkpath(CommonDataFolder()) || !QDir().mkpath(UserDataFolder()))
        fuzz::Finding("cannot create the data folders");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = TSettingsFile::DefaultPath();
    {
        // Truncated, so nothing from the previous input or its DealerId write carries over; the
        // block closes the file before TSettingsFile reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size))
            fuzz::Finding("cannot write the settings file");
    }

    const TSettingsFile settings;
    for (const TKey& key : Keys) {
        const QString section = QString::fromLatin1(key.Section);
        const QString name = QString::fromLatin1(key.Key);
        fuzz::Tolerate([&] {
            // Whatever the input holds, a value read back must stay within MaxValueLength.
            const QString value = settings.ReadString(section, name, QStringLiteral("-"));
            if (value.size() > TSettingsFile::MaxValueLength)
                fuzz::Finding("a value longer than the limit was read");
            (void)settings.ReadInteger(section, name, -1);
            (void)settings.ReadBool(section, name, false);
        });
    }

    // Set only when WriteString returned without throwing; a failed write is tolerated and its
    // read-back is not checked.
    bool written = false;
    fuzz::Tolerate([&] {
        settings.WriteString(QStringLiteral("Common"), QStringLiteral("DealerId"), QStringLiteral("4242"));
        written = true;
    });
    // Read back through the same object that wrote it, expecting exactly "4242".
    if (written && settings.ReadString(QStringLiteral("Common"), QStringLiteral("DealerId"),
                                       QStringLiteral("-")) != QLatin1String("4242"))
        fuzz::Finding("a value written to the settings file does not read back");
    return 0;
}
