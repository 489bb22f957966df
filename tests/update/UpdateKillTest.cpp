// An update installed by a process that is killed at random moments: while it downloads, while
// it unpacks, while it puts the new version in place. After each kill the next query leaves
// the program folder with the whole old version or the whole new one, says which one runs, and
// keeps no install journal.
#include "KillRounds.h"
#include "LabSim.h"
#include "TestCabinet.h"
#include "UpdatePublishing.h"
#include "update/WebUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace {

const QString NewVersion = QStringLiteral("1.2.0");
// The plain files of the update, and the members of its cabinet.
const QStringList PlainNames = {"vantomir",    "LEGGIMI.txt", "libstampa.so",
                                "modelli.dat", "guida.html",  "icone.dat"};
const QStringList MemberNames = {"filtri.dat", "caratteri.dat", "lingue/it.txt"};

// A file of one version: its name and version first, then filler, so that the update is a few
// hundred KiB and its download takes a while.
QByteArray Content(const QString& name, const QString& version) {
    return (name + ' ' + version + '\n').toUtf8() + QByteArray(30 * 1024, '.');
}

TFiles PublishedFiles() {
    TFiles files;
    for (const QString& name : PlainNames)
        files[name] = Content(name, NewVersion);
    QList<TTestMember> members;
    for (const QString& name : MemberNames)
        members.append({QString(name).replace('/', '\\').toUtf8(), Content(name, NewVersion)});
    files["moduli.cab"] = BuildStoredCabinet(members);
    return files;
}

// The contents of a snapshot without the permission bits.
TFiles Contents(TFiles snapshot) {
    for (QByteArray& value : snapshot)
        value.truncate(value.lastIndexOf(" mode "));
    return snapshot;
}

// Which entries of a snapshot are old, new, or neither: for the failure messages.
std::string Differences(const TFiles& now, const TFiles& oldVersion, const TFiles& newVersion) {
    std::string text;
    QStringList names = now.keys() + oldVersion.keys() + newVersion.keys();
    names.removeDuplicates();
    for (const QString& name : names) {
        const QByteArray value = now.value(name, "<missing>");
        const char* what = value == oldVersion.value(name, "<missing>")   ? "old"
                           : value == newVersion.value(name, "<missing>") ? "new"
                                                                          : "neither";
        text += name.toStdString() + ": " + what + "\n";
    }
    return text;
}

class UpdateKillTest : public testing::Test {
protected:
    LabSim Lab;
    QTemporaryDir Work;
    const QString Program = Work.path() + "/programma/";
    const QString Record = Work.path() + "/dati/";
    const QString Journal = Program + TWebUpdate::StagingFolderName() + "/in-corso";
    const QString ControlFileUrl =
        Lab.baseUrl().chopped(QStringLiteral("Vantomir/").size()) + "updates/vantomir/client/Vantomir.inf";

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(Record));
        ASSERT_NO_FATAL_FAILURE(PublishUpdate(Work.path(), Lab.dataDir() + "updates/vantomir/client/",
                                              NewVersion, 3, "2099-01-01T00:00:00Z", PublishedFiles()));
    }

    void Configure(TWebUpdate& update) const {
        update.ProgramFolder = Program;
        update.ExecutableName = "vantomir";
        update.RecordFolder = Record;
        update.ControlFileUrl = ControlFileUrl;
        update.CompiledVersion = {1, 0, 0};
    }

    // A fresh program folder with version 1.0.0: files of the same names as the update's, with
    // permission bits of their own, and one file the update does not know.
    void PutOldVersion() const {
        ASSERT_TRUE(QDir(Program).removeRecursively());
        for (const QString& name : PlainNames + MemberNames)
            Write(Program + name, Content(name, "1.0.0"));
        Write(Program + "resta.txt", "non toccato");
        ASSERT_TRUE(QFile::setPermissions(Program + "vantomir", QFile::ReadOwner | QFile::WriteOwner |
                                                                    QFile::ExeOwner | QFile::ReadGroup |
                                                                    QFile::ExeGroup));
        ASSERT_TRUE(QFile::setPermissions(Program + "modelli.dat", QFile::ReadOwner | QFile::ReadGroup));
    }
};

TEST_F(UpdateKillTest, AKilledInstallLeavesTheWholeOldOrTheWholeNewVersion) {
    // The two whole versions: the old one as set up, the new one as an install that runs to
    // its end leaves it.
    ASSERT_NO_FATAL_FAILURE(PutOldVersion());
    const TFiles oldVersion = ProgramSnapshot(Program);
    {
        TWebUpdate update;
        Configure(update);
        ASSERT_EQ(update.Check(), TUpdateCheck::Available);
        update.Install();
    }
    const TFiles newVersion = ProgramSnapshot(Program);
    TFiles expected = Contents(oldVersion);
    for (const QString& name : PlainNames + MemberNames)
        expected[name] = Content(name, NewVersion);
    expected[TWebUpdate::VersionFileName()] = NewVersion.toLatin1() + '\n';
    ASSERT_EQ(Contents(newVersion), expected);
    ASSERT_NO_FATAL_FAILURE(PutOldVersion());

    constexpr int Rounds = 25;
    int cutShort = 0;  // kills that came while the new version was being put in place
    int completed = 0; // kills that came after the install had ended
    TKillRounds rounds(150000);
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(rounds.Trace(round));
        // A kill at a random moment from the start mostly lands in the query or the download;
        // while fewer than a third of the rounds so far cut a put-in-place short, the child says
        // it is ready only once it starts putting entries in place.
        const bool fromPlacing = cutShort * 3 < round;
        const QStringList lines = rounds.RunAndKill(
            VANTOMIR_UPDATE_KILL_RUN, {Program, Record, ControlFileUrl, fromPlacing ? "placing" : "start"});
        // The journal goes only once every entry is in place.
        const bool interrupted = QFileInfo::exists(Journal);
        cutShort += interrupted;

        TWebUpdate next;
        Configure(next);
        const TUpdateCheck check = next.Check();
        const TFiles now = ProgramSnapshot(Program);
        const bool isNew = now == newVersion;
        ASSERT_TRUE(isNew || now == oldVersion) << Differences(now, oldVersion, newVersion);
        EXPECT_EQ(next.RunningVersion().ToString(), isNew ? NewVersion : "1.0.0");
        EXPECT_EQ(check, isNew ? TUpdateCheck::NoNewer : TUpdateCheck::Available);
        EXPECT_FALSE(QFileInfo::exists(Journal));
        EXPECT_FALSE(interrupted && isNew) << "a put-in-place cut short was not rolled back";
        EXPECT_FALSE(lines.contains("installed") && !isNew)
            << "the install ended, yet the old version is in place";
        if (isNew) {
            ++completed;
            ASSERT_NO_FATAL_FAILURE(PutOldVersion());
        }
    }
    std::cout << cutShort << " of " << Rounds << " kills cut the put-in-place short, " << completed
              << " came after the install had ended\n";
    EXPECT_GT(cutShort, 0) << "no kill came while the new version was being put in place";
}

} // namespace
