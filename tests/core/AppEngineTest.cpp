/*
 * Exercises the engine's start sequence with the fixture itself as its peers: each peer call
 * appends a line to Calls, so a test can compare the order of steps as a list. TTestDataRoots
 * points the data roots at temporary folders, so each test writes and reads its own settings file.
 * A test sets DialogAnswer and CatalogueFails, runs the sequence through RunStart, then checks
 * Calls, the stored DealerId and what reached the error display.
 */
#include "TestFolders.h"
#include "core/AppEngineUnit.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

// An engine whose peers record what the start sequence does.
class AppEngineTest : public ::testing::Test, public TAppEngine::TPeers {
protected:
    TTestDataRoots Roots;
    QStringList Calls;
    std::optional<std::optional<std::int32_t>> DialogAnswer; // empty: no dialog expected
    bool CatalogueFails = false;

    std::optional<std::int32_t> QueryDealerId() override {
        Calls << "dialog";
        // With no answer set, the call is still recorded and returns no code, as a cancel does, so
        // an unexpected dialog shows up in Calls.
        return DialogAnswer.value_or(std::nullopt);
    }
    void SetCatalogueDealerId(std::int32_t id) override { Calls << QStringLiteral("catalogue %1").arg(id); }
    void UpdateCatalogue() override {
        Calls << "update";
        if (CatalogueFails)
            throw EInformation(QStringLiteral("offline"));
    }
    void BuildAppMenu() override { Calls << "menu"; }
    void SetSendDealerId(std::int32_t id) override { Calls << QStringLiteral("send %1").arg(id); }
    void RunApp(int index) override { Calls << QStringLiteral("run %1").arg(index); }
    void ClearOrders() override { Calls << "clear"; }

    // The shared data folder is made first because the settings file lives there. Opening
    // write-only empties the file, so each call in a loop replaces the previous settings.
    void WriteSettings(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        QFile file(TSettingsFile::DefaultPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Starts the engine and waits for its one-shot timer, like the main window does.
    void RunStart(TAppEngine& engine) {
        // The spy is made before Start so the timeout cannot pass unseen; the timer's 500 ms
        // interval is well inside the 5000 ms wait.
        QSignalSpy fired(engine.StartTimer, &QTimer::timeout);
        engine.Start();
        ASSERT_TRUE(engine.StartTimer->isActive());
        ASSERT_TRUE(fired.wait(5000));
        EXPECT_FALSE(engine.StartTimer->isActive());
    }

    QString StoredDealerId() const {
        return TSettingsFile().ReadString(QStringLiteral("Common"), QStringLiteral("DealerId"),
                                          QStringLiteral("<none>"));
    }
};

TEST_F(AppEngineTest, CreationMakesTheSharedFolderAndReadsDefaults) {
    TAppEngine engine(*this);
    EXPECT_TRUE(QDir(CommonDataFolder()).exists());
    EXPECT_EQ(engine.DealerId, -1);
    EXPECT_EQ(engine.ServerUrl, TAppEngine::DefaultServerUrl);
    EXPECT_TRUE(engine.ServerUrl.endsWith("/Vantomir/"));
    EXPECT_FALSE(engine.StartTimer->isActive());
    EXPECT_EQ(engine.StartTimer->interval(), 500);
}

TEST_F(AppEngineTest, ReadsTheStoredSettingsAsWritten) {
    WriteSettings("[Common]\r\nDealerId=0\r\n[Network]\r\nURL=http://127.0.0.1:9/lab\r\n");
    TAppEngine engine(*this);
    EXPECT_EQ(engine.DealerId, 0);
    EXPECT_EQ(engine.ServerUrl, "http://127.0.0.1:9/lab"); // no slash is added
}

TEST_F(AppEngineTest, FirstStartAsksStoresAndRunsTheSequence) {
    DialogAnswer = std::optional<std::int32_t>(42);
    TAppEngine engine(*this);
    RunStart(engine);
    EXPECT_EQ(Calls, QStringList({"dialog", "catalogue 42", "update", "menu", "send 42"}));
    EXPECT_EQ(StoredDealerId(), "42");

    // The next start finds the code and asks nothing.
    Calls.clear();
    TAppEngine next(*this);
    RunStart(next);
    EXPECT_EQ(Calls, QStringList({"catalogue 42", "update", "menu", "send 42"}));
}

TEST_F(AppEngineTest, ConfirmedNonNumericEntryStoresMinusOne) {
    DialogAnswer = std::optional<std::int32_t>(-1);
    TAppEngine engine(*this);
    RunStart(engine);
    EXPECT_EQ(StoredDealerId(), "-1");
    EXPECT_EQ(Calls.first(), "dialog");
}

TEST_F(AppEngineTest, CancelWritesNothingAndRequestsTheCatalogueWithMinusOne) {
    DialogAnswer = std::optional<std::int32_t>(); // cancelled
    TAppEngine engine(*this);
    RunStart(engine);
    // A cancel leaves the code at -1 for every later step, and no settings file is created.
    EXPECT_EQ(Calls, QStringList({"dialog", "catalogue -1", "update", "menu", "send -1"}));
    EXPECT_FALSE(QFile::exists(TSettingsFile::DefaultPath()));
}

TEST_F(AppEngineTest, StoredCodesDecideWhetherToAsk) {
    for (const auto& [stored, asks] :
         {std::pair{"0", false}, std::pair{"-7", true}, std::pair{"$1F", false}}) {
        WriteSettings(QByteArray("[Common]\r\nDealerId=") + stored + "\r\n");
        Calls.clear();
        TAppEngine engine(*this);
        RunStart(engine);
        EXPECT_EQ(Calls.contains("dialog"), asks) << stored;
    }
}

// Asked for another dealer's code: a confirmed code replaces the stored one, a cancel keeps it.
TEST_F(AppEngineTest, AskingAgainReplacesTheStoredCodeOnlyWhenConfirmed) {
    for (const auto& [answer, kept] :
         {std::pair{std::optional<std::int32_t>(8), "8"}, std::pair{std::optional<std::int32_t>(), "5"}}) {
        WriteSettings("[Common]\r\nDealerId=5\r\n");
        DialogAnswer = answer;
        Calls.clear();
        TAppEngine engine(*this);
        // Set after construction and before Start, to force the dialog even though 5 is stored.
        engine.AskDealerId = true;
        RunStart(engine);
        EXPECT_EQ(Calls.first(), "dialog");
        EXPECT_EQ(Calls.last(), QStringLiteral("send %1").arg(kept));
        EXPECT_EQ(StoredDealerId(), kept);
    }
}

TEST_F(AppEngineTest, FailedCatalogueUpdateEndsTheSequence) {
    WriteSettings("[Common]\r\nDealerId=5\r\n");
    QStringList shown;
    SetErrorDisplay([&](const EError& e) { shown << e.Message(); });
    TAppEngine engine(*this);
    // The update throws, so the menu and send steps are never reached, and its message goes to the
    // display.
    CatalogueFails = true;
    RunStart(engine);
    SetErrorDisplay(nullptr);
    EXPECT_EQ(Calls, QStringList({"catalogue 5", "update"}));
    EXPECT_EQ(shown, QStringList({"offline"}));
}

TEST_F(AppEngineTest, RefusedWriteOfTheCodeIsReportedAndStopsTheSequence) {
    DialogAnswer = std::optional<std::int32_t>(3);
    WriteSettings("[Common]\r\n");
    // The settings file is made readable only, so storing the answer 3 fails before the catalogue
    // step.
    QFile::setPermissions(TSettingsFile::DefaultPath(), QFile::ReadOwner);
    QStringList shown;
    SetErrorDisplay([&](const EError& e) { shown << e.Message(); });
    TAppEngine engine(*this);
    RunStart(engine);
    SetErrorDisplay(nullptr);
    EXPECT_EQ(Calls, QStringList({"dialog"}));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith("Unable to write to "));
}

} // namespace
