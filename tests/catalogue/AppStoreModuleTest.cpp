// The catalogue module without a server: the fallback to the cache and app runs (the price
// list download then fails against a closed loopback port).
#include "AppStoreModuleUnit.h"
#include "CatalogueTestSupport.h"
#include "Common.h"
#include "Errors.h"
#include "OrdersModuleUnit.h"
#include "TestFolders.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace catalogue_test;

namespace {

class AppStoreOfflineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Store = std::make_unique<TAppStoreModule>();
        Store->ServerUrl = ClosedServerUrl();
        Store->DealerId = 1;
        Orders = std::make_unique<TOrdersModule>();
        Orders->FindApp = [this](std::int32_t id) -> const TApp* { return Store->Apps.FindById(id); };
        Store->OrderStore.HasAppOutput = [this](std::int32_t id) { return Orders->HasAppOutput(id); };
        Store->OrderStore.ImportOrder = [this](std::int32_t id) { Orders->ImportOrder(id); };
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

} // namespace
