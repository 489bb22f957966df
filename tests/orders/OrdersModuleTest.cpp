/*
 * Drives the orders module against a temporary per-user root: importing an app's output into
 * numbered order folders, refusing links, FIFOs, folders and copies cut short, renumbering on
 * delete, clearing and destroying the orders folder, owner-only permissions, and getting back the
 * orders a previous run left. Recovery is checked with an intact index, a damaged or missing one,
 * and per-folder markers that are absent or damaged. Each test gets a fresh module over three
 * apps, one whose data folder name leads out of the root. Helpers write the app's output and
 * compare folder trees by relative path. The last tests call the index marker format, line-end
 * normalisation, text encodings and the XML order reader directly.
 */
#include "CatalogueTestSupport.h"
#include "FileTraps.h"
#include "TestFolders.h"
#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"
#include "orders/XMLOrderInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace catalogue_test;

namespace {

// The info document has a single item with the given descr and count and qta of 1, with CR LF
// after the declaration and no line end at the close.
QByteArray Info(const QByteArray& descr) {
    return "<?xml version=\"1.0\"?>\r\n<content><item descr=\"" + descr +
           "\" count=\"1\" qta=\"1\"/></content>";
}

class OrdersModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Apps.Add(std::make_unique<TApp>(1, "Stampe", "app", "", "VStampe", "ordine.dat", "ordine.xml"));
        Apps.Add(std::make_unique<TApp>(2, "Gadget", "app", "", "VGadget", "dati.bin", "info.xml"));
        // App 9 has ".." as its data folder, a name leading above the per-user root, for the test
        // that such an app is never imported.
        Apps.Add(std::make_unique<TApp>(9, "Ostile", "app", "", "..", "ordine.dat", "ordine.xml"));
        // The module takes the app list, so it is built only after every app has been added.
        Module = std::make_unique<TOrdersModule>(Apps);
    }

    // What a run of the app leaves in its per-user data folder.
    void AppLeaves(const QString& commonAppData, const QString& infoName, const QByteArray& info,
                   const QString& dataName = QString(), const QByteArray& data = QByteArray()) {
        const QString folder = Roots.UserRoot() + commonAppData + "/";
        ASSERT_TRUE(WriteFile(folder + infoName, info));
        // An empty data name means the app left only its info document, as in the import without a
        // data file.
        if (!dataName.isEmpty()) {
            ASSERT_TRUE(WriteFile(folder + dataName, data));
        }
    }
    // Imports an order of app 1 whose title and data are the text given.
    void ImportPrints(const QByteArray& text) {
        // The same text goes into the descr and the data file, so later checks can tell the orders
        // apart by title or by bytes.
        AppLeaves("VStampe", "ordine.xml", Info(text), "ordine.dat", text);
        Module->ImportOrder(1);
    }
    // What the orders folder holds besides the index of the pending orders.
    QStringList OrderFolders() const {
        QStringList entries = Tree(Module->OrdersFolder);
        // Tree gives relative paths; dropping the index leaves only what order folders and stray
        // files add.
        entries.removeAll(QStringLiteral(".indice"));
        return entries;
    }
    QString Folder(int n) const {
        // Order numbers are padded to three digits, so 1 gives "001/" and 12 gives "012/".
        return Module->OrdersFolder + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
    }
    // Imports an order of app 1 that must be refused: gives the message, and checks that no
    // order was added and nothing was left in the orders folder.
    QString RefusedImport(const QString& fifo = QString()) {
        const QString message = ErrorOf([this] { Module->ImportOrder(1); }, fifo);
        EXPECT_FALSE(message.isEmpty());
        // Besides the throw, a refused import must leave no order, no folder 001 and no other
        // entry besides the index.
        EXPECT_EQ(Module->OrderCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(Folder(1)));
        EXPECT_EQ(OrderFolders(), QStringList());
        return message;
    }

    TTestDataRoots Roots;
    TAppList Apps;
    std::unique_ptr<TOrdersModule> Module;
};

TEST_F(OrdersModuleTest, FirstOrderCreatesTheFoldersAndCopiesTheAppOutput) {
    EXPECT_EQ(Module->OrdersFolder, Roots.UserRoot() + "Vantomir/Orders/");
    // Building the module creates nothing on disk; the first import creates the orders folder.
    EXPECT_FALSE(QFileInfo::exists(Module->OrdersFolder));
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", "dati");
    ASSERT_TRUE(Module->HasAppOutput(1));
    Module->ImportOrder(1);

    ASSERT_EQ(Module->OrderCount(), 1);
    const TOrderItem& item = Module->Orders.Items(0);
    EXPECT_EQ(item.AppId, 1);
    EXPECT_EQ(item.InfoFile, Roots.UserRoot() + "Vantomir/Orders/001/ordine.xml");
    EXPECT_EQ(item.DataFile, Roots.UserRoot() + "Vantomir/Orders/001/ordine.dat");
    // The data file is copied byte for byte and the title comes from the info document's item
    // descr.
    EXPECT_EQ(ReadAll(item.DataFile), "dati");
    EXPECT_EQ(item.OrderInfo.Descr, "Stampe");
    // The app's own files stay where they are.
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.xml"));
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.dat"));
}

TEST_F(OrdersModuleTest, HasAppOutputWantsTheInfoDocumentAsAFile) {
    EXPECT_FALSE(Module->HasAppOutput(1));
    // A folder under the info document's name makes the app show no output, while a FIFO or a link
    // under that name is still offered so the import can say why it fails.
    ASSERT_TRUE(QDir().mkpath(Roots.UserRoot() + "VStampe/ordine.xml"));
    EXPECT_FALSE(Module->HasAppOutput(1)); // a folder of that name is no order
    AppLeaves("VGadget", "info.xml", Info("Tazza"));
    EXPECT_TRUE(Module->HasAppOutput(2));
    // An app id missing from the catalogue gives false here, while the import of the same id
    // throws.
    EXPECT_FALSE(Module->HasAppOutput(42)); // not in the catalogue
}

TEST_F(OrdersModuleTest, AnAppWithUnsafeNamesIsNeverImported) {
    // Info documents wait both at the root itself and in its parent, either of which ".." could
    // reach; app 9 still shows no output, both imports throw and the orders folder is never
    // created.
    ASSERT_TRUE(WriteFile(Roots.UserRoot() + "ordine.xml", Info("fuori")));
    ASSERT_TRUE(WriteFile(QFileInfo(Roots.UserRoot()).dir().absolutePath() + "/ordine.xml", Info("fuori")));
    EXPECT_FALSE(Module->HasAppOutput(9));
    EXPECT_THROW(Module->ImportOrder(9), EError);
    EXPECT_THROW(Module->ImportOrder(42), EError);
    EXPECT_EQ(Module->OrderCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(Module->OrdersFolder));
}

TEST_F(OrdersModuleTest, ThreeRunsGiveThreeFoldersInOrderAndUnchangedOutputIsImportedAgain) {
    ImportPrints("uno");
    ImportPrints("due");
    // The app's files are copied, not moved, so importing again without a new run adds an order
    // with the last output.
    Module->ImportOrder(1); // the app left nothing new: its previous order comes again
    ASSERT_EQ(Module->OrderCount(), 3);
    // Each order folder holds a hidden marker beside the two copied files.
    EXPECT_EQ(OrderFolders(),
              QStringList({"001", "001/.vantomir-ordine", "001/ordine.dat", "001/ordine.xml", "002",
                           "002/.vantomir-ordine", "002/ordine.dat", "002/ordine.xml", "003",
                           "003/.vantomir-ordine", "003/ordine.dat", "003/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(1) + "ordine.dat"), "uno");
    EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "due");
    EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "due");
    EXPECT_EQ(Module->Orders.Items(2).InfoFile, Folder(3) + "ordine.xml");
}

TEST_F(OrdersModuleTest, AnOrderWithoutDataFileIsAddedWithoutIt) {
    AppLeaves("VGadget", "info.xml", Info("Tazza"));
    Module->ImportOrder(2);
    ASSERT_EQ(Module->OrderCount(), 1);
    // Without a data file the folder holds just the marker and the info document.
    EXPECT_EQ(Tree(Folder(1)), QStringList({".vantomir-ordine", "info.xml"}));
    // DataFile still names its place in the order folder although no such file exists.
    EXPECT_EQ(Module->Orders.Items(0).DataFile, Folder(1) + "dati.bin");
}

// An app's output that is not a regular file: a link to a file outside (standing for a system
// file), a FIFO that no one writes, a folder.
struct TAppFileCase {
    const char* Name;
    const char* File; // the name app 1 gives it
    enum TKind { LinkOutside, Fifo, Folder } Kind;
    // A piece of text the refusal message must contain, checked beside the general refusal text.
    const char* Reason;
};
void PrintTo(const TAppFileCase& c, std::ostream* out) {
    *out << c.Name;
}

class AppFileTest : public OrdersModuleTest, public ::testing::WithParamInterface<TAppFileCase> {};

TEST_P(AppFileTest, IsRefusedAndLeavesNoOrderAndNoOrderFolder) {
    // The output is first written as two regular files; only the named one is then swapped for the
    // case's kind, so the other stays valid.
    const TAppFileCase& c = GetParam();
    QTemporaryDir outside;
    const QString system = outside.filePath("sistema");
    ASSERT_TRUE(WriteFile(system, Info("sistema"))); // would be a valid order if it were followed
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", "dati");
    const QString file = Roots.UserRoot() + "VStampe/" + c.File;
    ASSERT_TRUE(QFile::remove(file));
    switch (c.Kind) {
    case TAppFileCase::LinkOutside:
        ASSERT_TRUE(Link(system, file));
        break;
    case TAppFileCase::Fifo:
        // A FIFO with no writer would block any reader, so its path goes to RefusedImport and the
        // import must refuse it without reading it.
        ASSERT_EQ(::mkfifo(Native(file).constData(), 0644), 0);
        break;
    case TAppFileCase::Folder:
        // A folder with a subfolder, so it is not empty.
        ASSERT_TRUE(QDir().mkpath(file + "/sub"));
        break;
    }
    ASSERT_TRUE(Module->HasAppOutput(1)); // offered to the user: the import must say why it fails

    const QString message = RefusedImport(c.Kind == TAppFileCase::Fifo ? file : QString());
    EXPECT_TRUE(message.contains(QString::fromUtf8("non è stato importato")) &&
                message.contains(QString::fromUtf8(c.Reason)))
        << message.toStdString();
    // The outside file is unchanged, so the refused import wrote nothing through the link.
    EXPECT_EQ(ReadAll(system), Info("sistema"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AppFileTest,
    ::testing::Values(
        TAppFileCase{"InfoLinkedOutside", "ordine.xml", TAppFileCase::LinkOutside, "collegamento simbolico"},
        TAppFileCase{"DataLinkedOutside", "ordine.dat", TAppFileCase::LinkOutside, "collegamento simbolico"},
        TAppFileCase{"InfoFifo", "ordine.xml", TAppFileCase::Fifo, "non è un file regolare"},
        TAppFileCase{"DataFifo", "ordine.dat", TAppFileCase::Fifo, "non è un file regolare"},
        TAppFileCase{"DataFolder", "ordine.dat", TAppFileCase::Folder, "non è un file regolare"}),
    [](const ::testing::TestParamInfo<TAppFileCase>& info) { return std::string(info.param.Name); });

TEST_F(OrdersModuleTest, ADataFileThatCannotBeCopiedWholeFailsTheImport) {
    // The copy is made to fail part-way: a limit on the size of the files this process may
    // write, which holds for root too, stops the data file's copy after its first 64 KiB.
    const QByteArray data(256 * 1024, 'd');
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", data);
    // The current limit is saved so the guard below can put it back.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    {
        // The guard's destructor puts back both the limit and the signal handler even when an
        // ASSERT leaves the block early.
        struct TFileSizeLimit {
            rlimit Previous;
            // This default initialiser runs when restore is built, before the limit is lowered.
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
            // process.
            void (*PreviousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a kill
            ~TFileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &Previous);
                std::signal(SIGXFSZ, PreviousHandler);
            }
        } restore{previous};
        rlimit low = previous;
        // Only the soft limit is lowered and the hard one is kept, so the old soft value can be
        // set again without privilege.
        low.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        const QString message = RefusedImport();
        EXPECT_TRUE(message.contains(QString::fromUtf8("non è stato importato")) &&
                    message.contains("Impossibile copiare"))
            << message.toStdString();
    }
    // Without the limit the same output is imported whole.
    Module->ImportOrder(1);
    ASSERT_EQ(Module->OrderCount(), 1);
    EXPECT_TRUE(ReadAll(Folder(1) + "ordine.dat") == data);
}

// The orders folder, or the product folder above it, is a link to a folder outside that holds
// files where an order folder would be.
struct TLinkedOrdersCase {
    const char* Name;
    const char* Link;          // below the per-user data root
    const char* OrdersOutside; // where the orders folder would land in the outside folder
    // The case where the link is the orders folder itself expects destruction to remove the link;
    // the case where it is the product folder above expects the link to stay.
    bool DestructionRemovesLink;
};
void PrintTo(const TLinkedOrdersCase& c, std::ostream* out) {
    *out << c.Name;
}

class LinkedOrdersFolderTest : public OrdersModuleTest,
                               public ::testing::WithParamInterface<TLinkedOrdersCase> {};

TEST_P(LinkedOrdersFolderTest, NeitherImportNorClearingNorDestructionTouchTheOutsideFiles) {
    const TLinkedOrdersCase& c = GetParam();
    QTemporaryDir outside;
    // The foreign order file and keep.txt sit exactly where the orders folder resolves through the
    // link.
    const QString orders = outside.path() + "/" + c.OrdersOutside;
    ASSERT_TRUE(WriteFile(orders + "001/ordine.xml", Info("estraneo")));
    ASSERT_TRUE(WriteFile(orders + "keep.txt", "fuori"));
    // The outside tree is taken once and compared after the import, the clearing and the
    // destruction.
    const QStringList content = Tree(outside.path());
    const QString link = Roots.UserRoot() + c.Link;
    ASSERT_TRUE(Link(outside.path(), link));
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", "dati");

    const QString message = ErrorOf([this] { Module->ImportOrder(1); });
    EXPECT_TRUE(message.contains("collegamento simbolico")) << message.toStdString();
    EXPECT_EQ(Module->OrderCount(), 0);
    // Clearing must not empty the linked folder either: the foreign 001/ordine.xml survives.
    Module->ClearOrders();
    EXPECT_EQ(Tree(outside.path()), content);
    EXPECT_EQ(ReadAll(orders + "001/ordine.xml"), Info("estraneo"));

    Module.reset(); // deletes the orders folder tree
    EXPECT_EQ(Tree(outside.path()), content);
    EXPECT_EQ(ReadAll(orders + "keep.txt"), "fuori");
    // Only the link is removed or kept; the outside tree is the same in both positions.
    EXPECT_EQ(IsLink(link), !c.DestructionRemovesLink);
}

INSTANTIATE_TEST_SUITE_P(Positions, LinkedOrdersFolderTest,
                         ::testing::Values(TLinkedOrdersCase{"OrdersFolder", "Vantomir/Orders", "", true},
                                           TLinkedOrdersCase{"ProductFolder", "Vantomir", "Orders/", false}),
                         [](const ::testing::TestParamInfo<TLinkedOrdersCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(OrdersModuleTest, ABrokenInfoDocumentAddsNoOrderAndItsLeftoversNeverMixWithTheNext) {
    // The info document is cut inside an attribute, so reading it throws and no order is added.
    AppLeaves("VStampe", "ordine.xml", "<content><item descr=", "ordine.dat", "rotto");
    EXPECT_THROW(Module->ImportOrder(1), EError);
    EXPECT_EQ(Module->OrderCount(), 0);
    AppLeaves("VGadget", "info.xml", Info("Tazza"), "dati.bin", "buono");
    Module->ImportOrder(2);
    ASSERT_EQ(Module->OrderCount(), 1);
    // The next import, of another app, gets folder 001 with only its own marker and files, nothing
    // left by the failed import.
    EXPECT_EQ(Tree(Folder(1)), QStringList({".vantomir-ordine", "dati.bin", "info.xml"}));
}

TEST_F(OrdersModuleTest, FilesLeftByAnEarlierRunAreNotMixedIntoANewOrderNorWrittenOver) {
    // Files and a subfolder in 001 from an earlier run are in the way of the first import.
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "001/vecchio.xml", "vecchio"));
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "001/sub/vecchio.dat", "vecchio"));
    ImportPrints("nuovo");
    EXPECT_EQ(Tree(Folder(1)), QStringList({".vantomir-ordine", "ordine.dat", "ordine.xml"}));
    // The folder that was in the way is set aside whole, under a name of its own each time.
    const QString aside = Module->SetAsideFolder();
    EXPECT_EQ(aside, Module->OrdersFolder + "messi da parte/");
    EXPECT_EQ(Tree(aside), QStringList({"001", "001/sub", "001/sub/vecchio.dat", "001/vecchio.xml"}));
    EXPECT_EQ(ReadAll(aside + "001/sub/vecchio.dat"), "vecchio");
    // Deleting the only order frees 001; a new stray file put there meets the next import in the
    // same way.
    Module->DeleteOrder(0);
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "001/altro.xml", "altro"));
    ImportPrints("ancora");
    // The second folder moved aside under the same number gets "-2", so "001" keeps the first
    // one's files.
    EXPECT_EQ(ReadAll(aside + "001-2/altro.xml"), "altro");
    EXPECT_EQ(ReadAll(aside + "001/vecchio.xml"), "vecchio");
    EXPECT_EQ(ReadAll(Folder(1) + "ordine.dat"), "ancora");
}

TEST_F(OrdersModuleTest, DeletingAnOrderRenumbersTheFoldersOfTheLaterOnes) {
    ImportPrints("uno");
    ImportPrints("due");
    ImportPrints("tre");
    // Deleting index 1 ("due") renames 003 to 002, and the moved item's paths and title follow it.
    Module->DeleteOrder(1);
    ASSERT_EQ(Module->OrderCount(), 2);
    EXPECT_EQ(OrderFolders(),
              QStringList({"001", "001/.vantomir-ordine", "001/ordine.dat", "001/ordine.xml", "002",
                           "002/.vantomir-ordine", "002/ordine.dat", "002/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "tre");
    const TOrderItem& moved = Module->Orders.Items(1);
    EXPECT_EQ(moved.OrderInfo.Descr, "tre");
    EXPECT_EQ(moved.InfoFile, Folder(2) + "ordine.xml");
    EXPECT_EQ(moved.DataFile, Folder(2) + "ordine.dat");

    // The next order goes into the folder after the last one, which is free.
    ImportPrints("quattro");
    EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "quattro");
    // Deleting index 2 ("quattro") then index 0 ("uno") leaves "tre", renumbered into 001.
    Module->DeleteOrder(2);
    Module->DeleteOrder(0);
    ASSERT_EQ(Module->OrderCount(), 1);
    EXPECT_EQ(OrderFolders(),
              QStringList({"001", "001/.vantomir-ordine", "001/ordine.dat", "001/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(1) + "ordine.dat"), "tre");
    // With one order, index 1 and -1 are both out of range and throw.
    EXPECT_THROW(Module->DeleteOrder(1), EError);
    EXPECT_THROW(Module->DeleteOrder(-1), EError);
}

TEST_F(OrdersModuleTest, ClearingEmptiesTheOrdersFolder) {
    ImportPrints("uno");
    ImportPrints("due");
    // A stray file in the orders folder goes too when clearing, and numbering starts again at 001.
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "richiesta.xml", "x"));
    Module->ClearOrders();
    EXPECT_EQ(Module->OrderCount(), 0);
    EXPECT_TRUE(OrderFolders().isEmpty());
    ImportPrints("tre");
    EXPECT_EQ(OrderFolders(),
              QStringList({"001", "001/.vantomir-ordine", "001/ordine.dat", "001/ordine.xml"}));
}

// The orders are the customer's photos: what the module makes is for the user alone, whatever
// the umask, also in an orders folder an earlier version left open to others.
TEST_F(OrdersModuleTest, OrdersAndTheirArchiveAreKeptToTheirOwner) {
    const auto modeOf = [](const QString& path) {
        // lstat reports a link as itself, and the mask keeps the permission and special bits.
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    // Under umask 022 new folders and files would get 0755 and 0644, so 0700 and 0600 can only
    // come from the module. The old umask is restored at the end.
    const mode_t umask = ::umask(022);
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "an orders folder left open" : "a new orders folder");
        if (leftOpen) {
            ASSERT_TRUE(QDir().mkpath(Module->OrdersFolder));
            // The second pass first creates the orders folder at 0755, and the module must tighten
            // it.
            ASSERT_EQ(::chmod(QFile::encodeName(Module->OrdersFolder).constData(), 0755), 0);
        }
        ImportPrints("uno");
        // Building the order request makes the archive and its document, so their modes are
        // checked too.
        const TOrderRequestFiles files = Module->BuildOrderRequest("mario", "nota");
        EXPECT_EQ(modeOf(Module->OrdersFolder), 0700u);
        EXPECT_EQ(modeOf(Folder(1)), 0700u);
        for (const QString& file :
             {Folder(1) + "ordine.xml", Folder(1) + "ordine.dat", Folder(1) + ".vantomir-ordine",
              files.Archive, files.Document, Module->OrdersFolder + ".indice"})
            EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
        // Destroying the module removes the orders folder, so the second pass starts with none.
        Module.reset();
        Module = std::make_unique<TOrdersModule>(Apps);
        ASSERT_FALSE(QFileInfo::exists(Module->OrdersFolder));
    }
    ::umask(umask);
}

TEST_F(OrdersModuleTest, DestructionRemovesTheOrdersFolderWithWriteProtectedContent) {
    ImportPrints("uno");
    const QString folder = Module->OrdersFolder;
    // A read-only file, and a folder with read and search but no write permission, whose entries
    // cannot be unlinked until it is writable again.
    QFile::setPermissions(Folder(1) + "ordine.xml", QFile::ReadOwner);
    ASSERT_TRUE(WriteFile(folder + "bloccata/file.txt", "x"));
    QFile::setPermissions(folder + "bloccata/file.txt", QFile::ReadOwner);
    QFile::setPermissions(folder + "bloccata", QFile::ReadOwner | QFile::ExeOwner);
    Module.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The app's own output outside the orders folder survives the destruction.
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.xml"));
}

// --- orders an earlier run left

// Every file below the folder with its bytes, by relative path.
std::map<QString, QByteArray> Contents(const QString& folder) {
    std::map<QString, QByteArray> files;
    // Folders listed by Tree are skipped; only regular files are mapped to their bytes.
    for (const QString& entry : Tree(folder))
        if (QFileInfo(folder + entry).isFile())
            files[entry] = ReadAll(folder + entry);
    return files;
}

class LeftOrdersTest : public OrdersModuleTest {
protected:
    // Computed from the root rather than the module, so it works between two runs when there is no
    // module.
    QString OrdersFolder() const { return Roots.UserRoot() + "Vantomir/Orders/"; }
    // Also between two runs, when there is no module.
    QString Folder(int n) const {
        return OrdersFolder() + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
    }
    QString IndexFile() const { return OrdersFolder() + ".indice"; }
    // The run ends with its orders on disk, as a run killed or one that kept them leaves them.
    void EndRun() {
        // KeepForNextStart before the reset makes destruction leave the orders folder and a whole
        // index on disk, unlike a plain reset, which deletes them.
        Module->KeepForNextStart();
        Module.reset();
    }
    // A new module over the same apps and root, as a new start of the program.
    void NextRun() { Module = std::make_unique<TOrdersModule>(Apps); }
    QStringList Titles() const {
        QStringList titles;
        for (int i = 0; i < Module->OrderCount(); ++i)
            titles << Module->Orders.Items(i).OrderInfo.Descr;
        return titles;
    }
    QList<std::int32_t> AppIds() const {
        QList<std::int32_t> ids;
        for (int i = 0; i < Module->OrderCount(); ++i)
            ids << Module->Orders.Items(i).AppId;
        return ids;
    }
};

// How an index that cannot be used is found at the next start.
struct TDamagedIndexCase {
    const char* Name;
    enum TKind { Garbage, UnknownLine, Truncated, Empty, Missing } Kind;
};
void PrintTo(const TDamagedIndexCase& c, std::ostream* out) {
    *out << c.Name;
}

class DamagedIndexTest : public LeftOrdersTest, public ::testing::WithParamInterface<TDamagedIndexCase> {};

// Three orders from two apps are kept at the end of the run, then the index is spoiled in one of
// five ways before the next start.
TEST_P(DamagedIndexTest, TheOrdersComeBackFromTheirFoldersInTheirOrderAndNoneIsWrittenOver) {
    ImportPrints("uno");
    AppLeaves("VGadget", "info.xml", Info("Tazza"), "dati.bin", "tazza");
    Module->ImportOrder(2);
    ImportPrints("tre");
    EndRun();
    const QByteArray written = ReadAll(IndexFile());
    // Checks the run really wrote an index, so the UnknownLine and Truncated edits act on real
    // index bytes.
    ASSERT_TRUE(written.startsWith("VANTOMIR-ORDERS 1\n"));
    switch (GetParam().Kind) {
    case TDamagedIndexCase::Garbage:
        ASSERT_TRUE(WriteFile(IndexFile(), QByteArray("\x00\xff\x13\x8a\n\x01", 6).repeated(50)));
        break;
    case TDamagedIndexCase::UnknownLine:
        // replace changes every order line, so the index has lines the reader does not know.
        ASSERT_TRUE(WriteFile(IndexFile(), QByteArray(written).replace("\norder ", "\nordine ")));
        break;
    case TDamagedIndexCase::Truncated:
        // Dropping the last three bytes cuts the index inside its final line.
        ASSERT_TRUE(WriteFile(IndexFile(), written.left(written.size() - 3)));
        break;
    case TDamagedIndexCase::Empty:
        ASSERT_TRUE(WriteFile(IndexFile(), ""));
        break;
    case TDamagedIndexCase::Missing:
        ASSERT_TRUE(QFile::remove(IndexFile()));
        break;
    }
    // The files in the order folders are taken before the next start, for the byte-for-byte check
    // after a new import.
    std::map<QString, QByteArray> before = Contents(OrdersFolder());
    before.erase(QStringLiteral(".indice"));
    ASSERT_EQ(before.size(), 9u); // three orders of two files and a marker each

    NextRun();
    const TLeftOrders left = Module->LeftOrders();
    EXPECT_EQ(left.Count, 3);
    EXPECT_FALSE(left.Kept); // the index that said so is lost: the customer is asked
    EXPECT_EQ(left.Unreadable, QStringList());
    Module->TakeLeftOrders(true);
    // Without the index the order and apps come from the folders and their markers, in
    // folder-number order.
    EXPECT_EQ(Titles(), QStringList({"uno", "Tazza", "tre"}));
    EXPECT_EQ(AppIds(), QList<std::int32_t>({1, 2, 1}));
    ASSERT_EQ(Module->OrderCount(), 3);
    EXPECT_EQ(Module->Orders.Items(1).InfoFile, Folder(2) + "info.xml");
    EXPECT_EQ(Module->Orders.Items(2).DataFile, Folder(3) + "ordine.dat");

    // The next order takes the next free folder; the others are as they were, byte for byte.
    ImportPrints("quattro");
    ASSERT_EQ(Module->OrderCount(), 4);
    EXPECT_EQ(ReadAll(Folder(4) + "ordine.dat"), "quattro");
    std::map<QString, QByteArray> after = Contents(OrdersFolder());
    for (const auto& [path, bytes] : before)
        EXPECT_TRUE(after[path] == bytes) << path.toStdString();
    // Every folder could be read, so nothing was set aside and no set-aside folder exists.
    EXPECT_FALSE(QFileInfo::exists(Module->SetAsideFolder()));

    // The index is whole again: the start after reads it.
    EndRun();
    NextRun();
    const TLeftOrders next = Module->LeftOrders();
    EXPECT_EQ(next.Count, 4);
    EXPECT_TRUE(next.Kept);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedIndexTest,
                         ::testing::Values(TDamagedIndexCase{"Garbage", TDamagedIndexCase::Garbage},
                                           TDamagedIndexCase{"UnknownLine", TDamagedIndexCase::UnknownLine},
                                           TDamagedIndexCase{"Truncated", TDamagedIndexCase::Truncated},
                                           TDamagedIndexCase{"Empty", TDamagedIndexCase::Empty},
                                           TDamagedIndexCase{"Missing", TDamagedIndexCase::Missing}),
                         [](const ::testing::TestParamInfo<TDamagedIndexCase>& info) {
                             return std::string(info.param.Name);
                         });

// An order whose document was cut short, listed by a whole index or found without one; the
// customer takes the orders back or declines them.
struct TUnreadableCase {
    const char* Name;
    bool IndexDamaged;
    bool Take;
};
void PrintTo(const TUnreadableCase& c, std::ostream* out) {
    *out << c.Name;
}

class UnreadableOrderTest : public LeftOrdersTest, public ::testing::WithParamInterface<TUnreadableCase> {};

TEST_P(UnreadableOrderTest, IsSetAsideAndNamedAndOutlivesTheRunWhileTheOthersComeBack) {
    const TUnreadableCase& c = GetParam();
    ImportPrints("uno");
    ImportPrints("due");
    ImportPrints("tre");
    EndRun();
    // Folder 002's info document is cut inside an attribute after the run ended, so the order can
    // no longer be read.
    ASSERT_TRUE(WriteFile(Folder(2) + "ordine.xml", "<content><item descr=\"due"));
    if (c.IndexDamaged) {
        ASSERT_TRUE(WriteFile(IndexFile(), "rotto"));
    }
    // Marker, info and data: the exact bytes that must later be found in the set-aside folder.
    const std::map<QString, QByteArray> unreadable = Contents(Folder(2));
    ASSERT_EQ(unreadable.size(), 3u);

    NextRun();
    const TLeftOrders left = Module->LeftOrders();
    EXPECT_EQ(left.Count, 2);
    // The unreadable order is named by number with its app's name, here with an index or a marker
    // to name the app.
    EXPECT_EQ(left.Unreadable, QStringList({"002 (Stampe)"}));
    EXPECT_EQ(left.SetAsideFolder, OrdersFolder() + "messi da parte/");
    // Taking the orders renumbers the rest: "tre" moves from 003 to 002 and the next import goes
    // to 003. Declining leaves no order and no folder 001.
    Module->TakeLeftOrders(c.Take);
    EXPECT_EQ(Contents(left.SetAsideFolder + "002/"), unreadable);
    if (c.Take) {
        EXPECT_EQ(Titles(), QStringList({"uno", "tre"}));
        EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "tre");
        ImportPrints("quattro");
        EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "quattro");
    } else {
        EXPECT_EQ(Module->OrderCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(Folder(1)));
    }
    EXPECT_EQ(Contents(left.SetAsideFolder + "002/"), unreadable);

    // The end of the run deletes the pending orders, not what was set aside, which no later
    // start offers again.
    Module.reset();
    QStringList kept;
    for (const char* entry : {"", "/002", "/002/.vantomir-ordine", "/002/ordine.dat", "/002/ordine.xml"})
        kept << QStringLiteral("messi da parte") + entry;
    // After the reset only the set-aside folder and the moved order remain under the orders
    // folder.
    EXPECT_EQ(Tree(OrdersFolder()), kept);
    NextRun();
    const TLeftOrders next = Module->LeftOrders();
    EXPECT_EQ(next.Count, 0);
    EXPECT_EQ(next.Unreadable, QStringList());
    // Clearing the orders also leaves the set-aside folder as it was.
    Module->ClearOrders();
    EXPECT_EQ(Contents(left.SetAsideFolder + "002/"), unreadable);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableOrderTest,
                         ::testing::Values(TUnreadableCase{"ListedAndTaken", false, true},
                                           TUnreadableCase{"ListedAndDeclined", false, false},
                                           TUnreadableCase{"RebuiltAndTaken", true, true},
                                           TUnreadableCase{"RebuiltAndDeclined", true, false}),
                         [](const ::testing::TestParamInfo<TUnreadableCase>& info) {
                             return std::string(info.param.Name);
                         });

// Folders of a version that wrote no marker are read by the one app whose files they hold, and
// nothing else; a folder that says nothing certain, or whose marker is damaged, is set aside.
TEST_F(LeftOrdersTest, WithoutIndexOrMarkerAFolderIsReadOnlyByTheOneAppWhoseFilesItHolds) {
    // Folder 001 has the prints app's two files and no marker, so only that app matches and it is
    // read as app 1.
    ASSERT_TRUE(WriteFile(Folder(1) + "ordine.xml", Info("Stampe vecchie")));
    ASSERT_TRUE(WriteFile(Folder(1) + "ordine.dat", "vecchie"));
    ASSERT_TRUE(WriteFile(Folder(2) + "info.xml", Info("Tazza vecchia")));
    // Folder 004 holds a foreign file beside the info document, so no app matches it exactly and
    // it is set aside.
    ASSERT_TRUE(WriteFile(Folder(4) + "ordine.xml", Info("con altro")));
    ASSERT_TRUE(WriteFile(Folder(4) + "foto.jpg", "estraneo"));
    ASSERT_TRUE(WriteFile(Folder(5) + "ordine.xml", Info("contrassegno rotto")));
    // A marker that stops after its order line does not read, so folder 005 is set aside rather
    // than guessed.
    ASSERT_TRUE(WriteFile(Folder(5) + ".vantomir-ordine", "VANTOMIR-ORDER 1\norder 1"));
    ASSERT_TRUE(WriteFile(Folder(6) + "info.xml", Info("Tazza nuova")));
    // A whole marker names app 2 and its file names, so folder 006 is read as that app.
    ASSERT_TRUE(WriteFile(Folder(6) + ".vantomir-ordine",
                          TOrdersIndex::MarkerBytes({{2, "info.xml", "dati.bin"}, "Gadget"})));
    // Not order folders: a name that is no number of an order, and the hidden ones.
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "07/ordine.xml", Info("no")));
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + ".importazione/ordine.xml", Info("no")));

    const TLeftOrders left = Module->LeftOrders();
    EXPECT_EQ(left.Count, 3);
    EXPECT_EQ(left.Unreadable, QStringList({"004", "005"}));
    Module->TakeLeftOrders(true);
    // The three readable folders become orders 1 to 3, so "Tazza nuova" moves from 006 into 003.
    EXPECT_EQ(Titles(), QStringList({"Stampe vecchie", "Tazza vecchia", "Tazza nuova"}));
    EXPECT_EQ(AppIds(), QList<std::int32_t>({1, 2, 2}));
    EXPECT_EQ(ReadAll(Folder(3) + "info.xml"), Info("Tazza nuova"));
    EXPECT_EQ(ReadAll(Module->SetAsideFolder() + "004/foto.jpg"), "estraneo");
    EXPECT_EQ(ReadAll(Module->SetAsideFolder() + "005/ordine.xml"), Info("contrassegno rotto"));
    EXPECT_FALSE(QFileInfo::exists(Folder(4)));
}

// A run that ended between the copy of an order and the writing of the index leaves a whole
// order, with its marker, beyond those the index lists.
TEST_F(LeftOrdersTest, AnOrderTheIndexNeverListedComesBackAfterTheOthers) {
    ImportPrints("uno");
    Module->KeepForNextStart();
    // The index bytes are taken after the first order only and written back after the second
    // import, as if the run ended before the index was written again.
    const QByteArray oneOrder = ReadAll(IndexFile());
    ImportPrints("due");
    EndRun();
    ASSERT_TRUE(WriteFile(IndexFile(), oneOrder));

    NextRun();
    const TLeftOrders left = Module->LeftOrders();
    EXPECT_EQ(left.Count, 2);
    // The index reads whole, so the start still counts as kept; the unlisted order with its marker
    // comes after the listed one.
    EXPECT_TRUE(left.Kept);
    Module->TakeLeftOrders(true);
    EXPECT_EQ(Titles(), QStringList({"uno", "due"}));
    ImportPrints("tre");
    // The recovered order keeps folder 002 and the next import takes 003.
    EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "due");
    EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "tre");
}

TEST(TOrdersIndex, AMarkerReadsBackAndADamagedOneIsRefused) {
    // An accented letter, a space and an ampersand in the names and app name must round-trip.
    const TOrdersIndex::TMarker marker{{7, QString::fromUtf8("ordine è.xml"), "dati bin"}, "Stampe & co"};
    const QByteArray bytes = TOrdersIndex::MarkerBytes(marker);
    const std::optional<TOrdersIndex::TMarker> read = TOrdersIndex::MarkerFrom(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Entry.AppId, 7);
    EXPECT_EQ(read->Entry.InfoName, marker.Entry.InfoName);
    EXPECT_EQ(read->Entry.DataName, marker.Entry.DataName);
    EXPECT_EQ(read->AppName, marker.AppName);

    // Each entry breaks one rule: empty; cut short; a non-numeric app id; the index header in
    // place of the marker header; file names leading out of the folder; a data name equal to the
    // marker's own file name; an extra line.
    const QByteArray damaged[] = {
        "",
        bytes.left(bytes.size() - 1),                                       // cut short
        QByteArray(bytes).replace("order 7", "order sette"),                // no number
        QByteArray(bytes).replace("VANTOMIR-ORDER 1", "VANTOMIR-ORDERS 1"), // an index, not a marker
        TOrdersIndex::MarkerBytes({{7, "..", "dati"}, "x"}),                // a name leading out
        TOrdersIndex::MarkerBytes({{7, "a/b.xml", "dati"}, "x"}),
        TOrdersIndex::MarkerBytes({{7, "info.xml", TOrdersIndex::MarkerName()}, "x"}),
        bytes + "app eA==\n", // a line too many
    };
    for (const QByteArray& bad : damaged)
        EXPECT_FALSE(TOrdersIndex::MarkerFrom(bad)) << bad.constData();
}

TEST(TOrderItem, InfoTextEndsEveryLineWithCrLf) {
    struct Case {
        QByteArray file;
        QString text;
    };
    // LF, CR and CR LF all become CR LF, and a final line end is added when missing; "a\rb" gives
    // "a\r\nb\r\n", while empty text stays empty.
    const Case cases[] = {
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {"", ""},
        {"\n", "\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOrderItem::NormaliseLineEnds(QString::fromLatin1(c.file)), c.text) << c.file.constData();
}

TEST(TOrderItem, ReadsTextAsWindows1252AndTheDocumentInItsDeclaredEncoding) {
    TTestDataRoots roots;
    struct Case {
        QByteArray file;
        QString descr;
        QString text;
    };
    // The first two declare an encoding and are read in it. The third declares none: its descr is
    // read as UTF-8, while InfoText takes the same two bytes as two Windows-1252 characters.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<content><item descr=\"Caff\xe8 "
         "\x80\"/></content>",
         QString::fromUtf8("Caffè €"),
         QString::fromUtf8(
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<content><item descr=\"Caffè €\"/>"
             "</content>\r\n")},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><content><item descr=\"Caff\xe8\"/></content>",
         QString::fromUtf8("Caffè"),
         QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><content><item descr=\"Caffè\"/>"
                           "</content>\r\n")},
        {"<content><item descr=\"Caff\xc3\xa8\"/></content>", QString::fromUtf8("Caffè"),
         QString::fromUtf8("<content><item descr=\"CaffÃ¨\"/></content>\r\n")},
    };
    for (const Case& c : cases) {
        const QString path = roots.UserRoot() + "ordine.xml";
        ASSERT_TRUE(WriteFile(path, c.file));
        const TOrderItem item(3, path, roots.UserRoot() + "ordine.dat");
        EXPECT_EQ(item.OrderInfo.Descr, c.descr);
        EXPECT_EQ(item.InfoText, c.text);
    }
    // A missing info document throws from the constructor.
    EXPECT_THROW(TOrderItem(3, roots.UserRoot() + "mancante.xml", ""), EError);
}

TEST(TXMLOrderInfo, ReadsItemAndSubitems) {
    const TXMLOrderInfo info(
        "<content><item descr=\"Fotolibro\" count=\"24\" qta=\"$10\">"
        "<subitem descr=\"Classico\"/><subitem descr=\"210\" qta=\"1\"/><altro/></item></content>");
    // Qta "$10" gives 16, so a leading "$" makes the value hexadecimal.
    EXPECT_TRUE(info.HasItem);
    EXPECT_EQ(info.Descr, "Fotolibro");
    EXPECT_EQ(info.Count(), 24);
    EXPECT_EQ(info.Qta(), 16);
    // The unknown "altro" element is skipped; only subitem elements are kept.
    ASSERT_EQ(info.Subitems.size(), 2);
    EXPECT_EQ(info.Subitems[0].Descr, "Classico");
    // Building the reader with a subitem that has no qta succeeds; only asking for Qta() throws.
    EXPECT_THROW(info.Subitems[0].Qta(), EError); // missing where it is read
    EXPECT_EQ(info.Subitems[1].Qta(), 1);

    const TXMLOrderInfo empty("<content/>");
    EXPECT_FALSE(empty.HasItem);
    EXPECT_TRUE(empty.Descr.isEmpty());
    // Without an item, Count() throws, as does a count that is not a number, while a document cut
    // short or empty throws already from the constructor.
    EXPECT_THROW(empty.Count(), EError);
    EXPECT_THROW(TXMLOrderInfo("<content><item count=\"molti\"/></content>").Count(), EError);
    EXPECT_THROW(TXMLOrderInfo("<content><item>"), EError);
    EXPECT_THROW(TXMLOrderInfo(""), EError);
}

// A document type declaration is refused, also one whose entity would read as a valid text.
TEST(TXMLOrderInfo, ADocumentTypeDeclarationIsRefused) {
    // The constructor must throw EError; returning reaches ADD_FAILURE, and any other exception
    // type leaves the test and fails it.
    try {
        TXMLOrderInfo("<?xml version=\"1.0\"?><!DOCTYPE content [<!ENTITY d \"Stampe\">]>"
                      "<content><item descr=\"&d;\" count=\"1\" qta=\"1\"/></content>");
        ADD_FAILURE() << "read";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().contains("tipo di documento")) << error.Message().toStdString();
    }
}

} // namespace
