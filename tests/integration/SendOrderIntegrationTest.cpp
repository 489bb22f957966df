// Sending the pending orders to the laboratory stand-in: the order module writes the archive
// and the request document, the send module uploads the one and registers the other. An order
// reaches the laboratory whole and once; a failed or cancelled send registers nothing.

#include "SendTestFixture.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "server/SendSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <functional>
#include <optional>
#include <ostream>

namespace {

class SendOrderTest : public TSendFixture {
protected:
    std::vector<std::pair<std::int32_t, std::int32_t>> Reports;

    void SetUp() override {
        SetProgramQuitting(false);
        ClearLab();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        // The send page goes on hearing the progress; the test hears it too.
        PageListener = Send->OnTransferProgress;
        Listen([](std::int32_t, std::int32_t) {});
        Send->Login(User, UserPassword);
        Send->GetPackage();
    }
    void TearDown() override {
        TSendFixture::TearDown();
        SetProgramQuitting(false);
    }

    // Every progress report is recorded and handed to then, and to the send page as before.
    void Listen(std::function<void(std::int32_t total, std::int32_t done)> then) {
        Send->OnTransferProgress = [this, then](TSendModule* sender, std::int32_t total, std::int32_t done) {
            Reports.emplace_back(total, done);
            then(total, done);
            if (PageListener)
                PageListener(sender, total, done);
        };
    }
    TSendModule::TTransferProgress PageListener;
    // The archive named after Clock and its document, as the latest send carried them.
    QByteArray SentArchive() const { return Sent.value(ArchiveName()); }
    QByteArray SentDocument() const { return Sent.value(ArchiveName().chopped(4) + ".xml"); }

    // An order of the app as if imported: its folder holds the order-info document and data.
    void AddOrder(std::int32_t appId, const QByteArray& info, const QByteArray& data) {
        const QString folder = Orders->OrderFolder(Orders->OrderCount() + 1);
        ASSERT_TRUE(WriteFile(folder + "ordine.xml", info));
        ASSERT_TRUE(WriteFile(folder + "ordine.dat", data));
        Orders->Orders.Add(std::make_unique<TOrderItem>(appId, folder + "ordine.xml", folder + "ordine.dat"));
    }

    QStringList RegisteredDocuments() const {
        return QDir(Lab->dataDir() + "regorder").entryList(QDir::Files, QDir::Name);
    }
    int StoreCommands() const {
        int count = 0;
        for (const LabRequest& request : Lab->requestLog())
            count += request.protocol == "ftp" && (request.method == "STOR" || request.method == "APPE");
        return count;
    }
    bool FtpCommandSent(const QString& verb, const QString& argument) const {
        for (const LabRequest& request : Lab->requestLog())
            if (request.protocol == "ftp" && request.method == verb && request.path == argument)
                return true;
        return false;
    }
    std::optional<QString> SendFailure(const QString& note = QString()) {
        try {
            Send->SendOrder(note);
        } catch (const EError& error) {
            return error.Message();
        }
        return std::nullopt;
    }
};

struct DocumentCase {
    const char* name;
    int orders;
    QString note;
    QByteArray noteAttribute;
};

void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.name;
}

class SendOrderDocumentTest : public SendOrderTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(SendOrderDocumentTest, TheArchiveLandsWholeAndTheDocumentIsRegisteredByteForByte) {
    const DocumentCase& c = GetParam();
    const QByteArray info1 =
        "<?xml version=\"1.0\"?>\r\n<content><item descr=\"Stampe 10x15\" qta=\"24\"/></content>\r\n";
    const QByteArray info2 = "<content><item descr=\"Tazza\" qta=\"1\"/></content>\r\n";
    if (c.orders >= 1)
        AddOrder(1, info1, QByteArray(300000, 'f'));
    if (c.orders >= 2)
        AddOrder(3, info2, "libro");
    const int registeredBefore = RegisteredDocuments().size();

    Send->SendOrder(c.note);

    QByteArray expected = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                          "<content>\r\n<testataOrdine nomeFile=\"" +
                          ArchiveName().toLatin1() + "\" note=\"" + c.noteAttribute + "\">\r\n";
    QStringList members;
    if (c.orders >= 1) {
        expected += "<dettaglioOrdine id='1' idApplicazione='1'>\r\n<scheda><![CDATA[" + info1 +
                    "]]> </scheda>\r\n</dettaglioOrdine>\r\n";
        members << "001/ordine.dat"
                << "001/ordine.xml";
    }
    if (c.orders >= 2) {
        expected += "<dettaglioOrdine id='2' idApplicazione='3'>\r\n<scheda><![CDATA[" + info2 +
                    "]]> </scheda>\r\n</dettaglioOrdine>\r\n";
        members << "002/ordine.dat"
                << "002/ordine.xml";
    }
    expected += "</testataOrdine>\r\n</content>\r\n";
    members << ArchiveName().chopped(4) + ".xml";

    const QString landed = Lab->dropBoxDir() + ArchiveName();
    EXPECT_EQ(ReadAll(landed), SentArchive());
    EXPECT_EQ(CabinetMembers(landed), members);
    const QStringList registered = RegisteredDocuments();
    ASSERT_EQ(registered.size(), registeredBefore + 1);
    EXPECT_EQ(ReadAll(Lab->dataDir() + "regorder/" + registered.last()), expected);
    EXPECT_EQ(SentDocument(), expected);
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back().first, SentArchive().size());
    EXPECT_EQ(Reports.back().second, SentArchive().size());
    // Accepted by the laboratory: the orders are no longer pending, nor their files kept.
    EXPECT_EQ(Orders->OrderCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(Orders->OrdersFolder + ArchiveName()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendOrderDocumentTest,
    ::testing::Values(
        DocumentCase{"twoOrders", 2,
                     QStringLiteral("Ritiro in negozio, \u00e8 urgente \\ grazie\r\nseconda riga"),
                     "Ritiro in negozio, &#232; urgente &#92; grazie\r\nseconda riga"},
        DocumentCase{"emptyNote", 2, QString(), ""},
        DocumentCase{"oneOrderMarkupInTheNote", 1, QStringLiteral("solo <nota> & \"altro\""),
                     "solo &lt;nota&gt; &amp; &quot;altro&quot;"}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });

TEST_F(SendOrderTest, AFailedSendRegistersNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString message;
        bool uploaded;
    };
    const Case cases[] = {
        {"a missing remote folder", [this] { Send->FtpPath = QStringLiteral("/mancante"); },
         QStringLiteral("No such file or directory."), false},
        {"a refused login",
         [] {
             Lab->setFault("ftp", {{"refuseLogin", true}});
         },
         QString(), false},
        {"a size that does not match",
         [] {
             Lab->setFault("ftp", {{"wrongSize", 7}});
         },
         QString(), true},
        {"regOrder not passed",
         [] {
             Lab->setFault("regOrder", {{"fail", "Ordine non accettato"}});
         },
         QStringLiteral("Ordine non accettato"), true},
    };
    AddOrder(1, "<content/>\r\n", "dati");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lab->clearFaults();
        Send->GetPackage();
        c.arrange();
        const int stores = StoreCommands();
        const int registered = RegisteredDocuments().size();
        const std::optional<QString> failure = SendFailure();
        ASSERT_TRUE(failure.has_value());
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(failure->endsWith(c.message)) << failure->toStdString();
        }
        EXPECT_EQ(StoreCommands() > stores, c.uploaded);
        EXPECT_EQ(RegisteredDocuments().size(), registered);
        Clock = Clock.addSecs(1);
    }
    EXPECT_EQ(RegOrderCalls(), 1) << "regOrder comes only after a whole, verified upload";
}

TEST_F(SendOrderTest, ACancelledUploadIsNotRegisteredAndTheNextSendWorks) {
    AddOrder(1, "<content/>\r\n", QByteArray(3 << 20, 'c'));
    // Slow enough that the cancel comes while the data flows.
    Lab->setFault("ftp", {{"slowUpload", 1 << 20}, {"times", 1}});
    std::int64_t total = 0;
    Listen([&](std::int32_t size, std::int32_t done) {
        total = size;
        if (done > 0 && done >= size / 3)
            Send->CancelTransfer();
    });
    bool cancelled = false;
    try {
        Send->SendOrder(QString());
    } catch (const ECancelled&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_GT(total, 3 << 20);
    EXPECT_EQ(RegOrderCalls(), 0);
    // The part that went is taken back from the drop box.
    EXPECT_TRUE(QDir(Lab->dropBoxDir()).entryList(QDir::Files).isEmpty());

    // The next send goes with the same files, from the start.
    const QString name = ArchiveName();
    Listen([](std::int32_t, std::int32_t) {});
    Clock = Clock.addSecs(1);
    Send->SendOrder(QString());
    EXPECT_EQ(RegOrderCalls(), 1);
    EXPECT_EQ(QDir(Lab->dropBoxDir()).entryList(QDir::Files), QStringList{name});
    EXPECT_EQ(ReadAll(Lab->dropBoxDir() + name), Sent.value(name));
}

TEST_F(SendOrderTest, ADroppedConnectionIsResumedToOneWholeRegisteredOrder) {
    AddOrder(1, "<content/>\r\n", QByteArray(2 << 20, 'r'));
    Lab->setFault("ftp", {{"dropAfter", 700000}, {"times", 1}});
    Send->SendOrder(QString());
    EXPECT_EQ(ReadAll(Lab->dropBoxDir() + ArchiveName()), SentArchive());
    EXPECT_EQ(RegOrderCalls(), 1);
    // Progress went on from what the server kept instead of starting again.
    std::int32_t lowestAfterDrop = std::numeric_limits<std::int32_t>::max();
    bool dropped = false;
    for (const auto& report : Reports) {
        dropped = dropped || report.second >= 700000;
        if (dropped)
            lowestAfterDrop = std::min(lowestAfterDrop, report.second);
    }
    EXPECT_TRUE(dropped);
    EXPECT_GT(lowestAfterDrop, 0);
}

// The laboratory stores the registration and its answer is lost: the send's outcome is unknown.
// The same orders go again under the same name, byte for byte (whatever note is typed now), so
// that the laboratory can tell; orders changed since make a new send.
TEST_F(SendOrderTest, AnUnknownOutcomeIsSentAgainUnderTheSameName) {
    AddOrder(1, "<content><item descr=\"Stampe\" qta=\"1\"/></content>\r\n", QByteArray(40000, 'u'));
    AddOrder(2, "<content><item descr=\"Tazza\" qta=\"1\"/></content>\r\n", "tazza");
    const QStringList registeredBefore = RegisteredDocuments();
    const QString firstName = ArchiveName();
    Lab->setFault("regOrder", {{"reset", 0}, {"times", 1}});
    const std::optional<QString> failure = SendFailure(QStringLiteral("nota"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, QStringLiteral("Non è stato possibile sapere se il laboratorio ha ricevuto l'ordine. "
                                       "Premendo Invia verrà inviato di nuovo con lo stesso nome, così il "
                                       "laboratorio potrà riconoscerlo."));
    EXPECT_EQ(Orders->OrderCount(), 2);
    EXPECT_TRUE(Send->Session().RepeatedSendAt().has_value());

    Clock = Clock.addSecs(5); // a new send would get a new name
    ASSERT_NO_THROW(Send->SendOrder(QStringLiteral("altra nota")));
    const QStringList registered = RegisteredDocuments().mid(registeredBefore.size());
    ASSERT_EQ(registered.size(), 2);
    const QByteArray first = ReadAll(Lab->dataDir() + "regorder/" + registered[0]);
    EXPECT_EQ(ReadAll(Lab->dataDir() + "regorder/" + registered[1]), first) << "byte for byte";
    EXPECT_TRUE(first.contains("nomeFile=\"" + firstName.toLatin1() + "\"")) << first.constData();
    EXPECT_EQ(QDir(Lab->dropBoxDir()).entryList({"*.ord"}, QDir::Files), QStringList({firstName}));
    EXPECT_FALSE(Send->Session().RepeatedSendAt().has_value()) << "the outcome is known now";

    // Unknown again, then the orders change: a new send under a new name.
    AddOrder(1, "<content><item descr=\"Stampe\" qta=\"1\"/></content>\r\n", QByteArray(40000, 'v'));
    AddOrder(2, "<content><item descr=\"Tazza\" qta=\"1\"/></content>\r\n", "tazza");
    Clock = Clock.addSecs(1);
    Lab->setFault("regOrder", {{"reset", 0}, {"times", 1}});
    ASSERT_TRUE(SendFailure(QStringLiteral("nota")).has_value());
    ASSERT_TRUE(Send->Session().RepeatedSendAt().has_value());
    Orders->DeleteOrder(1);
    EXPECT_FALSE(Send->Session().RepeatedSendAt().has_value());
    Clock = Clock.addSecs(1);
    ASSERT_NO_THROW(Send->SendOrder(QStringLiteral("nota")));
    EXPECT_TRUE(QFileInfo::exists(Lab->dropBoxDir() + ArchiveName()));
}

// The laboratory refused the request document: its archive is taken back from the drop box, so
// that retries do not pile up archives nobody registered; the next send goes with the same files.
TEST_F(SendOrderTest, ARefusedRequestTakesItsArchiveBackFromTheDropBox) {
    AddOrder(1, "<content/>\r\n", QByteArray(50000, 'q'));
    Lab->setFault("regOrder", {{"fail", "Documento d'ordine non valido"}, {"times", 2}});
    for (int refusal = 1; refusal <= 2; ++refusal) {
        SCOPED_TRACE(refusal);
        EXPECT_EQ(SendFailure(), std::optional<QString>(QStringLiteral("Documento d'ordine non valido")));
        EXPECT_TRUE(QDir(Lab->dropBoxDir()).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(Orders->OrderCount(), 1);
        Clock = Clock.addSecs(1);
    }
    ASSERT_NO_THROW(Send->SendOrder(QString()));
    EXPECT_EQ(Lab->registeredArchives().mid(Lab->registeredArchives().size() - 1),
              QStringList({User + "_20261212101500.ord"}));
    EXPECT_EQ(QDir(Lab->dropBoxDir()).entryList(QDir::Files), QStringList({User + "_20261212101500.ord"}));
}

// An upload that failed leaves its part in the drop box for the next send of the same orders;
// once the orders change, the archive is built anew and the old part goes.
TEST_F(SendOrderTest, AnArchiveBuiltAnewTakesTheOldPartAway) {
    AddOrder(1, "<content/>\r\n", QByteArray(2 << 20, 'p'));
    AddOrder(2, "<content/>\r\n", "tazza");
    Lab->setFault("ftp", {{"dropAfter", 500000}});
    ASSERT_TRUE(SendFailure().has_value());
    const QString first = ArchiveName();
    ASSERT_EQ(QDir(Lab->dropBoxDir()).entryList(QDir::Files), QStringList({first}));
    Lab->clearFaults();

    Orders->DeleteOrder(1);
    Clock = Clock.addSecs(1);
    ASSERT_NO_THROW(Send->SendOrder(QString()));
    EXPECT_EQ(QDir(Lab->dropBoxDir()).entryList(QDir::Files), QStringList({ArchiveName()}));
    EXPECT_TRUE(FtpCommandSent("DELE", first));
}

// Another computer of the same customer sent an archive of the same name in the same second:
// the drop box keeps it, and this order goes under the next second's name.
TEST_F(SendOrderTest, ANameTakenOnTheDropBoxSendsUnderTheNextSecond) {
    AddOrder(1, "<content/>\r\n", "dati");
    ASSERT_TRUE(WriteFile(Lab->dropBoxDir() + ArchiveName(), "dell'altro computer"));
    ASSERT_NO_THROW(Send->SendOrder(QString()));
    const QString next = User + "_" + Clock.addSecs(1).toString("yyyyMMddHHmmss") + ".ord";
    EXPECT_EQ(ReadAll(Lab->dropBoxDir() + ArchiveName()), QByteArray("dell'altro computer"));
    EXPECT_EQ(ReadAll(Lab->dropBoxDir() + next), Sent.value(next));
    const QStringList registered = RegisteredDocuments();
    EXPECT_TRUE(ReadAll(Lab->dataDir() + "regorder/" + registered.last())
                    .contains("nomeFile=\"" + next.toLatin1() + "\""));
}

} // namespace
