/*
 * Tests the safe file layer against links, special files and interrupted writes, under temporary
 * data roots. LinkedFolderTest plants a link to an outside folder at three positions. It checks
 * that every opening, creating, reading and writing call through the link fails with a
 * symbolic-link error, and that cleanups remove the link but never the outside content.
 * SafeFilesTest covers single files under the per-user root: only regular files are read or
 * copied, a sink leaves its target alone until a successful Commit, CopyFrom follows the reading
 * position of a file or a pipe, and writers replace a link at the target. Tree and Entries capture
 * folders so any stray change or temporary file shows.
 */
#include "core/SafeFiles.h"

#include "FileTraps.h"
#include "TestFolders.h"
#include "core/Errors.h"
#include "core/WindowThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Makes the parent folders first; gives false when the file cannot be opened or is written short.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The "(unreadable)" text cannot equal any content the tests expect, so a missing file fails a
// comparison instead of matching empty content.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every entry below a folder, links not followed, relative to it, sorted; files with their content.
QStringList Tree(const QString& folder) {
    QStringList entries;
    const QDir root(folder);
    // Held in a std::function so the lambda can call itself for each subfolder.
    std::function<void(const QString&)> walk = [&](const QString& relative) {
        const QDir dir(root.filePath(relative));
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString name = relative.isEmpty() ? entry.fileName() : relative + "/" + entry.fileName();
            // Checked before isDir, which follows links; otherwise a link to a folder would be
            // walked and its outside content listed as if it were inside.
            if (entry.isSymLink())
                entries << name + " -> link";
            else if (entry.isDir())
                walk(name);
            else
                entries << name + " = " + QString::fromUtf8(ReadAll(entry.filePath()));
        }
    };
    walk(QString());
    // Sorted so the result does not depend on the order the folder listing gives.
    entries.sort();
    return entries;
}

// What SetUp puts outside; any later difference means something was written or deleted through a
// link.
const QStringList OutsideContent = {"keep.txt = fuori", "sub/inner.txt = dentro"};

// --- a folder of a data root that is a link to a folder outside

struct TLinkCase {
    const char* Name;
    bool InCommonRoot; // else in the per-user root; ignored when not BelowRoot
    const char* Relative;
    bool BelowRoot; // false: a folder outside the data roots, trusted up to its last part
};
// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const TLinkCase& c, std::ostream* out) {
    *out << c.Name;
}

class LinkedFolderTest : public ::testing::TestWithParam<TLinkCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFile(Outside.filePath("keep.txt"), "fuori"));
        ASSERT_TRUE(WriteFile(Outside.filePath("sub/inner.txt"), "dentro"));
        const TLinkCase& c = GetParam();
        // For example, PerUserCacheFolder places the link at the user root plus Vantomir/Cache,
        // one level below the product folder.
        const QString base = !c.BelowRoot     ? Elsewhere.path() + "/"
                             : c.InCommonRoot ? Roots.CommonRoot()
                                              : Roots.UserRoot();
        LinkPath = base + c.Relative;
        ASSERT_TRUE(Link(Outside.path(), LinkPath));
        ASSERT_TRUE(WriteFile(Elsewhere.filePath("fonte.txt"), "fonte"));
    }

    TTestDataRoots Roots;
    QTemporaryDir Outside;
    QTemporaryDir Elsewhere;
    QString LinkPath; // no "/" at the end
};

TEST_P(LinkedFolderTest, OpeningCreatingReadingAndWritingThroughItAreRefused) {
    const QString link = LinkPath;
    // With the trailing slash, the path goes through the link to the folder it points to.
    const QString below = link + "/";
    struct TAttempt {
        const char* What;
        std::function<void()> Work;
    };
    std::vector<TAttempt> attempts = {
        {"Open", [&] { TFolder::Open(below); }},
        {"Create", [&] { TFolder::Create(below); }},
        {"OpenIfExists", [&] { TFolder::OpenIfExists(link); }},
    };
    // Paths below the link are tried only when the link lies inside a data root. Outside the roots
    // a folder is trusted up to its last part, so only the link itself is checked.
    if (GetParam().BelowRoot) {
        const std::vector<TAttempt> through = {
            {"Open below", [&] { TFolder::Open(below + "sub/"); }},
            {"Create below", [&] { TFolder::Create(below + "nuova/"); }},
            {"AtomicWrite over a file", [&] { AtomicWrite(below + "keep.txt", "sovrascritto"); }},
            {"AtomicWrite of a new file", [&] { AtomicWrite(below + "nuovo.txt", "nuovo"); }},
            {"TSafeSink", [&] { TSafeSink sink(below + "nuovo.txt"); }},
            {"ReadRegularFile", [&] { ReadRegularFile(below + "keep.txt", 1 << 20); }},
            {"CopyRegularFile from",
             [&] { CopyRegularFile(below + "keep.txt", Elsewhere.filePath("copia")); }},
            {"CopyRegularFile into",
             [&] { CopyRegularFile(Elsewhere.filePath("fonte.txt"), below + "copia"); }},
        };
        attempts.insert(attempts.end(), through.begin(), through.end());
    }
    for (const TAttempt& attempt : attempts) {
        // Each attempt must throw with a message naming a symbolic link; an attempt that succeeds
        // gives an empty message and fails here.
        const QString message = ErrorOf(attempt.Work);
        EXPECT_TRUE(message.contains("collegamento simbolico"))
            << attempt.What << ": " << message.toStdString();
    }
    // After all the attempts the link is still there, the outside tree is unchanged and no copy
    // was made in Elsewhere.
    EXPECT_FALSE(IsRealFolder(link));
    EXPECT_FALSE(IsRealFolder(below));
    EXPECT_FALSE(IsRegularFile(below + "keep.txt"));
    EXPECT_FALSE(IsRealFolder(below + "sub"));
    EXPECT_EQ(Tree(Outside.path()), OutsideContent);
    EXPECT_FALSE(QFileInfo::exists(Elsewhere.filePath("copia")));
    EXPECT_TRUE(IsLink(link));
}

TEST_P(LinkedFolderTest, CleanUpsDeleteTheLinkAndNeverWhatItPointsTo) {
    const QString link = LinkPath;
    // Emptying the folder or removing entries through the link must leave the outside folder whole
    // and the link in place.
    RemoveFolderContents(link);
    RemoveFolderContents(link + "/");
    RemoveTree(link + "/keep.txt");
    RemoveTree(link + "/sub/");
    EXPECT_EQ(Tree(Outside.path()), OutsideContent);
    EXPECT_TRUE(IsLink(link));

    // With the link as the tree's root, only the link goes.
    RemoveTree(link + "/");
    EXPECT_FALSE(IsLink(link));
    EXPECT_EQ(Tree(Outside.path()), OutsideContent);

    // A tree that holds the link: the link goes with the tree, the outside folder stays.
    ASSERT_TRUE(Link(Outside.path(), link));
    // For the per-user cache case the parent is the user root's Vantomir folder; for the shared
    // case it is the common root itself.
    const QString parent = QFileInfo(link).path();
    RemoveTree(parent);
    EXPECT_FALSE(QFileInfo::exists(parent));
    EXPECT_EQ(Tree(Outside.path()), OutsideContent);
}

INSTANTIATE_TEST_SUITE_P(Positions, LinkedFolderTest,
                         ::testing::Values(TLinkCase{"SharedProductFolder", true, "Vantomir", true},
                                           TLinkCase{"PerUserCacheFolder", false, "Vantomir/Cache", true},
                                           TLinkCase{"LastPartOutsideTheRoots", false, "collegata", false}),
                         [](const ::testing::TestParamInfo<TLinkCase>& info) {
                             // Each instance is named after its case's Name, so a failure reads as
                             // the position tested.
                             return std::string(info.param.Name);
                         });

// --- single files

class SafeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFile(Outside.filePath("keep.txt"), "fuori"));
        ASSERT_TRUE(QDir().mkpath(Folder));
    }
    // Hidden and system entries are included so a leftover temporary file shows in the comparison.
    QStringList Entries() const {
        QStringList names =
            QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    TTestDataRoots Roots;
    QTemporaryDir Outside;
    // Declared after Roots, so Roots already exists when this is initialised.
    const QString Folder = Roots.UserRoot() + "Vantomir/dati/";
};

TEST_F(SafeFilesTest, OnlyARegularFileIsReadOrCopiedAndAFailedCopyKeepsTheOldDestination) {
    struct TCase {
        const char* Name;
        // Plants the source at the path; outside is a file beyond the data roots.
        bool (*Plant)(const QString& path, const QString& outside);
        const char* Error; // empty: read and copied
    };
    const TCase cases[] = {
        {"regular file",
         [](const QString& path, const QString&) {
             // A mode other than the usual default, so the check on the copy's permissions means
             // something.
             return WriteFile(path, "abc") && ::chmod(Native(path).constData(), 0640) == 0;
         },
         ""},
        {"link to a file", [](const QString& path, const QString& outside) { return Link(outside, path); },
         "collegamento simbolico"},
        {"FIFO",
         [](const QString& path, const QString&) { return ::mkfifo(Native(path).constData(), 0644) == 0; },
         "non è un file regolare"},
        {"folder", [](const QString& path, const QString&) { return QDir().mkpath(path); },
         "non è un file regolare"},
        {"missing", [](const QString&, const QString&) { return true; }, "Impossibile aprire"},
    };
    const QString source = Folder + "fonte";
    const QString target = Folder + "copia";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared each round so the previous case's source, which may be a FIFO or a folder, is
        // gone.
        RemoveFolderContents(Folder);
        ASSERT_TRUE(WriteFile(target, "vecchio"));
        ASSERT_TRUE(c.Plant(source, Outside.filePath("keep.txt")));
        // Taken after planting, so the last check catches any temporary file left by the read or
        // the copy.
        const QStringList before = Entries();

        QByteArray read;
        const QString readError = ErrorOf([&] { read = ReadRegularFile(source, 1 << 20); }, source);
        const QString copyError = ErrorOf([&] { CopyRegularFile(source, target); }, source);
        if (*c.Error == '\0') {
            EXPECT_TRUE(readError.isEmpty()) << readError.toStdString();
            EXPECT_TRUE(copyError.isEmpty()) << copyError.toStdString();
            EXPECT_EQ(read, "abc");
            EXPECT_EQ(ReadAll(target), "abc");
            // The copy takes the source's permissions, here 0640.
            EXPECT_EQ(QFileInfo(target).permissions(), QFileInfo(source).permissions());
        } else {
            EXPECT_TRUE(readError.contains(c.Error)) << readError.toStdString();
            EXPECT_TRUE(copyError.contains(c.Error)) << copyError.toStdString();
            // Each failing kind, the missing file included, leaves the old "vecchio" target in
            // place.
            EXPECT_EQ(ReadAll(target), "vecchio");
        }
        EXPECT_EQ(Entries(), before); // no temporary file left behind
    }
    // The link case read through a link to this file, and its content must be unchanged.
    EXPECT_EQ(ReadAll(Outside.filePath("keep.txt")), "fuori");
}

TEST_F(SafeFilesTest, IsRegularFileAndIsRealFolderDoNotFollowLinks) {
    ASSERT_TRUE(WriteFile(Folder + "file", "x"));
    ASSERT_TRUE(Link(Outside.filePath("keep.txt"), Folder + "link-file"));
    ASSERT_TRUE(Link(Outside.path(), Folder + "link-folder"));
    EXPECT_TRUE(IsRegularFile(Folder + "file"));
    EXPECT_TRUE(IsRealFolder(Folder));
    EXPECT_FALSE(IsRegularFile(Folder + "link-file"));
    EXPECT_FALSE(IsRealFolder(Folder + "link-folder"));
    // A path through a linked folder is refused too, even though the file it reaches is regular.
    EXPECT_FALSE(IsRegularFile(Folder + "link-folder/keep.txt"));
}

TEST_F(SafeFilesTest, ReadingStopsAtTheLimit) {
    ASSERT_TRUE(WriteFile(Folder + "file", "12345"));
    // The limit is inclusive: 5 bytes are read with a limit of 5, and a limit of 4 fails.
    EXPECT_EQ(ReadRegularFile(Folder + "file", 5), "12345");
    const QString message = ErrorOf([&] { ReadRegularFile(Folder + "file", 4); });
    EXPECT_TRUE(message.contains("dimensione massima")) << message.toStdString();
}

// A sink that is not committed, or whose writes were refused, leaves the target as it was.
TEST_F(SafeFilesTest, AnUncommittedOrFailedSinkLeavesTheTargetAndNoTemporaryFile) {
    struct TCase {
        const char* Name;
        std::int64_t Limit;
        QByteArray Accepted;
        bool QuitAfterAccepted;
        QByteArray Refused; // empty: nothing refused, the sink is destroyed without Commit()
        const char* Error;
    };
    const TCase cases[] = {
        {"destroyed without Commit", MaxUntrustedBytes, "nuovo", false, "", ""},
        {"over the limit", 4, "1234", false, "5", "dimensione massima"},
        {"program quitting", MaxUntrustedBytes, "nu", true, "ovo", "si sta chiudendo"},
    };
    // Clears the quitting flag even when an ASSERT leaves the loop early, so later tests do not
    // see a quitting program.
    struct TQuitReset {
        ~TQuitReset() { SetProgramQuitting(false); }
    } quitReset;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteFile(Folder + "bersaglio", "vecchio"));
        {
            TSafeSink::TOptions options;
            options.Limit = c.Limit;
            TSafeSink sink(TFolder::Open(Folder), "bersaglio", options);
            EXPECT_EQ(sink.write(c.Accepted), c.Accepted.size());
            // Set after the accepted write, so only the next write meets a quitting program.
            SetProgramQuitting(c.QuitAfterAccepted);
            if (!c.Refused.isEmpty()) {
                // A refused write returns -1 and leaves its reason in errorString, as QIODevice
                // does.
                EXPECT_EQ(sink.write(c.Refused), -1);
                EXPECT_TRUE(sink.errorString().contains(c.Error)) << sink.errorString().toStdString();
                // What was accepted before the refusal is only part of the content.
                EXPECT_THROW(sink.Commit(), EError);
            }
            // The target still holds its old content while the sink is open, so the accepted bytes
            // went elsewhere.
            EXPECT_EQ(ReadAll(Folder + "bersaglio"), "vecchio");
        }
        SetProgramQuitting(false);
        EXPECT_EQ(ReadAll(Folder + "bersaglio"), "vecchio");
        // Once the sink is gone only the target remains, so its temporary file was removed.
        EXPECT_EQ(Entries(), QStringList({"bersaglio"}));
    }
}

TEST_F(SafeFilesTest, CopyFromTakesTheBytesOfAFileOrAPipeFromWhereItsReadingStands) {
    // 13 bytes of header, 300000 bytes of filler and 5 bytes of trailer make 300018 bytes.
    const QByteArray bytes = QByteArray("intestazione|") + QByteArray(300000, 'x') + "|fine";
    ASSERT_TRUE(WriteFile(Outside.filePath("sorgente"), bytes));
    // A file goes through the kernel's copy; a pipe, which it cannot copy, through a buffer.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A pipe holds far less than 300018 bytes, so the writer runs on its own thread while the sink
    // reads. It closes its end so the reader meets end of file.
    std::future<void> writer = std::async(std::launch::async, [&] {
        const ssize_t written = ::write(pipeEnds[1], bytes.constData(), static_cast<size_t>(bytes.size()));
        ::close(pipeEnds[1]);
        EXPECT_EQ(written, bytes.size());
    });
    TFileHandle pipeRead(pipeEnds[0]);
    TFileHandle file(::open(Native(Outside.filePath("sorgente")).constData(), O_RDONLY));
    for (const int source : {file.Fd(), pipeRead.Fd()}) {
        SCOPED_TRACE(source == file.Fd() ? "file" : "pipe");
        TSafeSink sink(TFolder::Open(Folder), "copia");
        // The reading position moves on: two pieces give the whole, and the end gives a short count.
        EXPECT_EQ(sink.CopyFrom(source, 13), 13);
        EXPECT_EQ(sink.CopyFrom(source, bytes.size()), bytes.size() - 13);
        EXPECT_EQ(sink.Written(), bytes.size());
        sink.Commit();
        EXPECT_EQ(ReadAll(Folder + "copia"), bytes);
    }
    // Waits for the writer so its own check has run before the test goes on.
    writer.wait();

    // A refused copy fails the sink like a refused write.
    TSafeSink::TOptions options;
    options.Limit = 10;
    TSafeSink sink(TFolder::Open(Folder), "copia", options);
    // The file's position is at its end after the loop, so it is moved back to the start.
    ASSERT_EQ(::lseek(file.Fd(), 0, SEEK_SET), 0);
    // 11 bytes asked against a limit of 10, so the copy is refused with -1.
    EXPECT_EQ(sink.CopyFrom(file.Fd(), 11), -1);
    EXPECT_TRUE(sink.errorString().contains("dimensione massima")) << sink.errorString().toStdString();
    EXPECT_THROW(sink.Commit(), EError);
    // The failed sink leaves the copy that the loop committed.
    EXPECT_EQ(ReadAll(Folder + "copia"), bytes);
}

TEST_F(SafeFilesTest, WritersReplaceALinkAtTheTargetInsteadOfWritingThroughIt) {
    const QString source = Roots.UserRoot() + "Vantomir/fonte.txt";
    ASSERT_TRUE(WriteFile(source, "nuovo"));
    struct TCase {
        const char* Name;
        std::function<void(const QString& target)> Write;
    };
    const TCase cases[] = {
        {"TSafeSink",
         [](const QString& target) {
             TSafeSink sink(target);
             ASSERT_EQ(sink.write("nuovo"), 5);
             sink.Commit();
         }},
        {"AtomicWrite", [](const QString& target) { AtomicWrite(target, "nuovo"); }},
        {"CopyRegularFile", [&](const QString& target) { CopyRegularFile(source, target); }},
    };
    const QString target = Folder + "bersaglio";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RemoveTree(target);
        ASSERT_TRUE(Link(Outside.filePath("keep.txt"), target));
        c.Write(target);
        // Each writer leaves a regular file in place of the link, and the file the link pointed to
        // keeps its content.
        EXPECT_FALSE(IsLink(target));
        EXPECT_TRUE(IsRegularFile(target));
        EXPECT_EQ(ReadAll(target), "nuovo");
        EXPECT_EQ(ReadAll(Outside.filePath("keep.txt")), "fuori");
        EXPECT_EQ(Entries(), QStringList({"bersaglio"}));
    }
}

} // namespace
