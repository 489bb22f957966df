#pragma once
// The catalogue module: the dealer package's apps, their installation and their launch.

#include "catalogue/CabReader.h"
#include "catalogue/CommonClasses.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QProcess;
class THttpClient;
class TGetAppMenuResponse;

// Where the order an app leaves goes after the app has ended: the order store.
class TAppOutputStore {
public:
    // The app is about to start: what its folder holds now is no new order.
    virtual void NoteAppOutput(std::int32_t appId) = 0;
    // True when the app left a new order.
    virtual bool HasAppOutput(std::int32_t appId) const = 0;
    // Takes the app's order into the pending orders.
    virtual void ImportOrder(std::int32_t appId) = 0;

protected:
    ~TAppOutputStore() = default;
};

class TAppStoreModule : public QObject {
    Q_OBJECT
public:
    // orders: where the order of an app that ended goes.
    explicit TAppStoreModule(TAppOutputStore& orders, QObject* owner = nullptr);
    ~TAppStoreModule() override;

    QString ServerUrl;
    std::int32_t DealerId = -1;
    TAppList Apps;
    QString AppStoreFolder; // CommonDataFolder() + "AppStore/"
    std::int32_t ProgressMax = 0;

    std::function<void(QObject* sender)> OnUpdateBegin;
    std::function<void(QObject* sender)> OnUpdateEnd;
    std::function<void(std::int32_t max, std::int32_t position)> OnProgress;

    TCabReader CabReader;
    QProcess* AppExec;
    TApp* CurrentApp = nullptr; // the app of the last RunApp
    bool AppTerminated = true;

    // The catalogue from the server, else from the cache; then installation of missing apps
    // (only after a catalogue from the server). Raises EInformation when neither source gives
    // a catalogue, EDealerRefused (after loading the cache) when the laboratory does not know
    // the dealer code. OnUpdateBegin before, OnUpdateEnd after, also on failure.
    void UpdateCatalogue();
    // Fetches the app's price list, runs the app at that position of Apps and returns when it
    // has ended and its order has been imported; meanwhile the window's events run, and the
    // app's end is looked for every 50 ms.
    void RunApp(int index);

    void DownloadAppMenu();
    void LoadCachedAppMenu();
    void ResolveInstalled();
    // Downloads and unpacks every app that is not installed; one app's failure is dropped
    // silently and the next app is tried.
    void InstallApps();
    void DownloadPriceList();
    void AppExecTerminate(QObject* sender, int exitCode);
    // True while RunApp waits for an app.
    bool AppRunning() const { return FRunning; }
    // Ends the running app: asked first, killed after a grace period. Returns when it has ended.
    void EndApp();

    void HTTPClientWorkBegin(std::int64_t expected);
    void HTTPClientWork(std::int64_t done);

    // The cached catalogue: CommonDataFolder() + "getAppMenu.xml".
    static QString CacheFileName();
    static const QString FirstStartMessage;

private:
    void DataModuleCreate();
    const QString& RequireAppStoreFolder();
    // Appends the document's apps; a second record of a number already listed is ignored.
    void AppendApps(TGetAppMenuResponse& response);
    void InstallApp(TApp& app);
    void CopyFolderFiles(const QString& source, const QString& destination);
    void DeleteFolderFiles(const QString& folder);

    TAppOutputStore& FOrders;
    std::unique_ptr<THttpClient> HTTPClient;
    bool FRunning = false;
};
