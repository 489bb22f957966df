#include "CommonClasses.h"

#include "Errors.h"

#include <utility>

TApp::TApp(std::int32_t id, QString name, QString fileName, QString params, QString commonAppData,
           QString infoFileName, QString dataFileName)
    : Id(id), Name(std::move(name)), FileName(std::move(fileName)), Params(std::move(params)),
      CommonAppData(std::move(commonAppData)), InfoFileName(std::move(infoFileName)),
      DataFileName(std::move(dataFileName)) {}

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
