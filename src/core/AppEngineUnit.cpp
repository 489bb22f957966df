#include "core/AppEngineUnit.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/SettingsFile.h"

#include <optional>
#include <utility>

const QString TAppEngine::DefaultServerUrl = QStringLiteral("http://www.vantomir.it/Vantomir/");

namespace {
const QString CommonSection = QStringLiteral("Common");
const QString NetworkSection = QStringLiteral("Network");
} // namespace

TAppEngine::TAppEngine(TPeers& peers, QObject* owner)
    : TAppEngine(peers, TSettingsFile::ReadProgramSettings(), owner) {}

TAppEngine::TAppEngine(TPeers& peers, const TSettingsValues& settings, QObject* owner)
    : QObject(owner), StartTimer(new QTimer(this)), FPeers(peers) {
    setObjectName(QStringLiteral("AppEngine"));
    StartTimer->setObjectName(QStringLiteral("StartTimer"));
    StartTimer->setInterval(500);
    StartTimer->setSingleShot(true);
    connect(StartTimer, &QTimer::timeout, this, [this] { Guarded([this] { StartTimerTimer(); }); });
    Guarded([this, &settings] { DataModuleCreate(settings); });
}

void TAppEngine::DataModuleCreate(const TSettingsValues& settings) {
    // A folder that cannot be created is not reported here: the settings then read as their
    // defaults and the first write reports the failure.
    try {
        MakeFolders(CommonDataFolder());
    } catch (const EError& error) {
        qCWarning(lcCore) << "data folder not created:" << error.Message();
    }
    LoadSettings(settings);
}

void TAppEngine::LoadSettings(const TSettingsValues& settings) {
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
    bool typedNow = false;
    // A code asked for anew replaces the stored one at once; should the laboratory refuse the
    // new one and the customer then cancel, the stored one is taken back.
    std::int32_t stored = DealerId;
    if (DealerId < 0 || AskDealerId)
        typedNow = QueryDealerId();
    // A code the laboratory does not know is not kept: the customer is told so and, having just
    // typed it, asked again; a stored code that is refused is asked for at the next start.
    std::optional<EDealerRefused> refused;
    for (;;) {
        FPeers.SetCatalogueDealerId(DealerId);
        try {
            FPeers.UpdateCatalogue();
            break;
        } catch (const EDealerRefused& error) {
            qCWarning(lcCore) << "dealer code" << DealerId << "refused by the laboratory:" << error.Message();
            refused = error;
            if (DealerId != NoDealerId) {
                DealerId = NoDealerId;
                SaveDealerId();
            }
            if (!typedNow)
                break;
            ShowError(error);
            refused.reset();
            if (QueryDealerId())
                continue;
            if (stored < 0)
                break;
            qCInfo(lcCore) << "dealer code question cancelled: the stored code" << stored << "is taken back";
            DealerId = std::exchange(stored, NoDealerId);
            SaveDealerId();
        }
    }
    FPeers.BuildAppMenu();
    FPeers.SetSendDealerId(DealerId);
    if (refused)
        throw EDealerRefused(
            refused->Message() +
            QStringLiteral("\nAl prossimo avvio verrà chiesto di nuovo il codice rivenditore."));
}

bool TAppEngine::QueryDealerId() {
    const auto typed = FPeers.QueryDealerId();
    if (!typed)
        return false;
    DealerId = *typed;
    SaveDealerId();
    return true;
}
