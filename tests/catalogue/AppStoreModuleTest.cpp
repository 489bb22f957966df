// The catalogue module without a server: the fallback to the cache and app runs (the price
// list download then fails against a closed loopback port).
#include "CatalogueTestSupport.h"
#include "OrderStoreLink.h"
#include "TestFolders.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <signal.h>

using namespace catalogue_test;

namespace {

class AppStoreOfflineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Store = std::make_unique<TAppStoreModule>(OrderStore);
        Store->ServerUrl = ClosedServerUrl();
        Store->DealerId = 1;
        Orders = std::make_unique<TOrdersModule>(Store->Apps);
        OrderStore.Orders = Orders.get();
        Store->OnUpdateBegin = [this](QObject* sender) {
            Events << "begin";
            EXPECT_EQ(sender, Store.get());
        };
        Store->OnUpdateEnd = [this](QObject*) { Events << "end"; };
        SetErrorDisplay([this](const EError& error) { Shown << error.Message(); });
    }
    void TearDown() override { SetErrorDisplay({}); }

    QString AppFolder(int id) const { return Store->AppStoreFolder + FormatNumber3(id) + "/"; }

    TTestDataRoots Roots;
    TOrderStoreLink OrderStore;
    std::unique_ptr<TAppStoreModule> Store;
    std::unique_ptr<TOrdersModule> Orders;
    QStringList Events;
    QStringList Shown;
};

TEST_F(AppStoreOfflineTest, ServerDownWithoutCacheRaisesTheFirstStartInformation) {
    try {
        Store->UpdateCatalogue();
        FAIL() << "no information raised";
    } catch (const EInformation& information) {
        EXPECT_EQ(information.Message(),
                  QString::fromUtf8("Al primo avvio è necessario disporre di una connesione ad Internet per "
                                    "consentire all'applicazione di autoconfigurarsi."));
    }
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    EXPECT_EQ(Store->Apps.Count(), 0);
    EXPECT_FALSE(QFileInfo::exists(TAppStoreModule::CacheFileName()));
}

TEST_F(AppStoreOfflineTest, ServerDownWithCacheUsesTheCacheQuietlyAndInstallsNothing) {
    const QByteArray cache = MenuDocument(MenuEntry(1, "Stampe", "app.sh", "", "VStampe") +
                                          MenuEntry(2, "Gadget", "app.sh", "", "VGadget"));
    ASSERT_TRUE(WriteFile(TAppStoreModule::CacheFileName(), cache));
    ASSERT_TRUE(WriteScript(AppFolder(1) + "app.sh", "exit 0\n"));

    Store->UpdateCatalogue();
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    ASSERT_EQ(Store->Apps.Count(), 2);
    EXPECT_TRUE(Store->Apps.Items(0).Installed);
    EXPECT_FALSE(Store->Apps.Items(1).Installed);
    EXPECT_FALSE(QFileInfo::exists(AppFolder(2)));
    EXPECT_EQ(ReadAll(TAppStoreModule::CacheFileName()), cache);
}

TEST_F(AppStoreOfflineTest, UnreadableCacheCountsAsNoCache) {
    ASSERT_TRUE(
        WriteFile(TAppStoreModule::CacheFileName(), "<content><apps><applicazione id=\"x\"/></apps>"));
    EXPECT_THROW(Store->UpdateCatalogue(), EInformation);
    EXPECT_EQ(Events, QStringList({"begin", "end"}));
    EXPECT_EQ(Store->Apps.Count(), 0);
}

TEST_F(AppStoreOfflineTest, ABeginHandlerErrorLeavesAtOnceWithoutEnd) {
    Store->OnUpdateBegin = [](QObject*) { throw EError("finestra non disponibile"); };
    EXPECT_THROW(Store->UpdateCatalogue(), EError);
    EXPECT_TRUE(Events.isEmpty());
}

// Apps run by RunApp: shell scripts installed by hand, the catalogue from the cache.
class AppRunTest : public AppStoreOfflineTest {
protected:
    void SetUp() override {
        AppStoreOfflineTest::SetUp();
        ASSERT_TRUE(WriteFile(
            TAppStoreModule::CacheFileName(),
            MenuDocument(MenuEntry(1, "Scrive", "app.sh", "--mode 1 &quot;due parole&quot;", "VScrive") +
                         MenuEntry(2, "Muto", "app.sh", "", "VMuto") +
                         MenuEntry(3, "Assente", "app.sh", "", "VAssente") +
                         MenuEntry(4, "Ostile", "app.sh", "", "..") +
                         MenuEntry(5, "Rotto", "app.sh", "", "VRotto"))));
        // writer.sh FOLDER INFO [ARGS...]: the order-info text INFO, a data file, and ARGS
        // one a line, all in the app's per-user data folder FOLDER.
        const QByteArray writer = "out=\"$VANTOMIR_USER_APPDATA/$1\"\n"
                                  "info=\"$2\"\n"
                                  "shift 2\n"
                                  "mkdir -p \"$out\"\n"
                                  "printf '%s\\n' \"$@\" > \"$out/args.txt\"\n"
                                  "printf '%s' \"$info\" > \"$out/ordine.xml\"\n"
                                  "printf 'dati' > \"$out/ordine.dat\"\n";
        ASSERT_TRUE(
            WriteScript(AppFolder(1) + "app.sh",
                        "exec \"$(dirname \"$0\")/writer.sh\" VScrive "
                        "'<content><item descr=\"Stampe\" count=\"1\" qta=\"2\"/></content>' \"$@\"\n"));
        ASSERT_TRUE(WriteScript(AppFolder(1) + "writer.sh", writer));
        ASSERT_TRUE(WriteScript(AppFolder(2) + "app.sh", "sleep 0.2\nexit 3\n"));
        ASSERT_TRUE(WriteScript(AppFolder(4) + "app.sh", "exit 0\n"));
        ASSERT_TRUE(WriteScript(AppFolder(5) + "app.sh",
                                "exec \"$(dirname \"$0\")/../001/writer.sh\" VRotto '<content><item'\n"));
        Store->UpdateCatalogue();
        ASSERT_EQ(Store->Apps.Count(), 5);
    }
    QString DataFolder(const char* name) const { return Roots.CommonRoot() + QLatin1String(name) + "/"; }
};

TEST_F(AppRunTest, AppLeavingAnOrderIsImportedWithItsArguments) {
    ASSERT_TRUE(WriteFile(DataFolder("VScrive") + "Catalog.xml", "listino precedente"));
    Store->RunApp(0);
    EXPECT_TRUE(Store->AppTerminated);
    EXPECT_EQ(Store->CurrentApp, &Store->Apps.Items(0));
    // Params split like a shell splits words.
    EXPECT_EQ(ReadAll(Roots.UserRoot() + "VScrive/args.txt"), "--mode\n1\ndue parole\n");
    ASSERT_EQ(Orders->OrderCount(), 1);
    EXPECT_EQ(Orders->Orders.Items(0).AppId, 1);
    EXPECT_EQ(Orders->Orders.Items(0).OrderInfo.Descr, "Stampe");
    // The price list could not be fetched: the previous one stays, and nothing of the failed
    // download is left behind.
    EXPECT_EQ(ReadAll(DataFolder("VScrive") + "Catalog.xml"), "listino precedente");
    EXPECT_FALSE(QFileInfo::exists(DataFolder("VScrive") + "Catalog.tmp"));
    EXPECT_TRUE(Shown.isEmpty());
}

TEST_F(AppRunTest, AppLeavingNoOrderAddsNothingAndTheWindowStaysAlive) {
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    Store->RunApp(1);
    EXPECT_TRUE(timerRan); // events ran while the app was running
    EXPECT_EQ(Orders->OrderCount(), 0);
    EXPECT_TRUE(Store->AppTerminated);
    EXPECT_TRUE(Shown.isEmpty());
}

// The app's own files stay where they are (it may reopen its last order): a run that leaves no
// new one (the customer closed the app) hands over nothing, however often it runs; a changed
// document is a new order.
TEST_F(AppRunTest, AnOrderLeftByAnEarlierRunIsNeverImportedAgain) {
    Store->RunApp(0);
    ASSERT_EQ(Orders->OrderCount(), 1);
    // The app now ends without writing anything; its folder still holds the first order.
    ASSERT_TRUE(WriteScript(AppFolder(1) + "app.sh", "exit 0\n"));
    Store->RunApp(0);
    Store->RunApp(0);
    EXPECT_EQ(Orders->OrderCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VScrive/ordine.xml")) << "the app's files stay";
    // A run that writes its order again, even with the same text, is a new order.
    ASSERT_TRUE(WriteScript(AppFolder(1) + "app.sh",
                            "exec \"$(dirname \"$0\")/writer.sh\" VScrive "
                            "'<content><item descr=\"Stampe\" count=\"1\" qta=\"2\"/></content>'\n"));
    Store->RunApp(0);
    EXPECT_EQ(Orders->OrderCount(), 2);
    EXPECT_TRUE(Shown.isEmpty());
}

TEST_F(AppRunTest, AnAppThatCannotStartRaisesAndNothingWaits) {
    try {
        Store->RunApp(2);
        FAIL() << "no error raised";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().contains("Impossibile avviare l'applicazione")) << error.what();
    }
    EXPECT_EQ(Orders->OrderCount(), 0);
    // A later run works normally.
    Store->RunApp(1);
    EXPECT_TRUE(Store->AppTerminated);
}

TEST_F(AppRunTest, AnAppWithUnsafeNamesIsNeverRun) {
    EXPECT_FALSE(Store->Apps.Items(3).Installed);
    EXPECT_THROW(Store->RunApp(3), EError);
    // Nothing was written for it: no price list below or beside the shared data root.
    EXPECT_FALSE(QFileInfo::exists(Roots.CommonRoot() + "Catalog.tmp"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(Roots.CommonRoot()).dir().absolutePath() + "/Catalog.tmp"));
}

TEST_F(AppRunTest, AnImportErrorIsShownAndTheRunStillEnds) {
    Store->RunApp(4);
    EXPECT_TRUE(Store->AppTerminated);
    EXPECT_EQ(Orders->OrderCount(), 0);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].contains("non valido")) << Shown[0].toStdString();
}

TEST_F(AppRunTest, PositionOutOfRangeRaises) {
    EXPECT_THROW(Store->RunApp(5), EError);
    EXPECT_THROW(Store->RunApp(-1), EError);
}

TEST_F(AppStoreOfflineTest, ASecondRecordOfAnAppNumberIsIgnoredAndTheFirstOneRunsAndImports) {
    // Two records numbered 1 share the app folder but name different executables and data
    // folders: whichever one runs, the order store must find the same record.
    ASSERT_TRUE(WriteFile(
        TAppStoreModule::CacheFileName(),
        MenuDocument(MenuEntry(1, "Prima", "app.sh", "", "VPrima") +
                     MenuEntry(2, "Altra", "app.sh", "", "VAltra") +
                     MenuEntry(1, "Doppione", "doppio.sh", "", "VDoppio", "doppio.xml", "doppio.dat"))));
    const QByteArray writes =
        "out=\"$VANTOMIR_USER_APPDATA/$1\"\n"
        "mkdir -p \"$out\"\n"
        "printf '%s' '<content><item descr=\"Stampe\" count=\"1\" qta=\"3\"/></content>' > "
        "\"$out/$2\"\n"
        "printf 'dati' > \"$out/$3\"\n";
    ASSERT_TRUE(WriteScript(AppFolder(1) + "writes.sh", writes));
    ASSERT_TRUE(WriteScript(AppFolder(1) + "app.sh",
                            "exec \"$(dirname \"$0\")/writes.sh\" VPrima ordine.xml ordine.dat\n"));
    ASSERT_TRUE(WriteScript(AppFolder(1) + "doppio.sh",
                            "exec \"$(dirname \"$0\")/writes.sh\" VDoppio doppio.xml doppio.dat\n"));
    ASSERT_TRUE(WriteScript(AppFolder(2) + "app.sh", "exit 0\n"));

    Store->UpdateCatalogue();
    ASSERT_EQ(Store->Apps.Count(), 2);
    EXPECT_EQ(Store->Apps.Items(0).Name, "Prima");
    EXPECT_EQ(Store->Apps.Items(1).Name, "Altra");
    EXPECT_EQ(Store->Apps.FindById(1), &Store->Apps.Items(0));

    Store->RunApp(0);
    ASSERT_EQ(Orders->OrderCount(), 1);
    EXPECT_EQ(Orders->Orders.Items(0).AppId, 1);
    EXPECT_EQ(Orders->Orders.Items(0).OrderInfo.Qta(), 3);
    EXPECT_TRUE(Orders->Orders.Items(0).InfoFile.endsWith("/ordine.xml"));
    EXPECT_FALSE(QFileInfo::exists(Roots.UserRoot() + "VDoppio"));
    EXPECT_TRUE(Shown.isEmpty());
}

// Apps that do not end by themselves, run while the program is told to quit. Each has already
// left an order when the program quits: an order of an app ended that way is not imported.
class AppQuitTest : public AppStoreOfflineTest {
protected:
    void SetUp() override {
        SetProgramQuitting(false);
        AppStoreOfflineTest::SetUp();
        // Each app's only parameter is its data folder, where it leaves its order.
        ASSERT_TRUE(WriteFile(TAppStoreModule::CacheFileName(),
                              MenuDocument(MenuEntry(1, "Eterna", "app.sh", "VEterna", "VEterna") +
                                           MenuEntry(2, "Testarda", "app.sh", "VTestarda", "VTestarda"))));
        const QByteArray leavesAnOrder =
            "out=\"$VANTOMIR_USER_APPDATA/$1\"\n"
            "mkdir -p \"$out\"\n"
            "printf 'dati' > \"$out/ordine.dat\"\n"
            "printf '%s' '<content><item descr=\"Stampe\" count=\"1\" qta=\"1\"/>"
            "</content>' > \"$out/ordine.xml\"\n";
        // App 1 ends when asked; app 2 ignores the request and must be killed.
        ASSERT_TRUE(WriteScript(AppFolder(1) + "app.sh", leavesAnOrder + "exec sleep 600\n"));
        ASSERT_TRUE(WriteScript(AppFolder(2) + "app.sh",
                                leavesAnOrder + "trap '' TERM\nwhile :; do sleep 0.1; done\n"));
        Store->UpdateCatalogue();
        ASSERT_EQ(Store->Apps.Count(), 2);
    }
    void TearDown() override {
        SetProgramQuitting(false);
        AppStoreOfflineTest::TearDown();
    }
};

TEST_F(AppQuitTest, QuittingWhileAnAppRunsEndsTheAppAndImportsNothing) {
    struct Case {
        const char* what;
        int index;
        std::function<void()> quit;
        int endingSignal;
    };
    const Case cases[] = {
        {"the application is told to quit", 0, [] { QCoreApplication::quit(); }, SIGTERM},
        {"the program is marked as quitting", 0, [] { SetProgramQuitting(true); }, SIGTERM},
        {"an app that ignores the request", 1, [] { QCoreApplication::quit(); }, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetProgramQuitting(false);
        const TApp& app = Store->Apps.Items(c.index);
        ASSERT_TRUE(QDir(Roots.UserRoot() + app.CommonAppData).removeRecursively());
        qint64 pid = 0;
        bool returned = false;
        QString error;
        // The quit comes once the app has left its order; a stray app is killed after a while,
        // so a wait that never ends fails the test instead of blocking it.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (pid == 0 && Orders->HasAppOutput(app.Id) && Store->AppRunning()) {
                pid = Store->AppExec->processId();
                c.quit();
            }
        });
        QTimer stray;
        stray.setSingleShot(true);
        QObject::connect(&stray, &QTimer::timeout, [&] {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        stray.start(20000);
        // RunApp runs inside the application's event loop, as it does in the program.
        QTimer::singleShot(0, [&] {
            poll.start();
            try {
                Store->RunApp(c.index);
            } catch (const EError& e) {
                error = e.Message();
            }
            returned = true;
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        poll.stop();

        EXPECT_TRUE(returned);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ProcessIsGone(pid));
        EXPECT_FALSE(Store->AppRunning());
        EXPECT_EQ(Store->AppExec->exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(Store->AppExec->exitCode(), c.endingSignal);
        EXPECT_TRUE(Orders->HasAppOutput(app.Id));
        EXPECT_EQ(Orders->OrderCount(), 0);
        EXPECT_TRUE(Shown.isEmpty());
    }
}

} // namespace
