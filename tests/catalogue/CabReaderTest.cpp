/*
 * Exercises TCabReader, which unpacks a cabinet archive into a target folder and reports which
 * members it wrote, refused or kept because they were read-only. SafeMemberPath is checked alone
 * against a table of names. Most fixture tests build a stored cabinet with BuildStoredCabinet, run
 * ExtractAll into a sandbox, and then inspect the result lists, the files on disk and anything
 * that landed outside the target. Unsafe names are refused one by one, while planted links, the
 * byte limit and damaged archives must stop the whole run with EError. When a corpus folder is
 * compiled in, real and crafted cabinets from it are unpacked and checked the same way.
 */
#include "catalogue/CabReader.h"
#include "CatalogueTestSupport.h"
#include "TestCabinet.h"
#include "core/Errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

using namespace catalogue_test;

namespace {

// A sandbox: the archive and the target folder side by side, so anything written beside the
// target shows up in the sandbox.
class CabReaderTest : public ::testing::Test {
protected:
    // The sandbox must exist before any path is derived from it. Target ends in '/' so tests can
    // append member names directly, and the archive sits beside the target rather than inside it,
    // so Tree(Target) lists only unpacked output.
    void SetUp() override {
        ASSERT_TRUE(Sandbox.isValid());
        Target = Sandbox.path() + QStringLiteral("/target/");
        ASSERT_TRUE(QDir().mkpath(Target));
        Archive = Sandbox.path() + QStringLiteral("/archive.cab");
    }
    // Each call overwrites the same archive path, so one test can unpack several archives in turn.
    void WriteArchive(const QList<TTestMember>& members) {
        ASSERT_TRUE(WriteFile(Archive, BuildStoredCabinet(members)));
    }
    // Entries of the sandbox that are neither the archive nor inside the target folder.
    QStringList Outside() const {
        // Entries are compared as paths relative to the sandbox, so 'target' and every
        // 'target/...' entry are skipped. Any name left over means something was written beside
        // the target, which the escape checks require never to happen.
        QStringList outside;
        for (const QString& entry : Tree(Sandbox.path()))
            if (entry != QLatin1String("archive.cab") && entry != QLatin1String("target") &&
                !entry.startsWith(QLatin1String("target/")))
                outside << entry;
        return outside;
    }

    QTemporaryDir Sandbox;
    QString Target;
    QString Archive;
    // One reader per test. Tests may set MaxBytes on it before calling ExtractAll, and
    // UnpackCorpus takes it by const reference.
    TCabReader Reader;
};

// A name becomes its folder parts, with either slash as separator, or an empty list when refused.
// Parent or current-folder steps, a leading slash, a drive prefix with or without a slash, an
// empty part from a doubled or trailing separator, an empty name and a control character all give
// {}. For example, 'Dati\\foto 1.jpg' yields {'Dati', 'foto 1.jpg'} and keeps the space.
TEST(CabMemberPath, SplitsSafeNamesAndRefusesTheRest) {
    struct Case {
        const char* name;
        QStringList expected;
    };
    const Case cases[] = {
        {"app.exe", {"app.exe"}},
        {"Dati\\foto 1.jpg", {"Dati", "foto 1.jpg"}},
        {"a/b\\c.txt", {"a", "b", "c.txt"}},
        {"..\\x", {}},
        {"../x", {}},
        {"a\\..\\..\\x", {}},
        {"a\\.\\x", {}},
        {"\\absolute\\x", {}},
        {"/absolute/x", {}},
        {"C:\\x", {}},
        {"c:x", {}},
        {"a\\\\b", {}},
        {"dir\\", {}},
        {"", {}},
        {"..", {}},
        {"bad\x01name", {}},
    };
    // Streaming the raw name labels each failed expectation with the case that produced it.
    for (const Case& c : cases)
        EXPECT_EQ(TCabReader::SafeMemberPath(QString::fromLatin1(c.name)), c.expected) << c.name;
}

// Backslash names must become nested folders. The 70,000-byte member exceeds the 32 KB that one
// data block of the cabinet format holds, so it has to be joined across blocks.
TEST_F(CabReaderTest, UnpacksMembersWithTheirFolders) {
    WriteArchive({{"app.exe", "#!/bin/sh\n"},
                  {"Dati\\Leggimi.txt", "ciao"},
                  {"Dati\\sub\\x.bin", QByteArray(70000, 'x')}});
    const TCabExtractResult result = Reader.ExtractAll(Archive, Target);
    // Written holds the members in archive order with '/' separators, not sorted: 'app.exe' comes
    // before 'Dati/...'.
    EXPECT_EQ(result.Written, QStringList({"app.exe", "Dati/Leggimi.txt", "Dati/sub/x.bin"}));
    EXPECT_TRUE(result.Refused.isEmpty());
    EXPECT_EQ(ReadAll(Target + "app.exe"), "#!/bin/sh\n");
    EXPECT_EQ(ReadAll(Target + "Dati/Leggimi.txt"), "ciao");
    EXPECT_EQ(ReadAll(Target + "Dati/sub/x.bin"), QByteArray(70000, 'x'));
    // No temporary file is left behind.
    EXPECT_EQ(Tree(Target),
              QStringList({"Dati", "Dati/Leggimi.txt", "Dati/sub", "Dati/sub/x.bin", "app.exe"}));
}

// Four names climb, start at a root or name a drive, so they are refused. 'good.txt' and the name
// with the odd byte sequence are both written, which is why Written and the target tree each hold
// exactly two entries.
TEST_F(CabReaderTest, SkipsUnsafeNamesAndUnpacksTheRest) {
    WriteArchive({{"..\\up.txt", "evil"},
                  {"\\root.txt", "evil"},
                  {"C:\\drive.txt", "evil"},
                  {"ok\\..\\..\\climb.txt", "evil"},
                  {"good.txt", "good"},
                  // An overlong UTF-8 "/" is not a separator.
                  {"x\xc0\xafy.txt", "odd", 0xA0}});
    const TCabExtractResult result = Reader.ExtractAll(Archive, Target);
    EXPECT_EQ(result.Refused.size(), 4);
    EXPECT_EQ(ReadAll(Target + "good.txt"), "good");
    EXPECT_EQ(result.Written.size(), 2);
    EXPECT_EQ(Tree(Target).size(), 2);
    // Joining the stray entries into the message shows which member escaped.
    EXPECT_TRUE(Outside().isEmpty()) << Outside().join(',').toStdString();
}

// The owner loses write permission on locked.txt, so the reader must skip that member and list it
// in KeptReadOnly. Meanwhile open.txt, which is still writable, is overwritten with the archive's
// content.
TEST_F(CabReaderTest, LeavesWriteProtectedFilesAloneAndReplacesOthers) {
    ASSERT_TRUE(WriteFile(Target + "locked.txt", "old locked"));
    ASSERT_TRUE(WriteFile(Target + "open.txt", "old open"));
    QFile::setPermissions(Target + "locked.txt", QFile::ReadOwner | QFile::ReadGroup);
    WriteArchive({{"locked.txt", "new"}, {"open.txt", "new"}});
    const TCabExtractResult result = Reader.ExtractAll(Archive, Target);
    EXPECT_EQ(result.KeptReadOnly, QStringList({"locked.txt"}));
    EXPECT_EQ(ReadAll(Target + "locked.txt"), "old locked");
    EXPECT_EQ(ReadAll(Target + "open.txt"), "new");
}

TEST_F(CabReaderTest, NeverFollowsSymbolicLinks) {
    const QString elsewhere = Sandbox.path() + QStringLiteral("/elsewhere/");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(WriteFile(elsewhere + "victim.txt", "untouched"));
    // Two links inside the target: one where a file member will land, one where a member's folder
    // will be.
    ASSERT_TRUE(QFile::link(elsewhere + "victim.txt", Target + "file.txt"));
    ASSERT_TRUE(QFile::link(elsewhere, Target + "dir"));

    // A link in place of a file is replaced by the member, the file it pointed at stays.
    WriteArchive({{"file.txt", "member"}});
    Reader.ExtractAll(Archive, Target);
    // The link itself is replaced rather than written through, so the file it pointed at keeps its
    // content.
    EXPECT_FALSE(QFileInfo(Target + "file.txt").isSymLink());
    EXPECT_EQ(ReadAll(Target + "file.txt"), "member");
    EXPECT_EQ(ReadAll(elsewhere + "victim.txt"), "untouched");

    // A link in place of a folder stops the unpacking instead of leading elsewhere.
    WriteArchive({{"dir\\planted.txt", "member"}});
    // A refused name only skips its member, but a linked folder aborts the whole extraction with
    // EError.
    EXPECT_THROW(Reader.ExtractAll(Archive, Target), EError);
    EXPECT_EQ(Tree(elsewhere), QStringList({"victim.txt"}));

    // The target folder itself must not be a link either.
    ASSERT_TRUE(QFile::link(elsewhere, Sandbox.path() + "/linked-target"));
    WriteArchive({{"planted.txt", "member"}});
    // Here the link is the target folder itself, given with a trailing slash. The extraction must
    // still throw, and nothing may reach 'elsewhere'.
    EXPECT_THROW(Reader.ExtractAll(Archive, Sandbox.path() + "/linked-target/"), EError);
    EXPECT_EQ(Tree(elsewhere), QStringList({"victim.txt"}));
}

TEST_F(CabReaderTest, WritesNoMoreThanTheSizeLimit) {
    // MaxBytes caps the bytes written across all members. The first 80 bytes fit under 100, but 80
    // + 80 = 160 does not, so the first member is written whole, the second is never created, and
    // ExtractAll throws instead of truncating it.
    Reader.MaxBytes = 100;
    WriteArchive({{"first.bin", QByteArray(80, 'a')}, {"second.bin", QByteArray(80, 'b')}});
    EXPECT_THROW(Reader.ExtractAll(Archive, Target), EError);
    qint64 written = 0;
    // Summing every entry's size also catches a partial or temporary file for the second member,
    // which the exists check below would miss.
    for (const QString& entry : Tree(Target))
        written += QFileInfo(Target + entry).size();
    EXPECT_LE(written, 100);
    EXPECT_EQ(ReadAll(Target + "first.bin"), QByteArray(80, 'a'));
    EXPECT_FALSE(QFileInfo::exists(Target + "second.bin"));
}

// The damaged archive names the same member as an existing file. Cut in its data, cut in its
// header, not a cabinet or empty, each case must throw and leave the old data.bin as the only
// entry, unchanged.
TEST_F(CabReaderTest, DamagedArchivesFailAndKeepExistingFiles) {
    const QByteArray good = BuildStoredCabinet({{"data.bin", QByteArray(50000, 'n')}});
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated in the data", good.left(good.size() - 20000)},
        {"truncated in the header", good.left(30)},
        {"not a cabinet", QByteArray("<html><body>404</body></html>")},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        // Restored on every pass, so each case starts from the same 'previous' file.
        ASSERT_TRUE(WriteFile(Target + "data.bin", "previous"));
        ASSERT_TRUE(WriteFile(Archive, c.bytes));
        EXPECT_THROW(Reader.ExtractAll(Archive, Target), EError) << c.what;
        EXPECT_EQ(ReadAll(Target + "data.bin"), "previous") << c.what;
        EXPECT_EQ(Tree(Target), QStringList({"data.bin"})) << c.what;
    }
}

#ifdef VANTOMIR_CABINETS_DIR
// One unpacking per cabinet of a corpus folder, each into a folder of its own.
struct TCorpusRun {
    // Full path of the corpus cabinet that was unpacked.
    QString Cabinet;
    // The per-cabinet folder under the target root, ending in '/'.
    QString Target;
    std::optional<TCabExtractResult> Result; // none when the unpacking failed
    // The EError message when unpacking threw; empty otherwise.
    QString Error;
};

// Unpacks each '*.cab' file of the corpus subfolder kind, in name order, into the target root plus
// the cabinet's base name. A throwing cabinet records its message and leaves Result empty rather
// than ending the loop. A missing folder yields no runs, which callers read as an absent corpus.
QList<TCorpusRun> UnpackCorpus(const TCabReader& reader, const QString& targetRoot, const char* kind) {
    const QDir dir(QStringLiteral(VANTOMIR_CABINETS_DIR "/") + QLatin1String(kind));
    QList<TCorpusRun> runs;
    for (const QString& name : dir.entryList({"*.cab"}, QDir::Files, QDir::Name)) {
        TCorpusRun run{
            dir.filePath(name), targetRoot + QFileInfo(name).baseName() + QLatin1Char('/'), {}, {}};
        QDir().mkpath(run.Target);
        try {
            run.Result = reader.ExtractAll(run.Cabinet, run.Target);
        } catch (const EError& error) {
            run.Error = error.Message();
        }
        runs << run;
    }
    return runs;
}

// Every valid cabinet must unpack without an error or a refusal, write at least one member, and
// leave each written name as a regular file under its own folder.
TEST_F(CabReaderTest, EveryValidCabinetUnpacksCompletely) {
    const QList<TCorpusRun> runs = UnpackCorpus(Reader, Target, "valid");
    if (runs.isEmpty())
        GTEST_SKIP() << "cabinet corpus not present";
    for (const TCorpusRun& run : runs) {
        ASSERT_TRUE(run.Result) << run.Cabinet.toStdString() << ": " << run.Error.toStdString();
        EXPECT_TRUE(run.Result->Refused.isEmpty()) << run.Cabinet.toStdString();
        EXPECT_FALSE(run.Result->Written.isEmpty()) << run.Cabinet.toStdString();
        for (const QString& file : run.Result->Written)
            EXPECT_TRUE(QFileInfo(run.Target + file).isFile())
                << run.Cabinet.toStdString() << " " << file.toStdString();
    }
    EXPECT_TRUE(Outside().isEmpty());
    // The 14 MB member is itself a cabinet: its header's size field matches what came out.
    const QByteArray inner = ReadAll(Target + "large-files-cab/large-files.cab");
    // Checking the exact size first also guarantees that the four bytes read at offset 8 exist.
    ASSERT_EQ(inner.size(), 14689228);
    EXPECT_TRUE(inner.startsWith("MSCF"));
    EXPECT_EQ(qFromLittleEndian<quint32>(inner.constData() + 8), quint32(inner.size()));
}

// A single cabinet may fail as a whole. At least one must fail, and every name that was written
// must still pass SafeMemberPath as a plain relative path.
TEST_F(CabReaderTest, HostileCabinetsNeverWriteOutsideTheFolder) {
    const QList<TCorpusRun> runs = UnpackCorpus(Reader, Target, "hostile");
    if (runs.isEmpty())
        GTEST_SKIP() << "cabinet corpus not present";
    int failed = 0;
    for (const TCorpusRun& run : runs) {
        // A failure is an acceptable answer to a broken archive; what was written is safe.
        if (!run.Result) {
            ++failed;
            continue;
        }
        for (const QString& file : run.Result->Written)
            EXPECT_FALSE(TCabReader::SafeMemberPath(file).isEmpty()) << file.toStdString();
    }
    // Requiring a failure ensures the corpus really exercises the path where an archive is
    // rejected outright.
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(Outside().isEmpty()) << Outside().join(',').toStdString();
}

// This cabinet must unpack without throwing. Each climbing or rooted name must appear verbatim in
// Refused, which shows that names are refused as they stand rather than trimmed into something
// writable.
TEST_F(CabReaderTest, DirectoryWalkNamesAreRefusedNotRewritten) {
    const QString cab = QStringLiteral(VANTOMIR_CABINETS_DIR "/hostile/dirwalk-vulns.cab");
    if (!QFileInfo::exists(cab))
        GTEST_SKIP() << "cabinet corpus not present";
    const TCabExtractResult result = Reader.ExtractAll(cab, Target);
    for (const char* name : {"/absolute/path", "\\absolute\\path\\reverse\\slashes", "../relative/path",
                             "../../../relative/path", "relative/../path", "/"})
        EXPECT_TRUE(result.Refused.contains(QString::fromLatin1(name))) << name;
    // What was written are the odd but harmless names (overlong encodings are no separators).
    for (const QString& file : result.Written) {
        // The first folder of a written name must not be 'absolute' or 'relative', which is where
        // a stripped '/absolute/path' or '../relative/path' would have gone.
        const QString first = file.section(QLatin1Char('/'), 0, 0);
        EXPECT_NE(first, QLatin1String("absolute")) << file.toStdString();
        EXPECT_NE(first, QLatin1String("relative")) << file.toStdString();
    }
    EXPECT_TRUE(Outside().isEmpty()) << Outside().join(',').toStdString();
}
#endif

} // namespace
