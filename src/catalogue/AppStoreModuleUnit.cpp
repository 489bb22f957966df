#include "AppStoreModuleUnit.h"

#include "Common.h"
#include "Errors.h"
#include "GetAppMenuResponse.h"
#include "HttpTransport.h"
#include "SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <limits>

TAppStoreModule* AppStoreModule = nullptr;

const QString TAppStoreModule::FirstStartMessage =
    QStringLiteral("Al primo avvio è necessario disporre di una connesione ad Internet per consentire "
                   "all'applicazione di autoconfigurarsi.");

namespace {

const QString PriceListTemporary = QStringLiteral("Catalog.tmp");
const QString PriceList = QStringLiteral("Catalog.xml");

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

THttpClient::TOptions CatalogueHttpOptions() {
    THttpClient::TOptions options;
    options.UserAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it;)";
    options.Accept = "text/html, */*";
    return options;
}

} // namespace

TAppStoreModule::TAppStoreModule(QObject* owner)
    : QObject(owner), AppExec(new QProcess(this)),
      HTTPClient(std::make_unique<THttpClient>(CatalogueHttpOptions())) {
    setObjectName(QStringLiteral("AppStoreModule"));
    AppExec->setObjectName(QStringLiteral("AppExec"));
    // The app shares the client's console, folder and environment.
    AppExec->setProcessChannelMode(QProcess::ForwardedChannels);
    AppExec->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(AppExec, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        Guarded([&] { AppExecTerminate(AppExec, exitCode); });
    });
    HTTPClient->OnWorkBegin = [this](std::int64_t expected) { HTTPClientWorkBegin(expected); };
    HTTPClient->OnWork = [this](std::int64_t done) { HTTPClientWork(done); };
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
    // The window stays alive during the transfer. An error of the progress handler ends the
    // transfer (the transport carries it out of the call).
    QCoreApplication::processEvents();
    if (OnProgress)
        OnProgress(ProgressMax, ClampToInt32(done));
}

void TAppStoreModule::AppendApps(const QByteArray& document) {
    TGetAppMenuResponse response(document);
    for (auto& app : response.Apps)
        Apps.Add(std::move(app));
}

void TAppStoreModule::DownloadAppMenu() {
    const QString url = ServerUrl + QStringLiteral("ClientController?method=getAppMenu&idPacchetto=") +
                        QString::number(DealerId);
    const QByteArray answer = HTTPClient->Get(url);
    // Read completely before anything is kept: an answer that cannot be read changes neither
    // the list nor the cache.
    TGetAppMenuResponse response(answer);

    ForceDirectories(CommonDataFolder());
    QSaveFile cache(CacheFileName());
    if (!cache.open(QIODevice::WriteOnly) || cache.write(answer) != answer.size() || !cache.commit())
        throw EError(
            QStringLiteral("Impossibile scrivere il file %1: %2").arg(cache.fileName(), cache.errorString()));

    for (auto& app : response.Apps)
        Apps.Add(std::move(app));
}

void TAppStoreModule::LoadCachedAppMenu() {
    QFile cache(CacheFileName());
    if (!cache.open(QIODevice::ReadOnly))
        throw EError(
            QStringLiteral("Impossibile leggere il file %1: %2").arg(cache.fileName(), cache.errorString()));
    const QByteArray document = cache.readAll();
    if (cache.error() != QFileDevice::NoError)
        throw EError(
            QStringLiteral("Impossibile leggere il file %1: %2").arg(cache.fileName(), cache.errorString()));
    AppendApps(document);
}

void TAppStoreModule::ResolveInstalled() {
    const QString& store = RequireAppStoreFolder();
    for (int i = 0; i < Apps.Count(); ++i)
        Apps.Items(i).CheckInstalled(store);
}

void TAppStoreModule::UpdateCatalogue() {
    if (OnUpdateBegin)
        OnUpdateBegin(this);
    try {
        try {
            DownloadAppMenu();
            ResolveInstalled();
            InstallApps();
        } catch (...) {
            try {
                // The cached list replaces whatever the server's answer had already given.
                Apps.Clear();
                LoadCachedAppMenu();
                ResolveInstalled();
            } catch (...) {
                throw EInformation(FirstStartMessage);
            }
        }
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
    for (int i = 0; i < Apps.Count(); ++i) {
        TApp& app = Apps.Items(i);
        // An app whose names would lead out of its folders is never installed.
        if (app.Installed || !app.HasPlainNames())
            continue;
        try {
            InstallApp(app);
        } catch (...) {
            // One app's failure leaves it not installed; the next app is tried.
        }
    }
}

void TAppStoreModule::InstallApp(TApp& app) {
    const QString number = app.FolderName();
    const QString appFolder = AppStoreFolder + number + QLatin1Char('/');
    if (!ForceDirectories(appFolder))
        throw EError(QStringLiteral("Impossibile creare la cartella %1").arg(appFolder));
    const QString dataFolder = CommonAppDataFolder() + app.CommonAppData + QLatin1Char('/');
    if (!ForceDirectories(dataFolder))
        throw EError(QStringLiteral("Impossibile creare la cartella %1").arg(dataFolder));

    // The archive goes straight to disk: it may be far larger than memory should hold.
    const QString archive = appFolder + number + QStringLiteral(".cab");
    try {
        TFileSink sink(archive);
        HTTPClient->GetToDevice(ServerUrl + QStringLiteral("appstore/") + number + QStringLiteral(".cab"),
                                sink);
    } catch (...) {
        QFile::remove(archive);
        throw;
    }

    const QString executable = appFolder + app.FileName;
    try {
        CabReader.ExtractAll(archive, appFolder);
    } catch (...) {
        QFile::remove(archive);
        // No executable was there before (the app was not installed): one left by a failed
        // unpacking would make a half-installed app look installed on the next start.
        if (IsRegularFile(executable))
            QFile::remove(executable);
        throw;
    }

    const QString archiveData = appFolder + app.CommonAppData + QLatin1Char('/');
    CopyFolderFiles(archiveData, dataFolder);
    QFile::remove(archive);
    DeleteFolderFiles(archiveData);
    QDir().rmdir(archiveData);

    if (IsRegularFile(executable))
        QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner | QFile::ExeUser |
                                              QFile::ExeGroup | QFile::ExeOther);
    app.CheckInstalled(AppStoreFolder);
}

void TAppStoreModule::CopyFolderFiles(const QString& source, const QString& destination) {
    // A link in place of the archive's data folder is not followed.
    if (!IsRealFolder(source))
        return;
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        CopyRegularFile(source + name, destination + name);
}

void TAppStoreModule::DeleteFolderFiles(const QString& folder) {
    if (!IsRealFolder(folder))
        return;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!IsRealFolder(folder + name))
            QFile::remove(folder + name);
    }
}

void TAppStoreModule::DownloadPriceList() {
    if (!CurrentApp)
        return;
    const QString dataFolder = CommonAppDataFolder() + CurrentApp->CommonAppData + QLatin1Char('/');
    ForceDirectories(dataFolder);
    // Not protected: when the file cannot be created the app is not started.
    TFileSink sink(dataFolder + PriceListTemporary);
    try {
        const QString url = ServerUrl + QStringLiteral("ClientController") +
                            QStringLiteral("?method=getListino&idPacchetto=%1&idApplicazione=%2")
                                .arg(DealerId)
                                .arg(CurrentApp->Id);
        HTTPClient->GetToDevice(url, sink);
        sink.close();
        // rename() replaces the old list in one step.
        std::rename(QFile::encodeName(dataFolder + PriceListTemporary).constData(),
                    QFile::encodeName(dataFolder + PriceList).constData());
    } catch (...) {
        // The previous price list stays.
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

    struct TRunGuard {
        TAppStoreModule* Module;
        ~TRunGuard() {
            Module->FRunning = false;
            Module->AppTerminated = true;
        }
    } guard{this};
    FRunning = true;
    AppTerminated = false;
    CurrentApp = &app;
    DownloadPriceList();

    const QString program = store + app.FolderName() + QLatin1Char('/') + app.FileName;
    AppExec->setProgram(program);
    AppExec->setArguments(QProcess::splitCommand(app.Params));
    AppExec->start();
    if (!AppExec->waitForStarted(-1))
        throw EError(QStringLiteral("Impossibile avviare l'applicazione «%1» (%2): %3")
                         .arg(app.Name, program, AppExec->errorString()));

    // Waits without polling: the nested loop runs the window's events (it repaints and stays
    // responsive) until AppExecTerminate has handled the end of the app.
    QEventLoop wait;
    connect(AppExec, &QProcess::finished, &wait, &QEventLoop::quit);
    while (!AppTerminated)
        wait.exec();
}

void TAppStoreModule::AppExecTerminate(QObject*, int) {
    try {
        if (CurrentApp && OrderStore.HasAppOutput && OrderStore.HasAppOutput(CurrentApp->Id) &&
            OrderStore.ImportOrder)
            OrderStore.ImportOrder(CurrentApp->Id);
    } catch (...) {
        AppTerminated = true;
        throw;
    }
    AppTerminated = true;
}
