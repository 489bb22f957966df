#include "catalogue/AppStoreModuleUnit.h"

#include "catalogue/GetAppMenuResponse.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "server/HttpTransport.h"

#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <optional>

const QString TAppStoreModule::FirstStartMessage =
    QStringLiteral("Al primo avvio è necessario disporre di una connesione ad Internet per consentire "
                   "all'applicazione di autoconfigurarsi.");

namespace {

const QString PriceListTemporary = QStringLiteral("Catalog.tmp");
const QString PriceList = QStringLiteral("Catalog.xml");
// Below the app store folder: where an app is downloaded and unpacked before it is put in
// place. Whatever lies there at the start of a run is a left-over of an interrupted install.
const QString StagingFolder = QStringLiteral(".installazione");
// How long an app that is told to end may take before it is killed.
constexpr int AppGraceMilliseconds = 3000;
// How often a running app's wait looks whether it has ended (or the program is quitting).
constexpr std::chrono::milliseconds AppPollInterval{50};

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Each kind of request has its own deadline: the app list is a few KiB, a price list a little
// more, an app archive may be hundreds of MiB on a slow line.
constexpr long AppMenuDeadlineSeconds = 120;
constexpr long PriceListDeadlineSeconds = 300;
constexpr long AppArchiveDeadlineSeconds = 3600;

THttpClient::TOptions CatalogueHttpOptions() {
    THttpClient::TOptions options;
    options.UserAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it;)";
    options.Accept = "text/html, */*";
    options.TotalTimeoutSeconds = AppMenuDeadlineSeconds;
    options.DownloadTimeoutSeconds = AppArchiveDeadlineSeconds;
    return options;
}

// A download with the deadline of its kind; the client's other options stay.
void DownloadWithDeadline(THttpClient& client, const QString& url, QIODevice& sink, long deadlineSeconds) {
    THttpClient::TOptions options = client.Options();
    const long usual = options.DownloadTimeoutSeconds;
    options.DownloadTimeoutSeconds = deadlineSeconds;
    client.SetOptions(options);
    const auto restore = qScopeGuard([&client, usual] {
        THttpClient::TOptions restored = client.Options();
        restored.DownloadTimeoutSeconds = usual;
        client.SetOptions(restored);
    });
    client.GetToDevice(url, sink);
}

} // namespace

TAppStoreModule::TAppStoreModule(TAppOutputStore& orders, QObject* owner)
    : QObject(owner), AppExec(new QProcess(this)), FOrders(orders),
      HTTPClient(std::make_unique<THttpClient>(CatalogueHttpOptions())) {
    setObjectName(QStringLiteral("AppStoreModule"));
    AppExec->setObjectName(QStringLiteral("AppExec"));
    // The app shares the client's console, folder and environment.
    AppExec->setProcessChannelMode(QProcess::ForwardedChannels);
    AppExec->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(AppExec, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        Guarded([&] { AppExecTerminate(AppExec, exitCode); });
    });
    // Direct: the progress is handled on the thread of the call, which the handler may end.
    connect(
        HTTPClient.get(), &THttpClient::WorkBegun, this,
        [this](qint64 expected) { HTTPClientWorkBegin(expected); }, Qt::DirectConnection);
    connect(
        HTTPClient.get(), &THttpClient::Worked, this,
        [this](qint64 done) { HTTPClient->InterruptOnError([&] { HTTPClientWork(done); }); },
        Qt::DirectConnection);
    Guarded([this] { DataModuleCreate(); });
}

TAppStoreModule::~TAppStoreModule() = default;

void TAppStoreModule::DataModuleCreate() {
    AppStoreFolder = CommonDataFolder() + QStringLiteral("AppStore/");
}

const QString& TAppStoreModule::RequireAppStoreFolder() {
    // Empty only when the data folder could not be found at creation: ask again (and fail
    // with the folder's own error) rather than work below the current folder.
    if (AppStoreFolder.isEmpty())
        DataModuleCreate();
    return AppStoreFolder;
}

QString TAppStoreModule::CacheFileName() {
    return CommonDataFolder() + QStringLiteral("getAppMenu.xml");
}

void TAppStoreModule::HTTPClientWorkBegin(std::int64_t expected) {
    ProgressMax = ClampToInt32(expected);
}

void TAppStoreModule::HTTPClientWork(std::int64_t done) {
    // The window catches up on every report. An error of the progress handler ends the
    // transfer (the transport carries it out of the call).
    ProcessPendingEvents();
    if (OnProgress)
        OnProgress(ProgressMax, ClampToInt32(done));
}

void TAppStoreModule::AppendApps(TGetAppMenuResponse& response) {
    for (auto& app : response.Apps) {
        // The button, the order store and the installer all go by the number: a second
        // record of a number would be run by one and looked up by another.
        if (Apps.FindById(app->Id)) {
            qCWarning(lcCatalogue) << "catalogue: a second app numbered" << app->Id << "(" << app->Name
                                   << ") is ignored";
            continue;
        }
        Apps.Add(std::move(app));
    }
}

void TAppStoreModule::DownloadAppMenu() {
    const QString url = ServerUrl + QStringLiteral("ClientController?method=getAppMenu&idPacchetto=") +
                        QString::number(DealerId);
    const QByteArray answer = HTTPClient->Get(url);
    // Read completely before anything is kept: an answer that cannot be read changes neither
    // the list nor the cache.
    TGetAppMenuResponse response(answer);
    // A package the laboratory does not know gives no catalogue: the cache stays as it is.
    if (response.Refusal)
        throw EDealerRefused(
            response.Refusal->isEmpty()
                ? QStringLiteral("Il laboratorio non riconosce il codice rivenditore %1.").arg(DealerId)
                : *response.Refusal);
    RunOffWindowThread([&answer] {
        MakeFolders(CommonDataFolder());
        AtomicWrite(CacheFileName(), answer);
    });
    AppendApps(response);
}

void TAppStoreModule::LoadCachedAppMenu() {
    TGetAppMenuResponse response(ReadRegularFile(CacheFileName(), HTTPClient->Options().MaxBodyBytes));
    AppendApps(response);
}

void TAppStoreModule::ResolveInstalled() {
    const QString& store = RequireAppStoreFolder();
    for (int i = 0; i < Apps.Count(); ++i)
        Apps.Items(i).CheckInstalled(store);
}

void TAppStoreModule::UpdateCatalogue() {
    if (OnUpdateBegin)
        OnUpdateBegin(this);
    std::optional<EDealerRefused> refused;
    try {
        // Empty unless an earlier update of this run was refused and a new code is tried.
        Apps.Clear();
        try {
            DownloadAppMenu();
            ResolveInstalled();
            InstallApps();
        } catch (const std::exception& error) {
            qCWarning(lcCatalogue) << "catalogue from the server not used, the cached copy is tried:"
                                   << QString::fromUtf8(error.what());
            if (const auto* refusal = dynamic_cast<const EDealerRefused*>(&error))
                refused = *refusal;
            try {
                // The cached list replaces whatever the server's answer had already given.
                Apps.Clear();
                LoadCachedAppMenu();
                ResolveInstalled();
            } catch (const std::exception& cacheError) {
                qCWarning(lcCatalogue)
                    << "no cached catalogue either:" << QString::fromUtf8(cacheError.what());
                // The laboratory's word on the code says more than the missing cache.
                if (!refused)
                    throw EInformation(FirstStartMessage);
            }
        }
        // The cached apps (if any) stay on offer; the caller deals with the code.
        if (refused)
            throw *refused;
    } catch (...) {
        if (OnUpdateEnd)
            OnUpdateEnd(this);
        throw;
    }
    if (OnUpdateEnd)
        OnUpdateEnd(this);
}

void TAppStoreModule::InstallApps() {
    RequireAppStoreFolder();
    // Left-overs of an install that a crash or a kill interrupted.
    RunOffWindowThread([staging = AppStoreFolder + StagingFolder] { RemoveTree(staging); });
    for (int i = 0; i < Apps.Count(); ++i) {
        TApp& app = Apps.Items(i);
        if (app.Installed)
            continue;
        // An app whose names would lead out of its folders is never installed.
        if (!app.HasPlainNames()) {
            qCWarning(lcCatalogue) << "app" << app.Id
                                   << "not installed: the catalogue gives it unsafe file names";
            continue;
        }
        try {
            InstallApp(app);
        } catch (const std::exception& error) {
            // One app's failure leaves it not installed; the next app is tried.
            qCWarning(lcCatalogue) << "app" << app.Id << "not installed:" << QString::fromUtf8(error.what());
        }
    }
}

// Downloads and unpacks the app beside the app store, moves its shared data into its data
// folder, and only then puts the app folder in place with one rename: an app whose executable
// is there is always complete, whatever interrupted an earlier attempt. The file work runs on
// worker threads, the download through the transport; the window stays alive throughout.
void TAppStoreModule::InstallApp(TApp& app) {
    const QString number = app.FolderName();
    const QString archiveName = number + QStringLiteral(".cab");
    const QString dataPath = CommonAppDataFolder() + app.CommonAppData + QLatin1Char('/');
    struct TPlaces {
        TFolder Store;
        TFolder Staging;
        TFolder Data;
    };
    const TPlaces places = RunOffWindowThread([&] {
        TFolder store = TFolder::Create(AppStoreFolder);
        TFolder staging = store.Sub(StagingFolder, true);
        staging.Remove(number);
        staging.Remove(archiveName);
        TFolder data = TFolder::Create(dataPath);
        return TPlaces{std::move(store), std::move(staging), std::move(data)};
    });
    const TFolder& staging = places.Staging;
    try {
        // The archive goes straight to disk: it may be far larger than memory should hold.
        {
            TSafeSink sink(staging, archiveName);
            DownloadWithDeadline(*HTTPClient, ServerUrl + QStringLiteral("appstore/") + archiveName, sink,
                                 AppArchiveDeadlineSeconds);
            sink.Commit();
        }
        RunOffWindowThread([&] {
            const TFolder unpacked = staging.Sub(number, true);
            CabReader.ExtractAll(staging.Path() + archiveName, unpacked.Path());
            staging.Remove(archiveName); // deleting hundreds of MiB takes a while too
            const QString archiveData = unpacked.Path() + app.CommonAppData + QLatin1Char('/');
            CopyFolderFiles(archiveData, places.Data.Path());
            DeleteFolderFiles(archiveData);
            if (IsFolderEmpty(archiveData))
                unpacked.Remove(app.CommonAppData);
            if (unpacked.Kind(app.FileName) == TFolder::TKind::File)
                unpacked.MakeExecutable(app.FileName);
            // Whatever an earlier, broken archive left in the app's folder goes (even a folder
            // named like the executable, which would block the app for good).
            places.Store.Remove(number);
            staging.Rename(number, places.Store, number);
        });
    } catch (...) {
        RunOffWindowThread([&] {
            staging.Remove(archiveName);
            staging.Remove(number);
        });
        throw;
    }
    app.CheckInstalled(AppStoreFolder);
}

void TAppStoreModule::CopyFolderFiles(const QString& source, const QString& destination) {
    const std::optional<TFolder> from = TFolder::OpenIfExists(source);
    if (!from)
        return;
    const TFolder to = TFolder::Open(destination);
    for (const QString& name : from->Entries()) {
        // Subfolders stay behind; any other entry (a link, a device) makes the copy fail.
        if (from->Kind(name) != TFolder::TKind::Folder)
            CopyRegularFile(*from, name, to, name);
    }
}

void TAppStoreModule::DeleteFolderFiles(const QString& folder) {
    const std::optional<TFolder> opened = TFolder::OpenIfExists(folder);
    if (!opened)
        return;
    for (const QString& name : opened->Entries()) {
        if (opened->Kind(name) != TFolder::TKind::Folder)
            opened->Remove(name);
    }
}

void TAppStoreModule::DownloadPriceList() {
    if (!CurrentApp)
        return;
    // Not protected: when the folder or the file cannot be created the app is not started.
    const TFolder dataFolder =
        TFolder::Create(CommonAppDataFolder() + CurrentApp->CommonAppData + QLatin1Char('/'));
    TSafeSink::TOptions options;
    options.TemporaryName = PriceListTemporary;
    TSafeSink sink(dataFolder, PriceList, options);
    try {
        const QString url = ServerUrl + QStringLiteral("ClientController") +
                            QStringLiteral("?method=getListino&idPacchetto=%1&idApplicazione=%2")
                                .arg(DealerId)
                                .arg(CurrentApp->Id);
        DownloadWithDeadline(*HTTPClient, url, sink, PriceListDeadlineSeconds);
        // The new list replaces the old one in one step.
        sink.Commit();
    } catch (const std::exception& error) {
        // The previous price list stays.
        qCWarning(lcCatalogue) << "price list of app" << CurrentApp->Id
                               << "not refreshed:" << QString::fromUtf8(error.what());
    }
}

void TAppStoreModule::RunApp(int index) {
    if (FRunning)
        throw EError(QStringLiteral("Un'altra applicazione è già in esecuzione"));
    TApp& app = Apps.Items(index);
    if (!app.HasPlainNames())
        throw EError(
            QStringLiteral("L'applicazione «%1» non può essere avviata: il catalogo ne riporta nomi di "
                           "file non validi")
                .arg(app.Name));
    const QString& store = RequireAppStoreFolder();

    const auto stopped = qScopeGuard([this] {
        FRunning = false;
        AppTerminated = true;
    });
    FRunning = true;
    AppTerminated = false;
    CurrentApp = &app;
    DownloadPriceList();

    FOrders.NoteAppOutput(app.Id);
    const QString program = store + app.FolderName() + QLatin1Char('/') + app.FileName;
    AppExec->setProgram(program);
    AppExec->setArguments(QProcess::splitCommand(app.Params));
    AppExec->start();
    if (!AppExec->waitForStarted(-1))
        throw EError(QStringLiteral("Impossibile avviare l'applicazione «%1» (%2): %3")
                         .arg(app.Name, program, AppExec->errorString()));

    // The window's events run meanwhile (it repaints and stays responsive), and every 50 ms the
    // wait looks whether AppExecTerminate has handled the app's end. Once the program is
    // quitting the app is ended instead.
    const TWindowWait wait;
    const bool ended = wait.Wait(AppPollInterval, [this] { return AppTerminated || ProgramQuitting(); });
    if (!ended || !AppTerminated) {
        SetProgramQuitting();
        EndApp();
    }
}

void TAppStoreModule::EndApp() {
    if (AppExec->state() == QProcess::NotRunning)
        return;
    qCInfo(lcCatalogue) << "ending the running app" << AppExec->program();
    AppExec->terminate();
    if (!AppExec->waitForFinished(AppGraceMilliseconds)) {
        qCWarning(lcCatalogue) << "the app did not end when asked: killed";
        AppExec->kill();
        AppExec->waitForFinished(AppGraceMilliseconds);
    }
}

void TAppStoreModule::AppExecTerminate(QObject*, int) {
    // An app ended because the program is quitting leaves nothing to import: pending orders
    // do not outlive the run.
    if (ProgramQuitting()) {
        AppTerminated = true;
        return;
    }
    try {
        if (CurrentApp && FOrders.HasAppOutput(CurrentApp->Id))
            FOrders.ImportOrder(CurrentApp->Id);
    } catch (...) {
        AppTerminated = true;
        throw;
    }
    AppTerminated = true;
}
