// The send of the pending orders (login, package, archive upload, registration) through each
// fault the laboratory can show, one row each: the send fails in a bounded time with a clear
// Italian message, the laboratory registers nothing, the orders stay pending with their folders
// untouched, and once the fault is gone the next send goes through and is registered once.

#include "SendTestFixture.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>

#include <chrono>
#include <optional>
#include <ostream>

namespace {

using namespace std::chrono_literals;

// The HTTP deadlines of the send, shortened so that a silent or dribbling server costs seconds.
constexpr long StallSeconds = 3;
constexpr long DeadlineSeconds = 6;
// Far above what any row needs with the deadlines above, far below the product's own deadlines
// (a minute of silence, two minutes a call): a row that ends in time ended through its deadline.
constexpr auto FailureBound = 45s;

struct FaultRow {
    const char* name;
    QString method;       // the stand-in's switch to set; empty: none
    QJsonObject fault;    // its value
    bool closedServer;    // the laboratory's address names a loopback port nobody listens on
    QString message;      // a distinctive part of the error's message
    int documentsAllowed; // regOrder documents a failed send may leave: the server took it, then died
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

const QString UncertainMessage =
    QStringLiteral("Non è stato possibile sapere se il laboratorio ha ricevuto l'ordine.");

// A loopback port that was free a moment ago and has no listener now.
int ClosedPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 1;
}

class FaultTableTest : public TSendFixture, public ::testing::WithParamInterface<FaultRow> {
protected:
    void SetUp() override {
        ClearLab();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        THttpClient::TOptions options = Send->HttpClient().Options();
        options.ConnectTimeoutSeconds = StallSeconds;
        options.StallTimeoutSeconds = StallSeconds;
        options.TotalTimeoutSeconds = DeadlineSeconds;
        Send->HttpClient().SetOptions(options);
        // Two orders large enough that the upload takes several pieces.
        for (int n = 1; n <= 2; ++n) {
            const QString folder = Orders->OrderFolder(n);
            ASSERT_TRUE(WriteFile(folder + "ordine.xml",
                                  "<content><item descr=\"Stampe\" qta=\"3\"/></content>\r\n"));
            ASSERT_TRUE(WriteFile(folder + "ordine.dat", QByteArray(150000, char('a' + n))));
            Orders->Orders.Add(std::make_unique<TOrderItem>(n, folder + "ordine.xml", folder + "ordine.dat"));
        }
    }
    void TearDown() override {
        TSendFixture::TearDown();
        Lab->clearFaults();
    }

    // The whole send as the send page runs it.
    void SendPending() {
        Send->Login(User, UserPassword);
        Send->GetPackage();
        Send->SendOrder(QStringLiteral("Ritiro in negozio"));
    }

    // Every file of the pending orders' folders with its content.
    QMap<QString, QByteArray> OrderFiles() const {
        QMap<QString, QByteArray> files;
        for (int n = 1; n <= Orders->OrderCount(); ++n) {
            const QString folder = Orders->OrderFolder(n);
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                files.insert(folder + name, ReadAll(folder + name));
        }
        return files;
    }
    int RegisteredDocuments() const {
        return QDir(Lab->dataDir() + "regorder").entryList(QDir::Files).size();
    }
    // The archive the newest registered document names.
    QString LastRegisteredArchive() const {
        const QStringList documents = QDir(Lab->dataDir() + "regorder").entryList(QDir::Files, QDir::Name);
        const QByteArray document =
            ReadAll(Lab->dataDir() + "regorder/" + documents.value(documents.size() - 1));
        const qsizetype start = document.indexOf("nomeFile=\"") + 10;
        return QString::fromLatin1(document.mid(start, document.indexOf('"', start) - start));
    }
};

TEST_P(FaultTableTest, FailsClearlyKeepsTheOrdersPendingAndTheNextSendGoesThrough) {
    const FaultRow& row = GetParam();
    const QMap<QString, QByteArray> filesBefore = OrderFiles();
    const int ordersBefore = Orders->OrderCount();
    const int documentsBefore = RegisteredDocuments();
    const int callsBefore = RegOrderCalls();
    if (!row.method.isEmpty())
        Lab->setFault(row.method, row.fault);
    if (row.closedServer)
        Send->ServerUrl = QStringLiteral("http://127.0.0.1:%1/Vantomir/").arg(ClosedPort());

    QElapsedTimer clock;
    clock.start();
    std::optional<QString> failure;
    try {
        SendPending();
    } catch (const EError& error) {
        failure = error.Message();
    }
    const auto took = std::chrono::milliseconds(clock.elapsed());

    ASSERT_TRUE(failure.has_value()) << "the send went through";
    EXPECT_TRUE(failure->contains(row.message)) << failure->toStdString();
    EXPECT_LT(took, FailureBound) << failure->toStdString();
    EXPECT_LE(RegisteredDocuments() - documentsBefore, row.documentsAllowed);
    EXPECT_LE(RegOrderCalls() - callsBefore, 1) << "a registration is never repeated by itself";
    EXPECT_EQ(Orders->OrderCount(), ordersBefore);
    EXPECT_EQ(OrderFiles(), filesBefore);

    Lab->clearFaults();
    Send->ServerUrl = Lab->baseUrl();
    const QString keptName = ArchiveName();
    const bool built = QFileInfo::exists(Orders->OrdersFolder + keptName);
    const QByteArray kept = ReadAll(Orders->OrdersFolder + keptName); // as the failed send left it
    Clock = Clock.addSecs(1);
    const int documentsAfterFailure = RegisteredDocuments();
    SendPending();
    EXPECT_EQ(RegisteredDocuments(), documentsAfterFailure + 1);
    // A send that got as far as its files goes on with the very archive kept, under its own name
    // (what the drop box holds of it is continued, a repeat is known as one); any other builds
    // anew, under a new name.
    const QString sent = LastRegisteredArchive();
    EXPECT_EQ(sent, built ? keptName : ArchiveName());
    EXPECT_EQ(ReadAll(Lab->dropBoxDir() + sent), built ? kept : Sent.value(sent));
    EXPECT_EQ(Orders->OrderCount(), 0) << "the laboratory has them";
}

QJsonObject Fault(const char* key, const QJsonValue& value) {
    return QJsonObject{{QLatin1String(key), value}};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTableTest,
    ::testing::Values(
        // HTTP: the laboratory's web application.
        // The registration went out whole and no answer came: the laboratory may hold it.
        FaultRow{"httpHang", "regOrder", Fault("hang", true), false, UncertainMessage, 1},
        FaultRow{"httpTrickle", "login", Fault("trickle", 1), false,
                 QStringLiteral("entro il tempo massimo di %1 secondi").arg(DeadlineSeconds), 0},
        FaultRow{"httpRefused", {}, {}, true, QStringLiteral("Impossibile connettersi al server: "), 0},
        FaultRow{"httpResetMidAnswer", "getPacchetto", Fault("reset", 200), false,
                 QStringLiteral("Errore di comunicazione con il server: "), 0},
        // An answer too large to be read is none: the laboratory may hold the order.
        FaultRow{"httpHugeAnswer", "regOrder", Fault("huge", 100 << 20), false, UncertainMessage, 0},
        // FTP: the drop box.
        FaultRow{"ftpLoginRefused", "ftp", Fault("refuseLogin", true), false,
                 QStringLiteral("Accesso al server FTP"), 0},
        FaultRow{"ftpCwdRefused", "ftp", Fault("refuseCwd", "Cartella ordini non disponibile."), false,
                 QStringLiteral("Cartella ordini non disponibile."), 0},
        FaultRow{"ftpStorRefused", "ftp", Fault("refuseStor", "Deposito pieno."), false,
                 QStringLiteral("ha rifiutato il file"), 0},
        FaultRow{"ftpDroppedEveryTime", "ftp", Fault("dropAfter", 20000), false,
                 QStringLiteral("Errore di comunicazione con il server FTP"), 0},
        // The upload is whole; the server takes the registration and dies before it answers.
        FaultRow{"goneBeforeRegistration", "regOrder", Fault("reset", 0), false, UncertainMessage, 1}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

} // namespace
