#include "AppStoreModuleUnit.h"

#include "Common.h"
#include "Errors.h"

TAppStoreModule* AppStoreModule = nullptr;

TAppStoreModule::TAppStoreModule(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("AppStoreModule"));
    Guarded([this] { AppStoreFolder = CommonDataFolder() + QStringLiteral("AppStore/"); });
}

void TAppStoreModule::UpdateCatalogue() {
    throw EError(QStringLiteral("Aggiornamento del catalogo non ancora disponibile"));
}

void TAppStoreModule::RunApp(int index) {
    Apps.Items(index);
    throw EError(QStringLiteral("Avvio delle applicazioni non ancora disponibile"));
}
