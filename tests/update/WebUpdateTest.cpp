// The web update against the laboratory stand-in: updates published with tools/publish-update,
// fetched, checked and put in place in a program folder of the test's own.
#include "update/WebUpdate.h"
#include "LabSim.h"
#include "LogCapture.h"
#include "TestCabinet.h"
#include "UpdatePublishing.h"
#include "UpdateTestKeys.h"
#include "core/Errors.h"
#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The new version of the program: started, it leaves a mark in its working folder.
const QByteArray NewExecutable = "#!/bin/sh\necho nuovo > avviato\n";

// The rows of the tables below stage their case on the fixture, so its members are public.
class WebUpdateTest : public testing::Test {
public:
    // Program and Record lie inside Work, and Published is the folder the lab serves updates from.
    // Members initialize in declaration order, so Work and Lab exist before the paths built from
    // them.
    LabSim Lab;
    QTemporaryDir Work;
    QString Program = Work.path() + "/programma/";
    QString Record = Work.path() + "/dati/";
    QString Published = Lab.dataDir() + "updates/vantomir/client/";
    TWebUpdate Update;

    // The record folder must exist before configuring. Every test starts from version 1.0.0.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Record));
        ASSERT_NO_FATAL_FAILURE(PutOldVersion());
        Configure(Update);
    }

    // A fresh program folder with version 1.0.0 and nothing of an update.
    void PutOldVersion() const {
        ASSERT_TRUE(QDir(Program).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Program));
        Write(Program + "vantomir", "#!/bin/sh\necho vecchio\n");
        // Owner-only read, write and execute, so the old executable can run.
        QFile::setPermissions(Program + "vantomir", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Write(Program + "LEGGIMI.txt", "vecchio");
        Write(Program + "resta.txt", "non toccato");
    }

    // Used for Update and for each fresh instance, so every simulated start sees the same
    // settings. The query gives up after 3 seconds, and a file download stalls out after 60.
    void Configure(TWebUpdate& update) const {
        update.ProgramFolder = Program;
        update.ExecutableName = "vantomir";
        update.RecordFolder = Record;
        update.ControlFileUrl = ServerRoot() + "updates/vantomir/client/Vantomir.inf";
        update.CompiledVersion = {1, 0, 0};
        update.QueryTimeLimitSeconds = 3;
        update.FileStallSeconds = 60;
    }

    // Drops the last path segment of the lab's base URL to reach the root under which the updates
    // are published.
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

    // Lists every entry in staging, hidden ones included, joined with commas, so a test can
    // compare the list with a single string such as "precedente".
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

    // More reports than files, so progress is also reported within files, and TotalDone never
    // decreases.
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
    // The record keeps the date as dd/dd/dddd and the time as dd.dd.
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4}$")
                    .match(record.ReadString("Update", "LastDate", ""))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d$")
                    .match(record.ReadString("Update", "LastTime", ""))
                    .hasMatch());
    EXPECT_EQ(record.ReadString("Update", "HighestSerial", ""), "3");
    // The record goes to VantomirApp.ini and not to another file name.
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
    // Waits up to 10 seconds for the started script to write its mark.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadAll(Program + "avviato") == "nuovo\n"; }, 10000));
}

struct TRefusal {
    const char* Name;
    std::function<void(WebUpdateTest&)> Stage;
    const char* Logged; // what the update log says about it
};

// Each row stages one reason to refuse. Every row must leave no offer, leave the program folder as
// it was, and log the reason.
TEST_F(WebUpdateTest, RefusedOrUnreachableUpdatesAreNotOfferedAndChangeNothing) {
    const auto flipLastByte = [](const QString& path) {
        QByteArray bytes = ReadAll(path);
        bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
        Write(path, bytes);
    };
    const QList<TRefusal> rows = {
        {"server down",
         [](WebUpdateTest& t) {
             // Nothing listens on port 1, so the connection fails at once.
             t.Update.ControlFileUrl = "http://127.0.0.1:1/updates/vantomir/client/Vantomir.inf";
         },
         "Update query failed"},
        {"hanging server",
         [](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             // The lab never answers, so the query runs into its 3-second limit.
             t.Lab.setFault("updates", {{"hang", true}});
         },
         "Update query failed"},
        {"nothing published", [](WebUpdateTest&) {}, "Update query failed"},
        {"tampered control file",
         [&](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             QByteArray control = ReadAll(t.Published + "Vantomir.inf");
             // The control file is changed after signing, so its signature no longer matches.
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
             // Records 10 as the highest serial seen, and then publishes 9.
             TUpdateRecord(t.Record).RaiseHighestSerial(10);
             t.Publish("1.2.0", 9);
         },
         "replayed"},
        {"oversized control file",
         [](WebUpdateTest& t) {
             t.Publish("1.2.0", 3);
             // 70 KiB of padding makes the control file refused as a query failure rather than as
             // a bad signature.
             Write(t.Published + "Vantomir.inf",
                   ReadAll(t.Published + "Vantomir.inf") + QByteArray(70 * 1024, 'x'));
         },
         "Update query failed"},
    };
    // Each row starts clean. The published files, faults and log are cleared, and Update is
    // reconfigured because rows change its fields.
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

// Message is a part of the error text, and a row passes when the error contains it.
struct TInstallFault {
    const char* Name;
    std::function<void(WebUpdateTest&)> Stage; // after the query answered yes
    const char* Message;                       // part of the error the install raises
};

// Each row publishes a good update and lets the check succeed before the fault is staged. The
// install must then fail with the expected message, leave the folder and version untouched, and
// leave nothing in staging but what an intact folder keeps.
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
             // A stall limit of 2 seconds makes the hanging download give up quickly.
             t.Update.FileStallSeconds = 2;
             t.Lab.setFault("updates/vantomir/client/extra.cab", {{"hang", true}});
         },
         "Impossibile scaricare il file «extra.cab»"},
        {"failure in the middle of putting files in place",
         [](WebUpdateTest& t) {
             // placed is copied into a mutable lambda, so the count starts at 0 for this row and
             // the third placed file throws.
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
        // Clears the hook a previous row may have left.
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

// The throw on the third placed file is a plain std::runtime_error and not an EError. It leaves
// the folder half changed with the in-corso journal in staging.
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
    // The next instance rolls back from the journal during its check, and still offers the update.
    EXPECT_EQ(next.Check(), TUpdateCheck::Available);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Log().contains("rolled back")) << Log().toStdString();
    // And the update then installs whole.
    next.Install();
    EXPECT_EQ(ReadAll(Program + "dati.txt"), "D");
    EXPECT_EQ(next.RunningVersion().ToString(), "1.2.0");
}

// What lies at a path, without following a link.
QByteArray EntryState(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return "link to " + info.symLinkTarget().toUtf8();
    if (info.isDir())
        return "folder";
    if (info.isFile())
        return "file " + ReadAll(path);
    return "nothing";
}

struct TJournalDamage {
    const char* Name;
    // Turns the journal of an install cut short, whose text it was, into what cannot be read.
    std::function<void(WebUpdateTest&, const QString& journal, const QByteArray& text)> Damage;
    const char* Logged;       // why the update log says it cannot be read
    // True for rows that rely on file permissions and are skipped when running as root.
    bool RootIgnores = false; // a permission, which does not bind the superuser
};

// Each row crashes an install halfway and then damages its journal. Every later start and install
// must refuse without touching anything. After a repair, the next start rolls back and removes the
// journal.
TEST_F(WebUpdateTest, AJournalThatCannotBeReadStaysAndHoldsBackUpdatesUntilItCanBe) {
    const QString staging = Program + TWebUpdate::StagingFolderName() + "/";
    const QString journal = staging + "in-corso";
    const QList<TJournalDamage> rows = {
        {"not a journal", [](WebUpdateTest&, const QString& j, const QByteArray&) { Write(j, "giornale\n"); },
         "its content is damaged"},
        {"cut off inside its last line",
         [](WebUpdateTest&, const QString& j, const QByteArray& text) { Write(j, text.chopped(3)); },
         "its content is damaged"},
        {"a line of an unknown kind",
         [](WebUpdateTest&, const QString& j, const QByteArray& text) {
             Write(j, text + "sposta vantomir\n");
         },
         "its content is damaged"},
        {"a name outside the program folder",
         [](WebUpdateTest&, const QString& j, const QByteArray& text) { Write(j, text + "add ../fuori\n"); },
         "its content is damaged"},
        {"larger than any journal",
         [](WebUpdateTest&, const QString& j, const QByteArray& text) {
             // Appends 1 MiB of newlines to the journal.
             Write(j, text + QByteArray(1 << 20, '\n'));
         },
         "supera la dimensione massima"},
        {"a folder in its place",
         [](WebUpdateTest&, const QString& j, const QByteArray&) {
             QFile::remove(j);
             Write(j + "/dentro", "x");
         },
         "non è un file regolare"},
        {"a symbolic link in its place",
         [](WebUpdateTest& t, const QString& j, const QByteArray& text) {
             Write(t.Work.path() + "/giornale", text);
             QFile::remove(j);
             if (!QFile::link(t.Work.path() + "/giornale", j))
                 throw std::runtime_error("cannot link");
         },
         "collegamento simbolico"},
        {"in a staging folder that cannot be searched",
         [](WebUpdateTest&, const QString& j, const QByteArray&) {
             // Mode 0600 drops the search bit of the staging folder, so the journal inside cannot
             // be examined.
             if (::chmod(QFile::encodeName(QFileInfo(j).path()).constData(), 0600) != 0)
                 throw std::runtime_error("cannot change the staging folder's mode");
         },
         "Impossibile esaminare", true},
    };
    // The disk repaired: the journal as the install wrote it.
    const auto repair = [&](const QByteArray& text) {
        ::chmod(QFile::encodeName(staging).constData(), 0755);
        // A real folder is removed with its contents; a file or a link is removed without
        // following it.
        if (QFileInfo(journal).isDir() && !QFileInfo(journal).isSymLink())
            QDir(journal).removeRecursively();
        else
            QFile::remove(journal);
        Write(journal, text);
    };

    // Published once, since no row changes the published files.
    Publish("1.2.0", 3);
    for (const TJournalDamage& row : rows) {
        SCOPED_TRACE(row.Name);
        // Rows marked RootIgnores are skipped when the effective user is root.
        if (row.RootIgnores && ::geteuid() == 0) {
            std::cout << "skipped as the superuser, whom permissions do not bind: " << row.Name << '\n';
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(PutOldVersion());
        const TFiles before = Snapshot();
        // An install that crashes halfway through putting the new version in place: nothing of
        // its own clean-up runs.
        TWebUpdate crashed;
        Configure(crashed);
        ASSERT_EQ(crashed.Check(), TUpdateCheck::Available);
        int placed = 0;
        // placed is captured by reference, so the count is fresh for each row.
        crashed.BeforePlacing = [&placed](const QString&) {
            if (++placed == 3)
                throw std::runtime_error("crash");
        };
        EXPECT_THROW(crashed.Install(), std::runtime_error);
        const TFiles halfApplied = Snapshot();
        ASSERT_NE(halfApplied, before);
        const QByteArray text = ReadAll(journal);
        // The journal the crash left must begin with its header before it is damaged.
        ASSERT_TRUE(text.startsWith("VANTOMIR-INSTALL")) << text.toStdString();

        row.Damage(*this, journal, text);
        const QByteArray damaged = EntryState(journal);
        const TFiles stagingBefore = ProgramSnapshot(staging);
        QFile::remove(Program + "WUPDATE.LOG");
        // The request count proves later that the refusing starts asked the server nothing.
        const qsizetype requests = Lab.requestLog().size();

        // Two starts and an install over the damaged journal: each refuses and says why.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            const TLogCapture log;
            TWebUpdate next;
            Configure(next);
            EXPECT_EQ(next.Check(), TUpdateCheck::Unavailable);
            EXPECT_FALSE(next.Offer());
            // Each start logs exactly one line about the journal, naming the reason given in
            // Logged.
            const QStringList said = log.Starting("vantomir.update: Interrupted install: its journal");
            EXPECT_EQ(said.size(), 1) << said.join('\n').toStdString();
            EXPECT_TRUE(said.join('\n').contains("cannot be read") && said.join('\n').contains(row.Logged))
                << said.join('\n').toStdString();
        }
        // The hook is cleared so the install gets as far as the journal and refuses there.
        crashed.BeforePlacing = nullptr;
        try {
            crashed.Install();
            ADD_FAILURE() << "an update was installed over a journal that cannot be read";
        } catch (const EError& error) {
            EXPECT_TRUE(error.Message().contains("non è stato ancora annullato"))
                << error.Message().toStdString();
        }
        // Nothing was rolled back, removed, asked for or installed.
        EXPECT_EQ(Snapshot(), halfApplied);
        EXPECT_EQ(EntryState(journal), damaged);
        EXPECT_EQ(ProgramSnapshot(staging), stagingBefore);
        EXPECT_EQ(Lab.requestLog().size(), requests);
        // Three mentions: two from the starts and one from the install.
        EXPECT_EQ(Log().count("cannot be read"), 3) << Log().toStdString();
        EXPECT_EQ(Log().count(row.Logged), 3) << Log().toStdString();
        EXPECT_FALSE(Log().contains("Rolled back") || Log().contains("was rolled back"))
            << Log().toStdString();

        // Once the journal can be read, the next start rolls the install back, and only then
        // removes it.
        repair(text);
        TWebUpdate repaired;
        Configure(repaired);
        EXPECT_EQ(repaired.Check(), TUpdateCheck::Available);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(repaired.RunningVersion().ToString(), "1.0.0");
        // After the rollback the journal is gone, and the update is offered again.
        EXPECT_EQ(EntryState(journal), "nothing");
        EXPECT_TRUE(Log().contains("An interrupted install was rolled back")) << Log().toStdString();
    }
}

TEST_F(WebUpdateTest, CancellingTheDownloadChangesNothing) {
    Publish("1.2.0", 3);
    const TFiles before = Snapshot();
    ASSERT_EQ(Update.Check(), TUpdateCheck::Available);
    Update.OnProgress = [&](const TUpdateProgress& progress) {
        // Cancels as soon as the second file reports progress. The install throws ECancelled, the
        // program stays unchanged and no downloads remain in staging.
        if (progress.FileIndex == 1)
            Update.Cancel();
    };
    EXPECT_THROW(Update.Install(), ECancelled);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(StagingEntries().contains("scaricati"));
}

TEST_F(WebUpdateTest, AProgramInstalledBelowUsrIsLeftToThePackageManager) {
    Publish("1.2.0", 3);
    // Records whether a log already exists there, so the test only checks that none was created.
    const bool logBefore = QFile::exists("/usr/bin/WUPDATE.LOG");
    Update.ProgramFolder = "/usr/bin/";
    // A program folder under /usr/bin is refused before any request is made.
    EXPECT_EQ(Update.Check(), TUpdateCheck::Unavailable);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
    EXPECT_EQ(QFile::exists("/usr/bin/WUPDATE.LOG"), logBefore); // not even a log is written there
}

TEST_F(WebUpdateTest, AProgramFolderThatIsNotWritableLooksForNoUpdate) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    Publish("1.2.0", 3);
    // Removes the owner's write permission, so the check refuses without asking the server.
    ASSERT_TRUE(QFile::setPermissions(Program, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_EQ(Update.Check(), TUpdateCheck::Unavailable);
    // Write permission is restored so the temporary folder can be removed.
    QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Lab.requestLog().isEmpty());
}

} // namespace
