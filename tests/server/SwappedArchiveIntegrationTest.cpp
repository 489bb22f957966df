// The archive that was built is the one that travels: something put in its place between the
// build and the transfer (a link to a private file, a FIFO, another file) is never sent nor
// followed, the window never waits for it, and nothing is registered.

#include "FailureOf.h"
#include "FakeOrderFiles.h"
#include "LabSim.h"
#include "TestFolders.h"
#include "WindowTicks.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "server/SendModuleUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

// swap replaces the file at the archive path and returns whether it managed to; secret is the path
// of a file the user must never send.
struct SwapCase {
    const char* name;
    std::function<bool(const QString& archive, const QString& secret)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

// True only when the file opens and every byte is written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One lab simulator, with the account anna:segreta, serves every case of the suite; it is created
// before the first case and deleted after the last.
class SwappedArchiveTest : public ::testing::TestWithParam<SwapCase> {
protected:
    static inline LabSim* Lab = nullptr;
    static void SetUpTestSuite() {
        Lab = new LabSim({QStringLiteral("--account"), QStringLiteral("anna:segreta")});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    QTemporaryDir Work;
    // Initialised from Work, which must stay declared above it because members are initialised in
    // declaration order.
    QString Secret = Work.path() + "/privato.txt";
    TFakeOrderFiles Orders;
    std::unique_ptr<TSendModule> Send;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        ASSERT_TRUE(QDir().mkpath(Work.path() + "/ordini"));
        ASSERT_TRUE(WriteFile(Secret, "dati privati di un altro utente"));
        Orders.Folder = Work.path() + "/ordini/";
        // The archive is written and identified, then swapped before the transfer opens it.
        Orders.Build = [this](const QString&, const QString&) {
            const QString archive = Orders.Folder + "anna_20261212101500.ord";
            QFile::remove(archive); // what the previous send found in its place
            EXPECT_TRUE(WriteFile(archive, QByteArray(30000, 'o')));
            // The companion .xml is written beside the archive under the same stem.
            EXPECT_TRUE(WriteFile(archive.chopped(4) + ".xml", "<content/>"));
            return archive;
        };
        // This module logs in and fetches the package only to learn the drop box; the modules
        // under test reuse it.
        Send = std::make_unique<TSendModule>(Orders);
        Send->ServerUrl = Lab->baseUrl();
        Send->DealerId = 1;
        Send->Login(QStringLiteral("anna"), QStringLiteral("segreta"));
        Send->GetPackage();
        // The drop box is emptied so the check at the end sees only what this case sent.
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
    }
};

TEST_P(SwappedArchiveTest, IsNeverSentNorWaitedFor) {
    const SwapCase& c = GetParam();
    // The order files as built and identified, then swapped before the transfer opens them.
    struct TSwapping : TOrderFiles {
        TFakeOrderFiles& Inner;
        const SwapCase& Case;
        QString Secret;
        explicit TSwapping(TFakeOrderFiles& inner, const SwapCase& c, QString secret)
            : Inner(inner), Case(c), Secret(std::move(secret)) {}
        std::function<TOrderRequestFiles()> PrepareOrderRequest(const QString& user, const QString& note,
                                                                std::optional<QDateTime> at) override {
            // The inner writer is obtained now and run later; the lambda also holds this, so
            // swapping must outlive the returned function, which it does by living for the whole
            // test.
            return [this, write = Inner.PrepareOrderRequest(user, note, at)] {
                TOrderRequestFiles files = write();
                EXPECT_TRUE(Case.swap(files.Archive, Secret));
                return files;
            };
        }
        QString FilesFolder() const override { return Inner.FilesFolder(); }
        int PendingOrderCount() const override { return Inner.PendingOrderCount(); }
        TSendJournal Journal() const override { return Inner.Journal(); }
        std::function<void()> RecordJournal(const TSendJournal& journal) override {
            return Inner.RecordJournal(journal);
        }
        void OrdersSent() override { Inner.OrdersSent(); }
    } swapping(Orders, c, Secret);
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local send" : "upload");
        // A fresh module per mode, with no login of its own, takes the drop box from the fixture's
        // package.
        TSendModule send(swapping);
        send.ServerUrl = Lab->baseUrl();
        send.DealerId = 1;
        const TFtpTarget box = Send->FtpTarget();
        send.TakePackage({box.Host, box.User, box.Password, box.Path});
        send.LocalSend = local;
        send.LocalSendPath = Work.path() + "/laboratorio/";
        // The count before the send lets an added order registration show up.
        const int registered = Lab->controllerRequests(QStringLiteral("regOrder")).size();
        std::optional<QString> failure;
        // A tick gap of 100 ms or more means the window was held, for instance while opening the
        // FIFO.
        const TWatchedCall watched =
            WatchTicks([&] { failure = Failure([&] { send.SendOrder(QString()); }); });
        ASSERT_TRUE(failure.has_value()) << "the swapped archive went";
        EXPECT_LT(watched.LargestGap, std::chrono::milliseconds(100)) << "the window waited";
        EXPECT_TRUE(QDir(Lab->dropBoxDir()).entryList(QDir::Files).isEmpty())
            << "nothing reached the drop box";
        EXPECT_TRUE(QDir(Work.path() + "/laboratorio").entryList(QDir::Files).isEmpty()) << "nothing copied";
        EXPECT_EQ(Lab->controllerRequests(QStringLiteral("regOrder")).size(), registered);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedArchiveTest,
    ::testing::Values(SwapCase{"linkToAPrivateFile",
                               [](const QString& archive, const QString& secret) {
                                   // Following the link would send the private file in the
                                   // archive's place.
                                   return QFile::remove(archive) && QFile::link(secret, archive);
                               }},
                      SwapCase{"fifo",
                               [](const QString& archive, const QString&) {
                                   return QFile::remove(archive) &&
                                          ::mkfifo(QFile::encodeName(archive).constData(), 0600) == 0;
                               }},
                      SwapCase{"anotherFile",
                               [](const QString& archive, const QString&) {
                                   // Same size as the built archive but other bytes, so the size
                                   // alone cannot tell the swap.
                                   return QFile::remove(archive) &&
                                          WriteFile(archive, QByteArray(30000, 'x'));
                               }}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

} // namespace
