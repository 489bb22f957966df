// The order store under a program killed at random moments: while it imports an order, no
// half-copied order ever stands under a number; while it builds the order archive, no archive
// stands under its name without its document or cut short, and the pending orders stay whole.
// After the kills a new run imports and builds as usual.

#include "OrdersKill.h"
#include "CatalogueTestSupport.h"
#include "KillRounds.h"
#include "TestFolders.h"
#include "orders/OrdersModuleUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mspack.h>
#include <utility>
#include <vector>

using namespace catalogue_test;
using namespace orders_kill;

namespace {

using TMembers = std::vector<std::pair<QString, QByteArray>>;

// The files of a cabinet, by name and content, in the order it lists them; nothing when it
// cannot be opened, "(unreadable)" for a file that cannot be extracted.
TMembers CabinetMembers(const QString& path) {
    TMembers members;
    mscab_decompressor* reader = mspack_create_cab_decompressor(nullptr);
    const QByteArray native = QFile::encodeName(path);
    if (mscabd_cabinet* cabinet = reader->open(reader, native.constData())) {
        QTemporaryDir scratch;
        const QByteArray out = QFile::encodeName(scratch.filePath("file"));
        for (mscabd_file* file = cabinet->files; file; file = file->next) {
            const bool extracted = reader->extract(reader, file, out.constData()) == MSPACK_ERR_OK;
            members.emplace_back(QString::fromUtf8(file->filename),
                                 extracted ? ReadAll(scratch.filePath("file")) : QByteArray("(unreadable)"));
        }
        reader->close(reader, cabinet);
    }
    mspack_destroy_cab_decompressor(reader);
    return members;
}

class OrdersKillTest : public ::testing::Test {
protected:
    OrdersKillTest() : Rounds(40000) { Apps.Add(App()); }

    QString OrdersFolder() const { return Roots.UserRoot() + "Vantomir/Orders/"; }
    QString OrderFolder(int n) const {
        return OrdersFolder() + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
    }
    std::unique_ptr<TOrdersModule> NewModule() { return std::make_unique<TOrdersModule>(Apps); }

    // The order's folder holds its two files, each equal to what the app wrote, and when imported
    // the marker that says so.
    void ExpectWholeOrder(const QString& folder, const QByteArray& info, const QByteArray& data,
                          bool imported = false) {
        const QStringList files = imported ? QStringList({TOrdersIndex::MarkerName(), DataName, InfoName})
                                           : QStringList({DataName, InfoName});
        EXPECT_EQ(Tree(folder), files) << folder.toStdString();
        EXPECT_TRUE(ReadAll(folder + InfoName) == info) << folder.toStdString();
        EXPECT_TRUE(ReadAll(folder + DataName) == data) << folder.toStdString();
    }

    // The archive holds every pending order and the document that stands beside it.
    void ExpectWholeArchive(const QString& archive) {
        const QString document = archive.chopped(4) + ".xml";
        ASSERT_TRUE(QFileInfo::exists(document)) << archive.toStdString();
        TMembers expected;
        for (int n = 1; n <= PendingOrders; ++n) {
            const QString prefix = QStringLiteral("%1\\").arg(n, 3, 10, QLatin1Char('0'));
            expected.emplace_back(prefix + DataName, Sources[n - 1]);
            expected.emplace_back(prefix + InfoName, Info(n));
        }
        expected.emplace_back(QFileInfo(document).fileName(), ReadAll(document));
        EXPECT_TRUE(CabinetMembers(archive) == expected) << archive.toStdString();
    }

    TTestDataRoots Roots;
    TAppList Apps;
    TKillRounds Rounds;
    std::vector<QByteArray> Sources; // the data files of the orders, in their order
};

TEST_F(OrdersKillTest, AKilledImportLeavesNoHalfOrderAndTheNextRunImports) {
    Sources = {Data(1)};
    ASSERT_TRUE(WriteFile(Roots.UserRoot() + "VStampe/" + InfoName, Info(1)));
    ASSERT_TRUE(WriteFile(Roots.UserRoot() + "VStampe/" + DataName, Sources[0]));

    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        SCOPED_TRACE(Rounds.Trace(round));
        const QStringList lines = Rounds.RunAndKill(VANTOMIR_ORDERS_KILL_RUN, {"import", "6"});
        for (int n = 1; n <= lines.size(); ++n)
            EXPECT_TRUE(QFileInfo::exists(OrderFolder(n))) << "imported order " << n << " is gone";
        // Whatever stands under a number is a whole order; the one under way is only in the
        // hidden folder where an order is put together (and an index being written only in its
        // temporary file, which the next start removes).
        const QDir orders(OrdersFolder());
        for (const QString& entry :
             orders.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry == QLatin1String(".importazione") || entry == QLatin1String(".indice") ||
                (entry.startsWith(QLatin1String(".vantomir-")) && entry.endsWith(QLatin1String(".tmp"))))
                continue;
            ASSERT_TRUE(entry.size() == 3 && entry.toInt() > 0) << entry.toStdString();
            ExpectWholeOrder(orders.filePath(entry) + "/", Info(1), Sources[0], true);
        }
        // The next start offers back whole orders only, at most those the index had heard of.
        const auto next = NewModule();
        const TLeftOrders left = next->LeftOrders();
        EXPECT_LE(left.Count, lines.size() + 1);
        EXPECT_GE(left.Count, lines.size() - 1);
        next->TakeLeftOrders(true);
        EXPECT_EQ(next->OrderCount(), left.Count);
        for (int n = 1; n <= next->OrderCount(); ++n)
            ExpectWholeOrder(OrderFolder(n), Info(1), Sources[0], true);
    }

    const auto module = NewModule();
    EXPECT_EQ(module->OrderCount(), 0);
    module->ImportOrder(AppId);
    ASSERT_EQ(module->OrderCount(), 1);
    ExpectWholeOrder(OrderFolder(1), Info(1), Sources[0], true);
    EXPECT_EQ(TKillRounds::HiddenEntries(OrdersFolder()), QStringList({".indice"}));
}

TEST_F(OrdersKillTest, AKilledArchiveBuildLeavesNoArchiveWithoutItsDocumentAndThePendingOrdersWhole) {
    for (int n = 1; n <= PendingOrders; ++n) {
        Sources.push_back(Data(n));
        ASSERT_TRUE(WriteFile(OrderFolder(n) + InfoName, Info(n)));
        ASSERT_TRUE(WriteFile(OrderFolder(n) + DataName, Sources.back()));
    }

    const int buildsPerRound = 3;
    int next = 0;
    for (int round = 0; round < 30 && !HasFailure(); ++round, next += buildsPerRound) {
        SCOPED_TRACE(Rounds.Trace(round));
        const QStringList lines = Rounds.RunAndKill(
            VANTOMIR_ORDERS_KILL_RUN, {"build", QString::number(next), QString::number(buildsPerRound)});
        for (const QString& line : lines)
            EXPECT_TRUE(QFileInfo::exists(OrdersFolder() + line.section(' ', 1) + ".ord"))
                << line.toStdString();
        for (int n = 1; n <= PendingOrders; ++n)
            ExpectWholeOrder(OrderFolder(n), Info(n), Sources[n - 1]);
        const QDir orders(OrdersFolder());
        for (const QString& archive : orders.entryList({"*.ord"}, QDir::Files)) {
            ExpectWholeArchive(orders.filePath(archive));
            // Out of the way of the next rounds, which check only their own.
            QFile::remove(orders.filePath(archive));
        }
        // The temporaries of this child, at most: those of the earlier ones went when it began.
        const QStringList hidden = TKillRounds::HiddenEntries(OrdersFolder());
        EXPECT_LE(hidden.size(), 2) << hidden.join(' ').toStdString();
    }

    const auto module = NewModule();
    ListPendingOrders(*module);
    module->Now = [next] { return RequestTime(next); };
    ExpectWholeArchive(module->BuildOrderRequest("mario", "nota").Archive);
    EXPECT_EQ(TKillRounds::HiddenEntries(OrdersFolder()), QStringList());
}

} // namespace
