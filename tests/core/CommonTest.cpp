/*
 * Checks the common module's text, number, encoding and name helpers, its data-folder functions
 * and its error guard. The integer cases run as one parameterised suite. The folder tests rely on
 * TTestDataRoots setting the root variables for its lifetime, and reach the failing path by
 * removing those variables and the home ones. The error tests route messages into a list through
 * SetErrorDisplay and reset it to nullptr at the end.
 */
#include "core/Common.h"
#include "TestFolders.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <QDir>

#include <optional>

namespace {

struct IntegerCase {
    const char* text;
    std::optional<int> expected;
};

class TextToIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(TextToIntegerTest, Converts) {
    const IntegerCase& c = GetParam();
    const auto value = TextToInteger(QString::fromLatin1(c.text));
    EXPECT_EQ(value, c.expected) << "text: '" << c.text << "'";
}

// Leading blanks are skipped but trailing ones fail, and 0x, x and $ mark hex in either case. Hex
// takes up to eight digits as a 32-bit pattern, so $FFFFFFFF is -1. Decimal text must fit the int
// range, so 2147483648 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntegerTest,
    ::testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"  42", 42}, IntegerCase{"+7", 7},
        IntegerCase{"-5", -5}, IntegerCase{"0x1F", 31}, IntegerCase{"0X1f", 31}, IntegerCase{"$1F", 31},
        IntegerCase{"x1F", 31}, IntegerCase{"X1F", 31}, IntegerCase{"-$1F", -31},
        IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"$80000000", std::numeric_limits<int>::min()},
        IntegerCase{"2147483647", 2147483647}, IntegerCase{"-2147483648", std::numeric_limits<int>::min()},
        IntegerCase{"2147483648", std::nullopt}, IntegerCase{"-2147483649", std::nullopt},
        IntegerCase{"99999999999999999999", std::nullopt}, IntegerCase{"$123456789", std::nullopt},
        IntegerCase{"abc", std::nullopt}, IntegerCase{"12abc", std::nullopt},
        IntegerCase{"42 ", std::nullopt}, IntegerCase{"", std::nullopt}, IntegerCase{"-", std::nullopt},
        IntegerCase{"$", std::nullopt}, IntegerCase{"0x", std::nullopt}, IntegerCase{"1.5", std::nullopt},
        IntegerCase{"$G1", std::nullopt}));

TEST(CommonTest, TrimsCodesZeroToThirtyTwo) {
    // Tab, space, CR, LF and code 1 all lie in the range 0 to 32, so all are cut from both ends;
    // inner blanks stay.
    EXPECT_EQ(TrimText(QStringLiteral("\t 42 \r\n\x01")), QStringLiteral("42"));
    EXPECT_EQ(TrimText(QStringLiteral(" a b ")), QStringLiteral("a b"));
    EXPECT_EQ(TrimText(QStringLiteral("   ")), QString());
    // Non-breaking space (160) is not a blank for this rule.
    EXPECT_EQ(TrimText(QString(QChar(0xA0))), QString(QChar(0xA0)));
}

TEST(CommonTest, FormatsThreeDigits) {
    EXPECT_EQ(FormatNumber3(7), QStringLiteral("007"));
    EXPECT_EQ(FormatNumber3(0), QStringLiteral("000"));
    EXPECT_EQ(FormatNumber3(123), QStringLiteral("123"));
    EXPECT_EQ(FormatNumber3(1234), QStringLiteral("1234"));
    // The minus sign comes before the padding, which pads only the digits to three.
    EXPECT_EQ(FormatNumber3(-7), QStringLiteral("-007"));
}

TEST(CommonTest, Windows1252RoundTripsEveryByte) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = FromWindows1252(all);
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    EXPECT_EQ(text.at(0xE8), QChar(0x00E8));
    // All 256 bytes map to characters and back unchanged; for example, 0x80 becomes the euro sign
    // and returns as 0x80.
    EXPECT_EQ(ToWindows1252(text), all);
    // UTF-8 "è" read as Windows-1252 gives its two bytes as two characters.
    EXPECT_EQ(FromWindows1252(QByteArray("\xC3\xA8")), QString::fromUtf8("\xC3\x83\xC2\xA8"));
    // Going the other way, the euro sign becomes 0x80 and a character outside the code page
    // becomes '?'.
    EXPECT_EQ(ToWindows1252(QString::fromUtf8("\xE2\x82\xAC\xE6\x97\xA5")), QByteArray("\x80?"));
}

TEST(CommonTest, PlainNames) {
    for (const char* good : {"App.exe", "Foto Stampa", "a..b"})
        EXPECT_TRUE(IsPlainName(QString::fromLatin1(good))) << good;
    // An empty name, the dot names, either separator and a drive-style colon all fail, while two
    // dots inside a name are accepted.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs", "C:x", "..\\x"})
        EXPECT_FALSE(IsPlainName(QString::fromLatin1(bad))) << bad;
}

TEST(DataFoldersTest, UseTheConfiguredRootsAndEndWithSeparator) {
    TTestDataRoots roots;
    EXPECT_EQ(CommonAppDataFolder(), roots.CommonRoot());
    EXPECT_EQ(CommonDataFolder(), roots.CommonRoot() + "Vantomir/");
    EXPECT_EQ(UserAppDataFolder(), roots.UserRoot());
    EXPECT_EQ(UserDataFolder(), roots.UserRoot() + "Vantomir/");
    // The functions create no product folder of their own.
    EXPECT_FALSE(QDir(CommonDataFolder()).exists());
}

TEST(DataFoldersTest, TrimsAndDoesNotDoubleTheSeparator) {
    TTestDataRoots roots;
    // Two trailing spaces on the variable are trimmed, and the trailing slash is not doubled.
    qputenv("VANTOMIR_COMMON_APPDATA", (roots.CommonRoot() + "  ").toUtf8());
    EXPECT_EQ(CommonAppDataFolder(), roots.CommonRoot());
}

TEST(DataFoldersTest, FailsWithTheSystemFolderNameWhenNoRootIsKnown) {
    const QByteArray home = qgetenv("HOME");
    const QByteArray xdgData = qgetenv("XDG_DATA_HOME");
    const QByteArray xdgConfig = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("VANTOMIR_COMMON_APPDATA");
    qunsetenv("VANTOMIR_USER_APPDATA");
    // Gives the message of the EError the function throws, or an empty text when nothing is
    // thrown.
    auto messageOf = [](auto folderFunction) {
        try {
            folderFunction();
        } catch (const EError& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(messageOf(CommonDataFolder),
              "Impossibile ottenere il percorso di sistema <CSIDL_COMMON_APPDATA>");
    EXPECT_EQ(messageOf(UserAppDataFolder), "Impossibile ottenere il percorso di sistema <CSIDL_APPDATA>");
    qputenv("HOME", home);
    // The XDG variables are set again only if they were set before.
    if (!xdgData.isNull())
        qputenv("XDG_DATA_HOME", xdgData);
    if (!xdgConfig.isNull())
        qputenv("XDG_CONFIG_HOME", xdgConfig);
}

TEST(ErrorGuardTest, PassesEveryErrorToTheDisplayAndReturns) {
    QStringList shown;
    SetErrorDisplay([&](const EError& e) { shown << e.Message(); });
    // An EInformation keeps its text, a standard exception gives its what() text and anything else
    // gives a fixed message. Each call returns normally.
    Guarded([] { throw EInformation(QStringLiteral("info")); });
    Guarded([] { throw std::runtime_error("std"); });
    Guarded([] { throw 42; });
    bool ran = false;
    Guarded([&] { ran = true; });
    SetErrorDisplay(nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(shown, QStringList({"info", "std", "Errore imprevisto"}));
}

} // namespace
