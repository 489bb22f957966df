// The transport against the laboratory stand-in: a body that keeps trickling in ends at the
// call's deadline (the one for its kind of call), and the window's events run meanwhile.

#include "FailureOf.h"
#include "LabSim.h"
#include "WindowTicks.h"
#include "core/WindowThread.h"
#include "server/HttpTransport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QBuffer>
#include <QJsonObject>

#include <optional>

namespace {

struct TrickleCase {
    const char* name;
    bool toDevice; // GetToDevice (the download deadline) or Get (the buffered deadline)
};

void PrintTo(const TrickleCase& c, std::ostream* os) {
    *os << c.name;
}

class TrickleTest : public ::testing::TestWithParam<TrickleCase> {
protected:
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() { Lab = new LabSim(); }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    void SetUp() override {
        SetProgramQuitting(false);
        Lab->clearFaults();
    }
};

TEST_P(TrickleTest, BodyTrickledAtOneByteASecondEndsAtTheDeadline) {
    const TrickleCase& c = GetParam();
    Lab->setFault(QStringLiteral("getAppMenu"), QJsonObject{{QStringLiteral("trickle"), 1}});
    THttpClient::TOptions options;
    options.ConnectTimeoutSeconds = 5;
    options.StallTimeoutSeconds = 5; // longer than the deadline: bytes keep moving anyway
    options.TotalTimeoutSeconds = c.toDevice ? 60 : 2;
    options.DownloadTimeoutSeconds = c.toDevice ? 2 : 60;
    THttpClient client(options);
    std::int64_t expected = -1;
    std::int64_t done = 0;
    QObject::connect(&client, &THttpClient::WorkBegun, [&](qint64 size) { expected = size; });
    QObject::connect(&client, &THttpClient::Worked, [&](qint64 bytes) { done = bytes; });

    const QString url = Lab->baseUrl() + QStringLiteral("ClientController?method=getAppMenu&idPacchetto=1");
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    std::optional<QString> failure;
    const TWatchedCall watched = WatchTicks([&] {
        failure = Failure([&] {
            if (c.toDevice)
                client.GetToDevice(url, file);
            else
                client.Get(url);
        });
    });

    EXPECT_EQ(failure, std::optional<QString>(QStringLiteral(
                           "Il trasferimento non si è concluso entro il tempo massimo di 2 secondi")));
    EXPECT_GE(done, 1) << "bytes were arriving when the deadline ended the call";
    EXPECT_GT(expected, done);
    EXPECT_GE(watched.Duration, std::chrono::milliseconds(2000));
    EXPECT_LT(watched.Duration, std::chrono::milliseconds(5000)) << "ended by the deadline, not the stall";
    // Events run at least every 50 ms; the bound leaves room for a slow (sanitizer) build.
    EXPECT_LT(watched.LargestGap, std::chrono::milliseconds(100)) << watched.Ticks << " ticks";

    // The same client goes on with the next call.
    Lab->clearFaults();
    EXPECT_TRUE(client.Get(url).contains("<content>"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrickleTest,
                         ::testing::Values(TrickleCase{"buffered", false}, TrickleCase{"toDevice", true}),
                         [](const ::testing::TestParamInfo<TrickleCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
