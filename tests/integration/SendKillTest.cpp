// The program killed in the middle of a send (send_kill_run), then started again against the same
// laboratory, its questions answered "Sì" and the orders it offers back sent again. Whatever the
// moment of the kill, the laboratory ends up with the order under exactly one archive name (a
// repeat after a lost answer goes under that same name, so the laboratory can tell it), nothing
// is lost, and the drop box holds no archive that was not registered.

#include "KillRounds.h"
#include "LabSim.h"
#include "ModalWatcher.h"
#include "RunningProgram.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"
#include "ui/MainFormUnit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <functional>
#include <iostream>
#include <memory>

namespace {

const QString User = QStringLiteral("anna");
const QString Password = QStringLiteral("segreta");
const QString Note = QStringLiteral("Ritiro in negozio");

class SendKillTest : public ::testing::Test {
protected:
    static inline LabSim* Lab = nullptr;
    static void SetUpTestSuite() { Lab = new LabSim({QStringLiteral("--account"), User + ':' + Password}); }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    std::unique_ptr<TTestDataRoots> Roots;
    QStringList RegisteredBefore;

    // A fresh customer with one order of the photo prints app waiting to be imported, and a
    // laboratory with an empty drop box and the faults given.
    void NewRound(const QList<QPair<QString, QJsonObject>>& faults, int dataBytes) {
        SetProgramQuitting(false);
        Roots.reset();
        Roots = std::make_unique<TTestDataRoots>();
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        const TSettingsFile settings;
        settings.WriteString(QStringLiteral("Network"), QStringLiteral("URL"), Lab->baseUrl());
        settings.WriteInteger(QStringLiteral("Common"), QStringLiteral("DealerId"), 1);
        const QString output = Roots->UserRoot() + "VantomirStampe/";
        ASSERT_TRUE(WriteFile(output + "ordine.xml",
                              "<content><item descr=\"Stampe 10x15\" count=\"1\" qta=\"1\"/></content>\r\n"));
        // Photos do not shrink in the archive: bytes that do not compress.
        QByteArray data(dataBytes, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (char& byte : data)
            byte = static_cast<char>(generator.bounded(256));
        ASSERT_TRUE(WriteFile(output + "ordine.dat", data));
        Lab->clearFaults();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
        for (const auto& [method, fault] : faults)
            Lab->setFault(method, fault);
        RegisteredBefore = Lab->registeredArchives();
    }

    static QProcess* StartChild() {
        auto* child = new QProcess;
        child->start(QStringLiteral(VANTOMIR_SEND_KILL_RUN), {User, Password, Note});
        return child;
    }

    // Runs the program until one of its lines says so (and then until more, when asked), and
    // kills it there. False when it never got there.
    static bool KillAt(const QString& line, const std::function<bool()>& more = {}) {
        std::unique_ptr<QProcess> child(StartChild());
        QStringList lines;
        bool reached = false;
        while (!reached && child->state() != QProcess::NotRunning) {
            if (!child->canReadLine() && !child->waitForReadyRead(60000))
                break;
            while (child->canReadLine()) {
                lines << QString::fromUtf8(child->readLine()).trimmed();
                reached = reached || lines.last() == line;
            }
        }
        if (reached && more)
            reached = QTest::qWaitFor(more, 60000);
        child->kill();
        child->waitForFinished(-1);
        if (!reached)
            ADD_FAILURE() << "never reached \"" << line.toStdString()
                          << "\"; it wrote: " << lines.join(" | ").toStdString()
                          << child->readAllStandardError().toStdString();
        return reached;
    }

    // The program started again, every question answered "Sì", and the orders it took back sent
    // again. Gives the questions it asked.
    static QStringList StartAgainAndSend() {
        QStringList asked;
        TModalWatcher watcher;
        for (int n = 0; n < 3; ++n)
            watcher.Then([&asked](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) {
                    ADD_FAILURE() << "not a message box: " << modal->objectName().toStdString();
                    return modal->close(), void();
                }
                asked << box->objectName();
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    return yes->click();
                box->accept();
            });
        std::unique_ptr<TRunningProgram> program;
        EXPECT_NO_THROW(program = std::make_unique<TRunningProgram>(Lab->baseUrl(), 1));
        if (!program)
            return asked;
        if (OrdersModule->OrderCount() > 0) {
            EXPECT_NO_THROW({
                SendModule->Login(User, Password);
                SendModule->GetPackage();
                SendModule->SendOrder(Note);
            });
        }
        EXPECT_EQ(OrdersModule->OrderCount(), 0);
        program.reset();
        SetProgramQuitting(false);
        return asked;
    }

    // The archives the laboratory registered in this round, in order.
    QStringList RegisteredNow() const { return Lab->registeredArchives().mid(RegisteredBefore.size()); }

    // What every round ends with: one order at the laboratory under one name, nothing else left
    // in the drop box.
    void ExpectOneOrderAtTheLaboratory() const {
        const QStringList registered = RegisteredNow();
        EXPECT_EQ(QSet<QString>(registered.begin(), registered.end()).size(), 1)
            << "registered: " << registered.join(", ").toStdString();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            EXPECT_TRUE(registered.contains(name)) << "left in the drop box: " << name.toStdString();
    }

    static qint64 DropBoxBytes() {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(Lab->dropBoxDir()).entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    }

    static QStringList FtpCommands(const QString& verb) {
        QStringList arguments;
        for (const LabRequest& request : Lab->requestLog())
            if (request.protocol == QLatin1String("ftp") && request.method == verb)
                arguments << request.path;
        return arguments;
    }
};

struct TAimedKill {
    const char* Moment;
    QList<QPair<QString, QJsonObject>> Faults;
    QString Line;               // the program's line the kill waits for
    std::function<bool()> More; // and then this, when given
    QStringList Asked;          // the questions of the next start
    int Registrations;          // how many times the laboratory registered the one name
};

TEST_F(SendKillTest, KilledAtEachStepOfTheSendTheOrderIsRegisteredUnderOneName) {
    const TAimedKill kills[] = {
        {"before the upload", {}, "state Uploading", {}, {"RecoverOrdersBox"}, 1},
        {"in the middle of the upload",
         {{"ftp", {{"slowUpload", 200000}}}},
         "state Uploading",
         [] { return DropBoxBytes() >= 100000; },
         {"RecoverOrdersBox"},
         1},
        {"while the registration's answer is on its way",
         {{"regOrder", {{"trickle", 1}}}},
         "state Registering",
         [this] { return !RegisteredNow().isEmpty(); },
         {"RepeatSendBox"},
         2},
        {"at the success box", {}, "box SendDoneBox", {}, {}, 1},
        {"while the logout hangs", {{"logout", {{"hang", true}}}}, "state LoggingOut", {}, {}, 1},
    };
    for (const TAimedKill& kill : kills) {
        SCOPED_TRACE(kill.Moment);
        ASSERT_NO_FATAL_FAILURE(NewRound(kill.Faults, 600000));
        const int appendsBefore = int(FtpCommands(QStringLiteral("APPE")).size());
        if (!KillAt(kill.Line, kill.More))
            continue;
        // What the kill left in the drop box: the part the next send goes on from.
        const QStringList leftBehind = QDir(Lab->dropBoxDir()).entryList(QDir::Files);
        Lab->clearFaults();

        EXPECT_EQ(StartAgainAndSend(), kill.Asked);
        ExpectOneOrderAtTheLaboratory();
        EXPECT_EQ(RegisteredNow().size(), kill.Registrations) << RegisteredNow().join(", ").toStdString();
        const QStringList appends = FtpCommands(QStringLiteral("APPE")).mid(appendsBefore);
        if (QByteArrayView(kill.Moment) == "in the middle of the upload") {
            // The part in the drop box was continued under its name, not sent again from zero.
            ASSERT_EQ(leftBehind.size(), 1);
            EXPECT_EQ(appends, QStringList({leftBehind.first()}));
            EXPECT_EQ(RegisteredNow(), QStringList({leftBehind.first()}));
        }
        if (kill.Registrations == 2) {
            EXPECT_EQ(RegisteredNow().first(), RegisteredNow().last()) << "a repeat goes under the same name";
        }
    }
}

TEST_F(SendKillTest, KilledAtRandomMomentsNoOrderIsDoubledOrLost) {
    const int rounds = qEnvironmentVariableIsSet("VANTOMIR_SEND_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("VANTOMIR_SEND_KILL_ROUNDS")
                           : 12;
    // A send of about a second and a half: a slow upload, a registration and a logout that take their
    // time, so that the kills spread over every step.
    TKillRounds kills(1600000);
    QMap<QString, int> landed; // the program's last line before each kill
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(kills.Trace(round));
        ASSERT_NO_FATAL_FAILURE(NewRound({{"ftp", {{"slowUpload", 1000000}}},
                                          {"regOrder", {{"delay", 0.3}}},
                                          {"logout", {{"delay", 0.5}}}},
                                         600000));
        const QStringList lines =
            kills.RunAndKill(QStringLiteral(VANTOMIR_SEND_KILL_RUN), {User, Password, Note});
        ++landed[lines.isEmpty() ? QStringLiteral("before the first step") : lines.last()];
        Lab->clearFaults();
        StartAgainAndSend();
        ExpectOneOrderAtTheLaboratory();
        const QStringList registered = RegisteredNow();
        // More than one registration only as a repeat under the same name, after the question.
        EXPECT_LE(registered.size(), 2) << registered.join(", ").toStdString();
    }
    for (auto it = landed.cbegin(); it != landed.cend(); ++it)
        std::cout << "killed after \"" << it.key().toStdString() << "\": " << it.value() << "\n";
}

} // namespace
