#pragma once
// The wait that every libcurl transfer of the program goes through, HTTP and FTP alike. One easy
// handle runs on a multi handle on a worker thread (never the window's: RunOffWindowThread or a
// transfer's own thread), turning at least every TurnInterval whatever the server does. The wait
// stops a transfer that moves no byte for its stall time, that outlasts its deadline, or that
// still runs when the program quits; curl_multi_wakeup() on the multi handle makes it turn at
// once (a cancel). One function words these ends, and libcurl's own failures, as the Italian
// message of the error the call raises. Internal to the server library.

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>

// libcurl's global set-up, done once for the program; raises EError when it fails.
void InitialiseCurl();

// A libcurl list of lines (request headers, FTP commands); freed with the object.
class TCurlList {
public:
    TCurlList() = default;
    ~TCurlList() { curl_slist_free_all(FList); }
    TCurlList(const TCurlList&) = delete;
    TCurlList& operator=(const TCurlList&) = delete;

    void Add(const QByteArray& line);
    curl_slist* Get() const { return FList; }

private:
    curl_slist* FList = nullptr;
};

// Why the wait, or libcurl itself, ended a transfer.
enum class TWaitStop {
    Library,  // libcurl or its multi interface failed; the code and text say how
    Stall,    // no byte moved for the stall time
    Deadline, // the transfer outlasted its deadline
    Quitting, // the program is quitting
};

// The clocks of one transfer: when it started and when a byte last moved. The stall clock runs
// only once the owner says that the connection stands (connecting has libcurl's own time-out).
class TWaitClock {
public:
    using TClock = std::chrono::steady_clock;

    // A deadline of zero: none.
    explicit TWaitClock(std::chrono::seconds stallTime = std::chrono::seconds(60),
                        std::chrono::seconds deadline = std::chrono::seconds(0));

    // The connection stands: from now on, a stall time without a byte moving ends the transfer.
    void ConnectionStands();
    // Bytes the owner saw move; the bytes libcurl sent are counted by the clock itself.
    void CountMoved(std::int64_t bytes) { FMoved += bytes; }

    std::chrono::seconds StallTime() const { return FStallTime; }
    std::chrono::seconds Deadline() const { return FDeadline; }
    TClock::time_point Start() const { return FStart; }

    // What ends the transfer now, if anything: the program quitting, the deadline, a stall.
    std::optional<TWaitStop> Check(CURL* handle);

private:
    std::chrono::seconds FStallTime;
    std::chrono::seconds FDeadline;
    TClock::time_point FStart = TClock::now();
    TClock::time_point FLastMove = FStart;
    bool FRunning = false;
    std::int64_t FMoved = 0;
    std::int64_t FMovedSeen = 0;
};

// The longest the wait sleeps between two turns.
inline constexpr std::chrono::milliseconds TurnInterval{20};

// The owner's side of a transfer that RunCurlWait runs.
class TCurlTransfer {
public:
    // True once the transfer is complete or stopped: the wait returns.
    virtual bool Ended() const = 0;
    // libcurl finished the exchange with that code.
    virtual void Completed(CURLcode code) = 0;
    // After every turn of libcurl's work, also the one that finished it: progress reports and
    // the owner's own checks (a cancel) go here.
    virtual void Turned() = 0;
    // The wait ends the transfer: a limit of the clock, or the multi interface failed (then
    // with CURLE_FAILED_INIT and the interface's text).
    virtual void Interrupted(TWaitStop reason, CURLcode code, const QString& text) = 0;
    // The longest the wait may sleep before the next turn: shorter while the owner waits for
    // something that no socket event announces.
    virtual std::chrono::milliseconds NextTurnWithin() const;

protected:
    ~TCurlTransfer() = default;
};

// Runs the handle on the multi handle until the transfer has ended. Leaving removes the handle
// from the multi handle, which aborts (and disconnects) a transfer that is still running.
void RunCurlWait(CURLM* multi, CURL* handle, TWaitClock& clock, TCurlTransfer& transfer);

// libcurl's own words on a failure: its error buffer, else the code's general text.
QString CurlErrorText(CURLcode code, const char* errorBuffer);

// True for a libcurl failure of the network (no connection, a broken or silent one), false for
// one of the request itself (a malformed address, an option, the program's own callback).
bool IsNetworkFailure(CURLcode code);

// The message of a transfer that the wait or libcurl ended. server names the other side as the
// message does ("server", "server FTP host:21"); address is what was asked for (a URL, a host).
QString WaitStopMessage(TWaitStop reason, CURLcode code, const QString& libraryText, const TWaitClock& clock,
                        const QString& server, const QString& address);
