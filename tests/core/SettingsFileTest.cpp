/*
 * Tests of TSettingsFile against an INI-style file: integer, boolean and text reads,
 * case-insensitive sections and keys, line endings, in-place writes, the file size limit, and
 * refusal when a write fails or a link or FIFO stands in the file's place. The fixture gives each
 * test a fresh temporary folder and a path inside it. WriteRaw puts exact bytes there before a
 * TSettingsFile is built on the path, and ReadRaw reads them back after writes. TCoreWarnings
 * counts the core log lines, and LargeFile builds files right at or past the size limit.
 */
#include "core/SettingsFile.h"
#include "FileTraps.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

namespace {

// Dir and the file inside it go away when the test ends; Path does not exist until WriteRaw or a
// write through TSettingsFile creates it.
class SettingsFileTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // Members initialise in declaration order, so Dir must stay declared above Path for filePath
    // to have a folder.
    QString Path = Dir.filePath(QStringLiteral("Vantomir.ini"));

    void WriteRaw(const QByteArray& bytes) {
        QFile f(Path);
        // ASSERT_TRUE in a void helper returns only from WriteRaw, so the test itself goes on
        // after a failed open.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // f closes at the end of the scope, so the bytes are on disk before any TSettingsFile
        // opens the path.
        f.write(bytes);
    }
    QByteArray ReadRaw() { return ReadRawOf(Path); }
    // A missing or unreadable file reads as an empty array, so after a write that must not happen
    // it compares equal to "no file".
    static QByteArray ReadRawOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Collects the warnings of the core logging category while it lives.
class TCoreWarnings {
public:
    // Keeps the previous handler so the destructor can put it back, and clears the static list so
    // each instance starts with no messages.
    TCoreWarnings() : FPrevious(qInstallMessageHandler(&Collect)) { Messages().clear(); }
    ~TCoreWarnings() { qInstallMessageHandler(FPrevious); }
    // The list is static because a plain function pointer handler cannot reach an instance;
    // instances alive at the same time share one list.
    static QStringList& Messages() {
        static QStringList messages;
        return messages;
    }

private:
    // Only warnings of the "vantomir.core" category are kept; every other message is dropped and
    // not passed to the previous handler.
    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && qstrcmp(context.category, "vantomir.core") == 0)
            Messages() << text;
    }
    QtMessageHandler FPrevious;
};

// A file of exactly `size` bytes: head, a [Pad] section of 7-byte CR LF lines, then tail. With
// 7-byte lines some CR LF pair straddles any read-block border that is not a multiple of 7.
QByteArray LargeFile(qint64 size, const QByteArray& head, const QByteArray& tail) {
    QByteArray file = head + "[Pad]\r\n";
    const qint64 padding = size - file.size() - tail.size();
    // The comment line takes 7 + padding % 7 bytes, which leaves padding - 7 - padding % 7 for the
    // 7-byte lines, a multiple of 7. For size 100, no head and a 20-byte tail: padding 73, the
    // comment line is 10 bytes, and 9 lines fill the last 63 bytes exactly.
    file += QByteArray(5 + padding % 7, ';') + "\r\n";
    while (file.size() + tail.size() < size)
        file += "p=123\r\n";
    return file + tail;
}

// One read: the raw file bytes, the section and key asked for, and the value expected when the
// default is -1.
struct ReadCase {
    const char* file;
    const char* section;
    const char* key;
    int expected;
};

class SettingsIntegerTest : public SettingsFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsIntegerTest, ReadsWithPrivateProfileRules) {
    const ReadCase& c = GetParam();
    WriteRaw(c.file);
    // The default -1 stands for every rejected value; the file bytes go into the failure message.
    EXPECT_EQ(TSettingsFile(Path).ReadInteger(c.section, c.key, -1), c.expected) << c.file;
}

// Covers decimal, letters, trailing letters, an empty value, a missing key, hex written as 0x1F
// and $1F (both 31), zero, 2147483648 (one past the int32 maximum), letter case and blanks around
// the section, key and value, a later section of the same name, a key before any header, and an
// unclosed header.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsIntegerTest,
    ::testing::Values(ReadCase{"[Common]\r\nDealerId=42\r\n", "Common", "DealerId", 42},
                      ReadCase{"[Common]\nDealerId=abc\n", "Common", "DealerId", -1},
                      ReadCase{"[Common]\nDealerId=12abc\n", "Common", "DealerId", -1},
                      ReadCase{"[Common]\nDealerId=\n", "Common", "DealerId", -1},
                      ReadCase{"[Common]\nOther=1\n", "Common", "DealerId", -1},
                      ReadCase{"[Common]\nDealerId=0x1F\n", "Common", "DealerId", 31},
                      ReadCase{"[Common]\nDealerId=$1F\n", "Common", "DealerId", 31},
                      ReadCase{"[Common]\nDealerId=0\n", "Common", "DealerId", 0},
                      ReadCase{"[Common]\nDealerId=2147483648\n", "Common", "DealerId", -1},
                      ReadCase{"[common]\n  dealerid  =   7   \n", "COMMON", "DealerId", 7},
                      ReadCase{"[Other]\nDealerId=5\n[Common]\nDealerId=6\n", "Common", "DealerId", 6},
                      ReadCase{"DealerId=5\n", "Common", "DealerId", -1},
                      ReadCase{"\x01\xff garbage\n[Common\nDealerId=9\n", "Common", "DealerId", -1}));

// One read of every key answers as a read of each key does, whatever the file's shape.
TEST_F(SettingsFileTest, AllKeysAtOnceReadAsEachKeyAlone) {
    // Empty file; a key before any header, a duplicate key and a second section of the same name
    // in other letter case; a lone CR ending a line, so the ';' line is a comment, and blanks
    // inside a header; a 3000-byte value followed by an unclosed header line.
    const QByteArray files[] = {
        "",
        "Orphan=1\r\n[Login]\r\nUsername = anna \r\nusername=second\r\n[NETWORK]\r\nURL=http://x/\r\n"
        "LocalSend=\r\n[login]\r\nPassword=later section\r\nUsername=third\r\n",
        "[Login]\nUsername=caff\xe8\r;Password=commented\n[ Network ]\r\n  LocalSend = 1\t\n",
        "[Network]\r\nLocalSendPath=" + QByteArray(3000, 'p') + "\r\n[broken\r\nURL=kept in Network\r\n",
    };
    // The empty name and "broken" probe the unclosed header and keys that come before any header.
    const QStringList sections = {"Login", "login", "Network", "network", "Common", "broken", ""};
    const QStringList keys = {"Username",  "USERNAME",      "Password", "URL",
                              "LocalSend", "LocalSendPath", "Orphan"};
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.left(60).toStdString());
        WriteRaw(file);
        const TSettingsFile settings(Path);
        // ReadAll takes every key in one read; each answer must match the read of that single key
        // from the file.
        const TSettingsValues all = settings.ReadAll();
        for (const QString& section : sections) {
            for (const QString& key : keys) {
                SCOPED_TRACE((section + "/" + key).toStdString());
                EXPECT_EQ(all.ReadString(section, key, "(none)"),
                          settings.ReadString(section, key, "(none)"));
                EXPECT_EQ(all.HasKey(section, key), settings.HasKey(section, key));
                EXPECT_EQ(all.ReadInteger(section, key, -7), settings.ReadInteger(section, key, -7));
            }
        }
    }
    // The answers are real ones, not two sets of defaults.
    WriteRaw(files[1]);
    // The first Username of the sections named Login wins, trimmed to "anna", whatever the letter
    // case of the question.
    EXPECT_EQ(TSettingsFile(Path).ReadAll().ReadString("LOGIN", "username", QString()), "anna");
    // A key found only in the second [login] section still answers for "Login".
    EXPECT_EQ(TSettingsFile(Path).ReadAll().ReadString("Login", "Password", QString()), "later section");
    // Orphan comes before any header, so it belongs to no section.
    EXPECT_FALSE(TSettingsFile(Path).ReadAll().HasKey("Login", "Orphan"));
}

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
    // Nothing is written, so each read falls back to its default.
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadInteger("Common", "DealerId", -1), -1);
    EXPECT_EQ(settings.ReadString("Network", "URL", "http://x/"), "http://x/");
    EXPECT_FALSE(settings.ReadBool("Network", "LocalSend", false));
}

TEST_F(SettingsFileTest, BooleansAreIntegers) {
    // 2 is non-zero and reads as true; "yes" is not a number and gives the default; 0 gives false
    // even though the default is true.
    WriteRaw("[network]\nLocalSend=2\nA=yes\nB=0\n");
    const TSettingsFile settings(Path);
    EXPECT_TRUE(settings.ReadBool("Network", "LocalSend", false));
    EXPECT_FALSE(settings.ReadBool("Network", "A", false));
    EXPECT_FALSE(settings.ReadBool("Network", "B", true));
}

TEST_F(SettingsFileTest, TextsAreWindows1252AndCutAt2047Characters) {
    // Byte 0xE8 decodes through Windows-1252 and the blanks around the value are trimmed; the
    // 3000-byte value comes back as 2047 characters.
    WriteRaw("[Login]\nUsername= caff\xe8 \nLong=" + QByteArray(3000, 'a') + "\n");
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadString("Login", "Username", ""), QString::fromUtf8("caff\xC3\xA8"));
    EXPECT_EQ(settings.ReadString("Login", "Long", "").size(), 2047);
}

TEST_F(SettingsFileTest, WritesCreateUpdateAndKeepOtherLines) {
    const TSettingsFile settings(Path);
    // With no file, the write creates the section and key with CR LF endings.
    settings.WriteInteger("Common", "DealerId", 42);
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nDealerId=42\r\n"));

    WriteRaw("; note\n[Network]\nURL=http://lab/\n\n[Login]\nUsername=old\n");
    // Replacing a key found under other letter case writes the key name as given in the call, and
    // the text is encoded back to a single byte.
    settings.WriteString("login", "username", QString::fromUtf8("n\xC3\xA8w"));
    settings.WriteString("Login", "Password", "p&=+");
    settings.WriteString("Network", "LocalSend", "1");
    settings.WriteInteger("Common", "DealerId", 7);
    // The comment and blank lines stay, LF becomes CR LF, new keys go after the last key of their
    // section and before its blank line, and a missing section is added at the end after a blank
    // line.
    EXPECT_EQ(ReadRaw(), QByteArray("; note\r\n[Network]\r\nURL=http://lab/\r\nLocalSend=1\r\n\r\n[Login]\r\n"
                                    "username=n\xe8w\r\nPassword=p&=+\r\n\r\n[Common]\r\nDealerId=7\r\n"));
    EXPECT_EQ(settings.ReadString("Login", "Username", ""), QString::fromUtf8("n\xC3\xA8w"));
}

TEST_F(SettingsFileTest, RefusedWriteRaisesAndLeavesTheFileWhole) {
    WriteRaw("[Common]\r\nDealerId=5\r\n");
    // Read-only for everyone, so opening the file for writing fails.
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    try {
        TSettingsFile(Path).WriteInteger("Common", "DealerId", 9);
        FAIL() << "write to a read-only file succeeded";
    } catch (const EError& e) {
        // The message carries the full path.
        EXPECT_EQ(e.Message(), "Unable to write to " + Path);
    }
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nDealerId=5\r\n"));

    const QString missingFolder = Dir.filePath("missing/Vantomir.ini");
    // A folder that does not exist: the write raises and creates nothing there.
    EXPECT_THROW(TSettingsFile(missingFolder).WriteInteger("Common", "DealerId", 1), EError);
    EXPECT_FALSE(QFile::exists(missingFolder));
}

// Something else in the settings file's place is neither followed nor waited on: the reads
// give the defaults with a log line, a write is refused and leaves it as it was.
TEST_F(SettingsFileTest, ALinkOrAFifoInItsPlaceGivesTheDefaults) {
    // The other file holds DealerId=7, so a reader that followed the link would return 7 and not
    // the default.
    const QString elsewhere = Dir.filePath("altrove.ini");
    {
        QFile other(elsewhere);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("[Common]\r\nDealerId=7\r\n");
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        // Clears what the previous pass left, so mkfifo and the link can both be made at Path.
        QFile::remove(Path);
        ASSERT_TRUE(fifo ? ::mkfifo(Native(Path).constData(), 0600) == 0 : Link(elsewhere, Path));
        TCoreWarnings warnings;
        std::int32_t dealer = 0;
        // The read must return the default without raising; on a FIFO with no writer, a blocking
        // open would hang the test here.
        EXPECT_EQ(ErrorOf([&] { dealer = TSettingsFile(Path).ReadInteger("Common", "DealerId", -1); }, Path),
                  QString());
        EXPECT_EQ(dealer, -1);
        EXPECT_EQ(warnings.Messages().size(), 1) << warnings.Messages().join("|").toStdString();
        EXPECT_EQ(ErrorOf([&] { TSettingsFile(Path).WriteInteger("Common", "DealerId", 9); }, Path),
                  "Unable to write to " + Path);
        // The refused write leaves the link a link, and it leaves the linked file's bytes as they
        // were.
        EXPECT_EQ(fifo, !IsLink(Path));
        EXPECT_EQ(ReadRawOf(elsewhere), QByteArray("[Common]\r\nDealerId=7\r\n"));
    }
}

struct LineEndCase {
    const char* name;
    const char* file;
};

// Lets gtest print a parameter by its name.
void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsLineEndTest : public SettingsFileTest, public ::testing::WithParamInterface<LineEndCase> {};

// CR, LF and CR LF each end one line; a write rewrites every line with CR LF.
TEST_P(SettingsLineEndTest, EveryEndingEndsOneLine) {
    WriteRaw(GetParam().file);
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadString("Common", "A", "-"), "1");
    EXPECT_EQ(settings.ReadString("Login", "Username", "-"), "u");
    // A write rewrites the whole file, so the expected bytes show each original ending turned into
    // CR LF, B added after A, and the one blank line kept.
    settings.WriteInteger("Common", "B", 2);
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nA=1\r\nB=2\r\n\r\n[Login]\r\nUsername=u\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SettingsLineEndTest,
    ::testing::Values(LineEndCase{"Lf", "[Common]\nA=1\n\n[Login]\nUsername=u\n"},
                      LineEndCase{"Cr", "[Common]\rA=1\r\r[Login]\rUsername=u\r"},
                      LineEndCase{"CrLf", "[Common]\r\nA=1\r\n\r\n[Login]\r\nUsername=u\r\n"},
                      LineEndCase{"CrThenCrLf", "[Common]\r\nA=1\r\r\n[Login]\r\nUsername=u\r\n"},
                      LineEndCase{"LfThenCrNoLastEnding", "[Common]\nA=1\n\r[Login]\rUsername=u"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, FileUpToTheLimitIsReadToItsLastLine) {
    // The file is exactly MaxFileSize bytes and the key stands on its last line, so a read that
    // stops short of the end misses it.
    const QByteArray original = LargeFile(TSettingsFile::MaxFileSize, "", "[Common]\r\nDealerId=42\r\n");
    WriteRaw(original);
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadInteger("Common", "DealerId", -1), 42);

    // Every line and its CR LF comes back as it was, wherever the reads cut the file.
    settings.WriteInteger("Common", "DealerId", 7);
    QByteArray expected = original;
    // "42" sits at size - 4, just before the final CR LF; putting "7" there makes the file one
    // byte shorter.
    expected.replace(expected.size() - 4, 2, "7");
    EXPECT_EQ(ReadRaw(), expected);
}

TEST_F(SettingsFileTest, FileOverTheLimitIsRefusedUnread) {
    // The keys stand on the first lines: only a size check before reading keeps them unread.
    const QByteArray original = LargeFile(
        TSettingsFile::MaxFileSize + 1, "[Common]\r\nDealerId=42\r\n[Login]\r\nPassword=s3cret-old\r\n", "");
    WriteRaw(original);
    const TCoreWarnings warnings;
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadInteger("Common", "DealerId", -1), -1);
    EXPECT_EQ(settings.ReadString("Login", "Password", "none"), "none");
    try {
        settings.WriteString("Login", "Password", "s3cret-new");
        FAIL() << "write to a file over the limit succeeded";
    } catch (const EError& e) {
        // The message names the path; the file must not change.
        EXPECT_EQ(e.Message(), "Il file delle impostazioni " + Path +
                                   " supera la dimensione massima di 1 MiB e non viene modificato");
    }
    EXPECT_EQ(ReadRaw(), original);

    const QStringList& logged = TCoreWarnings::Messages();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const QString& m) {
        // The log must name the path and the actual size, MaxFileSize + 1.
        return m.contains(Path) && m.contains(QString::number(TSettingsFile::MaxFileSize + 1));
    })) << logged.join('\n').toStdString();
    EXPECT_FALSE(logged.join('\n').contains("s3cret")) << "a password value reached the log";
}

TEST_F(SettingsFileTest, WriteThatWouldPassTheLimitIsRefused) {
    // Two bytes under the limit: 42 → 42000 adds three bytes and would end one byte over it.
    const QByteArray original = LargeFile(TSettingsFile::MaxFileSize - 2, "[Common]\r\nDealerId=42\r\n", "");
    WriteRaw(original);
    const TSettingsFile settings(Path);
    try {
        settings.WriteInteger("Common", "DealerId", 42000); // three bytes more
        FAIL() << "write past the limit succeeded";
    } catch (const EError& e) {
        EXPECT_EQ(e.Message(), "Il file delle impostazioni " + Path +
                                   " supererebbe la dimensione massima di 1 MiB e non viene modificato");
    }
    EXPECT_EQ(ReadRaw(), original);
    // The refused write leaves the old value readable.
    EXPECT_EQ(settings.ReadInteger("Common", "DealerId", -1), 42);
}

// A file that goes on past the limit while it is read (a device never ends) gives the defaults
// after at most the limit.
TEST_F(SettingsFileTest, ReadingStopsAtTheLimitWhenTheFileGoesOn) {
    const TCoreWarnings warnings;
    // /dev/zero never reaches its end, so the read must stop at the limit, give the default and
    // log exactly one warning.
    EXPECT_EQ(TSettingsFile("/dev/zero").ReadString("Common", "DealerId", "none"), "none");
    EXPECT_EQ(TCoreWarnings::Messages().size(), 1) << TCoreWarnings::Messages().join('\n').toStdString();
}

} // namespace
