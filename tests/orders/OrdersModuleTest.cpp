#include "CatalogueTestSupport.h"
#include "Errors.h"
#include "FileTraps.h"
#include "OrdersModuleUnit.h"
#include "TestFolders.h"
#include "XMLOrderInfo.h"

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
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace catalogue_test;

namespace {

QByteArray Info(const QByteArray& descr) {
    return "<?xml version=\"1.0\"?>\r\n<content><item descr=\"" + descr +
           "\" count=\"1\" qta=\"1\"/></content>";
}

class OrdersModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Apps.Add(std::make_unique<TApp>(1, "Stampe", "app", "", "VStampe", "ordine.dat", "ordine.xml"));
        Apps.Add(std::make_unique<TApp>(2, "Gadget", "app", "", "VGadget", "dati.bin", "info.xml"));
        Apps.Add(std::make_unique<TApp>(9, "Ostile", "app", "", "..", "ordine.dat", "ordine.xml"));
        Module = std::make_unique<TOrdersModule>(Apps);
    }

    // What a run of the app leaves in its per-user data folder.
    void AppLeaves(const QString& commonAppData, const QString& infoName, const QByteArray& info,
                   const QString& dataName = QString(), const QByteArray& data = QByteArray()) {
        const QString folder = Roots.UserRoot() + commonAppData + "/";
        ASSERT_TRUE(WriteFile(folder + infoName, info));
        if (!dataName.isEmpty()) {
            ASSERT_TRUE(WriteFile(folder + dataName, data));
        }
    }
    // Imports an order of app 1 whose title and data are the text given.
    void ImportPrints(const QByteArray& text) {
        AppLeaves("VStampe", "ordine.xml", Info(text), "ordine.dat", text);
        Module->ImportOrder(1);
    }
    // What the orders folder holds besides the index of the pending orders.
    QStringList OrderFolders() const {
        QStringList entries = Tree(Module->OrdersFolder);
        entries.removeAll(QStringLiteral(".indice"));
        return entries;
    }
    QString Folder(int n) const {
        return Module->OrdersFolder + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
    }
    // Imports an order of app 1 that must be refused: gives the message, and checks that no
    // order was added and nothing was left in the orders folder.
    QString RefusedImport(const QString& fifo = QString()) {
        const QString message = ErrorOf([this] { Module->ImportOrder(1); }, fifo);
        EXPECT_FALSE(message.isEmpty());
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
    EXPECT_FALSE(QFileInfo::exists(Module->OrdersFolder));
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", "dati");
    ASSERT_TRUE(Module->HasAppOutput(1));
    Module->ImportOrder(1);

    ASSERT_EQ(Module->OrderCount(), 1);
    const TOrderItem& item = Module->Orders.Items(0);
    EXPECT_EQ(item.AppId, 1);
    EXPECT_EQ(item.InfoFile, Roots.UserRoot() + "Vantomir/Orders/001/ordine.xml");
    EXPECT_EQ(item.DataFile, Roots.UserRoot() + "Vantomir/Orders/001/ordine.dat");
    EXPECT_EQ(ReadAll(item.DataFile), "dati");
    EXPECT_EQ(item.OrderInfo.Descr, "Stampe");
    // The app's own files stay where they are.
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.xml"));
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.dat"));
}

TEST_F(OrdersModuleTest, HasAppOutputWantsTheInfoDocumentAsAFile) {
    EXPECT_FALSE(Module->HasAppOutput(1));
    ASSERT_TRUE(QDir().mkpath(Roots.UserRoot() + "VStampe/ordine.xml"));
    EXPECT_FALSE(Module->HasAppOutput(1)); // a folder of that name is no order
    AppLeaves("VGadget", "info.xml", Info("Tazza"));
    EXPECT_TRUE(Module->HasAppOutput(2));
    EXPECT_FALSE(Module->HasAppOutput(42)); // not in the catalogue
}

TEST_F(OrdersModuleTest, AnAppWithUnsafeNamesIsNeverImported) {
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
    Module->ImportOrder(1); // the app left nothing new: its previous order comes again
    ASSERT_EQ(Module->OrderCount(), 3);
    EXPECT_EQ(OrderFolders(), QStringList({"001", "001/ordine.dat", "001/ordine.xml", "002", "002/ordine.dat",
                                           "002/ordine.xml", "003", "003/ordine.dat", "003/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(1) + "ordine.dat"), "uno");
    EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "due");
    EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "due");
    EXPECT_EQ(Module->Orders.Items(2).InfoFile, Folder(3) + "ordine.xml");
}

TEST_F(OrdersModuleTest, AnOrderWithoutDataFileIsAddedWithoutIt) {
    AppLeaves("VGadget", "info.xml", Info("Tazza"));
    Module->ImportOrder(2);
    ASSERT_EQ(Module->OrderCount(), 1);
    EXPECT_EQ(Tree(Folder(1)), QStringList({"info.xml"}));
    EXPECT_EQ(Module->Orders.Items(0).DataFile, Folder(1) + "dati.bin");
}

// An app's output that is not a regular file: a link to a file outside (standing for a system
// file), a FIFO that no one writes, a folder.
struct TAppFileCase {
    const char* Name;
    const char* File; // the name app 1 gives it
    enum TKind { LinkOutside, Fifo, Folder } Kind;
    const char* Reason;
};
void PrintTo(const TAppFileCase& c, std::ostream* out) {
    *out << c.Name;
}

class AppFileTest : public OrdersModuleTest, public ::testing::WithParamInterface<TAppFileCase> {};

TEST_P(AppFileTest, IsRefusedAndLeavesNoOrderAndNoOrderFolder) {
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
        ASSERT_EQ(::mkfifo(Native(file).constData(), 0644), 0);
        break;
    case TAppFileCase::Folder:
        ASSERT_TRUE(QDir().mkpath(file + "/sub"));
        break;
    }
    ASSERT_TRUE(Module->HasAppOutput(1)); // offered to the user: the import must say why it fails

    const QString message = RefusedImport(c.Kind == TAppFileCase::Fifo ? file : QString());
    EXPECT_TRUE(message.contains(QString::fromUtf8("non è stato importato")) &&
                message.contains(QString::fromUtf8(c.Reason)))
        << message.toStdString();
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
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    {
        struct TFileSizeLimit {
            rlimit Previous;
            void (*PreviousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a kill
            ~TFileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &Previous);
                std::signal(SIGXFSZ, PreviousHandler);
            }
        } restore{previous};
        rlimit low = previous;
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
    const QString orders = outside.path() + "/" + c.OrdersOutside;
    ASSERT_TRUE(WriteFile(orders + "001/ordine.xml", Info("estraneo")));
    ASSERT_TRUE(WriteFile(orders + "keep.txt", "fuori"));
    const QStringList content = Tree(outside.path());
    const QString link = Roots.UserRoot() + c.Link;
    ASSERT_TRUE(Link(outside.path(), link));
    AppLeaves("VStampe", "ordine.xml", Info("Stampe"), "ordine.dat", "dati");

    const QString message = ErrorOf([this] { Module->ImportOrder(1); });
    EXPECT_TRUE(message.contains("collegamento simbolico")) << message.toStdString();
    EXPECT_EQ(Module->OrderCount(), 0);
    Module->ClearOrders();
    EXPECT_EQ(Tree(outside.path()), content);
    EXPECT_EQ(ReadAll(orders + "001/ordine.xml"), Info("estraneo"));

    Module.reset(); // deletes the orders folder tree
    EXPECT_EQ(Tree(outside.path()), content);
    EXPECT_EQ(ReadAll(orders + "keep.txt"), "fuori");
    EXPECT_EQ(IsLink(link), !c.DestructionRemovesLink);
}

INSTANTIATE_TEST_SUITE_P(Positions, LinkedOrdersFolderTest,
                         ::testing::Values(TLinkedOrdersCase{"OrdersFolder", "Vantomir/Orders", "", true},
                                           TLinkedOrdersCase{"ProductFolder", "Vantomir", "Orders/", false}),
                         [](const ::testing::TestParamInfo<TLinkedOrdersCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(OrdersModuleTest, ABrokenInfoDocumentAddsNoOrderAndItsLeftoversNeverMixWithTheNext) {
    AppLeaves("VStampe", "ordine.xml", "<content><item descr=", "ordine.dat", "rotto");
    EXPECT_THROW(Module->ImportOrder(1), EError);
    EXPECT_EQ(Module->OrderCount(), 0);
    AppLeaves("VGadget", "info.xml", Info("Tazza"), "dati.bin", "buono");
    Module->ImportOrder(2);
    ASSERT_EQ(Module->OrderCount(), 1);
    EXPECT_EQ(Tree(Folder(1)), QStringList({"dati.bin", "info.xml"}));
}

TEST_F(OrdersModuleTest, FilesLeftByAnEarlierRunAreNotMixedIntoANewOrder) {
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "001/vecchio.xml", "vecchio"));
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "001/sub/vecchio.dat", "vecchio"));
    ImportPrints("nuovo");
    EXPECT_EQ(Tree(Folder(1)), QStringList({"ordine.dat", "ordine.xml"}));
}

TEST_F(OrdersModuleTest, DeletingAnOrderRenumbersTheFoldersOfTheLaterOnes) {
    ImportPrints("uno");
    ImportPrints("due");
    ImportPrints("tre");
    Module->DeleteOrder(1);
    ASSERT_EQ(Module->OrderCount(), 2);
    EXPECT_EQ(OrderFolders(), QStringList({"001", "001/ordine.dat", "001/ordine.xml", "002", "002/ordine.dat",
                                           "002/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(2) + "ordine.dat"), "tre");
    const TOrderItem& moved = Module->Orders.Items(1);
    EXPECT_EQ(moved.OrderInfo.Descr, "tre");
    EXPECT_EQ(moved.InfoFile, Folder(2) + "ordine.xml");
    EXPECT_EQ(moved.DataFile, Folder(2) + "ordine.dat");

    // The next order goes into the folder after the last one, which is free.
    ImportPrints("quattro");
    EXPECT_EQ(ReadAll(Folder(3) + "ordine.dat"), "quattro");
    Module->DeleteOrder(2);
    Module->DeleteOrder(0);
    ASSERT_EQ(Module->OrderCount(), 1);
    EXPECT_EQ(OrderFolders(), QStringList({"001", "001/ordine.dat", "001/ordine.xml"}));
    EXPECT_EQ(ReadAll(Folder(1) + "ordine.dat"), "tre");
    EXPECT_THROW(Module->DeleteOrder(1), EError);
    EXPECT_THROW(Module->DeleteOrder(-1), EError);
}

TEST_F(OrdersModuleTest, ClearingEmptiesTheOrdersFolder) {
    ImportPrints("uno");
    ImportPrints("due");
    ASSERT_TRUE(WriteFile(Module->OrdersFolder + "richiesta.xml", "x"));
    Module->ClearOrders();
    EXPECT_EQ(Module->OrderCount(), 0);
    EXPECT_TRUE(OrderFolders().isEmpty());
    ImportPrints("tre");
    EXPECT_EQ(OrderFolders(), QStringList({"001", "001/ordine.dat", "001/ordine.xml"}));
}

// The orders are the customer's photos: what the module makes is for the user alone, whatever
// the umask, also in an orders folder an earlier version left open to others.
TEST_F(OrdersModuleTest, OrdersAndTheirArchiveAreKeptToTheirOwner) {
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    const mode_t umask = ::umask(022);
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "an orders folder left open" : "a new orders folder");
        if (leftOpen) {
            ASSERT_TRUE(QDir().mkpath(Module->OrdersFolder));
            ASSERT_EQ(::chmod(QFile::encodeName(Module->OrdersFolder).constData(), 0755), 0);
        }
        ImportPrints("uno");
        const TOrderRequestFiles files = Module->BuildOrderRequest("mario", "nota");
        EXPECT_EQ(modeOf(Module->OrdersFolder), 0700u);
        EXPECT_EQ(modeOf(Folder(1)), 0700u);
        for (const QString& file : {Folder(1) + "ordine.xml", Folder(1) + "ordine.dat", files.Archive,
                                    files.Document, Module->OrdersFolder + ".indice"})
            EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
        Module.reset();
        Module = std::make_unique<TOrdersModule>(Apps);
        ASSERT_FALSE(QFileInfo::exists(Module->OrdersFolder));
    }
    ::umask(umask);
}

TEST_F(OrdersModuleTest, DestructionRemovesTheOrdersFolderWithWriteProtectedContent) {
    ImportPrints("uno");
    const QString folder = Module->OrdersFolder;
    QFile::setPermissions(Folder(1) + "ordine.xml", QFile::ReadOwner);
    ASSERT_TRUE(WriteFile(folder + "bloccata/file.txt", "x"));
    QFile::setPermissions(folder + "bloccata/file.txt", QFile::ReadOwner);
    QFile::setPermissions(folder + "bloccata", QFile::ReadOwner | QFile::ExeOwner);
    Module.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(Roots.UserRoot() + "VStampe/ordine.xml"));
}

TEST(TOrderItem, InfoTextEndsEveryLineWithCrLf) {
    struct Case {
        QByteArray file;
        QString text;
    };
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
    EXPECT_THROW(TOrderItem(3, roots.UserRoot() + "mancante.xml", ""), EError);
}

TEST(TXMLOrderInfo, ReadsItemAndSubitems) {
    const TXMLOrderInfo info(
        "<content><item descr=\"Fotolibro\" count=\"24\" qta=\"$10\">"
        "<subitem descr=\"Classico\"/><subitem descr=\"210\" qta=\"1\"/><altro/></item></content>");
    EXPECT_TRUE(info.HasItem);
    EXPECT_EQ(info.Descr, "Fotolibro");
    EXPECT_EQ(info.Count(), 24);
    EXPECT_EQ(info.Qta(), 16);
    ASSERT_EQ(info.Subitems.size(), 2);
    EXPECT_EQ(info.Subitems[0].Descr, "Classico");
    EXPECT_THROW(info.Subitems[0].Qta(), EError); // missing where it is read
    EXPECT_EQ(info.Subitems[1].Qta(), 1);

    const TXMLOrderInfo empty("<content/>");
    EXPECT_FALSE(empty.HasItem);
    EXPECT_TRUE(empty.Descr.isEmpty());
    EXPECT_THROW(empty.Count(), EError);
    EXPECT_THROW(TXMLOrderInfo("<content><item count=\"molti\"/></content>").Count(), EError);
    EXPECT_THROW(TXMLOrderInfo("<content><item>"), EError);
    EXPECT_THROW(TXMLOrderInfo(""), EError);
}

// A document type declaration is refused, also one whose entity would read as a valid text.
TEST(TXMLOrderInfo, ADocumentTypeDeclarationIsRefused) {
    try {
        TXMLOrderInfo("<?xml version=\"1.0\"?><!DOCTYPE content [<!ENTITY d \"Stampe\">]>"
                      "<content><item descr=\"&d;\" count=\"1\" qta=\"1\"/></content>");
        ADD_FAILURE() << "read";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().contains("tipo di documento")) << error.Message().toStdString();
    }
}

} // namespace
