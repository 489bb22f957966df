// The speed and time left of a transfer, fed with readings at chosen moments.

#include "server/TransferRate.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = TTransferRate::TClock;

// Time since Start and the total bytes done at that moment.
struct Reading {
    std::chrono::milliseconds at; // since the start
    std::int64_t done;
};

struct RateCase {
    const char* name;
    std::int64_t total;
    std::int64_t startDone;
    std::vector<Reading> readings;
    double bytesPerSecond;
    std::optional<std::chrono::seconds> timeLeft;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(TransferRateTest, SpeedOverTheWindowAndTimeLeft) {
    const RateCase& c = GetParam();
    const TClock::time_point start{};
    // Readings older than 5 s fall out of the speed.
    TTransferRate rate(5s);
    // startDone counts as done but not as speed: with 6000 of 10000 done at start and 6500 after 1
    // s, the speed is 500 a second.
    rate.Start(c.total, c.startDone, start);
    for (const Reading& reading : c.readings)
        rate.Update(reading.done, start + reading.at);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), c.bytesPerSecond);
    EXPECT_EQ(rate.TimeLeft(), c.timeLeft);
}

// Time left is the bytes left over the speed, rounded up: steady has 8000 left at 1000 a second,
// giving 8 s; roundedUp 7000 / 3000 = 2.33, giving 3 s. In wentBackStartsAgain the drop to 3000
// restarts the measure, then 500 in 1 s leaves 6500 for 13 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferRateTest,
    ::testing::Values(
        RateCase{"noReadingYet", 1000, 0, {}, 0, std::nullopt},
        RateCase{"sameMoment", 1000, 0, {{0ms, 500}}, 0, std::nullopt},
        RateCase{"steady", 10000, 0, {{1s, 1000}, {2s, 2000}}, 1000, 8s},
        RateCase{"roundedUp", 10000, 0, {{1s, 3000}}, 3000, 3s},
        RateCase{"resumedPartCountsNoSpeed", 10000, 6000, {{1s, 6500}}, 500, 7s},
        // After 5 s only the window counts: 100 bytes a second, no longer the early burst.
        RateCase{"windowForgetsTheStart", 100000, 0, {{1s, 50000}, {6s, 50500}, {11s, 51000}}, 100, 490s},
        RateCase{"stalled", 1000, 0, {{6s, 0}, {12s, 0}}, 0, std::nullopt},
        RateCase{"wentBackStartsAgain", 10000, 0, {{1s, 4000}, {2s, 3000}, {3s, 3500}}, 500, 13s},
        RateCase{"allDone", 1000, 0, {{1s, 1000}}, 1000, 0s}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

} // namespace
