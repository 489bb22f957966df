#include "CatalogueTestSupport.h"
#include "Errors.h"
#include "OrdersModuleUnit.h"
#include "TestFolders.h"
#include "XMLOrderInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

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
        Module = std::make_unique<TOrdersModule>();
        Module->FindApp = [this](std::int32_t id) -> const TApp* { return Apps.FindById(id); };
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
    QString Folder(int n) const {
        return Module->OrdersFolder + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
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
    Module->FindApp = nullptr;
    EXPECT_FALSE(Module->HasAppOutput(2));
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
    EXPECT_EQ(Tree(Module->OrdersFolder),
              QStringList({"001", "001/ordine.dat", "001/ordine.xml", "002", "002/ordine.dat",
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
    EXPECT_EQ(Tree(Module->OrdersFolder), QStringList({"001", "001/ordine.dat", "001/ordine.xml", "002",
                                                       "002/ordine.dat", "002/ordine.xml"}));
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
    EXPECT_EQ(Tree(Module->OrdersFolder), QStringList({"001", "001/ordine.dat", "001/ordine.xml"}));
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
    EXPECT_TRUE(Tree(Module->OrdersFolder).isEmpty());
    ImportPrints("tre");
    EXPECT_EQ(Tree(Module->OrdersFolder), QStringList({"001", "001/ordine.dat", "001/ordine.xml"}));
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

} // namespace
