// The catalogue module and the order store against the laboratory stand-in: the catalogue and
// its cache, installation of the demo apps, price lists, app runs and the order folders.
#include "CatalogueTestSupport.h"
#include "FailureOf.h"
#include "LabSim.h"
#include "OrderStoreLink.h"
#include "TestCabinet.h"
#include "TestFolders.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"

#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <signal.h>

using namespace catalogue_test;

namespace {

class CatalogueIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The demo app then writes an order of two photos without showing a window.
        qputenv("VANTOMIR_DEMOAPP_AUTO", "2");
        // Errors the modules would display are collected in Shown instead, so tests can check that
        // a failure stayed quiet.
        SetErrorDisplay([this](const EError& error) { Shown << error.Message(); });
        CreateModules();
    }
    // Undoing SetUp in reverse drops the modules first and then the error hook, whose lambda
    // captures this fixture, so nothing calls back into a destroyed test.
    void TearDown() override {
        DestroyModules();
        SetErrorDisplay({});
        qunsetenv("VANTOMIR_DEMOAPP_AUTO");
    }

    // A new run of the catalogue, with an order module over the same data folders.
    void CreateModules(const QString& serverUrl = QString()) {
        // Starting from destroyed modules means no in-memory state carries over, as with a
        // restarted program. The data folders and the lab's request log are kept.
        DestroyModules();
        Store = std::make_unique<TAppStoreModule>(OrderStore);
        // The order module is built over the store's app list, and OrderStore keeps a raw pointer
        // to it, so Store must outlive Orders.
        Orders = std::make_unique<TOrdersModule>(Store->Apps);
        OrderStore.Orders = Orders.get();
        // An empty argument means the running lab. Tests pass ClosedServerUrl() to act as a server
        // that is down.
        Store->ServerUrl = serverUrl.isEmpty() ? Lab.baseUrl() : serverUrl;
        Store->DealerId = 1;
        Store->OnUpdateBegin = [this](QObject*) { Events << "begin"; };
        Store->OnUpdateEnd = [this](QObject*) { Events << "end"; };
        // Each report is stored as a (max, position) pair, so the last one can be checked against
        // an archive's size.
        Store->OnProgress = [this](std::int32_t max, std::int32_t position) {
            Progress.append({max, position});
        };
        // Events and Progress restart per module run. Shown is kept across runs for the whole
        // test.
        Events.clear();
        Progress.clear();
    }
    void DestroyModules() {
        // The link is cleared before Orders is freed, and Orders goes before Store because it was
        // built over Store->Apps.
        OrderStore.Orders = nullptr;
        Orders.reset();
        Store.reset();
    }

    // Ids are formatted to three digits, as the request for app 3's archive, '003.cab', shows.
    QString AppFolder(int id) const {
        return Roots.CommonRoot() + "Vantomir/AppStore/" + FormatNumber3(id) + "/";
    }
    QString ServerArchive(int id) const { return Lab.dataDir() + "appstore/" + FormatNumber3(id) + ".cab"; }
    QString ProgramFolder() const { return Roots.CommonRoot() + "Vantomir/"; }
    QString StoreFolder() const { return ProgramFolder() + "AppStore/"; }
    QString StagingFolder() const { return StoreFolder() + ".installazione/"; }
    QString OrderFolder(int n) const { return Orders->OrdersFolder + FormatNumber3(n) + "/"; }
    // Counts every logged request whose path contains '/appstore/', that is, each archive
    // download. The lab log is never cleared by CreateModules, so counts accumulate over the whole
    // test.
    int ArchiveRequests() const {
        int count = 0;
        for (const LabRequest& request : Lab.requestLog())
            if (request.path.contains(QLatin1String("/appstore/")))
                ++count;
        return count;
    }
    // Asks the lab directly, giving the exact bytes a client receives, to compare against the
    // cache file.
    QByteArray ServerMenu(int dealer = 1) const {
        return Lab
            .request("GET",
                     "/Vantomir/ClientController?method=getAppMenu&idPacchetto=" + QByteArray::number(dealer))
            .body;
    }

    TTestDataRoots Roots;
    LabSim Lab;
    TOrderStoreLink OrderStore;
    std::unique_ptr<TAppStoreModule> Store;
    std::unique_ptr<TOrdersModule> Orders;
    QStringList Events;
    QStringList Shown;
    // One (max, position) pair per progress report, in arrival order.
    QList<QPair<std::int32_t, std::int32_t>> Progress;
};

TEST_F(CatalogueIntegrationTest, CatalogueFromTheServerIsCachedByteForByteAndTheAppsInstalled) {
    // Pending events run during the transfers (the wait window repaints).
    bool eventsRan = false;
    // A zero-delay timer can only fire if UpdateCatalogue dispatches queued events before it
    // returns.
    QTimer::singleShot(0, [&] { eventsRan = true; });
    Store->UpdateCatalogue();
    EXPECT_TRUE(eventsRan);
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    ASSERT_EQ(Store->Apps.Count(), 3);
    EXPECT_EQ(Store->Apps.Items(0).Name, "Stampe fotografiche");
    EXPECT_EQ(Store->Apps.Items(2).Name, "Fotolibro");
    EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), ServerMenu());

    // The menu request must carry the dealer as idPacchetto and these fixed header values.
    const QList<LabRequest> menus = Lab.controllerRequests("getAppMenu");
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.first().query, "method=getAppMenu&idPacchetto=1");
    EXPECT_EQ(menus.first().header("User-Agent"), "Mozilla/5.0 (Windows; U; Windows NT 6.0; it;)");
    EXPECT_EQ(menus.first().header("Accept"), "text/html, */*");

    for (int i = 0; i < 3; ++i) {
        const TApp& app = Store->Apps.Items(i);
        const QString folder = AppFolder(app.Id);
        EXPECT_TRUE(app.Installed) << app.Id;
        // Installing must set owner execute permission on the executable.
        EXPECT_TRUE(QFileInfo(folder + app.FileName).permissions() & QFile::ExeOwner) << app.Id;
        // The shared data moved to the app's data folder; the archive and its data folder are gone.
        EXPECT_TRUE(QFileInfo::exists(Roots.CommonRoot() + app.CommonAppData + "/Leggimi.txt")) << app.Id;
        // Only the executable stays in the app folder.
        EXPECT_EQ(Tree(folder), QStringList({app.FileName})) << app.Id;
    }
    // Progress reached the handler, the last report of a transfer being complete.
    ASSERT_FALSE(Progress.isEmpty());
    // The last pair comes from the final transfer, app 3's archive: its maximum equals that
    // archive's size, and its position reached it.
    EXPECT_EQ(Progress.last().first, QFileInfo(ServerArchive(3)).size());
    EXPECT_EQ(Progress.last().second, Progress.last().first);
}

// After a full first run, app 2's executable is deleted. A restart against a closed server must
// fall back to the cache without throwing, still report begin and end, mark app 2 not installed
// because its executable is gone, and leave the cache unchanged.
TEST_F(CatalogueIntegrationTest, ServerDownWithACacheGivesTheCachedListQuietlyAndInstallsNothing) {
    Store->UpdateCatalogue();
    const QByteArray cache = ReadAll(TAppStoreModule::CacheFileName());
    QFile::remove(AppFolder(2) + Store->Apps.Items(1).FileName);

    CreateModules(ClosedServerUrl());
    Store->UpdateCatalogue();
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    ASSERT_EQ(Store->Apps.Count(), 3);
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    EXPECT_FALSE(Store->Apps.Items(1).Installed);
    EXPECT_TRUE(Store->Apps.Items(2).Installed);
    EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), cache);
}

// With no cache, the failure surfaces as EInformation, but only after both begin and end were
// reported, keeping the pair balanced. No app is listed.
TEST_F(CatalogueIntegrationTest, ServerDownWithoutACacheRaisesTheInformationAfterBeginAndEnd) {
    CreateModules(ClosedServerUrl());
    EXPECT_THROW(Store->UpdateCatalogue(), EInformation);
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    EXPECT_EQ(Store->Apps.Count(), 0);
}

// App 1's executable is removed first. Under each lab fault on the menu, a restart must keep the
// three cached apps and the cache bytes, download no archive even for app 1, and display nothing.
TEST_F(CatalogueIntegrationTest, AnHtmlAnswerLeavesTheCacheUntouchedAndInstallsNothing) {
    Store->UpdateCatalogue();
    const QByteArray cache = ReadAll(TAppStoreModule::CacheFileName());
    const int archives = ArchiveRequests();
    QFile::remove(AppFolder(1) + Store->Apps.Items(0).FileName);

    for (const char* fault : {"malformed", "bom"}) {
        Lab.setFault("getAppMenu", QJsonObject{{fault, true}});
        CreateModules();
        Store->UpdateCatalogue();
        ASSERT_EQ(Store->Apps.Count(), 3) << fault;
        EXPECT_FALSE(Store->Apps.Items(0).Installed) << fault;
        EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), cache) << fault;
        EXPECT_EQ(ArchiveRequests(), archives) << fault;
        EXPECT_TRUE(Shown.isEmpty());
    }
}

// A package the laboratory does not know: its answer says so, and is neither taken for an empty
// catalogue nor cached; the cached apps stay on offer.
TEST_F(CatalogueIntegrationTest, AnAnswerThatDoesNotPassIsReportedAndNotCached) {
    Store->UpdateCatalogue();
    const QByteArray cache = ReadAll(TAppStoreModule::CacheFileName());
    const int apps = Store->Apps.Count();
    ASSERT_GT(apps, 0);
    // Both dealers are unknown to the lab. The failure text names the dealer, for example
    // 'Pacchetto 99 inesistente.', and the app list and cache from the first run stay unchanged.
    for (const std::int32_t dealer : {-1, 99}) {
        CreateModules();
        Store->DealerId = dealer;
        EXPECT_EQ(Failure([&] { Store->UpdateCatalogue(); }),
                  std::optional<QString>(QStringLiteral("Pacchetto %1 inesistente.").arg(dealer)));
        // The query carries the dealer exactly as set, including -1.
        EXPECT_EQ(Lab.controllerRequests("getAppMenu").last().query,
                  QStringLiteral("method=getAppMenu&idPacchetto=%1").arg(dealer));
        EXPECT_EQ(Store->Apps.Count(), apps);
        EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), cache);
    }
}

// The first run downloads three archives. Spoiling app 1's archive on the server must not matter
// because its executable is present, so only app 3, whose executable was deleted, is fetched
// again. That makes four requests, the last one for '003.cab'.
TEST_F(CatalogueIntegrationTest, AnInstalledAppIsNotDownloadedAgainAndAMissingExecutableIsReinstalled) {
    Store->UpdateCatalogue();
    EXPECT_EQ(ArchiveRequests(), 3);
    // The server's archive changes; the installed app keeps what it has.
    ASSERT_TRUE(WriteFile(ServerArchive(1), "non più un archivio"));
    QFile::remove(AppFolder(3) + Store->Apps.Items(2).FileName);

    CreateModules();
    Store->UpdateCatalogue();
    EXPECT_EQ(ArchiveRequests(), 4);
    EXPECT_EQ(Lab.requestLog().last().path, "/Vantomir/appstore/003.cab");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Store->Apps.Items(i).Installed) << i;
}

// An archive holding only the executable still installs, and the shared data folder is created and
// left empty.
TEST_F(CatalogueIntegrationTest, AnArchiveWithoutTheSharedDataFolderInstallsWithAnEmptyDataFolder) {
    ASSERT_TRUE(
        WriteFile(ServerArchive(1), BuildStoredCabinet({{"vantomir-demoapp", "#!/bin/sh\nexit 0\n"}})));
    Store->UpdateCatalogue();
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    const QString data = Roots.CommonRoot() + Store->Apps.Items(0).CommonAppData + "/";
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_TRUE(Tree(data).isEmpty());
}

// App 1's archive is cut in half and app 2's is replaced by 4096 filler bytes. Each failure must
// be logged once with its id, app 3 must still install, and neither the executable nor the
// downloaded archive may remain in a failed app's folder.
TEST_F(CatalogueIntegrationTest, BrokenArchivesFailTheirAppAlone) {
    const QByteArray real = ReadAll(ServerArchive(1));
    ASSERT_TRUE(WriteFile(ServerArchive(1), real.left(real.size() / 2)));
    ASSERT_TRUE(WriteFile(ServerArchive(2), QByteArray(4096, '\x5a')));
    {
        // Scoping the capture limits it to the messages of this single update.
        TLogCapture log;
        Store->UpdateCatalogue();
        // Each failure leaves a line in the log; the good app none.
        EXPECT_EQ(log.Starting("vantomir.catalogue: app 1 not installed:").size(), 1);
        EXPECT_EQ(log.Starting("vantomir.catalogue: app 2 not installed:").size(), 1);
        EXPECT_TRUE(log.Starting("vantomir.catalogue: app 3 not installed").isEmpty());
    }
    EXPECT_FALSE(Store->Apps.Items(0).Installed);
    EXPECT_FALSE(Store->Apps.Items(1).Installed);
    EXPECT_TRUE(Store->Apps.Items(2).Installed);
    // No executable and no archive left behind for the failed ones.
    EXPECT_FALSE(QFileInfo::exists(AppFolder(1) + "vantomir-demoapp"));
    EXPECT_FALSE(QFileInfo::exists(AppFolder(1) + "001.cab"));
    EXPECT_FALSE(QFileInfo::exists(AppFolder(2) + "002.cab"));

    // A later start with good archives installs them.
    ASSERT_TRUE(WriteFile(ServerArchive(1), real));
    // A copy of app 3's intact archive is enough for app 2 to install on the next start.
    ASSERT_TRUE(WriteFile(ServerArchive(2), ReadAll(ServerArchive(3))));
    CreateModules();
    Store->UpdateCatalogue();
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    EXPECT_TRUE(Store->Apps.Items(1).Installed);
}

TEST_F(CatalogueIntegrationTest, AnInstallKilledWhileUnpackingLeavesNoAppAndTheNextStartCompletesIt) {
    // The lab serves a one-app menu. The app's archive holds the executable first, then a small
    // data file, then a 64 << 20 = 67,108,864-byte member that keeps extraction running long
    // enough for the kill to land.
    Lab.setFault("getAppMenu",
                 QJsonObject{{"body", QString::fromLatin1(MenuDocument(MenuEntry(
                                          1, "Stampe", "vantomir-demoapp", "", "VantomirStampe")))}});
    const QByteArray good = ReadAll(ServerArchive(1));
    // The executable comes first; the large member after it keeps the unpacking busy.
    const QByteArray large(64 << 20, 'g');
    ASSERT_TRUE(WriteFile(ServerArchive(1), BuildStoredCabinet({{"vantomir-demoapp", "#!/bin/sh\nexit 0\n"},
                                                                {"VantomirStampe\\Leggimi.txt", "leggimi"},
                                                                {"VantomirStampe\\grande.bin", large}})));
    const QString data = Roots.CommonRoot() + "VantomirStampe/";

    // A program start killed the moment the executable is out of the archive, wherever the
    // installer puts it. On a busy machine the kill may come only after the install ended: that
    // try proves nothing and the start runs again on fresh folders.
    const auto killMidInstall = [&]() -> bool {
        // Both data roots are wiped before each attempt, so leftovers from an earlier attempt
        // cannot make the executable appear early.
        for (const QString& root : {Roots.CommonRoot(), Roots.UserRoot()})
            EXPECT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        // The update runs in a separate process so it can be killed with SIGKILL without ending
        // this test.
        run.start(VANTOMIR_CATALOGUE_UPDATE_RUN, {Lab.baseUrl(), "1"});
        EXPECT_TRUE(run.waitForStarted());
        bool killed = false;
        // Polls roughly every millisecond and sends the kill the first time the executable exists
        // in either the staging folder or the app folder.
        while (!killed && run.state() != QProcess::NotRunning) {
            for (const QString& executable :
                 {StagingFolder() + "001/vantomir-demoapp", AppFolder(1) + "vantomir-demoapp"}) {
                // A child that has just ended has no id any more: kill(0) would hit this test.
                const qint64 pid = run.processId();
                if (!killed && pid > 0 && QFileInfo(executable).isFile())
                    killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
            }
            run.waitForFinished(1);
        }
        EXPECT_TRUE(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
        // An attempt counts only if the kill landed, the process ended by crash, and the large
        // member was still short. QFileInfo reports size 0 for a missing file, so an absent member
        // also counts as short.
        return killed && run.exitStatus() == QProcess::CrashExit &&
               QFileInfo(data + "grande.bin").size() < large.size();
    };
    bool killedInTime = false;
    // Up to five attempts, each on freshly wiped folders.
    for (int attempt = 0; attempt < 5 && !killedInTime; ++attempt)
        killedInTime = killMidInstall();
    ASSERT_TRUE(killedInTime) << "every install ended before the kill";

    // No executable in place, so the app is not installed, on a start without the server too.
    EXPECT_FALSE(QFileInfo::exists(AppFolder(1) + "vantomir-demoapp"));
    EXPECT_FALSE(Tree(StagingFolder()).isEmpty()); // what the killed install left behind
    // With the server down, the catalogue comes from the cache, and the app counts as not
    // installed because the app folder has no executable, whatever the staging folder holds.
    CreateModules(ClosedServerUrl());
    Store->UpdateCatalogue();
    ASSERT_EQ(Store->Apps.Count(), 1);
    EXPECT_FALSE(Store->Apps.Items(0).Installed);

    // The next start with the server clears the left-overs and installs the app completely.
    ASSERT_TRUE(WriteFile(ServerArchive(1), good));
    CreateModules();
    Store->UpdateCatalogue();
    ASSERT_EQ(Store->Apps.Count(), 1);
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    // The staging folder may remain as an empty folder, so it is dropped from the listing before
    // comparing.
    QStringList store = Tree(StoreFolder());
    store.removeAll(".installazione");
    EXPECT_EQ(store, QStringList({"001", "001/vantomir-demoapp"}));
    EXPECT_TRUE(Tree(StagingFolder()).isEmpty());
    EXPECT_TRUE(QFileInfo(AppFolder(1) + "vantomir-demoapp").permissions() & QFile::ExeOwner);
    EXPECT_TRUE(QFileInfo(data + "Leggimi.txt").isFile());
    // Neither the interrupted large member nor any '.tmp' file may survive in the data folder.
    for (const QString& entry : Tree(data))
        EXPECT_TRUE(!entry.startsWith("grande") && !entry.endsWith(".tmp")) << entry.toStdString();
}

// A folder occupying the executable's name and a stray file must both give way. The app folder
// ends up holding only the executable, as a regular file with owner execute permission.
TEST_F(CatalogueIntegrationTest, AFolderNamedLikeTheExecutableGivesWayToTheApp) {
    // Left by a bad archive: the executable's name taken by a folder, and other junk.
    ASSERT_TRUE(WriteFile(AppFolder(1) + "vantomir-demoapp/dentro.txt", "x"));
    ASSERT_TRUE(WriteFile(AppFolder(1) + "vecchio.txt", "x"));
    Store->UpdateCatalogue();
    ASSERT_EQ(Store->Apps.Count(), 3);
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    const QFileInfo executable(AppFolder(1) + "vantomir-demoapp");
    EXPECT_TRUE(executable.isFile());
    EXPECT_TRUE(executable.permissions() & QFile::ExeOwner);
    EXPECT_EQ(Tree(AppFolder(1)), QStringList({"vantomir-demoapp"}));
}

// For each case, the data roots are rebuilt, a folder outside them is filled with files named like
// installer output, and one link into it is planted. After an update, the outside folder must
// match its snapshot, the cache must be a real file with the server's menu, and any installed app
// must have a real folder, a real executable and its shared data.
TEST_F(CatalogueIntegrationTest, PlantedLinksAreNeverFollowed) {
    using TSnapshot = QMap<QString, QPair<QByteArray, int>>;
    // Maps each relative name to its content and permission bits, so both a write and a permission
    // change through a link would show.
    const auto snapshot = [](const QString& folder) {
        TSnapshot files;
        for (const QString& name : Tree(folder))
            files[name] = {ReadAll(folder + name), int(QFileInfo(folder + name).permissions())};
        return files;
    };
    const QString program = ProgramFolder();
    const QString store = StoreFolder();
    struct Case {
        const char* what;
        std::function<bool(const QString& outside)> plant;
        std::optional<bool> installed; // unset: either way, as long as nothing leaks
    };
    const Case cases[] = {
        {"a link named like the shared data in the app folder",
         [&](const QString& o) {
             return QDir().mkpath(store + "001") && QFile::link(o, store + "001/VantomirStampe");
         },
         true},
        {"the app folder is a link",
         [&](const QString& o) { return QDir().mkpath(store) && QFile::link(o, store + "001"); }, true},
        {"the executable is a link",
         [&](const QString& o) {
             return QDir().mkpath(store + "001") &&
                    QFile::link(o + "vantomir-demoapp", store + "001/vantomir-demoapp");
         },
         true},
        {"the staging folder is a link",
         [&](const QString& o) { return QDir().mkpath(store) && QFile::link(o, store + ".installazione"); },
         true},
        {"the app store is a link",
         [&](const QString& o) { return QDir().mkpath(program) && QFile::link(o, program + "AppStore"); },
         false},
        {"the shared data folder is a link",
         [&](const QString& o) { return QFile::link(o, Roots.CommonRoot() + "VantomirStampe"); },
         std::nullopt},
        {"the cached catalogue is a link",
         [&](const QString& o) {
             return QDir().mkpath(program) && QFile::link(o + "a.txt", program + "getAppMenu.xml");
         },
         true},
    };
    for (const Case& c : cases) {
        // Adds the case description to every failure reported below it.
        SCOPED_TRACE(c.what);
        for (const QString& root : {Roots.CommonRoot(), Roots.UserRoot()})
            ASSERT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.path() + "/";
        // Names the installer writes, so that writing through a link would show.
        for (const char* name : {"a.txt", "Leggimi.txt", "vantomir-demoapp"})
            ASSERT_TRUE(WriteFile(outside + name, QByteArray("fuori: ") + name));
        const TSnapshot before = snapshot(outside);
        ASSERT_TRUE(c.plant(outside));

        CreateModules();
        Store->UpdateCatalogue();
        EXPECT_EQ(snapshot(outside), before);
        // The cache is a file of its own with the server's answer.
        EXPECT_FALSE(QFileInfo(TAppStoreModule::CacheFileName()).isSymLink());
        EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), ServerMenu());
        ASSERT_EQ(Store->Apps.Count(), 3);
        if (c.installed) {
            EXPECT_EQ(Store->Apps.Items(0).Installed, *c.installed);
        }
        if (Store->Apps.Items(0).Installed) {
            // With a trailing '/', the path would resolve through a link. Chopping it makes
            // isSymLink test the folder entry itself.
            EXPECT_FALSE(QFileInfo(AppFolder(1).chopped(1)).isSymLink());
            EXPECT_EQ(Tree(AppFolder(1)), QStringList({"vantomir-demoapp"}));
            EXPECT_FALSE(QFileInfo(AppFolder(1) + "vantomir-demoapp").isSymLink());
            EXPECT_TRUE(QFileInfo(Roots.CommonRoot() + "VantomirStampe/Leggimi.txt").isFile());
        }
    }
}

// Each case gives one catalogue entry an executable, shared data, info file or data file name that
// is empty, climbing, rooted, nested, only '.' or '..', or equal to the program's own folder name.
// They sit beside one good app whose archive carries climbing members.
TEST_F(CatalogueIntegrationTest, HostileNamesNeverLeaveTheirFolders) {
    // Catalogue entries: one safe app and one entry per hostile name.
    struct Case {
        const char* fileName;
        const char* commonAppData;
        const char* infoFileName;
        const char* dataFileName;
    };
    const Case cases[] = {
        {"", "VDati", "ordine.xml", "ordine.dat"},
        {"../app", "VDati", "ordine.xml", "ordine.dat"},
        {"/bin/sh", "VDati", "ordine.xml", "ordine.dat"},
        {"app", "", "ordine.xml", "ordine.dat"},
        {"app", "..", "ordine.xml", "ordine.dat"},
        {"app", ".", "ordine.xml", "ordine.dat"},
        {"app", "a/b", "ordine.xml", "ordine.dat"},
        {"app", "..\\fuori", "ordine.xml", "ordine.dat"},
        {"app", "Vantomir", "ordine.xml", "ordine.dat"},
        {"app", "VDati", "../ordine.xml", "ordine.dat"},
        {"app", "VDati", "", "ordine.dat"},
        {"app", "VDati", "ordine.xml", "../../ordine.dat"},
        {"app", "VDati", "ordine.xml", ".."},
    };
    QByteArray entries = MenuEntry(1, "Buona", "app", "", "VBuona");
    // Ids count up from 10, so case i has id 10 + i, matching ServerArchive(10 + i) below.
    int id = 10;
    for (const Case& c : cases)
        entries += MenuEntry(id++, "Ostile", c.fileName, "", c.commonAppData, c.infoFileName, c.dataFileName);
    Lab.setFault("getAppMenu", QJsonObject{{"body", QString::fromLatin1(MenuDocument(entries))}});
    // The safe app's archive holds members that try to climb out.
    ASSERT_TRUE(WriteFile(ServerArchive(1), BuildStoredCabinet({{"app", "#!/bin/sh\nexit 0\n"},
                                                                {"..\\fuori1.txt", "x"},
                                                                {"\\fuori2.txt", "x"},
                                                                {"C:\\fuori3.txt", "x"},
                                                                {"VBuona\\..\\..\\fuori4.txt", "x"},
                                                                {"VBuona\\dati.txt", "dati"}})));
    // Every hostile entry has an archive on the server, so only the client's refusal keeps it out.
    for (int i = 0; i < int(std::size(cases)); ++i)
        ASSERT_TRUE(WriteFile(ServerArchive(10 + i), ReadAll(ServerArchive(1))));

    // Only app 1's archive may be requested. Every other entry must be refused before any
    // download, and only the 'VBuona\\dati.txt' member reaches the disk.
    Store->UpdateCatalogue();
    ASSERT_EQ(Store->Apps.Count(), 1 + int(std::size(cases)));
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    EXPECT_EQ(Tree(AppFolder(1)), QStringList({"app"}));
    EXPECT_EQ(ReadAll(Roots.CommonRoot() + "VBuona/dati.txt"), "dati");
    EXPECT_EQ(ArchiveRequests(), 1); // no hostile entry was downloaded

    // For every refused entry, running it and importing its order must throw, and it must report
    // no app output, so no order is ever created.
    for (int i = 1; i < Store->Apps.Count(); ++i) {
        const TApp& app = Store->Apps.Items(i);
        EXPECT_FALSE(app.Installed) << i;
        EXPECT_THROW(Store->RunApp(i), EError) << i;
        EXPECT_FALSE(Orders->HasAppOutput(app.Id)) << i;
        EXPECT_THROW(Orders->ImportOrder(app.Id), EError) << i;
    }
    EXPECT_EQ(Orders->OrderCount(), 0);
    // Nothing was written beside the data roots or directly into them.
    for (const QString& root : {Roots.CommonRoot(), Roots.UserRoot()}) {
        // Files named like the climbing members or the price-list files must appear neither in a
        // data root nor in the folder that contains it.
        const QString parent = QFileInfo(root).dir().absolutePath() + "/";
        for (const char* name :
             {"fuori1.txt", "fuori2.txt", "fuori3.txt", "fuori4.txt", "Catalog.tmp", "Catalog.xml"}) {
            EXPECT_FALSE(QFileInfo::exists(parent + name)) << name;
            EXPECT_FALSE(QFileInfo::exists(root + name)) << name;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(Roots.CommonRoot() + "Vantomir/Catalog.tmp"));
    // Checked at the filesystem root, where a leading separator that was honoured would have
    // placed '\\fuori2.txt'.
    EXPECT_FALSE(QFileInfo::exists("/fuori2.txt"));
}

// RunApp fetches app 1's price list into Catalog.xml in its shared data folder, with the dealer
// and app ids in the query, and no Catalog.tmp may remain. When the lab answers 500, the earlier
// Catalog.xml stays byte-identical and the app still runs, giving two orders in total with nothing
// displayed.
TEST_F(CatalogueIntegrationTest, AFailedPriceListKeepsThePreviousOneAndTheAppStillRuns) {
    Store->UpdateCatalogue();
    const QString data = Roots.CommonRoot() + Store->Apps.Items(0).CommonAppData + "/";
    Store->RunApp(0);
    const QByteArray priceList =
        Lab.request("GET", "/Vantomir/ClientController?method=getListino&idPacchetto=1&idApplicazione=1")
            .body;
    EXPECT_EQ(ReadAll(data + "Catalog.xml"), priceList);
    EXPECT_FALSE(QFileInfo::exists(data + "Catalog.tmp"));
    EXPECT_EQ(Lab.controllerRequests("getListino").first().query,
              "method=getListino&idPacchetto=1&idApplicazione=1");

    Lab.setFault("getListino", QJsonObject{{"status", 500}});
    Store->RunApp(0);
    EXPECT_EQ(ReadAll(data + "Catalog.xml"), priceList);
    EXPECT_FALSE(QFileInfo::exists(data + "Catalog.tmp"));
    EXPECT_EQ(Orders->OrderCount(), 2); // the app ran both times
    EXPECT_TRUE(Shown.isEmpty());
}

// App 2's archive is replaced by a script that exits without output, so only app 1's run creates
// an order.
TEST_F(CatalogueIntegrationTest, AnAppLeavingAnOrderAddsItAndOneLeavingNoneAddsNothing) {
    // App 2 is a script that ends without writing anything.
    ASSERT_TRUE(
        WriteFile(ServerArchive(2), BuildStoredCabinet({{"vantomir-demoapp", "#!/bin/sh\nexit 0\n"}})));
    Store->UpdateCatalogue();

    Store->RunApp(0);
    ASSERT_EQ(Orders->OrderCount(), 1);
    const TOrderItem& order = Orders->Orders.Items(0);
    EXPECT_EQ(order.AppId, 1);
    EXPECT_EQ(order.InfoFile, OrderFolder(1) + "ordine.xml");
    EXPECT_TRUE(QFileInfo(OrderFolder(1) + "ordine.dat").isFile());
    // The info text must use CRLF line endings: it ends with CRLF, and every LF after the first
    // character follows a CR.
    EXPECT_TRUE(order.InfoText.endsWith("\r\n"));
    EXPECT_FALSE(order.InfoText.contains(QRegularExpression("[^\r]\n")));
    // The count of two comes from the environment value set in SetUp.
    EXPECT_EQ(order.OrderInfo.Qta(), 2); // two photos chosen

    Store->RunApp(1);
    EXPECT_EQ(Orders->OrderCount(), 1);
    EXPECT_TRUE(Shown.isEmpty());
}

// Three runs create folders 001 to 003, each with the order files and a marker, plus an index at
// the top. Deleting zero-based index 1 removes the second order and renumbers: the third order's
// files move into 002, and 003 disappears.
TEST_F(CatalogueIntegrationTest, OrderFoldersFollowRunsDeletionsClearingAndTheEndOfTheRun) {
    Store->UpdateCatalogue();
    for (int index : {0, 1, 2})
        Store->RunApp(index);
    ASSERT_EQ(Orders->OrderCount(), 3);
    EXPECT_EQ(Tree(Orders->OrdersFolder),
              QStringList({".indice", "001", "001/.vantomir-ordine", "001/ordine.dat", "001/ordine.xml",
                           "002", "002/.vantomir-ordine", "002/ordine.dat", "002/ordine.xml", "003",
                           "003/.vantomir-ordine", "003/ordine.dat", "003/ordine.xml"}));
    const QByteArray third = ReadAll(OrderFolder(3) + "ordine.xml");

    Orders->DeleteOrder(1);
    ASSERT_EQ(Orders->OrderCount(), 2);
    EXPECT_EQ(Orders->Orders.Items(1).AppId, 3);
    EXPECT_EQ(ReadAll(OrderFolder(2) + "ordine.xml"), third);
    EXPECT_FALSE(QFileInfo::exists(OrderFolder(3)));

    // Clearing removes every entry of the orders folder, including the index.
    Orders->ClearOrders();
    EXPECT_EQ(Orders->OrderCount(), 0);
    EXPECT_TRUE(Tree(Orders->OrdersFolder).isEmpty());

    Store->RunApp(0);
    const QString folder = Orders->OrdersFolder;
    EXPECT_TRUE(QFileInfo::exists(folder + "001/ordine.xml"));
    // Destroying the order module deletes its orders folder, so order folders last only as long as
    // the module that made them.
    Orders.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
