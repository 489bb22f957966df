// The catalogue document (the answer to getAppMenu and its cached copy). Besides crashes, it
// checks the promise the installer and the launcher build on: an app whose names pass as plain
// names has no name that could leave its folder.

#include "FuzzSupport.h"
#include "catalogue/CommonClasses.h"
#include "catalogue/GetAppMenuResponse.h"

#include <cstddef>
#include <cstdint>

namespace {

bool CouldLeaveFolder(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0));
}

} // namespace

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::Tolerate([&] {
        const TGetAppMenuResponse menu(bytes);
        for (const auto& app : menu.Apps) {
            if (app->Installed)
                fuzz::Finding("a freshly read app counts as installed");
            const QString folder = app->FolderName();
            if (CouldLeaveFolder(folder))
                fuzz::Finding("an app's folder name could leave the app store");
            if (app->HasPlainNames() &&
                (CouldLeaveFolder(app->FileName) || CouldLeaveFolder(app->CommonAppData) ||
                 CouldLeaveFolder(app->InfoFileName) || CouldLeaveFolder(app->DataFileName)))
                fuzz::Finding("an app name that could leave its folder passes as a plain name");
        }
    });
    return 0;
}
