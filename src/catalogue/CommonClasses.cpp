#include "catalogue/CommonClasses.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/SafeFiles.h"

#include <utility>

TApp::TApp(std::int32_t id, QString name, QString fileName, QString params, QString commonAppData,
           QString dataFileName, QString infoFileName)
    : Id(id), Name(std::move(name)), FileName(std::move(fileName)), Params(std::move(params)),
      CommonAppData(std::move(commonAppData)), InfoFileName(std::move(infoFileName)),
      DataFileName(std::move(dataFileName)) {}

QString TApp::FolderName() const {
    return FormatNumber3(Id);
}

bool TApp::HasPlainNames() const {
    // The data folder must not be the program's own folder below the same roots, where the
    // settings, the cached catalogue and the orders live.
    return IsPlainName(FileName) && IsPlainName(CommonAppData) && IsPlainName(InfoFileName) &&
           IsPlainName(DataFileName) &&
           CommonAppData.compare(QLatin1String("Vantomir"), Qt::CaseInsensitive) != 0;
}

void TApp::CheckInstalled(const QString& appStoreFolder) {
    // A link in place of the executable does not count: it is never followed.
    Installed = HasPlainNames() && !appStoreFolder.isEmpty() &&
                IsRegularFile(appStoreFolder + FolderName() + QLatin1Char('/') + FileName);
}

TApp& TAppList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EError(QStringLiteral("Indice dell'applicazione fuori dall'intervallo (%1)").arg(index));
    return *FItems[static_cast<std::size_t>(index)];
}

TApp* TAppList::FindById(std::int32_t id) const {
    for (const auto& app : FItems)
        if (app->Id == id)
            return app.get();
    return nullptr;
}

TApp& TAppList::Add(std::unique_ptr<TApp> app) {
    FItems.push_back(std::move(app));
    return *FItems.back();
}
