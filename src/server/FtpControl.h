#pragma once
// The control connection of one FTP attempt that libcurl drives. libcurl sends the commands and
// reads the replies; this follows both: the verb of each command as it goes out (seen through
// libcurl's debug output: only the verb is kept, the argument of PASS is the password), each
// reply put together from its lines and paired with the command it answers, and the server's
// last objection (a 4xx or 5xx reply that no later command has superseded: the cause of a failure
// that follows).
//
// Once libcurl is done with the connection, the goodbye is the upload's own, with plain socket
// calls and short deadlines, never on a connection known to be broken: ABOR (after the Telnet
// interrupt and synch) while data still flows, then one QUIT unless libcurl said it. Internal to
// the server library.

#include "server/FtpReplies.h"

#include <QByteArray>

#include <curl/curl.h>

#include <chrono>
#include <optional>

class TFtpSockets;

// A complete reply and the verb of the command it answers (empty for the greeting).
struct TFtpExchange {
    QByteArray Verb;
    TReply Reply;
};

class TFtpControl {
public:
    using TClock = std::chrono::steady_clock;
    // How far the goodbye went.
    enum class TGoodbye { None, AbortSent, AbortAnswered, QuitSent };

    // libcurl sent that command line; returns its verb, upper case.
    QByteArray CommandSent(const char* line, std::size_t size);
    // A line of a reply from libcurl; the reply once complete.
    std::optional<TFtpExchange> LineReceived(const char* line, std::size_t size);
    // The server greeted on this socket (the control connection).
    void Greeted(curl_socket_t socket) { FSocket = socket; }
    // libcurl closes the connection.
    void Closed() { FSocket = CURL_SOCKET_BAD; }

    curl_socket_t Socket() const { return FSocket; }
    int RepliesSeen() const { return FRepliesSeen; }
    // The verb of the command awaiting its reply.
    const QByteArray& Awaiting() const { return FAwaiting; }
    const std::optional<TReply>& Objection() const { return FObjection; }
    TGoodbye Goodbye() const { return FGoodbye; }
    // The server greeted and neither side has closed the connection since.
    bool Stands() const;

    // Data still flows and the attempt stops: the server hears ABOR first, and the data connection
    // may be reset only after its first reply or after the wait; false when no ABOR went out.
    bool Abort(TFtpSockets& sockets);
    // The end of the connection: after an ABOR, its replies first; then QUIT unless it went
    // already, and a moment for the reply (shorter when hurried: a cancel, the program's end).
    void SayGoodbye(TFtpSockets& sockets, bool hurry);

private:
    enum class TWait { Answered, TimedOut, Closed };
    // Reads replies until answered accepts one, the server closes the connection or the deadline
    // passes; what names the command awaited, for the log.
    template <class TAnswered>
    TWait WaitFor(TClock::time_point deadline, const char* what, TAnswered answered);
    std::optional<TReply> NextPendingReply();

    curl_socket_t FSocket = CURL_SOCKET_BAD;
    TReplyReader FReplies;
    int FRepliesSeen = 0;
    QByteArray FAwaiting;
    std::optional<TReply> FObjection;
    TGoodbye FGoodbye = TGoodbye::None;
    TClock::time_point FAbortSentAt;
    // The upload's own reading, once libcurl reads no more.
    QByteArray FPending; // the start of a line not complete yet
    TReplyReader FOwnReplies;
    bool FClosedByServer = false;
};
