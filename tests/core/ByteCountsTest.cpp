#include "core/ByteCounts.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>

namespace {

const QLocale Italian(QLocale::Italian, QLocale::Italy);

// Counts are written with the decimal separator of the locale given (the user's by default).
class ByteCountsTest : public ::testing::Test {};

TEST_F(ByteCountsTest, CountsChangeUnitAtOneKilobyteAndOneMegabyte) {
    const struct {
        std::int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1,00 KB"},
        {1535, "1,50 KB"}, // 1,499... rounds up
        {1048575, "1024,00 KB"},
        {1048576, "1,00 MB"},
        {2621440, "2,50 MB"},
        {(std::int64_t(3) << 30) + (std::int64_t(1) << 19), "3072,50 MB"}, // beyond 32 bits, no grouping
        {std::int64_t(5) << 40, "5242880,00 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytes(c.Bytes, Italian), QString::fromUtf8(c.Text)) << c.Bytes;
}

TEST_F(ByteCountsTest, SpeedsUseTheSameUnits) {
    const struct {
        double BytesPerSecond;
        const char* Text;
    } cases[] = {
        {0, "0 B/s"},
        {511.6, "512 B/s"},
        {1024, "1,00 KB/s"},
        {1048575, "1024,00 KB/s"},
        {1.25 * 1048576, "1,25 MB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytesPerSecond(c.BytesPerSecond, Italian), QString::fromUtf8(c.Text))
            << c.BytesPerSecond;
}

// The user's separator, not the one of the program's language: an English user in an Italian
// program reads points, and a locale with other digits still gets Western ones.
TEST_F(ByteCountsTest, DecimalSeparatorFollowsTheLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QLocale::setDefault(Italian);
    EXPECT_EQ(FormatBytes(1048576 + 524288, english), "1.50 MB");
    EXPECT_EQ(FormatBytes(std::int64_t(2) << 30, english), "2048.00 MB");
    EXPECT_EQ(FormatBytesPerSecond(2048, english), "2.00 KB/s");
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    EXPECT_EQ(FormatBytes(1536, arabic),
              QStringLiteral("1") + arabic.decimalPoint() + QStringLiteral("50 KB"));
    QLocale::setDefault(QLocale::c());
    // The tests run with an Italian user's settings.
    EXPECT_EQ(FormatBytes(1024), "1,00 KB");
}

} // namespace
