/*
 * Tests the HTTP client against a loopback server that records every request it receives and
 * answers from a handler (or, built with no handler and not accepting, never answers). The cases
 * check the request line, headers, form encoding, multipart upload and per-client cookies the
 * server sees; that a non-success or redirect status fails and writes nothing to the caller's
 * device; the body cap on buffered reads; how a wait ends on stall, deadline or program quit while
 * window ticks keep coming; the wording of transport failures; progress signals; and interruption
 * from a progress handler. Failure yields the failure text of the wrapped call, if any. The
 * program-quitting flag is global, so every test that sets it clears it again.
 */
#include "server/HttpTransport.h"
#include "FailureOf.h"
#include "LoopbackServer.h"
#include "WindowTicks.h"
#include "core/Errors.h"
#include "core/WindowThread.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QBuffer>
#include <QTimer>

#include <optional>

namespace {

// Events run at least every 50 ms; the bound leaves room for a slow (sanitizer) build.
constexpr std::chrono::milliseconds MaxTickGap{100};

// A one-second stall limit keeps the cases that do not set their own timeouts short; the user
// agent is what the first test expects to see on the wire.
THttpClient::TOptions TestOptions() {
    THttpClient::TOptions options;
    options.UserAgent = "Prova/1.0";
    options.ConnectTimeoutSeconds = 5;
    options.StallTimeoutSeconds = 1;
    return options;
}

TEST(HttpTransportTest, FormPostCarriesHeadersBodyAndCookies) {
    int served = 0;
    TLoopbackServer server([&](const TRecordedRequest&) {
        ++served;
        // Only the first answer sets a cookie, so the second request shows whether the client's
        // store kept it.
        return served == 1 ? TLoopbackServer::Answer(200, "uno", "Set-Cookie: JSESSIONID=AB12; Path=/\r\n")
                           : TLoopbackServer::Answer(200, "due");
    });
    THttpClient client(TestOptions());
    const QString url = server.Url("/Vantomir/ClientController");
    // The password mixes the form's own separators, a space and an accented letter, to check each
    // is percent-encoded: è becomes the single byte %E8 and the space %20, not a plus sign.
    EXPECT_EQ(client.PostForm(url, {{QStringLiteral("method"), QStringLiteral("login")},
                                    {QStringLiteral("password"), QStringLiteral("a&b=c+d \u00e8")}}),
              QByteArray("uno"));
    EXPECT_EQ(client.PostForm(url, {{QStringLiteral("method"), QStringLiteral("logout")}}),
              QByteArray("due"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine, QByteArray("POST /Vantomir/ClientController HTTP/1.1"));
    EXPECT_EQ(requests[0].Header("User-Agent"), QByteArray("Prova/1.0"));
    EXPECT_EQ(requests[0].Header("Accept"), QByteArray("text/html, */*"));
    EXPECT_EQ(requests[0].Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The store starts empty, so the first request carries no Cookie header at all.
    EXPECT_EQ(requests[0].Header("Cookie"), QByteArray());
    EXPECT_EQ(requests[0].Body, QByteArray("method=login&password=a%26b%3Dc%2Bd%20%E8"));
    EXPECT_EQ(requests[1].Header("Cookie"), QByteArray("JSESSIONID=AB12"));
    EXPECT_EQ(requests[1].Body, QByteArray("method=logout"));

    // Another client has a cookie store of its own.
    THttpClient other(TestOptions());
    // A fresh client with its own store: the cookie the server set for the first client must not
    // show up here.
    other.Get(server.Url());
    EXPECT_EQ(server.Requests().back().Header("Cookie"), QByteArray());
}

TEST(HttpTransportTest, FileUploadIsOneMultipartFilePart) {
    TLoopbackServer server([](const TRecordedRequest&) { return TLoopbackServer::Answer(200, "ok"); });
    THttpClient client(TestOptions());
    // The explicit length of 19 keeps the embedded NUL and the 0xFF byte, which a C-string
    // constructor would cut off at the NUL.
    const QByteArray content("<?xml?>\r\n\0\xff binario", 19);
    EXPECT_EQ(client.PostFile(server.Url("/C?method=regOrder&idPacchetto=7"), QStringLiteral("fileUp"),
                              QStringLiteral("/tmp/ordini/001.xml"), content),
              QByteArray("ok"));
    const TRecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.RequestLine, QByteArray("POST /C?method=regOrder&idPacchetto=7 HTTP/1.1"));
    const QByteArray type = request.Header("Content-Type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.constData();
    // The boundary is everything after the first '=' of the header, e.g. "multipart/form-data;
    // boundary=XYZ" gives "XYZ".
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    const QByteArray body = request.Body;
    // Two hits: the opening delimiter of the single part and the closing "--boundary--", which
    // starts with the same text.
    EXPECT_EQ(body.count("--" + boundary), 2) << "one part, then the closing boundary";
    EXPECT_TRUE(
        body.contains("Content-Disposition: form-data; name=\"fileUp\"; filename=\"/tmp/ordini/001.xml\""));
    EXPECT_TRUE(body.contains("Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
                              boundary + "--"));
}

// One status the server answers with, extra header lines added to that answer, and a piece of text
// the failure message must contain.
struct StatusCase {
    int status;
    const char* extraHeaders;
    const char* part;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.status;
}

class HttpStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusTest, NonSuccessStatusFailsAndHandsNothingBack) {
    const StatusCase& c = GetParam();
    const QByteArray envelope = "<content><result passed=\"true\"/></content>";
    TLoopbackServer server(
        [&](const TRecordedRequest&) { return TLoopbackServer::Answer(c.status, envelope, c.extraHeaders); });
    THttpClient client(TestOptions());
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    // Each status must fail even though the envelope in the body reads as a passed result.
    const auto failure = Failure([&] { client.GetToDevice(server.Url("/file"), file); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QString::fromUtf8(c.part))) << failure->toStdString();
    EXPECT_TRUE(file.data().isEmpty()) << "an error page never lands in the caller's file";
    EXPECT_TRUE(Failure([&] { client.PostForm(server.Url("/x"), {}); }).has_value());
    // Two requests in all, one per call: a redirect with a Location header is not fetched again.
    EXPECT_EQ(server.Requests().size(), 2u) << "a redirection is not followed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpStatusTest,
    ::testing::Values(StatusCase{500, "", "errore HTTP 500"}, StatusCase{404, "", "errore HTTP 404"},
                      StatusCase{403, "", "errore HTTP 403 (Status)"},
                      StatusCase{302, "Location: /altrove\r\n", "reindirizzamento (HTTP 302)"},
                      StatusCase{301, "Location: http://127.0.0.1:1/\r\n", "HTTP 301"}));

TEST(HttpTransportTest, BodyLargerThanTheCapFails) {
    const QByteArray big(5000, 'x');
    bool withLength = true;
    TLoopbackServer server([&](const TRecordedRequest&) {
        // The same 5000-byte body with a Content-Length or sent until the connection closes, so
        // the cap is checked both with and without a declared size.
        return withLength ? TLoopbackServer::Answer(200, big) : TLoopbackServer::AnswerUntilClose(big);
    });
    THttpClient::TOptions options = TestOptions();
    options.MaxBodyBytes = 4096;
    THttpClient client(options);
    for (const bool length : {true, false}) {
        withLength = length;
        const auto failure = Failure([&] { client.Get(server.Url()); });
        ASSERT_TRUE(failure.has_value()) << length;
        EXPECT_TRUE(failure->contains(QStringLiteral("dimensione massima"))) << failure->toStdString();
    }
    // A body within the cap passes, and a streamed download has no cap.
    options.MaxBodyBytes = 5000;
    // SetOptions changes the options of the existing client for its later calls.
    client.SetOptions(options);
    EXPECT_EQ(client.Get(server.Url()), big);
    // A 10-byte cap would reject a buffered read, yet the streamed GetToDevice below still
    // delivers all 5000 bytes.
    options.MaxBodyBytes = 10;
    client.SetOptions(options);
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    client.GetToDevice(server.Url(), file);
    EXPECT_EQ(file.data(), big);
}

// A server that accepts the connection and never answers. The wait ends on the first of the
// stall time, the deadline and the program's end, and the window's events run all along.
struct WaitCase {
    const char* name;
    long stallSeconds;
    long totalSeconds;
    // Also the delay, in milliseconds, before a precise single-shot timer raises the global
    // quitting flag.
    int quitAfterMs; // -1: the program does not quit
    const char* message;
    // Lower bound on the call's duration; the test allows up to 4000 ms more.
    int atLeastMs;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpWaitTest : public ::testing::TestWithParam<WaitCase> {
protected:
    // Clearing before and after keeps a quitting flag left by any test from spilling into the
    // next.
    void SetUp() override { SetProgramQuitting(false); }
    void TearDown() override { SetProgramQuitting(false); }
};

TEST_P(HttpWaitTest, HangingServerKeepsTheWindowAliveUntilTheWaitEnds) {
    const WaitCase& c = GetParam();
    TLoopbackServer server(nullptr, /*accepting=*/false);
    THttpClient::TOptions options = TestOptions();
    options.StallTimeoutSeconds = c.stallSeconds;
    options.TotalTimeoutSeconds = c.totalSeconds;
    THttpClient client(options);
    QTimer quit;
    quit.setSingleShot(true);
    quit.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early, before the shortest wait
    QObject::connect(&quit, &QTimer::timeout, [] { SetProgramQuitting(true); });
    if (c.quitAfterMs >= 0)
        quit.start(c.quitAfterMs);

    std::optional<QString> failure;
    // WatchTicks measures the whole call's duration and the largest gap between window event ticks
    // during it.
    const TWatchedCall watched = WatchTicks([&] {
        failure = Failure([&] {
            client.PostForm(server.Url(), {{QStringLiteral("method"), QStringLiteral("login")}});
        });
    });
    EXPECT_EQ(failure, std::optional<QString>(QString::fromUtf8(c.message)));
    EXPECT_GE(watched.Duration, std::chrono::milliseconds(c.atLeastMs));
    EXPECT_LT(watched.Duration, std::chrono::milliseconds(c.atLeastMs + 4000)) << "the wait ends promptly";
    EXPECT_LT(watched.LargestGap, MaxTickGap) << watched.Ticks << " ticks";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpWaitTest,
    ::testing::Values(
        WaitCase{"stall", 1, 30, -1,
                 "Il server non risponde, tempo di attesa scaduto: nessun dato da 1 secondi", 1000},
        WaitCase{"deadline", 30, 1, -1,
                 "Il trasferimento non si è concluso entro il tempo massimo di 1 secondi", 1000},
        WaitCase{"quitting", 30, 30, 300, "Trasferimento interrotto: il programma si sta chiudendo", 300}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST_F(HttpWaitTest, NothingIsSentOnceTheProgramIsQuitting) {
    TLoopbackServer server([](const TRecordedRequest&) { return TLoopbackServer::Answer(200, "ok"); });
    THttpClient client(TestOptions());
    // The flag is set before the call, so the request must never reach the server.
    SetProgramQuitting(true);
    EXPECT_EQ(
        Failure([&] { client.Get(server.Url("/prima")); }),
        std::optional<QString>(QStringLiteral("Trasferimento interrotto: il programma si sta chiudendo")));
    SetProgramQuitting(false);
    EXPECT_EQ(client.Get(server.Url("/dopo")), QByteArray("ok"));
    const auto requests = server.Requests();
    // Only the request made after the flag was cleared is recorded.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine, QByteArray("GET /dopo HTTP/1.1"));
}

TEST(HttpTransportTest, TransportFailuresCarryTheLibraryText) {
    int closedPort = 0;
    {
        // The server is destroyed at the end of this block, leaving a port that nothing listens
        // on.
        TLoopbackServer gone(nullptr, false);
        closedPort = gone.Port();
    }
    THttpClient client(TestOptions());
    const auto refused = Failure([&] { client.Get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith(QStringLiteral("Impossibile connettersi al server: ")))
        << refused->toStdString();
    // The library's text is kept in the message, so the port number appears in it.
    EXPECT_TRUE(refused->contains(QString::number(closedPort))) << refused->toStdString();

    // The handler returns an empty answer, so the server sends back no response at all.
    TLoopbackServer silent([](const TRecordedRequest&) { return QByteArray(); });
    const auto empty = Failure([&] { client.Get(silent.Url()); });
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->startsWith(QStringLiteral("Errore di comunicazione con il server: ")))
        << empty->toStdString();

    // A scheme other than http must be refused with its own message.
    const auto scheme = Failure([&] { client.Get(QStringLiteral("file:///etc/passwd")); });
    ASSERT_TRUE(scheme.has_value());
    EXPECT_TRUE(scheme->startsWith(QStringLiteral("Indirizzo del server non valido")))
        << scheme->toStdString();
}

TEST(HttpTransportTest, ProgressReportsExpectedSizeThenBytesSoFar) {
    const QByteArray body(300000, 'p');
    bool withLength = true;
    TLoopbackServer server([&](const TRecordedRequest&) {
        return withLength ? TLoopbackServer::Answer(200, body) : TLoopbackServer::AnswerUntilClose(body);
    });
    THttpClient client(TestOptions());
    for (const bool length : {true, false}) {
        withLength = length;
        std::vector<std::int64_t> begins;
        std::vector<std::int64_t> works;
        // Connected for one iteration only and disconnected below, so the next iteration's
        // handlers are not stacked on these, which capture this iteration's vectors.
        const QMetaObject::Connection begun = QObject::connect(
            &client, &THttpClient::WorkBegun, [&](qint64 expected) { begins.push_back(expected); });
        const QMetaObject::Connection worked =
            QObject::connect(&client, &THttpClient::Worked, [&](qint64 done) {
                EXPECT_EQ(begins.size(), 1u) << "work is reported only after it began";
                works.push_back(done);
            });
        EXPECT_EQ(client.Get(server.Url()).size(), body.size());
        QObject::disconnect(begun);
        QObject::disconnect(worked);
        // With a Content-Length WorkBegun gets 300000; sent until close it gets 0, since no size
        // is known in advance.
        EXPECT_EQ(begins, std::vector<std::int64_t>{length ? body.size() : 0});
        ASSERT_FALSE(works.empty());
        // Byte counts never go down and the last equals the full body, e.g. ending at 300000.
        EXPECT_TRUE(std::is_sorted(works.begin(), works.end()));
        EXPECT_EQ(works.back(), body.size());
    }
}

TEST(HttpTransportTest, HandlerErrorEndsTheCallAndTheClientStaysUsable) {
    TLoopbackServer server(
        [](const TRecordedRequest&) { return TLoopbackServer::Answer(200, QByteArray(200000, 'z')); });
    THttpClient client(TestOptions());
    int reports = 0;
    QMetaObject::Connection handler = QObject::connect(&client, &THttpClient::Worked, [&](qint64) {
        ++reports;
        // Interrupting from inside the progress handler must end the call with this exception's
        // own text.
        client.Interrupt(std::make_exception_ptr(EError(QStringLiteral("interrotto"))));
    });
    EXPECT_EQ(Failure([&] { client.Get(server.Url()); }),
              std::optional<QString>(QStringLiteral("interrotto")));
    EXPECT_EQ(reports, 1) << "the call ends at the first report that asks it to";
    QObject::disconnect(handler);

    // A handler that calls the same client again is refused, not run inside the transfer.
    handler = QObject::connect(&client, &THttpClient::Worked,
                               [&](qint64) { client.InterruptOnError([&] { client.Get(server.Url()); }); });
    EXPECT_EQ(Failure([&] { client.Get(server.Url()); }),
              std::optional<QString>(QStringLiteral("Una richiesta al server è già in corso")));
    QObject::disconnect(handler);

    // An interruption asked for outside a call ends none.
    client.Interrupt(std::make_exception_ptr(EError(QStringLiteral("troppo tardi"))));
    EXPECT_EQ(client.Get(server.Url()).size(), 200000);
}

} // namespace
