#include "ByteCounts.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>

namespace {

// Counts are written with the default locale's decimal separator.
class ByteCountsTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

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
        EXPECT_EQ(FormatBytes(c.Bytes), QString::fromUtf8(c.Text)) << c.Bytes;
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
        EXPECT_EQ(FormatBytesPerSecond(c.BytesPerSecond), QString::fromUtf8(c.Text)) << c.BytesPerSecond;
}

TEST_F(ByteCountsTest, DecimalSeparatorFollowsTheLocale) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatBytes(1048576 + 524288), "1.50 MB");
    EXPECT_EQ(FormatBytes(std::int64_t(2) << 30), "2048.00 MB");
}

} // namespace
