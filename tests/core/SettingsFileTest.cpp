#include "SettingsFile.h"
#include "Errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path = Dir.filePath(QStringLiteral("Vantomir.ini"));

    void WriteRaw(const QByteArray& bytes) {
        QFile f(Path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadRaw() {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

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
    EXPECT_EQ(TSettingsFile(Path).ReadInteger(c.section, c.key, -1), c.expected) << c.file;
}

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

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadInteger("Common", "DealerId", -1), -1);
    EXPECT_EQ(settings.ReadString("Network", "URL", "http://x/"), "http://x/");
    EXPECT_FALSE(settings.ReadBool("Network", "LocalSend", false));
}

TEST_F(SettingsFileTest, BooleansAreIntegers) {
    WriteRaw("[network]\nLocalSend=2\nA=yes\nB=0\n");
    const TSettingsFile settings(Path);
    EXPECT_TRUE(settings.ReadBool("Network", "LocalSend", false));
    EXPECT_FALSE(settings.ReadBool("Network", "A", false));
    EXPECT_FALSE(settings.ReadBool("Network", "B", true));
}

TEST_F(SettingsFileTest, TextsAreWindows1252AndCutAt2047Characters) {
    WriteRaw("[Login]\nUsername= caff\xe8 \nLong=" + QByteArray(3000, 'a') + "\n");
    const TSettingsFile settings(Path);
    EXPECT_EQ(settings.ReadString("Login", "Username", ""), QString::fromUtf8("caff\xC3\xA8"));
    EXPECT_EQ(settings.ReadString("Login", "Long", "").size(), 2047);
}

TEST_F(SettingsFileTest, WritesCreateUpdateAndKeepOtherLines) {
    const TSettingsFile settings(Path);
    settings.WriteInteger("Common", "DealerId", 42);
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nDealerId=42\r\n"));

    WriteRaw("; note\n[Network]\nURL=http://lab/\n\n[Login]\nUsername=old\n");
    settings.WriteString("login", "username", QString::fromUtf8("n\xC3\xA8w"));
    settings.WriteString("Login", "Password", "p&=+");
    settings.WriteString("Network", "LocalSend", "1");
    settings.WriteInteger("Common", "DealerId", 7);
    EXPECT_EQ(ReadRaw(), QByteArray("; note\r\n[Network]\r\nURL=http://lab/\r\nLocalSend=1\r\n\r\n[Login]\r\n"
                                    "username=n\xe8w\r\nPassword=p&=+\r\n\r\n[Common]\r\nDealerId=7\r\n"));
    EXPECT_EQ(settings.ReadString("Login", "Username", ""), QString::fromUtf8("n\xC3\xA8w"));
}

TEST_F(SettingsFileTest, RefusedWriteRaisesAndLeavesTheFileWhole) {
    WriteRaw("[Common]\r\nDealerId=5\r\n");
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    try {
        TSettingsFile(Path).WriteInteger("Common", "DealerId", 9);
        FAIL() << "write to a read-only file succeeded";
    } catch (const EError& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + Path);
    }
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nDealerId=5\r\n"));

    const QString missingFolder = Dir.filePath("missing/Vantomir.ini");
    EXPECT_THROW(TSettingsFile(missingFolder).WriteInteger("Common", "DealerId", 1), EError);
    EXPECT_FALSE(QFile::exists(missingFolder));
}

} // namespace
