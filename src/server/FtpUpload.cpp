#include "server/FtpUpload.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "server/CurlWait.h"
#include "server/FtpReplies.h"

#include <QFileInfo>
#include <QList>

#include <curl/curl.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;
using TState = TFtpUpload::TState;
using TDataPhase = TFtpUpload::TDataPhase;
using TStopReason = TFtpUpload::TStopReason;

// libcurl's piece of the file per read. Its default of 64 KiB makes a fast upload depend on how
// promptly each turn of the wait comes (rounds on loopback took 0.5 s or 1.4 s for 1 GiB); half
// a MiB keeps the data connection busy between turns.
constexpr long UploadBufferBytes = 512 * 1024;

// The upload's own goodbye waits this long for the replies to ABOR, then for the reply to QUIT
// (shorter after a cancel or at the program's end). A cancel ends the upload within a second
// also against a server that answers nothing, and no wait outlasts the grace a cancel gets.
constexpr std::chrono::milliseconds AbortReplyWait{250};
constexpr std::chrono::milliseconds HurriedQuitReplyWait{250};
constexpr std::chrono::milliseconds QuitReplyWait{1000};
// Telnet "interrupt process", then the synch: "IAC" as urgent data and "data mark" in line. A
// server busy receiving the file looks at the control connection for it.
constexpr char TelnetInterrupt[] = "\xFF\xF4\xFF";
constexpr char AbortCommand[] = "\xF2"
                                "ABOR\r\n";
constexpr char QuitCommand[] = "QUIT\r\n";
// A line of a reply longer than this is no FTP reply: the upload's own reading gives up.
constexpr qsizetype LongestReplyLine = 64 * 1024;

const char* ReasonName(TStopReason reason) {
    switch (reason) {
    case TStopReason::None:
        return "none";
    case TStopReason::Library:
        return "transport failure";
    case TStopReason::Refused:
        return "refused";
    case TStopReason::Mismatch:
        return "size mismatch";
    case TStopReason::NoData:
        return "no data connection";
    case TStopReason::NameTaken:
        return "name taken";
    case TStopReason::Device:
        return "local read failure";
    case TStopReason::Stall:
        return "stall time-out";
    case TStopReason::Quitting:
        return "program quitting";
    case TStopReason::Cancelled:
        return "cancelled";
    }
    return "?";
}

const char* StateName(TState state) {
    switch (state) {
    case TState::Idle:
        return "idle";
    case TState::Connecting:
        return "connecting";
    case TState::EnteringFolder:
        return "entering folder";
    case TState::Uploading:
        return "uploading";
    case TState::Verifying:
        return "verifying";
    case TState::Resuming:
        return "resuming";
    case TState::Done:
        return "done";
    case TState::Failed:
        return "failed";
    case TState::Cancelled:
        return "cancelled";
    }
    return "?";
}

const char* PhaseName(TDataPhase phase) {
    switch (phase) {
    case TDataPhase::None:
        return "none";
    case TDataPhase::Flowing:
        return "flowing";
    case TDataPhase::Draining:
        return "draining";
    case TDataPhase::Closing:
        return "closing";
    case TDataPhase::Confirmed:
        return "confirmed";
    }
    return "?";
}

// One reply of the server on the control connection.
// The bytes the kernel still holds for the peer on that socket: not sent, or sent but not
// acknowledged; 0 when it cannot tell.
std::int64_t Unacknowledged(curl_socket_t socket) {
    int queued = 0;
    if (ioctl(socket, SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

// The kernel's state of the TCP connection (TCP_ESTABLISHED, TCP_CLOSE, ...); -1 when unknown.
int TcpState(curl_socket_t socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_state : -1;
}

// True once the peer reset the connection: nothing more will be acknowledged, and a transfer
// that waits for its acknowledgements would wait for ever.
bool ConnectionReset(curl_socket_t socket) {
    return TcpState(socket) == TCP_CLOSE;
}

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

// The replies on a control connection that libcurl reads no more: the upload's own goodbye
// reads them, with plain socket calls and a deadline.
class TControlReader {
public:
    enum class TResult { Answered, TimedOut, Closed };

    // Reads replies until answered accepts one, the server closes the connection or the
    // deadline passes. what names the command awaited, for the log.
    template <class TAnswered>
    TResult WaitFor(curl_socket_t socket, TClock::time_point deadline, const char* what, TAnswered answered) {
        for (;;) {
            while (const std::optional<TReply> reply = NextReply()) {
                qCInfo(lcServer).noquote()
                    << QStringLiteral("ftp reply %1 while awaiting the reply to %2: %3")
                           .arg(reply->Code)
                           .arg(QLatin1String(what), reply->Text);
                if (answered(*reply))
                    return TResult::Answered;
            }
            if (FClosed)
                return TResult::Closed;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0)
                return TResult::TimedOut;
            pollfd wait{socket, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return ready == 0 ? TResult::TimedOut : TResult::Closed;
            char buffer[4096];
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got <= 0 || FPending.size() + got > LongestReplyLine) {
                FClosed = true; // the server closed the connection, or it sends no replies
                continue;
            }
            FPending.append(buffer, got);
        }
    }
    // The server closed the connection (or sent garbage): nothing more goes on it.
    bool Closed() const { return FClosed; }

private:
    std::optional<TReply> NextReply() {
        for (qsizetype end = FPending.indexOf('\n'); end >= 0; end = FPending.indexOf('\n')) {
            const QByteArray line = FPending.left(end + 1);
            FPending.remove(0, end + 1);
            if (std::optional<TReply> reply = FReplies.Feed(line))
                return reply;
        }
        return std::nullopt;
    }

    QByteArray FPending; // the start of a line not complete yet
    TReplyReader FReplies;
    bool FClosed = false;
};

} // namespace

// Everything of one upload that its worker thread uses. Only the multi handle's wake-up and the
// socket list are touched from other threads (a cancel, the program's end).
struct TFtpUpload::TImpl final : TCurlTransfer {
    // One connection's try at the upload, from connecting to disconnecting.
    struct TAttempt {
        int Number = 1;
        bool Resume = false; // go on from the size the server holds
        CURL* Handle = nullptr;
        TWaitClock Clock;
        TStopReason Reason = TStopReason::None;
        CURLcode Code = CURLE_OK;
        QString LibraryText;
        TReplyReader Replies;
        int RepliesSeen = 0;
        QByteArray Command;     // the verb of the command awaiting its reply
        QByteArray RefusedVerb; // the command the server refused...
        TReply Refusal;         // ...and how
        // A refusal that is the server's last word so far: the cause of a failure that follows.
        std::optional<TReply> Objection;
        // In active mode, when the STOR or APPE went out: the server has AcceptTimeout to connect.
        std::optional<TClock::time_point> DataCommandAt;
        int FileReplyCode = 0; // the final reply to STOR or APPE (a 4xx one is worth another attempt)
        TDataPhase Phase = TDataPhase::None;
        std::int64_t Offset = 0; // where this attempt's data starts in the file
        std::optional<std::int64_t> RemoteSize;
        int SizeReply = 0;
        bool NameCheck = false;                        // SIZE asks before the STOR whether the name is free
        bool Verify = false;                           // SIZE checks the file after the upload
        curl_socket_t ControlSocket = CURL_SOCKET_BAD; // the one the server greeted on
        curl_socket_t DataSocket = CURL_SOCKET_BAD;
        bool QuitSent = false; // by libcurl or by the upload itself
        bool AbortSent = false;
        bool AbortAnswered = false;
        TClock::time_point AbortSentAt;
        TControlReader Control; // the upload's own reading once libcurl is done with the connection
        std::int64_t Acknowledged = 0;
        std::optional<TClock::time_point> ClosingSince; // the check is answered: only the goodbye is left

        bool DataConnected() const {
            return Phase != TDataPhase::None && Phase != TDataPhase::Confirmed &&
                   DataSocket != CURL_SOCKET_BAD;
        }
    };

    TFtpUpload& Owner;
    const TFtpTarget Target;
    const QString LocalFile;
    const TFileIdentity Identity;
    const TOptions Options;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    CURLM* Multi = nullptr; // for the object's whole life: a cancel may wake it any time

    // The upload in progress.
    QString Server; // "server FTP host:port", as messages name it
    THostPort Address;
    QByteArray User;
    QByteArray Password;
    QByteArray Folder;
    QString Name;
    QByteArray NameBytes;
    TFileHandle File;  // the archive, opened as the file that was built
    QString FileError; // why it could not be read
    std::int64_t Total = 0;
    std::int64_t Held = 0; // the most the server was seen to hold
    bool Stored = false;   // a STOR or APPE went out: from then on the name may hold our own file
    bool NoSize = false;   // the server does not know SIZE: it is not asked again
    bool StoringAnnounced = false;
    std::exception_ptr AnnounceError; // what the caller's BeforeStoring raised
    // The drop box held more under the name than the archive has: no beginning of it to go on
    // from, so the next attempt stores the whole file over it.
    bool StoreWhole = false;
    bool Passive = false; // the client connects to the server's data port (EPSV, else PASV)
    TAttempt Attempt;

    // The sockets libcurl opened through us and has not closed yet: the control connection and
    // the data port. ForceStop shuts them down, which ends any wait of libcurl on them; not while
    // the worker says its own goodbye, which has bounds of its own and waits in no libcurl call.
    std::mutex SocketsMutex;
    std::set<curl_socket_t> Sockets;
    curl_socket_t GoodbyeSocket = CURL_SOCKET_BAD;
    bool ForceStopped = false;

    TImpl(TFtpUpload& owner, TFtpTarget target, QString localFile, TFileIdentity identity, TOptions options)
        : Owner(owner), Target(std::move(target)), LocalFile(std::move(localFile)), Identity(identity),
          Options(options), Passive(options.Passive) {
        InitialiseCurl();
        Multi = curl_multi_init();
        if (!Multi)
            throw std::bad_alloc();
    }
    ~TImpl() { curl_multi_cleanup(Multi); }

    TState State() const { return Owner.State(); }
    void SetState(TState state) { Owner.SetState(state); }

    void SetPhase(TDataPhase phase) {
        TAttempt& a = Attempt;
        if (a.Phase == phase)
            return;
        qCInfo(lcServer).noquote() << QStringLiteral("ftp data: %1 -> %2")
                                          .arg(QLatin1String(PhaseName(a.Phase)),
                                               QLatin1String(PhaseName(phase)));
        a.Phase = phase;
    }

    // --- the attempt's end

    // Ends the attempt for that reason unless it has one already (a success still stops when a
    // cancel came in the meantime); logs every stop.
    void Stop(TStopReason reason) {
        TAttempt& a = Attempt;
        if (a.Reason != TStopReason::None)
            return;
        a.Reason = reason;
        // A plain close would look to the server like the end of the file: reset the data
        // connection, so that it sees an aborted transfer.
        if (a.DataConnected()) {
            const linger reset{1, 0};
            setsockopt(a.DataSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        const double elapsed = std::chrono::duration<double>(TClock::now() - a.Clock.Start()).count();
        const QString line =
            QStringLiteral("(%1) in attempt %2 after %3 s, %4 of %5 bytes held: %6%7")
                .arg(QLatin1String(ReasonName(reason)))
                .arg(a.Number)
                .arg(elapsed, 0, 'f', 3)
                .arg(Held)
                .arg(Total)
                .arg(Server, a.LibraryText.isEmpty()
                                 ? QString()
                                 : QStringLiteral(" - (%1) %2").arg(a.Code).arg(a.LibraryText));
        if (reason == TStopReason::Cancelled || reason == TStopReason::Quitting)
            qCInfo(lcServer).noquote() << "ftp upload aborted" << line;
        else if (reason == TStopReason::NoData && !Passive)
            qCInfo(lcServer).noquote() << "ftp active mode failed" << line; // passive mode follows
        else
            qCWarning(lcServer).noquote() << "ftp upload failed" << line;
    }

    void Refuse(const QByteArray& verb, const TReply& reply) {
        Attempt.RefusedVerb = verb;
        Attempt.Refusal = reply;
        Attempt.LibraryText = QStringLiteral("%1 %2").arg(reply.Code).arg(reply.Text);
        Stop(TStopReason::Refused);
    }

    bool Ended() const override { return State() == TState::Done || Attempt.Reason != TStopReason::None; }

    void Completed(CURLcode code) override {
        TAttempt& a = Attempt;
        if (a.Reason != TStopReason::None)
            return; // the reason a callback set stands
        if (code != CURLE_OK) {
            // A cancel or the program's end may have closed the connection under libcurl.
            if (Owner.CancelRequested())
                return Stop(TStopReason::Cancelled);
            if (ProgramQuitting())
                return Stop(TStopReason::Quitting);
            a.Code = code;
            // For the log only: libcurl's buffer keeps its first remark of the transfer, which
            // may be a side remark made long before the failure.
            a.LibraryText = CurlErrorText(code, ErrorBuffer);
            return Stop(NoDataConnection(code) ? TStopReason::NoData : TStopReason::Library);
        }
        if (!a.Verify) {
            qCInfo(lcServer).noquote() << "ftp: size not checked, the server has no SIZE";
        } else if (!a.RemoteSize) {
            qCInfo(lcServer).noquote() << "ftp: size not checked, SIZE answered" << a.SizeReply;
        } else if (*a.RemoteSize != Total) {
            qCWarning(lcServer).noquote() << "ftp: the server holds" << *a.RemoteSize << "bytes of" << Total;
            return Stop(TStopReason::Mismatch);
        } else {
            qCInfo(lcServer).noquote() << "ftp: verified, the server holds all" << Total << "bytes";
        }
        SetState(TState::Done);
    }

    // libcurl got no data connection: in active mode the server refused the port, answered 425
    // or never connected; in passive mode it refused EPSV and PASV or named no usable port.
    bool NoDataConnection(CURLcode code) const {
        switch (code) {
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
            return true;
        case CURLE_UPLOAD_FAILED:
            return !Passive && Attempt.FileReplyCode == 425;
        default:
            return false;
        }
    }

    // In active mode, the server has not connected to the data port in time after the STOR. A
    // server that cannot connect often answers the STOR only when it gives up, if at all, so
    // libcurl's own accept time-out, which starts with that answer, may never come.
    bool ServerNeverConnected() const {
        const TAttempt& a = Attempt;
        return !Passive && a.DataCommandAt && TClock::now() - *a.DataCommandAt >= Options.AcceptTimeout;
    }

    void Interrupted(TWaitStop reason, CURLcode code, const QString& text) override {
        switch (reason) {
        case TWaitStop::Library:
            Attempt.Code = code;
            Attempt.LibraryText = text;
            Stop(TStopReason::Library);
            break;
        case TWaitStop::Stall:
        case TWaitStop::Deadline: // an upload has none: its stall time bounds it
            Stop(TStopReason::Stall);
            break;
        case TWaitStop::Quitting:
            Stop(TStopReason::Quitting);
            break;
        }
        AbortDataTransfer();
    }

    // --- the end of a session

    // Data that still flows when the user, the program's end or a stall stops the attempt: the
    // server hears ABOR first, and the data connection is reset (libcurl closes it once the wait
    // returns) only when the server answered or the wait ran out, so that the server takes the
    // transfer for aborted and not for a file that ended. Runs between two turns of libcurl, which
    // reads nothing more from the control connection in this attempt.
    void AbortDataTransfer() {
        TAttempt& a = Attempt;
        const bool ours = a.Reason == TStopReason::Cancelled || a.Reason == TStopReason::Quitting ||
                          a.Reason == TStopReason::Stall;
        if (!ours || !a.DataConnected() || a.AbortSent || !ControlStands() || !BeginGoodbye(a.ControlSocket))
            return;
        if (!SendNow(a.ControlSocket, TelnetInterrupt, sizeof TelnetInterrupt - 1, MSG_OOB) ||
            !SendNow(a.ControlSocket, AbortCommand, sizeof AbortCommand - 1)) {
            qCInfo(lcServer) << "ftp: ABOR could not be sent:" << std::strerror(errno);
            return EndGoodbye();
        }
        a.AbortSent = true;
        a.AbortSentAt = TClock::now();
        qCInfo(lcServer) << "ftp: ABOR sent";
        // The first reply shows that the server took the abort in; the rest may follow the reset.
        a.Control.WaitFor(a.ControlSocket, a.AbortSentAt + AbortReplyWait, "ABOR", [&a](const TReply& reply) {
            a.AbortAnswered = AnswersAbort(reply);
            return true;
        });
    }

    // libcurl closes the control connection. Unless it said QUIT itself (after a success), the
    // upload says it, once, and waits a moment for the reply; after an ABOR, the replies to it
    // come first. Plain socket calls on a connection libcurl is done with, bounded, and never on
    // one known to be broken.
    void SayGoodbye() {
        TAttempt& a = Attempt;
        const curl_socket_t control = a.ControlSocket;
        if (a.QuitSent || !BeginGoodbye(control))
            return;
        if (a.AbortSent && !a.AbortAnswered)
            a.Control.WaitFor(control, a.AbortSentAt + AbortReplyWait, "ABOR", AnswersAbort);
        if (!ControlStands()) {
            qCInfo(lcServer) << "ftp: the control connection is closed already: no QUIT";
            return;
        }
        if (!SendNow(control, QuitCommand, sizeof QuitCommand - 1)) {
            qCInfo(lcServer) << "ftp: QUIT could not be sent:" << std::strerror(errno);
            return;
        }
        a.QuitSent = true;
        qCInfo(lcServer) << "ftp: QUIT sent";
        const bool hurry = Owner.CancelRequested() || ProgramQuitting();
        const TControlReader::TResult result =
            a.Control.WaitFor(control, TClock::now() + (hurry ? HurriedQuitReplyWait : QuitReplyWait), "QUIT",
                              [](const TReply& reply) { return reply.Code == 221; });
        if (result != TControlReader::TResult::Answered)
            qCInfo(lcServer) << "ftp: no reply to QUIT, the server"
                             << (result == TControlReader::TResult::Closed ? "closed the connection"
                                                                           : "did not answer in time");
    }

    // The server greeted on the control connection and neither side has closed it since.
    bool ControlStands() const {
        const TAttempt& a = Attempt;
        return a.ControlSocket != CURL_SOCKET_BAD && !a.Control.Closed() &&
               TcpState(a.ControlSocket) == TCP_ESTABLISHED;
    }

    // The worker says its own goodbye on that socket (or goes on with it), unless ForceStop closed
    // the connections before it began; ForceStop leaves them alone until EndGoodbye or the
    // socket's close.
    bool BeginGoodbye(curl_socket_t socket) {
        const std::lock_guard lock(SocketsMutex);
        if (socket == CURL_SOCKET_BAD || (ForceStopped && GoodbyeSocket != socket))
            return false;
        GoodbyeSocket = socket;
        return true;
    }

    void EndGoodbye() {
        const std::lock_guard lock(SocketsMutex);
        GoodbyeSocket = CURL_SOCKET_BAD;
    }

    // --- progress, from the wait

    // The end of the file waits for acknowledgements, which no socket event announces: the wait
    // looks often then, so that the upload ends as soon as the server holds everything.
    std::chrono::milliseconds NextTurnWithin() const override {
        return Attempt.Phase == TDataPhase::Draining ? std::chrono::milliseconds(1) : TurnInterval;
    }

    void Turned() override {
        TAttempt& a = Attempt;
        if (Owner.CancelRequested()) {
            Stop(TStopReason::Cancelled);
            return AbortDataTransfer();
        }
        if (a.Reason == TStopReason::None && ServerNeverConnected()) {
            a.Code = CURLE_FTP_ACCEPT_TIMEOUT;
            a.LibraryText = QStringLiteral("no connection from the server within %1 ms of the %2")
                                .arg(Options.AcceptTimeout.count())
                                .arg(QString::fromLatin1(a.Command));
            return Stop(TStopReason::NoData);
        }
        if (a.Reason != TStopReason::None || a.Phase == TDataPhase::None)
            return;
        // Only a connection that waits for its acknowledgements needs the look (a sending one
        // hears of a reset from its next send); the look locks the socket against the kernel's
        // own handling of the acknowledgements, which slows a fast upload down.
        if (a.Phase == TDataPhase::Draining && a.DataConnected() && ConnectionReset(a.DataSocket)) {
            a.Code = CURLE_SEND_ERROR;
            a.LibraryText = QStringLiteral("the server reset the data connection");
            return Stop(TStopReason::Library);
        }
        const std::int64_t unacknowledged = a.DataConnected() ? Unacknowledged(a.DataSocket) : 0;
        curl_off_t sent = 0;
        curl_easy_getinfo(a.Handle, CURLINFO_SIZE_UPLOAD_T, &sent);
        const std::int64_t done = a.Offset + sent - unacknowledged;
        if (done > a.Acknowledged) {
            a.Clock.CountMoved(done - a.Acknowledged); // acknowledgements count as movement
            a.Acknowledged = done;
        }
        if (a.Phase == TDataPhase::Draining && unacknowledged == 0) {
            SetPhase(TDataPhase::Closing);
            if (const CURLcode resumed = curl_easy_pause(a.Handle, CURLPAUSE_CONT); resumed != CURLE_OK) {
                a.Code = resumed;
                a.LibraryText = CurlErrorText(resumed, ErrorBuffer);
                return Stop(TStopReason::Library);
            }
        }
        Held = done;
        Owner.ReportBegin(Total);
        Owner.ReportProgress(done);
    }

    // --- libcurl's callbacks

    // The commands libcurl sends, seen through its debug output: only the verb is kept (the
    // argument of PASS is the password).
    static int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        if (type != CURLINFO_HEADER_OUT)
            return 0;
        const auto* space = static_cast<const char*>(std::memchr(data, ' ', size));
        const QByteArray verb(data, static_cast<qsizetype>(space ? space - data : size));
        static_cast<TImpl*>(user)->CommandSent(verb.trimmed().toUpper());
        return 0;
    }

    void CommandSent(const QByteArray& verb) {
        TAttempt& a = Attempt;
        a.Command = verb;
        // A refusal before another command is no longer the server's last word; libcurl's QUIT
        // after a failure leaves the refusal that caused it.
        if (verb != "QUIT")
            a.Objection.reset();
        if (verb == "STOR" || verb == "APPE") {
            Stored = true;
            StoreWhole = false; // what the drop box holds from now on is ours
            if (!Passive)
                a.DataCommandAt = TClock::now();
        } else if (verb == "QUIT") {
            a.QuitSent = true;
        }
        if (verb == "CWD")
            SetState(TState::EnteringFolder);
        else if (verb == "SIZE" && a.Phase == TDataPhase::Confirmed)
            SetState(TState::Verifying); // the check after the data; a resume asks before it
    }

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const size_t length = size * count;
        TAttempt& a = self->Attempt;
        a.Clock.CountMoved(static_cast<std::int64_t>(length));
        const std::optional<TReply> reply = a.Replies.Feed(QByteArray(data, static_cast<qsizetype>(length)));
        if (!reply)
            return length;
        self->ReplyReceived(*reply);
        return a.Reason == TStopReason::None ? length : 0; // a refusal ends the exchange at once
    }

    void ReplyReceived(const TReply& reply) {
        TAttempt& a = Attempt;
        // A preliminary reply (1xx) is followed by another one to the same command.
        const QByteArray verb = reply.Code < 200 ? a.Command : std::exchange(a.Command, QByteArray());
        qCInfo(lcServer).noquote() << QStringLiteral("ftp reply %1 (%2xx) to %3")
                                          .arg(reply.Code)
                                          .arg(reply.Code / 100)
                                          .arg(verb.isEmpty() ? QStringLiteral("connection")
                                                              : QString::fromLatin1(verb));
        if (a.RepliesSeen++ == 0) {
            a.Clock.ConnectionStands();
            a.ControlSocket = SoleSocket();
        }
        // SIZE is refused without harm (no file of the name, no SIZE at all).
        if (reply.Code >= 400 && verb != "SIZE")
            a.Objection = reply;
        if (verb == "USER" || verb == "PASS") {
            if (reply.Code >= 400)
                Refuse(verb, reply);
        } else if (verb == "CWD") {
            // Only these two replies mean that the folder was entered.
            if (reply.Code == 200 || reply.Code == 250)
                SetState(TState::Uploading);
            else
                Refuse(verb, reply);
        } else if (verb == "STOR" || verb == "APPE") {
            FileReplyReceived(verb, reply);
        } else if (verb == "SIZE") {
            SizeReplyReceived(reply);
        }
    }

    void FileReplyReceived(const QByteArray& verb, const TReply& reply) {
        TAttempt& a = Attempt;
        if (reply.Code < 200) {
            SetPhase(TDataPhase::Flowing);
            return;
        }
        a.FileReplyCode = reply.Code;
        if (reply.Code < 300) {
            SetPhase(TDataPhase::Confirmed);
            if (!a.Verify)
                a.ClosingSince = TClock::now(); // no check follows: only the goodbye is left
        } else if (reply.Code >= 500) {
            Refuse(verb, reply);
        }
    }

    void SizeReplyReceived(const TReply& reply) {
        TAttempt& a = Attempt;
        bool number = false;
        const std::int64_t size = reply.Code == 213 ? reply.Text.toLongLong(&number) : -1;
        if (a.NameCheck && a.Phase == TDataPhase::None)
            return NameCheckAnswered(reply);
        if (State() != TState::Verifying) {
            if (number && size > Total) {
                qCWarning(lcServer).noquote()
                    << "ftp: the server holds" << size << "bytes under" << Name << "- more than the" << Total
                    << "of the archive: it is stored whole";
                StoreWhole = true;
                return Stop(TStopReason::Mismatch);
            }
            if (number)
                qCInfo(lcServer).noquote()
                    << "ftp: the server holds" << size << "of" << Total << "bytes; resuming";
            else
                qCInfo(lcServer).noquote() << "ftp: no size from the server; sending the whole file again";
            return;
        }
        a.SizeReply = reply.Code;
        if (number)
            a.RemoteSize = size;
        // The check was the last question: the goodbye that follows is not worth a minute.
        a.ClosingSince = TClock::now();
    }

    // The answer to the SIZE before the first STOR: 213 means that a file of the name lies in
    // the drop box (sent by another computer of the same customer); anything else lets the
    // upload go on.
    void NameCheckAnswered(const TReply& reply) {
        TAttempt& a = Attempt;
        a.NameCheck = false;
        if (reply.Code == 213) {
            qCWarning(lcServer).noquote() << "ftp: the drop box holds" << Name << "already:" << reply.Text;
            return Stop(TStopReason::NameTaken);
        }
        if (!AnnounceStoring())
            return;
        // Unknown command, not implemented, not implemented for that parameter.
        if (reply.Code == 500 || reply.Code == 502 || reply.Code == 504) {
            NoSize = true;
            qCInfo(lcServer).noquote()
                << QStringLiteral("ftp: the server has no SIZE (%1 %2): names and sizes go unchecked")
                       .arg(reply.Code)
                       .arg(reply.Text);
        }
    }

    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        TAttempt& a = self->Attempt;
        ssize_t read = -1;
        do
            read = ::read(self->File.Fd(), buffer, size * count);
        while (read < 0 && errno == EINTR);
        if (read < 0) {
            self->FileError = QString::fromLocal8Bit(std::strerror(errno));
            self->Stop(TStopReason::Device);
            return CURL_READFUNC_ABORT;
        }
        if (read > 0 || a.Phase == TDataPhase::Closing)
            return static_cast<size_t>(read);
        // The end of the file waits until the server has acknowledged every byte: then
        // libcurl's wait for the server's final reply, which no cancel can shorten, is short.
        self->SetPhase(TDataPhase::Draining);
        return CURL_READFUNC_PAUSE;
    }

    // libcurl resumes: it asked the server for the size it holds and skips that much.
    static int SeekCallback(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<TImpl*>(user);
        if (origin != SEEK_SET || offset < 0 || offset > self->Total ||
            ::lseek(self->File.Fd(), offset, SEEK_SET) != offset)
            return CURL_SEEKFUNC_FAIL;
        self->Attempt.Offset = offset;
        qCInfo(lcServer).noquote() << "ftp: resuming the upload at offset" << offset;
        return CURL_SEEKFUNC_OK;
    }

    // Where libcurl waits inside a call of its own (the reply after the data, the check, the
    // goodbye), it still asks this about once a second: a cancel or the program's end stops it
    // there, and the goodbye after the check gets a few seconds only. Everywhere else the wait
    // turns and sees them itself, so that flowing data is aborted the way a server understands
    // (AbortDataTransfer) and not ended by libcurl like a whole file.
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto* self = static_cast<const TImpl*>(user);
        const TAttempt& a = self->Attempt;
        const bool libraryWaits = a.Phase == TDataPhase::Closing || a.Phase == TDataPhase::Confirmed;
        if (libraryWaits && (self->Owner.CancelRequested() || ProgramQuitting()))
            return 1;
        const bool goodbyeOverdue =
            a.ClosingSince &&
            TClock::now() - *a.ClosingSince > std::chrono::seconds(self->Options.ClosingReplySeconds);
        return goodbyeOverdue ? 1 : 0;
    }

    // The data connection: in active mode the server connects to the client and libcurl hands
    // over the accepted socket; in passive mode the client connects to the server once the
    // control connection stands.
    static int SocketOptionCallback(void* user, curl_socket_t socket, curlsocktype purpose) {
        TAttempt& a = static_cast<TImpl*>(user)->Attempt;
        if (purpose == CURLSOCKTYPE_ACCEPT) {
            a.DataSocket = socket;
            a.DataCommandAt.reset();
            qCInfo(lcServer) << "ftp: data connection from the server accepted";
        } else if (purpose == CURLSOCKTYPE_IPCXN && a.RepliesSeen > 0) {
            a.DataSocket = socket;
            qCInfo(lcServer) << "ftp: data connection to the server opened";
        }
        return CURL_SOCKOPT_OK;
    }

    static curl_socket_t OpenSocketCallback(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<TImpl*>(user);
        const curl_socket_t socket =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket != CURL_SOCKET_BAD) {
            const std::lock_guard lock(self->SocketsMutex);
            self->Sockets.insert(socket);
        }
        return socket;
    }

    static int CloseSocketCallback(void* user, curl_socket_t socket) {
        auto* self = static_cast<TImpl*>(user);
        TAttempt& a = self->Attempt;
        if (socket == a.ControlSocket) {
            self->SayGoodbye();
            a.ControlSocket = CURL_SOCKET_BAD;
        }
        if (socket == a.DataSocket)
            a.DataSocket = CURL_SOCKET_BAD;
        // Closed under the lock: ForceStop never reaches a number that was given out again.
        const std::lock_guard lock(self->SocketsMutex);
        self->Sockets.erase(socket);
        if (socket == self->GoodbyeSocket)
            self->GoodbyeSocket = CURL_SOCKET_BAD;
        return ::close(socket);
    }

    // The socket open when the server greets: the control connection (a connection attempt that
    // lost to another is closed by then, and the data port is opened later).
    curl_socket_t SoleSocket() {
        const std::lock_guard lock(SocketsMutex);
        return Sockets.size() == 1 ? *Sockets.begin() : CURL_SOCKET_BAD;
    }

    void ShutDownSockets() {
        const std::lock_guard lock(SocketsMutex);
        ForceStopped = true;
        // The worker's own goodbye waits in no libcurl call and ends within its bounds; a data
        // connection shut down under it now would end with a FIN, like a whole file.
        if (GoodbyeSocket != CURL_SOCKET_BAD) {
            qCInfo(lcServer) << "ftp: the goodbye is under way: the connections are left to it";
            return;
        }
        for (const curl_socket_t socket : Sockets)
            ::shutdown(socket, SHUT_RDWR);
    }

    // --- one upload

    void Prepare() {
        const std::optional<THostPort> address = ParseHost(Target.Host);
        if (!address)
            throw EError(QStringLiteral("Indirizzo del server FTP non valido: \"%1\"").arg(Target.Host));
        Address = *address;
        Server = QStringLiteral("server FTP %1:%2").arg(QString::fromLatin1(Address.Host)).arg(Address.Port);
        User = ToWindows1252(Target.User);
        Password = ToWindows1252(Target.Password);
        Folder = ToWindows1252(Target.Path);
        // A line break would end the command early and start another one.
        for (const auto& [bytes, what] :
             {std::pair{&User, "il nome utente"}, std::pair{&Password, "la password"},
              std::pair{&Folder, "la cartella"}})
            if (HasLineBreak(*bytes))
                throw EError(QStringLiteral("Dati di accesso al server FTP non validi: %1 contiene un a capo")
                                 .arg(QLatin1String(what)));
        Name = QFileInfo(LocalFile).fileName();
        NameBytes = ToWindows1252(Name);
        if (!IsPlainName(Name))
            throw EError(QStringLiteral("Nome dell'archivio non valido: %1").arg(LocalFile));
        // The file that was built, or none: a link, a FIFO or another file in its place is refused.
        File = OpenSameFile(LocalFile, Identity);
        Total = Identity.Size;
    }

    void Upload() {
        struct TRelease {
            TImpl& Impl;
            ~TRelease() {
                Impl.Password.clear(); // kept no longer than the upload needs it
                Impl.File.Reset();
            }
        } release{*this};
        SetState(TState::Connecting);
        try {
            Prepare();
        } catch (const EError& error) {
            SetState(TState::Failed);
            qCWarning(lcServer).noquote() << "ftp upload refused before connecting:" << error.Message();
            throw;
        }
        RunAttempts();
    }

    void RunAttempts() {
        // What the drop box holds of an earlier upload of this archive is continued.
        bool resume = Options.ResumeFromServer && !NoSize;
        Stored = Options.ResumeFromServer;
        for (int number = 1;; ++number) {
            RunAttemptInEitherMode(number, resume);
            TAttempt& a = Attempt;
            if (a.Reason == TStopReason::None && State() == TState::Done) {
                qCInfo(lcServer).noquote()
                    << "ftp: uploaded" << Name << "to" << Server << "in" << number << "attempt(s)";
                return;
            }
            // Only a part the server took in this upload may be continued (before the first STOR a
            // file of the same name could be an older one), and only on a server that says how
            // much it holds (SIZE): else the file goes whole again.
            resume = (resume || a.Phase != TDataPhase::None) && !NoSize && !StoreWhole;
            if (number >= Options.Attempts || !Retryable())
                break;
            const auto pause = Options.FirstRetryPause * (1 << (number - 1));
            qCInfo(lcServer).noquote()
                << QStringLiteral("ftp: retrying in %1 ms (attempt %2 of %3), %4")
                       .arg(pause.count())
                       .arg(number + 1)
                       .arg(Options.Attempts)
                       .arg(resume ? QStringLiteral("resuming from the size the server holds")
                                   : QStringLiteral("sending the whole file"));
            SetState(TState::Resuming);
            Owner.ReportRetry(number + 1);
            if (Owner.PauseUnlessCancelled(pause)) {
                a.Reason = ProgramQuitting() ? TStopReason::Quitting : TStopReason::Cancelled;
                qCInfo(lcServer).noquote() << "ftp: no further attempt:" << ReasonName(a.Reason);
                break;
            }
        }
        SetState(Attempt.Reason == TStopReason::Cancelled ? TState::Cancelled : TState::Failed);
        RaiseStop();
    }

    // One attempt; when it got no data connection in active mode, the same attempt again in
    // passive mode, which the upload keeps from then on.
    void RunAttemptInEitherMode(int number, bool resume) {
        const bool storedBefore = Stored;
        RunAttempt(number, resume);
        const TAttempt& a = Attempt;
        if (a.Reason != TStopReason::NoData || Passive)
            return;
        qCWarning(lcServer).noquote()
            << QStringLiteral(
                   "ftp: no data connection in active mode (%1): attempt %2 again in passive mode, "
                   "kept from now on")
                   .arg(a.Objection ? ReplyLine(*a.Objection) : a.LibraryText)
                   .arg(number);
        Passive = true;
        Owner.FFellBackToPassive.store(true, std::memory_order_release);
        // Without a data connection nothing reached the name: it is still asked whether it is free.
        Stored = storedBefore;
        RunAttempt(number, resume);
    }

    // A broken connection is worth another attempt; a refusal, a cancel, the program's end or a
    // local failure are not, nor is a server that could not be reached in the first place.
    bool Retryable() const {
        const TAttempt& a = Attempt;
        if (a.Reason == TStopReason::Mismatch && StoreWhole && a.Phase == TDataPhase::None)
            return true; // nothing went yet: the whole file goes next
        if (a.Reason == TStopReason::Stall)
            return true;
        if (a.Reason != TStopReason::Library || (a.Number == 1 && a.RepliesSeen == 0))
            return false;
        switch (a.Code) {
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_WEIRD_SERVER_REPLY:
            return true;
        case CURLE_UPLOAD_FAILED:
            return a.FileReplyCode >= 400 && a.FileReplyCode < 500;
        default:
            return false;
        }
    }

    void RunAttempt(int number, bool resume) {
        Attempt = TAttempt();
        TAttempt& a = Attempt;
        a.Number = number;
        a.Resume = resume;
        a.Clock = TWaitClock(std::chrono::seconds(Options.StallTimeoutSeconds));
        SetState(TState::Connecting);
        ErrorBuffer[0] = '\0';
        if (::lseek(File.Fd(), 0, SEEK_SET) != 0)
            return Stop(TStopReason::Device);

        struct THandles {
            CURL* Easy = curl_easy_init();
            CURLU* Url = curl_url();
            ~THandles() {
                curl_easy_cleanup(Easy);
                curl_url_cleanup(Url);
            }
        } handles;
        if (!handles.Easy || !handles.Url)
            throw std::bad_alloc();
        a.Handle = handles.Easy;
        // The file under its bare name, with no folder: libcurl sends no CWD of its own
        // (CURLFTPMETHOD_NOCWD), the one CWD is ours.
        const QByteArray path = "/" + NameBytes.toPercentEncoding();
        if (curl_url_set(handles.Url, CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
            curl_url_set(handles.Url, CURLUPART_HOST, Address.Host.constData(), 0) != CURLUE_OK ||
            curl_url_set(handles.Url, CURLUPART_PORT, QByteArray::number(Address.Port).constData(), 0) !=
                CURLUE_OK ||
            curl_url_set(handles.Url, CURLUPART_PATH, path.constData(), 0) != CURLUE_OK) {
            a.Code = CURLE_URL_MALFORMAT;
            a.LibraryText = QString::fromLatin1(curl_easy_strerror(CURLE_URL_MALFORMAT));
            return Stop(TStopReason::Library);
        }
        TCurlList before;
        before.Add("CWD " + Folder);
        // Whether the name is free, asked in binary mode right before the first STOR of the
        // upload (later the name may hold our own file); "*" lets any reply pass.
        a.NameCheck = Options.CheckNameFree && !Stored && !NoSize;
        if (!a.NameCheck && !AnnounceStoring())
            return;
        TCurlList beforeStore;
        if (a.NameCheck)
            beforeStore.Add("*SIZE " + NameBytes);
        // The check after the upload.
        a.Verify = !NoSize;
        TCurlList after;
        if (a.Verify)
            after.Add("*SIZE " + NameBytes);
        SetOptions(handles.Easy, handles.Url, {before.Get(), beforeStore.Get(), after.Get()});
        qCInfo(lcServer).noquote() << QStringLiteral("ftp: attempt %1 of %2: connecting to %3 as %4%5")
                                          .arg(number)
                                          .arg(Options.Attempts)
                                          .arg(Server, FromWindows1252(User),
                                               resume ? QStringLiteral(", resuming") : QString());
        RunCurlWait(Multi, handles.Easy, a.Clock, *this);
        a.Handle = nullptr;
        EndGoodbye(); // libcurl closed the connections when the wait detached the handle
    }

    // The commands of an attempt besides libcurl's own: after the login, right before the STOR,
    // after the transfer.
    struct TQuotes {
        curl_slist* Before;
        curl_slist* BeforeStore;
        curl_slist* After;
    };

    void SetOptions(CURL* h, CURLU* url, const TQuotes& quotes) {
        curl_easy_setopt(h, CURLOPT_CURLU, url);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ErrorBuffer);
        curl_easy_setopt(h, CURLOPT_USERNAME, User.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, Password.constData());
        if (Passive) {
            // The client connects to the port the server opens (EPSV, else PASV), at the address
            // of the control connection: a server behind a router may name a private one.
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
            curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        } else {
            // The client opens the data port and announces it (EPRT, else PORT).
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 1L);
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
        }
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
        curl_easy_setopt(h, CURLOPT_QUOTE, quotes.Before);
        curl_easy_setopt(h, CURLOPT_PREQUOTE, quotes.BeforeStore);
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, quotes.After);
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        // Large pieces keep the data connection busy between the turns of the wait.
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferBytes);
        // A resume asks the server for the size it holds (SIZE) and appends the rest (APPE);
        // the first attempt stores the file anew.
        curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(Attempt.Resume ? -1 : 0));
        // No size announced: libcurl then asks for the file's end, which waits for the server's
        // acknowledgements (ReadCallback).
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &TImpl::ReadCallback);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &TImpl::SeekCallback);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TImpl::DebugCallback);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TImpl::ProgressCallback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &TImpl::SocketOptionCallback);
        curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &TImpl::OpenSocketCallback);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &TImpl::CloseSocketCallback);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, Options.ReplyTimeoutSeconds);
        curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(Options.AcceptTimeout.count()));
        // Every connection ends with its attempt.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }

    // The caller's BeforeStoring, once per upload; false (the attempt stopped) when it failed.
    bool AnnounceStoring() {
        if (StoringAnnounced || !Options.BeforeStoring)
            return true;
        StoringAnnounced = true;
        try {
            Options.BeforeStoring();
            return true;
        } catch (...) {
            AnnounceError = std::current_exception();
        }
        qCWarning(lcServer).noquote() << "ftp: the upload of" << Name << "stops before storing anything";
        Stop(TStopReason::Device);
        return false;
    }

    // The one place where an ended upload becomes the error of the transfer.
    [[noreturn]] void RaiseStop() const {
        if (AnnounceError)
            std::rethrow_exception(AnnounceError);
        const TAttempt& a = Attempt;
        switch (a.Reason) {
        case TStopReason::Cancelled:
            throw ECancelled(QStringLiteral("Invio annullato dall'utente"));
        case TStopReason::Refused:
            throw EError(RefusalMessage());
        case TStopReason::Mismatch:
            throw EError(QStringLiteral("Il file ricevuto dal server (%1 byte) non corrisponde all'archivio "
                                        "inviato (%2 byte)")
                             .arg(a.RemoteSize.value_or(-1))
                             .arg(Total));
        case TStopReason::NameTaken:
            throw ENameTaken(
                QStringLiteral("Il %1 contiene già un file di nome %2: l'archivio non è stato inviato")
                    .arg(Server, Name));
        case TStopReason::Device:
            throw EError(QStringLiteral("Impossibile leggere l'archivio %1: %2").arg(LocalFile, FileError));
        case TStopReason::NoData:
            throw EError(
                QStringLiteral("Impossibile aprire la connessione dati con il %1: %2").arg(Server, Cause()));
        case TStopReason::Stall:
            RaiseWaitStop(TWaitStop::Stall);
        case TStopReason::Quitting:
            RaiseWaitStop(TWaitStop::Quitting);
        case TStopReason::Library:
        case TStopReason::None:
            break;
        }
        RaiseWaitStop(TWaitStop::Library);
    }

    [[noreturn]] void RaiseWaitStop(TWaitStop reason) const {
        const TAttempt& a = Attempt;
        // libcurl reports a 421 reply ("service not available") as its own time-out, but the
        // server did answer: the message says what it answered, not that it was silent.
        const CURLcode shape = a.Objection && a.Code == CURLE_OPERATION_TIMEDOUT ? CURLE_RECV_ERROR : a.Code;
        const QString message =
            WaitStopMessage(reason, shape, Cause(), a.Clock, Server, QString::fromLatin1(Address.Host));
        // A server that could not be reached, or a connection that broke or went silent, without
        // a word from the server; or the server's own word that the data connection broke (426):
        // which of the two ends sees the break first is a matter of timing.
        const bool dataConnectionBroke = a.Objection && a.Objection->Code == 426;
        if (dataConnectionBroke ||
            (!a.Objection &&
             (reason == TWaitStop::Stall || (reason == TWaitStop::Library && IsNetworkFailure(shape)))))
            throw ETransportError(message);
        throw EError(message);
    }

    QString RefusalMessage() const {
        const TAttempt& a = Attempt;
        if (a.RefusedVerb == "CWD")
            return a.Refusal.Text; // the server's own words, exactly
        if (a.RefusedVerb == "USER" || a.RefusedVerb == "PASS")
            return QStringLiteral("Accesso al %1 rifiutato: %2").arg(Server, ReplyLine(a.Refusal));
        return QStringLiteral("Il %1 ha rifiutato il file %2: %3").arg(Server, Name, ReplyLine(a.Refusal));
    }

    // What went wrong, as the message says it: the server's last reply line when it refused what
    // failed, else a plain sentence. libcurl's own words only go to the log: its buffer keeps the
    // first remark of a transfer, often a side remark made long before the failure.
    QString Cause() const {
        const TAttempt& a = Attempt;
        if (a.Objection)
            return ReplyLine(*a.Objection);
        const bool connected = a.RepliesSeen > 0;
        switch (a.Code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("nome del server sconosciuto");
        case CURLE_COULDNT_CONNECT:
            return connected ? QStringLiteral("la porta dati indicata dal server non è raggiungibile")
                             : QStringLiteral("connessione rifiutata o server irraggiungibile");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("nessuna risposta entro %1 secondi")
                .arg(connected ? Options.ReplyTimeoutSeconds : Options.ConnectTimeoutSeconds);
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return QStringLiteral("il server non riesce a collegarsi a questo computer");
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
            return QStringLiteral("il server non ha indicato una porta dati utilizzabile");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("la connessione si è interrotta");
        case CURLE_UPLOAD_FAILED:
            return QStringLiteral("il server non ha accettato il file");
        case CURLE_WEIRD_SERVER_REPLY:
            return QStringLiteral("risposta del server non valida");
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("indirizzo non valido");
        case CURLE_ABORTED_BY_CALLBACK:
            return QStringLiteral("il server non ha concluso la sessione in tempo");
        default:
            return QStringLiteral("errore imprevisto del trasferimento (codice %1)")
                .arg(static_cast<int>(a.Code));
        }
    }
};

TFtpUpload::TFtpUpload(TFtpTarget target, QString localFile, TFileIdentity identity, TOptions options,
                       QObject* parent)
    : TTransfer(parent),
      FImpl(std::make_unique<TImpl>(*this, std::move(target), std::move(localFile), identity, options)) {}

TFtpUpload::~TFtpUpload() {
    StopAndJoin();
}

void TFtpUpload::Run() {
    FImpl->Upload();
}

void TFtpUpload::Interrupt() {
    curl_multi_wakeup(FImpl->Multi);
}

void TFtpUpload::ForceStop() {
    FImpl->ShutDownSockets();
}

void TFtpUpload::SetState(TState state) {
    const TState old = FState.exchange(state, std::memory_order_acq_rel);
    if (old != state)
        qCInfo(lcServer).noquote() << QStringLiteral("ftp: %1 -> %2")
                                          .arg(QLatin1String(StateName(old)),
                                               QLatin1String(StateName(state)));
}
