// Removing a key from the settings file: every line of it goes, nothing else moves, and a file
// without the key is left untouched.

#include "core/Errors.h"
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ostream>
#include <sys/stat.h>

namespace {

// before is written first; after is the whole file expected once Password is removed from Login.
struct RemoveCase {
    const char* name;
    const char* before;
    const char* after; // nullptr: the file is not written
};

void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsRemoveKeyTest : public ::testing::TestWithParam<RemoveCase> {
protected:
    QTemporaryDir Dir;
    // Members initialise in order, so Path is built after Dir exists.
    QString Path = Dir.filePath(QStringLiteral("Vantomir.ini"));

    QByteArray Bytes() const {
        QFile file(Path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // stat gives 0 when the file is missing, which matches no real inode; the test compares inodes
    // to tell a replaced file from one left alone.
    ino_t Inode() const {
        struct stat info {};
        return ::stat(QFile::encodeName(Path).constData(), &info) == 0 ? info.st_ino : 0;
    }
};

TEST_P(SettingsRemoveKeyTest, RemovesEveryLineOfTheKeyAndNothingElse) {
    const RemoveCase& c = GetParam();
    {
        QFile file(Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.before);
    }
    const ino_t before = Inode();
    const TSettingsFile settings(Path);
    // Password must be found only in the cases that expect a rewrite.
    EXPECT_EQ(settings.HasKey(QStringLiteral("Login"), QStringLiteral("Password")), c.after != nullptr);
    settings.RemoveKey(QStringLiteral("Login"), QStringLiteral("Password"));
    // A file that needs no change must keep every byte.
    EXPECT_EQ(Bytes(), QByteArray(c.after ? c.after : c.before));
    // An atomic write replaces the file: the same inode shows it was not written.
    EXPECT_EQ(Inode() == before, c.after == nullptr);
    // After RemoveKey the key is gone in every case.
    EXPECT_FALSE(settings.HasKey(QStringLiteral("Login"), QStringLiteral("Password")));
}

// Removes every Password line in each section named Login, whatever the letter case, blanks and
// empty value; a last line with no ending gains CR LF; a commented line, the same key in another
// section, or no Login section leaves the file unwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRemoveKeyTest,
    ::testing::Values(
        RemoveCase{"OneKey", "[Login]\r\nUsername=anna\r\nPassword=x\r\n\r\n[Network]\r\nLocalSend=1\r\n",
                   "[Login]\r\nUsername=anna\r\n\r\n[Network]\r\nLocalSend=1\r\n"},
        RemoveCase{"EmptyValueLetterCaseAndBlanks", "[ login ]\r\n  PASSWORD =\r\nUsername=anna\r\n",
                   "[ login ]\r\nUsername=anna\r\n"},
        RemoveCase{
            "EverySectionOfThatName",
            "[Login]\r\nPassword=a\r\n[Other]\r\nPassword=keep\r\n[Login]\r\nPassword=b\nUsername=anna",
            "[Login]\r\n[Other]\r\nPassword=keep\r\n[Login]\r\nUsername=anna\r\n"},
        RemoveCase{"CommentedOutStays", "[Login]\r\n;Password=x\r\n", nullptr},
        RemoveCase{"OnlyInAnotherSection", "[Network]\r\nPassword=x\r\n", nullptr},
        RemoveCase{"NoLoginSection", "[Common]\r\nDealerId=4\r\n", nullptr}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

TEST(SettingsRemoveKey, MissingFileStaysMissing) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vantomir.ini"));
    // Removing from a missing file must not create it.
    TSettingsFile(path).RemoveKey(QStringLiteral("Login"), QStringLiteral("Password"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(SettingsRemoveKey, ReadOnlyFileIsRefused) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vantomir.ini"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Login]\r\nPassword=x\r\n");
    }
    // Only the owner may read, so the rewrite fails.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    EXPECT_THROW(TSettingsFile(path).RemoveKey(QStringLiteral("Login"), QStringLiteral("Password")), EError);
    // The refusal left the key in place.
    EXPECT_TRUE(TSettingsFile(path).HasKey(QStringLiteral("Login"), QStringLiteral("Password")));
}

} // namespace
