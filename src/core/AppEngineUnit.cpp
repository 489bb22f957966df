#include "AppEngineUnit.h"

#include "Common.h"
#include "Errors.h"
#include "Logging.h"
#include "SafeFiles.h"
#include "SettingsFile.h"

const QString TAppEngine::DefaultServerUrl = QStringLiteral("http://www.vantomir.it/Vantomir/");

namespace {
const QString CommonSection = QStringLiteral("Common");
const QString NetworkSection = QStringLiteral("Network");
} // namespace

TAppEngine::TAppEngine(TPeers& peers, QObject* owner)
    : QObject(owner), StartTimer(new QTimer(this)), FPeers(peers) {
    setObjectName(QStringLiteral("AppEngine"));
    StartTimer->setObjectName(QStringLiteral("StartTimer"));
    StartTimer->setInterval(500);
    StartTimer->setSingleShot(true);
    connect(StartTimer, &QTimer::timeout, this, [this] { Guarded([this] { StartTimerTimer(); }); });
    Guarded([this] { DataModuleCreate(); });
}

void TAppEngine::DataModuleCreate() {
    // A folder that cannot be created is not reported here: the settings then read as their
    // defaults and the first write reports the failure.
    try {
        MakeFolders(CommonDataFolder());
    } catch (const EError& error) {
        qCWarning(lcCore) << "data folder not created:" << error.Message();
    }
    LoadSettings();
}

void TAppEngine::LoadSettings() {
    const TSettingsFile settings;
    DealerId = settings.ReadInteger(CommonSection, QStringLiteral("DealerId"), NoDealerId);
    ServerUrl = settings.ReadString(NetworkSection, QStringLiteral("URL"), DefaultServerUrl);
}

void TAppEngine::SaveDealerId() {
    TSettingsFile().WriteInteger(CommonSection, QStringLiteral("DealerId"), DealerId);
}

void TAppEngine::Start() {
    StartTimer->start();
}

void TAppEngine::RunApp(int index) {
    FPeers.RunApp(index);
}

void TAppEngine::ClearOrders() {
    FPeers.ClearOrders();
}

void TAppEngine::StartTimerTimer() {
    StartTimer->stop();
    if (DealerId < 0) {
        if (const auto typed = FPeers.QueryDealerId()) {
            DealerId = *typed;
            SaveDealerId();
        }
    }
    FPeers.SetCatalogueDealerId(DealerId);
    FPeers.UpdateCatalogue();
    FPeers.BuildAppMenu();
    FPeers.SetSendDealerId(DealerId);
}
