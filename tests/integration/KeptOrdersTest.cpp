// Orders outlive the run: a run that ended abruptly leaves them to the next start, which offers
// them back; a customer leaving with orders not sent may keep them for the next start. Each case
// starts the real program against the laboratory stand-in, twice.

#include "ModalWatcher.h"
#include "SendTestFixture.h"
#include "core/WindowThread.h"
#include "ui/OrdersFrameUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class KeptOrdersTest : public TSendFixture {
protected:
    void SetUp() override {
        SetProgramQuitting(false);
        Lab->clearFaults();
    }
    void TearDown() override {
        TSendFixture::TearDown();
        SetProgramQuitting(false);
    }

    // An order of the photo prints app, left by a run of it and imported as the program does.
    void ImportPrints(const QByteArray& descr, const QByteArray& data) {
        const QString output = Roots.UserRoot() + "VantomirStampe/";
        ASSERT_TRUE(WriteFile(output + "ordine.xml", "<content><item descr=\"" + descr +
                                                         "\" count=\"1\" qta=\"1\"/></content>\r\n"));
        ASSERT_TRUE(WriteFile(output + "ordine.dat", data));
        ASSERT_NO_THROW(Orders->ImportOrder(1));
    }
    QStringList Titles() const {
        QStringList titles;
        for (int i = 0; i < Orders->OrderCount(); ++i)
            titles << Orders->Orders.Items(i).OrderInfo.Descr;
        return titles;
    }
    // The orders folder as a run that ended abruptly leaves it: what it held while the program ran.
    void EndAbruptly() {
        QTemporaryDir copy;
        const QString folder = Orders->OrdersFolder;
        ASSERT_TRUE(CopyTree(folder, copy.path() + "/"));
        Program.reset(); // a normal end would delete the orders...
        QDir(folder).removeRecursively();
        ASSERT_TRUE(CopyTree(copy.path() + "/", folder)); // ...which the abrupt end leaves
    }
    static bool CopyTree(const QString& from, const QString& to) {
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        if (!QDir().mkpath(to))
            return false;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString target = to + path.mid(from.size());
            if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
                return false;
        }
        return true;
    }
    // Answers the next message box with the button of that caption.
    static void Answer(TModalWatcher& watcher, const QString& caption, QStringList& seen) {
        watcher.Then([caption, &seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen << box->objectName() + ": " + box->text();
            // Yes, no and OK are the standard buttons, whatever language their captions are in.
            if (caption == QStringLiteral("Sì") || caption == QStringLiteral("No"))
                return box->button(caption == QStringLiteral("No") ? QMessageBox::No : QMessageBox::Yes)
                    ->click();
            if (caption == QStringLiteral("OK"))
                return box->button(QMessageBox::Ok)->click();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == caption)
                    return button->click();
            ADD_FAILURE() << "no button " << caption.toStdString();
            box->close();
        });
    }
    // The pending orders sent as the send page does.
    void SendPending() {
        Send->Login(User, UserPassword);
        Send->GetPackage();
        Send->SendOrder(QStringLiteral("Ritiro in negozio"));
    }
    int DetailsOfTheLastRequest() const {
        const QStringList documents = QDir(Lab->dataDir() + "regorder").entryList(QDir::Files, QDir::Name);
        return ReadAll(Lab->dataDir() + "regorder/" + documents.value(documents.size() - 1))
            .count("<dettaglioOrdine");
    }
};

TEST_F(KeptOrdersTest, OrdersOfARunThatEndedAbruptlyAreOfferedBack) {
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken back" : "declined");
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ImportPrints("Stampe 10x15", QByteArray(5000, 'a'));
        ImportPrints("Stampe 13x18", QByteArray(7000, 'b'));
        ASSERT_EQ(Orders->OrderCount(), 2);
        ASSERT_NO_FATAL_FAILURE(EndAbruptly());

        TModalWatcher watcher;
        QStringList seen;
        Answer(watcher, take ? QStringLiteral("Sì") : QStringLiteral("No"), seen);
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        EXPECT_EQ(seen,
                  QStringList({"RecoverOrdersBox: Sono stati trovati 2 ordini non inviati dalla sessione "
                               "precedente. Recuperarli?"}));
        if (!take) {
            EXPECT_EQ(Orders->OrderCount(), 0);
            EXPECT_FALSE(QFileInfo::exists(Orders->OrderFolder(1)));
            Program.reset();
            continue;
        }
        EXPECT_EQ(Titles(), QStringList({"Stampe 10x15", "Stampe 13x18"}));
        EXPECT_EQ(MainForm->CurrentPage(), 1);
        EXPECT_EQ(MainForm->OrdersFrame->CellCount(), 2);
        ASSERT_NO_THROW(SendPending());
        EXPECT_EQ(DetailsOfTheLastRequest(), 2);
        Program.reset();
    }
}

// A run that ended abruptly with its index damaged and one order's document cut short: the
// start asks for the orders that can be read, names the other, sets it aside, and what is sent
// is only the orders' own files.
TEST_F(KeptOrdersTest, ADamagedIndexLosesNoOrderAndTheUnreadableOneIsNamedAndSetAside) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ImportPrints("Stampe 10x15", QByteArray(5000, 'a'));
    ImportPrints("Stampe 13x18", QByteArray(6000, 'b'));
    ImportPrints("Stampe 20x30", QByteArray(7000, 'c'));
    const QString folder = Orders->OrdersFolder;
    ASSERT_NO_FATAL_FAILURE(EndAbruptly());
    ASSERT_TRUE(WriteFile(folder + ".indice", "VANTOMIR-ORDERS 1\nrevision"));
    ASSERT_TRUE(WriteFile(folder + "002/ordine.xml", "<content><item descr=\"Stampe"));
    const QByteArray unreadData = ReadAll(folder + "002/ordine.dat");

    TModalWatcher watcher;
    QStringList seen;
    Answer(watcher, QStringLiteral("Sì"), seen);
    Answer(watcher, QStringLiteral("OK"), seen);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(seen, QStringList({"RecoverOrdersBox: Sono stati trovati 2 ordini non inviati dalla sessione "
                                 "precedente. Recuperarli?",
                                 QString::fromUtf8(
                                     "UnreadableOrdersBox: Non è stato possibile leggere un ordine della "
                                     "sessione precedente: 002 (Stampe fotografiche). È stato messo da "
                                     "parte nella cartella ") +
                                     folder + "messi da parte/"}));
    EXPECT_EQ(Titles(), QStringList({"Stampe 10x15", "Stampe 20x30"}));
    EXPECT_EQ(MainForm->OrdersFrame->CellCount(), 2);
    EXPECT_EQ(ReadAll(folder + "messi da parte/002/ordine.dat"), unreadData);

    ASSERT_NO_THROW(SendPending());
    EXPECT_EQ(DetailsOfTheLastRequest(), 2);
    EXPECT_EQ(CabinetMembers(Lab->dropBoxDir() + ArchiveName()),
              QStringList({"001/ordine.dat", "001/ordine.xml", "002/ordine.dat", "002/ordine.xml",
                           ArchiveName().chopped(4) + ".xml"}));
    Program.reset();
    // What was set aside outlives the run; nothing else does.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"messi da parte"}));
    EXPECT_EQ(ReadAll(folder + "messi da parte/002/ordine.dat"), unreadData);
}

TEST_F(KeptOrdersTest, OrdersKeptAtTheEndComeBackWithoutAQuestion) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ImportPrints("Stampe 10x15", QByteArray(5000, 'a'));
    TModalWatcher watcher;
    QStringList seen;
    Answer(watcher, QStringLiteral("Conserva"), seen);
    EXPECT_TRUE(MainForm->close());
    Program.reset();
    SetProgramQuitting(false);
    EXPECT_EQ(seen, QStringList({"CloseWithPendingOrdersBox: Ci sono ordini non inviati. Conservarli per il "
                                 "prossimo avvio?"}));

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(watcher.Seen(), 1) << "no question at this start";
    EXPECT_EQ(Titles(), QStringList({"Stampe 10x15"}));
    EXPECT_EQ(MainForm->CurrentPage(), 1);
    ASSERT_NO_THROW(SendPending());
    EXPECT_EQ(DetailsOfTheLastRequest(), 1);

    // "Elimina" at the end: nothing stays.
    ImportPrints("Stampe 20x30", QByteArray(100, 'c'));
    const QString folder = Orders->OrdersFolder;
    Answer(watcher, QStringLiteral("Elimina"), seen);
    EXPECT_TRUE(MainForm->close());
    Program.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
