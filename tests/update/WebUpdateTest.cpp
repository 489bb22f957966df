// The web update against the laboratory stand-in: updates published with tools/publish-update,
// fetched, checked and put in place in a program folder of the test's own.
#include "WebUpdate.h"
#include "Errors.h"
#include "LabSim.h"
#include "SettingsFile.h"
#include "TestCabinet.h"
#include "UpdatePublishing.h"
#include "UpdateTestKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <unistd.h>

namespace {

// The new version of the program: started, it leaves a mark in its working folder.
const QByteArray NewExecutable = "#!/bin/sh\necho nuovo > avviato\n";

// The rows of the tables below stage their case on the fixture, so its members are public.
class WebUpdateTest : public testing::Test {
public:
    LabSim Lab;
    QTemporaryDir Work;
    QString Program = Work.path() + "/programma/";
    QString Record = Work.path() + "/dati/";
    QString Published = Lab.dataDir() + "updates/vantomir/client/";
    TWebUpdate Update;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Program));
        ASSERT_TRUE(QDir().mkpath(Record));
        Write(Program + "vantomir", "#!/bin/sh\necho vecchio\n");
        QFile::setPermissions(Program + "vantomir", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Write(Program + "LEGGIMI.txt", "vecchio");
        Write(Program + "resta.txt", "non toccato");
        Configure(Update);
    }

    void Configure(TWebUpdate& update) const {
        update.ProgramFolder = Program;
        update.ExecutableName = "vantomir";
        update.RecordFolder = Record;
        update.ControlFileUrl = ServerRoot() + "updates/vantomir/client/Vantomir.inf";
        update.CompiledVersion = {1, 0, 0};
        update.QueryTimeLimitSeconds = 3;
        update.FileStallSeconds = 60;
    }

    QString ServerRoot() const { return Lab.baseUrl().chopped(QStringLiteral("Vantomir/").size()); }

    // The files a well-formed update of the program carries: the executable, a text, and a
    // cabinet whose members land in the program folder.
    static TFiles UpdateFiles() {
        return {{"vantomir", NewExecutable},
                {"LEGGIMI.txt", "nuovo"},
                {"extra.cab", BuildStoredCabinet({{"dati.txt", "D"}, {"sotto\\x.txt", "X"}})}};
    }

    // Publishes with the tool, as the laboratory does; fails the test when the tool fails.
    void Publish(const QString& version, int serial, const QString& expires = "2099-01-01T00:00:00Z",
                 const TFiles& files = UpdateFiles()) {
        PublishUpdate(Work.path(), Published, version, serial, expires, files);
    }

    TFiles Snapshot() const { return ProgramSnapshot(Program); }

    QString Log() const { return QString::fromUtf8(ReadAll(Program + "WUPDATE.LOG")); }

    QString StagingEntries() const {
        return QDir(Program + TWebUpdate::StagingFolderName())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .join(",");
    }
};

TEST_F(WebUpdateTest, InstallsAVerifiedUpdateAndRecordsIt) {
    Publish("1.2.0", 3);
    ASSERT_EQ(Update.Check(), TUpdateCheck::Available);
    ASSERT_TRUE(Update.Offer());
    EXPECT_EQ(Update.Offer()->Version.ToString(), "1.2.0");
    EXPECT_EQ(Update.Offer()->News, "Stampe più veloci.");

    int reports = 0;
    TUpdateProgress last;
    Update.OnProgress = [&](const TUpdateProgress& progress) {
        ++reports;
        EXPECT_GE(progress.TotalDone, last.TotalDone);
        last = progress;
    };
    Update.Install();

    EXPECT_GT(reports, 3);
    EXPECT_EQ(last.FileCount, 3);
    EXPECT_EQ(last.TotalDone, last.TotalSize);
    EXPECT_EQ(ReadAll(Program + "vantomir"), NewExecutable);
    EXPECT_TRUE(QFileInfo(Program + "vantomir").isExecutable());
    EXPECT_EQ(ReadAll(Program + "LEGGIMI.txt"), "nuovo");
    EXPECT_EQ(ReadAll(Program + "dati.txt"), "D");
    EXPECT_EQ(ReadAll(Program + "sotto/x.txt"), "X");
    EXPECT_EQ(ReadAll(Program + "resta.txt"), "non toccato");
    EXPECT_FALSE(QFile::exists(Program + "extra.cab")); // unpacked, not installed as it is
    EXPECT_EQ(ReadAll(Program + TWebUpdate::VersionFileName()), "1.2.0\n");
    // The replaced files are kept as the previous version; nothing else is left in staging.
    EXPECT_EQ(ReadAll(Program + ".aggiornamento/precedente/vantomir"), "#!/bin/sh\necho vecchio\n");
    EXPECT_EQ(StagingEntries(), "precedente");

    EXPECT_EQ(Update.RunningVersion().ToString(), "1.2.0");
    const TSettingsFile record(Record + "VantomirApp.ini");
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4}$")
                    .match(record.ReadString("Update", "LastDate", ""))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d$")
                    .match(record.ReadString("Update", "LastTime", ""))
                    .hasMatch());
    EXPECT_EQ(record.ReadString("Update", "HighestSerial", ""), "3");
    EXPECT_FALSE(QFile::exists(Record + "Vantomir.ini"));
    EXPECT_TRUE(Log().contains("Version 1.2.0 installed")) << Log().toStdString();

    for (const LabRequest& request : Lab.requestLog())
        EXPECT_EQ(request.header("User-Agent"), "TWebUpdate") << request.path.toStdString();

    // The version now running is the one installed: nothing newer is offered any more.
    TWebUpdate again;
    Configure(again);
    EXPECT_EQ(again.Check(), TUpdateCheck::NoNewer);

    // "Riavvia": the new executable starts, in the program folder.
    ASSERT_TRUE(Update.StartUpdatedProgram());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadAll(Program + "avviato") == "nuovo\n"; }, 10000));
}

struct TRefusal {
    const char* Name;
    std::function<void(WebUpdateTest&)> Stage;
    const char* Logged; // what the update log says about it
};

TEST_F(WebUpdateTest, RefusedOrUnreachableUpdatesAreNotOfferedAndChangeNothing) {
    const auto flipLastByte = [](const QString& path) {
        QByteArray bytes = ReadAll(path);
        bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
        Write(path, bytes);
    };
    const QList<TRefusal> rows = {
        {"server down",
         [](WebUpdateTest& t) {
             t.Update.ControlFileUrl = "http://127.0.0.1:1/updates/vantomir/client/Vantomir.inf";
         },
         "Update query failed"},
        {"hanging server",
         [](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             t.Lab.setFault("updates", {{"hang", true}});
         },
         "Update query failed"},
        {"nothing published", [](WebUpdateTest&) {}, "Update query failed"},
        {"tampered control file",
         [&](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             QByteArray control = ReadAll(t.Published + "Vantomir.inf");
             control.replace("version 1.2.0", "version 1.3.0");
             Write(t.Published + "Vantomir.inf", control);
         },
         "bad signature"},
        {"tampered signature",
         [&](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             flipLastByte(t.Published + "Vantomir.inf.sig");
         },
         "bad signature"},
        {"signed by an untrusted key",
         [](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             Write(t.Published + "Vantomir.inf.sig",
                   Sign(NewUntrustedKey(), ReadAll(t.Published + "Vantomir.inf")));
         },
         "bad signature"},
        {"expired", [](WebUpdateTest& t) { t.Publish("1.2.0", 3, "2020-01-01T00:00:00Z"); }, "expired"},
        {"serial lower than one seen before",
         [](WebUpdateTest& t) {
             TUpdateRecord(t.Record).RaiseHighestSerial(10);
             t.Publish("1.2.0", 9);
         },
         "replayed"},
        {"oversized control file",
         [](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             Write(t.Published + "Vantomir.inf",
                   ReadAll(t.Published + "Vantomir.inf") + QByteArray(70 * 1024, 'x'));
         },
         "Update query failed"},
    };
    for (const TRefusal& row : rows) {
        SCOPED_TRACE(row.Name);
        QDir(Published).removeRecursively();
        Lab.clearFaults();
        QFile::remove(Program + "WUPDATE.LOG");
        Configure(Update);
        const TFiles before = Snapshot();
        row.Stage(*this);
        EXPECT_NE(Update.Check(), TUpdateCheck::Available);
        EXPECT_FALSE(Update.Offer());
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(Log().contains(row.Logged)) << Log().toStdString();
    }
}

struct TInstallFault {
    const char* Name;
    std::function<void(WebUpdateTest&)> Stage; // after the query answered yes
    const char* Message;                       // part of the error the install raises
};

TEST_F(WebUpdateTest, AFailedInstallLeavesTheProgramAsItWas) {
    const QList<TInstallFault> rows = {
        {"tampered file", [](WebUpdateTest& t) { Write(t.Published + "LEGGIMI.txt", "NUOVO"); }, "SHA-256"},
        {"oversized file",
         [](WebUpdateTest& t) { Write(t.Published + "LEGGIMI.txt", "nuovo" + QByteArray(100000, '!')); },
         "supera la dimensione prevista"},
        {"file missing on the server", [](WebUpdateTest& t) { QFile::remove(t.Published + "extra.cab"); },
         "Impossibile scaricare il file «extra.cab»"},
        {"server hanging on a file",
         [](WebUpdateTest& t) {
             t.Update.FileStallSeconds = 2;
             t.Lab.setFault("updates/vantomir/client/extra.cab", {{"hang", true}});
         },
         "Impossibile scaricare il file «extra.cab»"},
        {"failure in the middle of putting files in place",
         [](WebUpdateTest& t) {
             int placed = 0;
             t.Update.BeforePlacing = [placed](const QString&) mutable {
                 if (++placed == 3)
                     throw EError("disco pieno");
             };
         },
         "disco pieno"},
    };
    for (const TInstallFault& row : rows) {
        SCOPED_TRACE(row.Name);
        QDir(Published).removeRecursively();
        Lab.clearFaults();
        Publish("1.2.0", 3);
        Configure(Update);
        Update.BeforePlacing = nullptr;
        const TFiles before = Snapshot();
        ASSERT_EQ(Update.Check(), TUpdateCheck::Available);
        row.Stage(*this);
        try {
            Update.Install();
            ADD_FAILURE() << "the install did not fail";
        } catch (const EError& error) {
            EXPECT_TRUE(error.Message().contains(row.Message)) << error.Message().toStdString();
        }
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Update.RunningVersion().ToString(), "1.0.0");
        EXPECT_FALSE(StagingEntries().contains("nuovo"));
        EXPECT_FALSE(StagingEntries().contains("scaricati"));
        EXPECT_FALSE(StagingEntries().contains("in-corso"));
    }
}

TEST_F(WebUpdateTest, APutInPlaceCutShortIsRolledBackAtTheNextStart) {
    Publish("1.2.0", 3);
    const TFiles before = Snapshot();
    ASSERT_EQ(Update.Check(), TUpdateCheck::Available);
    // A crash halfway: nothing of the install's own clean-up runs.
    int placed = 0;
    Update.BeforePlacing = [&](const QString&) {
        if (++placed == 3)
            throw std::runtime_error("crash");
    };
    EXPECT_THROW(Update.Install(), std::runtime_error);
    EXPECT_NE(Snapshot(), before);
    EXPECT_TRUE(StagingEntries().contains("in-corso"));

    TWebUpdate next;
    Configure(next);
    EXPECT_EQ(next.Check(), TUpdateCheck::Available);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Log().contains("rolled back")) << Log().toStdString();
    // And the update then installs whole.
    next.Install();
    EXPECT_EQ(ReadAll(Program + "dati.txt"), "D");
    EXPECT_EQ(next.RunningVersion().ToString(), "1.2.0");
}

TEST_F(WebUpdateTest, CancellingTheDownloadChangesNothing) {
    Publish("1.2.0", 3);
    const TFiles before = Snapshot();
    ASSERT_EQ(Update.Check(), TUpdateCheck::Available);
    Update.OnProgress = [&](const TUpdateProgress& progress) {
        if (progress.FileIndex == 1)
            Update.Cancel();
    };
    EXPECT_THROW(Update.Install(), ECancelled);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(StagingEntries().contains("scaricati"));
}

TEST_F(WebUpdateTest, AProgramInstalledBelowUsrIsLeftToThePackageManager) {
    Publish("1.2.0", 3);
    const bool logBefore = QFile::exists("/usr/bin/WUPDATE.LOG");
    Update.ProgramFolder = "/usr/bin/";
    EXPECT_EQ(Update.Check(), TUpdateCheck::Unavailable);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
    EXPECT_EQ(QFile::exists("/usr/bin/WUPDATE.LOG"), logBefore); // not even a log is written there
}

TEST_F(WebUpdateTest, AProgramFolderThatIsNotWritableLooksForNoUpdate) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    Publish("1.2.0", 3);
    ASSERT_TRUE(QFile::setPermissions(Program, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_EQ(Update.Check(), TUpdateCheck::Unavailable);
    QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
}

} // namespace
