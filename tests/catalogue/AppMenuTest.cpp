/*
 * Tests reading the app catalogue document into TGetAppMenuResponse, and the TAppList and TApp
 * helpers that hold its records. Menu wraps app elements in a whole catalogue document, so each
 * test writes only its apps and then checks Apps or expects EError from the constructor. The TApp
 * tests check which names count as plain, and whether a record counts as installed against a
 * temporary folder tree.
 */
#include "catalogue/CommonClasses.h"
#include "catalogue/GetAppMenuResponse.h"
#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The apps come first, then a passed result element, the shape a successful server answer has.
QByteArray Menu(const QByteArray& apps) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<content><apps>" + apps +
           "</apps><result passed=\"true\" message=\"\" errno=\"0\" errlevel=\"0\"/></content>";
}

TEST(GetAppMenuResponse, ReadsEveryFieldInDocumentOrder) {
    const TGetAppMenuResponse menu(Menu("<applicazione id=\"12\" name=\"Stampe\" fileName=\"stampe\" "
                                        "params=\"--mode 1\" commonAppData=\"VStampe\" "
                                        "dataFileName=\"ordine.dat\" infoFileName=\"ordine.xml\"/>"
                                        "<applicazione id=\"3\" name=\"Libro\"/>"));
    ASSERT_EQ(menu.Apps.size(), 2u);
    const TApp& first = *menu.Apps[0];
    EXPECT_EQ(first.Id, 12);
    EXPECT_EQ(first.Name, "Stampe");
    EXPECT_EQ(first.FileName, "stampe");
    EXPECT_EQ(first.Params, "--mode 1");
    EXPECT_EQ(first.CommonAppData, "VStampe");
    EXPECT_EQ(first.DataFileName, "ordine.dat");
    EXPECT_EQ(first.InfoFileName, "ordine.xml");
    // Installed stays false after reading; only CheckInstalled changes it.
    EXPECT_FALSE(first.Installed);
    // Missing text attributes read as empty text.
    EXPECT_EQ(menu.Apps[1]->Id, 3);
    EXPECT_TRUE(menu.Apps[1]->FileName.isEmpty());
    EXPECT_TRUE(menu.Apps[1]->Params.isEmpty());
}

TEST(GetAppMenuResponse, ReadsBytesAsWindows1252WhateverTheDeclarationSays) {
    // 0xE8 is "è" and 0x80 the euro sign in Windows-1252; as UTF-8 these bytes are invalid.
    const TGetAppMenuResponse menu(Menu("<applicazione id=\"1\" name=\"Caff\xe8 \x80\"/>"));
    ASSERT_EQ(menu.Apps.size(), 1u);
    // The expected text is decoded from UTF-8 source, so the comparison is on characters, not on
    // the raw bytes fed in.
    EXPECT_EQ(menu.Apps[0]->Name, QString::fromUtf8("Caffè €"));
}

TEST(GetAppMenuResponse, CatalogueWithoutAppsIsEmpty) {
    // A failed result with no apps element, an empty apps element, and a document whose first apps
    // element is empty: the record in the second apps element is not read.
    for (const QByteArray& document :
         {QByteArray("<content><result passed=\"false\" message=\"x\"/></content>"), Menu(""),
          QByteArray("<content><apps/><apps><applicazione id=\"1\"/></apps></content>")}) {
        const TGetAppMenuResponse menu(document);
        EXPECT_TRUE(menu.Apps.empty()) << document.constData();
    }
}

TEST(GetAppMenuResponse, OnlyDirectChildrenOfAppsAreApps) {
    // The record inside gruppo and the one nested inside record 4 are both skipped, leaving only
    // 4.
    const TGetAppMenuResponse menu(Menu("<gruppo><applicazione id=\"9\"/></gruppo><applicazione "
                                        "id=\"4\"><applicazione id=\"5\"/></applicazione>"));
    ASSERT_EQ(menu.Apps.size(), 1u);
    EXPECT_EQ(menu.Apps[0]->Id, 4);
}

TEST(GetAppMenuResponse, UnreadableDocumentsFail) {
    // Besides broken or foreign documents, a single bad record fails the whole read: a non-numeric
    // id, a missing id, or 99999999999, which is beyond 2147483647, the largest int.
    const QByteArray cases[] = {
        "",
        "<html><body><p>Errore interno del server</body></html>",
        "\xef\xbb\xbf<content><apps/></content>", // a byte-order mark becomes three characters
        "<content><apps>",
        "<content/><content/>",
        "<risposta><apps/></risposta>",
        Menu("<applicazione id=\"uno\"/>"),
        Menu("<applicazione name=\"senza numero\"/>"),
        Menu("<applicazione id=\"1\"/><applicazione id=\"99999999999\"/>"),
    };
    for (const QByteArray& document : cases)
        EXPECT_THROW(TGetAppMenuResponse{document}, EError) << document.constData();
}

// A document type declaration is refused, also one whose entities would read as valid names.
TEST(GetAppMenuResponse, ADocumentTypeDeclarationIsRefused) {
    // One declaration defines an internal entity and the other names an external file; both must
    // be refused before any record is read.
    for (const QByteArray& dtd : {QByteArray("<!DOCTYPE content [<!ENTITY n \"Stampe\">]>"),
                                  QByteArray("<!DOCTYPE content SYSTEM \"file:///etc/passwd\">")}) {
        const QByteArray document = "<?xml version=\"1.0\"?>\n" + dtd +
                                    "<content><apps><applicazione id=\"1\" name=\"&n;\"/></apps></content>";
        // A try block rather than EXPECT_THROW, so that the catch can also check the message text.
        try {
            TGetAppMenuResponse{document};
            ADD_FAILURE() << "read: " << document.constData();
        } catch (const EError& error) {
            EXPECT_TRUE(error.Message().contains("tipo di documento")) << error.Message().toStdString();
        }
    }
}

TEST(TAppList, FindsTheFirstRecordWithANumber) {
    // FindById returns the first match, so 5 finds "a", not "c"; Items takes a position, and with
    // three records both 3 and -1 raise.
    TAppList list;
    list.Add(std::make_unique<TApp>(5, "a", "", "", "", "", ""));
    list.Add(std::make_unique<TApp>(7, "b", "", "", "", "", ""));
    list.Add(std::make_unique<TApp>(5, "c", "", "", "", "", ""));
    ASSERT_NE(list.FindById(5), nullptr);
    EXPECT_EQ(list.FindById(5)->Name, "a");
    EXPECT_EQ(list.FindById(8), nullptr);
    EXPECT_EQ(list.Items(2).Name, "c");
    EXPECT_THROW(list.Items(3), EError);
    EXPECT_THROW(list.Items(-1), EError);
}

TEST(TApp, NamesThatLeadOutOfTheirFoldersAreNotPlain) {
    struct Case {
        const char* fileName;
        const char* commonAppData;
        const char* infoFileName;
        const char* dataFileName;
        bool plain;
    };
    // Only the first row is plain: an empty name, a path with either kind of separator, "." or
    // "..", or "vantomir" as the data folder makes HasPlainNames false.
    const Case cases[] = {
        {"app", "Dati", "ordine.xml", "ordine.dat", true},
        {"", "Dati", "ordine.xml", "ordine.dat", false},
        {"app", "", "ordine.xml", "ordine.dat", false},
        {"app", "Dati", "", "ordine.dat", false},
        {"app", "Dati", "ordine.xml", "", false},
        {"../app", "Dati", "ordine.xml", "ordine.dat", false},
        {"app", "..", "ordine.xml", "ordine.dat", false},
        {"app", ".", "ordine.xml", "ordine.dat", false},
        {"app", "Dati/Sub", "ordine.xml", "ordine.dat", false},
        {"app", "Dati", "..\\ordine.xml", "ordine.dat", false},
        {"app", "Dati", "ordine.xml", "/etc/passwd", false},
        {"app", "vantomir", "ordine.xml", "ordine.dat", false},
    };
    for (const Case& c : cases) {
        const TApp app(1, "x", c.fileName, "", c.commonAppData, c.infoFileName, c.dataFileName);
        EXPECT_EQ(app.HasPlainNames(), c.plain)
            << c.fileName << " " << c.commonAppData << " " << c.infoFileName << " " << c.dataFileName;
    }
}

TEST(TApp, InstalledWhenTheExecutableIsAFileInTheNumberedFolder) {
    QTemporaryDir store;
    // The root ends with a slash, and each app's folder is its number in three digits, so record
    // 13 is looked up in "013".
    const QString root = store.path() + QLatin1Char('/');
    // "012/folder.exe" is a directory, so record 12 shows that a folder with the executable's name
    // does not count as installed.
    QDir().mkpath(root + "012/folder.exe");
    QDir().mkpath(root + "013");
    QFile exe(root + "013/app.exe");
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();

    TApp installed(13, "x", "app.exe", "", "Dati", "i.xml", "d.dat");
    installed.CheckInstalled(root);
    EXPECT_TRUE(installed.Installed);

    TApp folderOnly(12, "x", "folder.exe", "", "Dati", "i.xml", "d.dat");
    folderOnly.CheckInstalled(root);
    EXPECT_FALSE(folderOnly.Installed);

    TApp missing(14, "x", "app.exe", "", "Dati", "i.xml", "d.dat");
    // Set to true first, to show that CheckInstalled also clears the flag rather than only setting
    // it.
    missing.Installed = true;
    missing.CheckInstalled(root);
    EXPECT_FALSE(missing.Installed);

    // An unsafe record never counts as installed, even when its path happens to exist.
    TApp unsafe(13, "x", "app.exe", "", "..", "i.xml", "d.dat");
    unsafe.CheckInstalled(root);
    EXPECT_FALSE(unsafe.Installed);
}

} // namespace
