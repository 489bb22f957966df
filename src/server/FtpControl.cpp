#include "server/FtpControl.h"

#include "core/Logging.h"
#include "server/FtpSession.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The goodbye waits this long for the replies to ABOR, then for the reply to QUIT (shorter after
// a cancel or at the program's end): a cancel ends the upload within a second also against a
// server that answers nothing, and no wait outlasts the grace a cancel gets.
constexpr std::chrono::milliseconds AbortReplyWait{250};
constexpr std::chrono::milliseconds HurriedQuitReplyWait{250};
constexpr std::chrono::milliseconds QuitReplyWait{1000};
// Telnet "interrupt process", then the synch: "IAC" as urgent data and "data mark" in line. A
// server busy receiving the file looks at the control connection for it.
constexpr char TelnetInterrupt[] = "\xFF\xF4\xFF";
constexpr char AbortCommand[] = "\xF2"
                                "ABOR\r\n";
constexpr char QuitCommand[] = "QUIT\r\n";
// A line of a reply longer than this is no FTP reply: the goodbye gives up reading.
constexpr qsizetype LongestReplyLine = 64 * 1024;

// Hands the bytes to the kernel without waiting; true when it took them all.
bool SendNow(curl_socket_t socket, const char* bytes, std::size_t size, int flags = 0) {
    ssize_t sent = -1;
    do
        sent = ::send(socket, bytes, size, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

// The reply that ends an ABOR: 225 or 226 (or a refusal); a 426 before it ends the transfer.
bool AnswersAbort(const TReply& reply) {
    return reply.Code / 100 == 2 || reply.Code / 100 == 5;
}

} // namespace

QByteArray TFtpControl::CommandSent(const char* line, std::size_t size) {
    const auto* space = static_cast<const char*>(std::memchr(line, ' ', size));
    FAwaiting = QByteArray(line, static_cast<qsizetype>(space ? space - line : size)).trimmed().toUpper();
    // A refusal before another command is no longer the server's last word; libcurl's QUIT after
    // a failure leaves the refusal that caused it.
    if (FAwaiting == "QUIT")
        FGoodbye = TGoodbye::QuitSent;
    else
        FObjection.reset();
    return FAwaiting;
}

std::optional<TFtpExchange> TFtpControl::LineReceived(const char* line, std::size_t size) {
    std::optional<TReply> reply = FReplies.Feed(QByteArray(line, static_cast<qsizetype>(size)));
    if (!reply)
        return std::nullopt;
    ++FRepliesSeen;
    // A preliminary reply (1xx) is followed by another one to the same command.
    QByteArray verb = reply->Code < 200 ? FAwaiting : std::exchange(FAwaiting, QByteArray());
    qCInfo(lcServer).noquote() << QStringLiteral("ftp reply %1 (%2xx) to %3")
                                      .arg(reply->Code)
                                      .arg(reply->Code / 100)
                                      .arg(verb.isEmpty() ? QStringLiteral("connection")
                                                          : QString::fromLatin1(verb));
    // SIZE is refused without harm (no file of the name, no SIZE at all).
    if (reply->Code >= 400 && verb != "SIZE")
        FObjection = *reply;
    return TFtpExchange{std::move(verb), std::move(*reply)};
}

bool TFtpControl::Stands() const {
    return FSocket != CURL_SOCKET_BAD && !FClosedByServer && TcpState(FSocket) == TCP_ESTABLISHED;
}

bool TFtpControl::Abort(TFtpSockets& sockets) {
    if (FGoodbye != TGoodbye::None || !Stands() || !sockets.BeginGoodbye(FSocket))
        return false;
    if (!SendNow(FSocket, TelnetInterrupt, sizeof TelnetInterrupt - 1, MSG_OOB) ||
        !SendNow(FSocket, AbortCommand, sizeof AbortCommand - 1)) {
        qCInfo(lcServer) << "ftp: ABOR could not be sent:" << std::strerror(errno);
        sockets.EndGoodbye();
        return false;
    }
    FGoodbye = TGoodbye::AbortSent;
    FAbortSentAt = TClock::now();
    qCInfo(lcServer) << "ftp: ABOR sent";
    // The first reply shows that the server took the abort in; the rest may follow the reset.
    WaitFor(FAbortSentAt + AbortReplyWait, "ABOR", [this](const TReply& reply) {
        if (AnswersAbort(reply))
            FGoodbye = TGoodbye::AbortAnswered;
        return true;
    });
    return true;
}

void TFtpControl::SayGoodbye(TFtpSockets& sockets, bool hurry) {
    if (FGoodbye == TGoodbye::QuitSent || !sockets.BeginGoodbye(FSocket))
        return;
    if (FGoodbye == TGoodbye::AbortSent)
        WaitFor(FAbortSentAt + AbortReplyWait, "ABOR", AnswersAbort);
    if (!Stands()) {
        qCInfo(lcServer) << "ftp: the control connection is closed already: no QUIT";
        return;
    }
    if (!SendNow(FSocket, QuitCommand, sizeof QuitCommand - 1)) {
        qCInfo(lcServer) << "ftp: QUIT could not be sent:" << std::strerror(errno);
        return;
    }
    FGoodbye = TGoodbye::QuitSent;
    qCInfo(lcServer) << "ftp: QUIT sent";
    const TWait result = WaitFor(TClock::now() + (hurry ? HurriedQuitReplyWait : QuitReplyWait), "QUIT",
                                 [](const TReply& reply) { return reply.Code == 221; });
    if (result != TWait::Answered)
        qCInfo(lcServer) << "ftp: no reply to QUIT, the server"
                         << (result == TWait::Closed ? "closed the connection" : "did not answer in time");
}

template <class TAnswered>
TFtpControl::TWait TFtpControl::WaitFor(TClock::time_point deadline, const char* what, TAnswered answered) {
    for (;;) {
        while (const std::optional<TReply> reply = NextPendingReply()) {
            qCInfo(lcServer).noquote() << QStringLiteral("ftp reply %1 while awaiting the reply to %2: %3")
                                              .arg(reply->Code)
                                              .arg(QLatin1String(what), reply->Text);
            if (answered(*reply))
                return TWait::Answered;
        }
        if (FClosedByServer)
            return TWait::Closed;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return TWait::TimedOut;
        pollfd wait{FSocket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? TWait::TimedOut : TWait::Closed;
        char buffer[4096];
        const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (got <= 0 || FPending.size() + got > LongestReplyLine) {
            FClosedByServer = true; // the server closed the connection, or it sends no replies
            continue;
        }
        FPending.append(buffer, got);
    }
}

std::optional<TReply> TFtpControl::NextPendingReply() {
    for (qsizetype end = FPending.indexOf('\n'); end >= 0; end = FPending.indexOf('\n')) {
        const QByteArray line = FPending.left(end + 1);
        FPending.remove(0, end + 1);
        if (std::optional<TReply> reply = FOwnReplies.Feed(line))
            return reply;
    }
    return std::nullopt;
}
