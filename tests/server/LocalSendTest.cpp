// The send module's local-send mode: the order files are copied into a local folder, the
// archive in pieces with a progress report each, under a hidden name until it is complete.

#include "FailureOf.h"
#include "FakeOrderFiles.h"
#include "LoopbackServer.h"
#include "TestFolders.h"
#include "WindowTicks.h"
#include "core/Errors.h"
#include "server/SendModuleUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TReport = std::pair<std::int32_t, std::int32_t>;

const QString Retry = QStringLiteral("\rRisolvere il problema e ripetere l'invio");

QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

class LocalSendTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    // Answers every call: a local send must make none.
    TLoopbackServer Server{[](const TRecordedRequest&) { return TLoopbackServer::Answer(200, ""); }};
    QTemporaryDir Work;
    QString OrdersFolder = Work.path() + "/ordini/";
    QString Destination = Work.path() + "/laboratorio/";
    QByteArray Archive = Pattern(600000);
    QByteArray Document = "<?xml version=\"1.0\"?>\r\n<content/>\r\n";
    TFakeOrderFiles Orders;
    std::unique_ptr<TSendModule> Module;
    std::vector<TReport> Reports;
    std::vector<std::pair<QString, QString>> Builds; // user name and note of each build

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(OrdersFolder));
        Module = std::make_unique<TSendModule>(Orders);
        Module->ServerUrl = Server.Url("/Vantomir/");
        Module->DealerId = 12;
        Module->Username = QStringLiteral("anna");
        Module->LocalSend = true;
        Module->LocalSendPath = Destination;
        Orders.Folder = OrdersFolder;
        // Stands in for the order module: the pair of files the send takes over.
        Orders.Build = [this](const QString& username, const QString& note) {
            Builds.emplace_back(username, note);
            const QString archive = OrdersFolder + username + "_20261212101500.ord";
            if (!WriteFile(archive, Archive) ||
                !WriteFile(OrdersFolder + username + "_20261212101500.xml", Document))
                throw EError(QStringLiteral("fixture: cannot write the order files"));
            return archive;
        };
        Module->OnTransferProgress = [this](TSendModule* sender, std::int32_t total, std::int32_t done) {
            EXPECT_EQ(sender, Module.get());
            Reports.emplace_back(total, done);
        };
    }

    QStringList DestinationEntries() const {
        return QDir(Destination)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(LocalSendTest, CopiesBothFilesReportingEachChunk) {
    struct Case {
        const char* what;
        qsizetype size;
        std::vector<TReport> reports;
    };
    const Case cases[] = {
        {"600000 bytes", 600000, {{600000, 0}, {600000, 262144}, {600000, 524288}, {600000, 600000}}},
        {"an empty archive", 0, {{0, 0}}},
        {"exactly one chunk", 262144, {{262144, 0}, {262144, 262144}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive = Pattern(c.size);
        Reports.clear();
        Orders.Pending = 1; // each send takes its orders away
        Module->SendOrder(QStringLiteral("nota"));
        EXPECT_EQ(Reports, c.reports);
        EXPECT_EQ(Module->TransferSize, c.size);
        EXPECT_EQ(DestinationEntries(), QStringList({"anna_20261212101500.ord", "anna_20261212101500.xml"}));
        EXPECT_EQ(ReadAll(Destination + "anna_20261212101500.ord"), Archive);
        EXPECT_EQ(ReadAll(Destination + "anna_20261212101500.xml"), Document);
        // The order files stay where they were written.
        EXPECT_TRUE(QFile::exists(OrdersFolder + "anna_20261212101500.ord"));
    }
    EXPECT_EQ(Builds.back(), std::make_pair(QStringLiteral("anna"), QStringLiteral("nota")));
    EXPECT_TRUE(Server.Requests().empty()) << "a local send makes no server call";
}

TEST_F(LocalSendTest, MissingFolderIsCreatedAndAPathWithoutSeparatorIsTakenAsTheFolder) {
    Module->LocalSendPath = Work.path() + "/nuova/cartella";
    Module->SendOrder(QString());
    const QDir folder(Work.path() + "/nuova/cartella");
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden),
              QStringList({"anna_20261212101500.ord", "anna_20261212101500.xml"}));
}

TEST_F(LocalSendTest, FailuresCarryTheRetryLineAndCopyNothing) {
    // A file where the folder should be: the folder cannot be made.
    ASSERT_TRUE(WriteFile(Work.path() + "/file", "x"));
    struct Case {
        const char* what;
        QString path;
        QString message;
    };
    const Case cases[] = {
        {"an empty path", QString(),
         QStringLiteral("Impossibile creare la cartella di destinazione: il percorso è vuoto") + Retry},
        {"a folder that cannot be made", Work.path() + "/file/sotto/",
         QStringLiteral("Il percorso \"%1/file/sotto/\" è inesistente.").arg(Work.path()) + Retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module->LocalSendPath = c.path;
        Reports.clear();
        EXPECT_EQ(Failure([&] { Module->SendOrder(QString()); }), std::optional<QString>(c.message));
        EXPECT_TRUE(Reports.empty());
    }
    EXPECT_FALSE(QFileInfo::exists(Destination));

    // The order files cannot be written: that error alone, nothing copied. (The files built
    // for the failures above would otherwise go again.)
    Orders.Recorded = {};
    Module->LocalSendPath = Destination;
    Orders.Build = [](const QString&, const QString&) -> QString {
        throw EError(QStringLiteral("Disco pieno"));
    };
    EXPECT_EQ(Failure([&] { Module->SendOrder(QString()); }),
              std::optional<QString>(QStringLiteral("Disco pieno")));
    EXPECT_FALSE(QFileInfo::exists(Destination));
}

TEST_F(LocalSendTest, CancelFromAProgressReportLeavesNoPartialArchiveAndTheNextSendWorks) {
    // A destination whose every write takes 200 ms: the cancel arrives while the second piece
    // waits for its write.
    TLocalCopy::TOptions slow = Module->LocalCopyOptions();
    slow.BeforeChunk = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    slow.CopyBytes = slow.ChunkBytes; // one piece a write
    Module->SetLocalCopyOptions(slow);
    ASSERT_TRUE(QDir().mkpath(Destination));
    // An archive of an earlier send stays as it was.
    ASSERT_TRUE(WriteFile(Destination + "anna_20261212101500.ord", "vecchio"));
    Module->OnTransferProgress = [this](TSendModule*, std::int32_t total, std::int32_t done) {
        Reports.emplace_back(total, done);
        if (done == 262144)
            Module->CancelTransfer();
    };
    bool cancelled = false;
    const TWatchedCall watched = WatchTicks([&] {
        try {
            Module->SendOrder(QString());
        } catch (const ECancelled& error) {
            cancelled = true;
            EXPECT_EQ(error.Message(), QStringLiteral("Invio annullato dall'utente"));
        }
    });
    EXPECT_TRUE(cancelled);
    EXPECT_LT(watched.LargestGap, std::chrono::milliseconds(100)) << "the slow writes never held the window";
    EXPECT_EQ(Reports, (std::vector<TReport>{{600000, 0}, {600000, 262144}}));
    EXPECT_EQ(DestinationEntries(), QStringList({"anna_20261212101500.ord"}));
    EXPECT_EQ(ReadAll(Destination + "anna_20261212101500.ord"), QByteArray("vecchio"));

    // Nothing of the cancel stays behind: a cancel outside a transfer does nothing, and the
    // next send copies everything.
    Module->CancelTransfer();
    Module->OnTransferProgress = nullptr;
    slow.BeforeChunk = nullptr;
    Module->SetLocalCopyOptions(slow);
    Module->SendOrder(QString());
    EXPECT_EQ(ReadAll(Destination + "anna_20261212101500.ord"), Archive);
    EXPECT_EQ(DestinationEntries(), QStringList({"anna_20261212101500.ord", "anna_20261212101500.xml"}));
}

// A destination that is the orders folder, lies inside it or holds it would send the orders
// into themselves (and clearing them would delete the copies): refused before anything is
// built or written, whatever path leads there.
TEST_F(LocalSendTest, ADestinationOverlappingTheOrdersIsRefusedBeforeAnythingIsWritten) {
    ASSERT_TRUE(QFile::link(OrdersFolder, Work.path() + "/collegamento"));
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"the orders folder", OrdersFolder},
        {"the orders folder without its separator", OrdersFolder.chopped(1)},
        {"a new folder inside it", OrdersFolder + "spediti/oggi/"},
        {"a link to it", Work.path() + "/collegamento/"},
        {"a folder below the link", Work.path() + "/collegamento/spediti"},
        {"the folder holding it", Work.path()},
        {"a path through dot-dot", OrdersFolder + "../ordini/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module->LocalSendPath = c.path;
        const QStringList before = QDir(OrdersFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_EQ(
            Failure([&] { Module->SendOrder(QString()); }),
            std::optional<QString>(QStringLiteral("La cartella di destinazione \"%1\" non può essere la "
                                                  "cartella degli ordini né trovarsi al suo interno.")
                                       .arg(c.path) +
                                   Retry));
        EXPECT_TRUE(Builds.empty()) << "nothing was built";
        EXPECT_EQ(QDir(OrdersFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_FALSE(QFileInfo::exists(OrdersFolder + "spediti"));
    }
}

TEST_F(LocalSendTest, AFileWhereTheFolderShouldBeIsNamedAsSuch) {
    ASSERT_TRUE(WriteFile(Work.path() + "/nota.txt", "x"));
    Module->LocalSendPath = Work.path() + "/nota.txt";
    EXPECT_EQ(
        Failure([&] { Module->SendOrder(QString()); }),
        std::optional<QString>(
            QStringLiteral("Il percorso \"%1/nota.txt\" non è una cartella.").arg(Work.path()) + Retry));
}

// All or nothing: whatever fails once the archive is copied, neither file of this send stays in
// the destination, and a file of the same name from before is as it was.
class LocalSendAllOrNothingTest : public LocalSendTest {
protected:
    void SendAndExpectNothingLeft() {
        ASSERT_TRUE(WriteFile(Destination + "anna_20261212101500.ord", "vecchio"));
        const std::optional<QString> failure = Failure([&] { Module->SendOrder(QString()); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->endsWith(Retry)) << failure->toStdString();
        EXPECT_EQ(ReadAll(Destination + "anna_20261212101500.ord"), QByteArray("vecchio"));
        EXPECT_FALSE(QFileInfo(Destination + "anna_20261212101500.xml").isFile())
            << "no document of this send";
        EXPECT_EQ(DestinationEntries().filter(QRegularExpression("^\\.")), QStringList())
            << "no hidden copy left";
    }
};

// The document's name is taken by a folder that is not empty: its renaming fails after the
// archive got its name.
TEST_F(LocalSendAllOrNothingTest, TheDocumentCannotGetItsName) {
    ASSERT_TRUE(QDir().mkpath(Destination + "anna_20261212101500.xml/dentro"));
    ASSERT_TRUE(WriteFile(Destination + "anna_20261212101500.xml/dentro/x", "x"));
    SendAndExpectNothingLeft();
    EXPECT_TRUE(QFileInfo::exists(Destination + "anna_20261212101500.xml/dentro/x"));
}

// A destination with room for the archive but not for the document: a memory disk of 1 MiB
// (mounting one needs the rights the tests' root has).
TEST_F(LocalSendAllOrNothingTest, TheDiskFillsUpAfterTheArchive) {
    ASSERT_TRUE(QDir().mkpath(Destination));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", Destination}) != 0)
        GTEST_SKIP() << "no right to mount a memory disk here";
    struct TUnmount {
        QString Path;
        ~TUnmount() { QProcess::execute("umount", {Path}); }
    } unmount{Destination};
    Archive = Pattern(700 * 1024);
    Document = QByteArray(400 * 1024, 'd');
    SendAndExpectNothingLeft();
}

} // namespace
