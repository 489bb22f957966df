// What an upload's attempt does on each of libcurl's events: a command sent, a reply, a turn of
// the wait, a piece of the file, a socket opened or closed, the end of the exchange. The state
// the events move the upload through is drawn in FtpUpload.h.

#include "core/Logging.h"
#include "core/WindowThread.h"
#include "server/FtpUploadEngine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Ends the attempt for that reason unless it has one already (a success still stops when a
// cancel came in the meantime); logs every stop.
void TFtpUpload::TImpl::Stop(TFtpStop reason) {
    TAttempt& a = Attempt;
    if (a.Reason != TFtpStop::None)
        return;
    a.Reason = reason;
    if (DataFlows(State()))
        a.Data.ResetOnClose();
    const double elapsed = std::chrono::duration<double>(TClock::now() - a.Clock.Start()).count();
    const QString line =
        QStringLiteral("(%1) in attempt %2 after %3 s, %4 of %5 bytes held: %6%7")
            .arg(QLatin1String(FtpStopName(reason)))
            .arg(a.Number)
            .arg(elapsed, 0, 'f', 3)
            .arg(Held)
            .arg(Total)
            .arg(Login.Server, a.LibraryText.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" - (%1) %2").arg(a.Code).arg(a.LibraryText));
    if (reason == TFtpStop::Cancelled || reason == TFtpStop::Quitting)
        qCInfo(lcServer).noquote() << "ftp upload aborted" << line;
    else if (reason == TFtpStop::NoData && Mode == TFtpDataMode::Active)
        qCInfo(lcServer).noquote() << "ftp active mode failed" << line; // passive mode follows
    else
        qCWarning(lcServer).noquote() << "ftp upload failed" << line;
}

void TFtpUpload::TImpl::StopOnLibrary(CURLcode code, QString text, TFtpStop reason) {
    Attempt.Code = code;
    Attempt.LibraryText = std::move(text);
    Stop(reason);
}

void TFtpUpload::TImpl::Refuse(const QByteArray& verb, const TReply& reply) {
    Attempt.RefusedVerb = verb;
    Attempt.Refusal = reply;
    Attempt.LibraryText = QStringLiteral("%1 %2").arg(reply.Code).arg(reply.Text);
    Stop(TFtpStop::Refused);
}

void TFtpUpload::TImpl::Completed(CURLcode code) {
    TAttempt& a = Attempt;
    if (a.Reason != TFtpStop::None)
        return; // the reason a callback set stands
    if (code != CURLE_OK) {
        // A cancel or the program's end may have closed the connection under libcurl.
        if (Owner.CancelRequested())
            return Stop(TFtpStop::Cancelled);
        if (ProgramQuitting())
            return Stop(TFtpStop::Quitting);
        // For the log only: libcurl's buffer keeps its first remark of the transfer, which
        // may be a side remark made long before the failure.
        return StopOnLibrary(code, CurlErrorText(code, ErrorBuffer),
                             NoDataConnection(code) ? TFtpStop::NoData : TFtpStop::Library);
    }
    if (!a.Verify) {
        qCInfo(lcServer).noquote() << "ftp: size not checked, the server has no SIZE";
    } else if (!a.RemoteSize) {
        qCInfo(lcServer).noquote() << "ftp: size not checked, SIZE answered" << a.SizeReply;
    } else if (*a.RemoteSize != Total) {
        qCWarning(lcServer).noquote() << "ftp: the server holds" << *a.RemoteSize << "bytes of" << Total;
        return Stop(TFtpStop::Mismatch);
    } else {
        qCInfo(lcServer).noquote() << "ftp: verified, the server holds all" << Total << "bytes";
    }
    SetState(TState::Done);
}

// libcurl got no data connection: in active mode the server refused the port, answered 425
// or never connected; in passive mode it refused EPSV and PASV or named no usable port.
bool TFtpUpload::TImpl::NoDataConnection(CURLcode code) const {
    switch (code) {
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        return true;
    case CURLE_UPLOAD_FAILED:
        return Mode == TFtpDataMode::Active && Attempt.FileReplyCode == 425;
    default:
        return false;
    }
}

void TFtpUpload::TImpl::Interrupted(TWaitStop reason, CURLcode code, const QString& text) {
    switch (reason) {
    case TWaitStop::Library:
        StopOnLibrary(code, text);
        break;
    case TWaitStop::Stall:
    case TWaitStop::Deadline: // an upload has none: its stall time bounds it
        Stop(TFtpStop::Stall);
        break;
    case TWaitStop::Quitting:
        Stop(TFtpStop::Quitting);
        break;
    }
    AbortDataTransfer();
}

// Data that still flows when the user, the program's end or a stall stops the attempt: the
// server hears ABOR first, and the data connection is reset (libcurl closes it once the wait
// returns) only when the server answered or the wait ran out, so that the server takes the
// transfer for aborted and not for a file that ended. Runs between two turns of libcurl, which
// reads nothing more from the control connection in this attempt.
void TFtpUpload::TImpl::AbortDataTransfer() {
    TAttempt& a = Attempt;
    const bool ours =
        a.Reason == TFtpStop::Cancelled || a.Reason == TFtpStop::Quitting || a.Reason == TFtpStop::Stall;
    if (ours && DataFlows(State()) && a.Data.Open())
        a.Control.Abort(Sockets);
}

// libcurl closes one of the attempt's sockets: the control connection gets its goodbye.
void TFtpUpload::TImpl::SocketClosing(curl_socket_t socket) {
    TAttempt& a = Attempt;
    if (socket == a.Control.Socket()) {
        a.Control.SayGoodbye(Sockets, Owner.CancelRequested() || ProgramQuitting());
        a.Control.Closed();
    }
    a.Data.SocketClosed(socket);
}

// The end of the file waits for acknowledgements, which no socket event announces: the wait
// looks often then, so that the upload ends as soon as the server holds everything.
std::chrono::milliseconds TFtpUpload::TImpl::NextTurnWithin() const {
    return State() == TState::Draining ? std::chrono::milliseconds(1) : TurnInterval;
}

void TFtpUpload::TImpl::Turned() {
    TAttempt& a = Attempt;
    if (Owner.CancelRequested()) {
        Stop(TFtpStop::Cancelled);
        return AbortDataTransfer();
    }
    // A server that cannot connect often answers the STOR only when it gives up, if at all, so
    // libcurl's own accept time-out, which starts with that answer, may never come.
    if (a.Reason == TFtpStop::None && Mode == TFtpDataMode::Active &&
        a.Data.ServerLate(Options.AcceptTimeout))
        return StopOnLibrary(CURLE_FTP_ACCEPT_TIMEOUT,
                             QStringLiteral("no connection from the server within %1 ms of the %2")
                                 .arg(Options.AcceptTimeout.count())
                                 .arg(QString::fromLatin1(a.Control.Awaiting())),
                             TFtpStop::NoData);
    const TState state = State();
    if (a.Reason != TFtpStop::None || !DataBegan(state))
        return;
    // Only a connection that waits for its acknowledgements needs the look (a sending one
    // hears of a reset from its next send); the look locks the socket against the kernel's
    // own handling of the acknowledgements, which slows a fast upload down.
    if (state == TState::Draining && a.Data.ResetByServer())
        return StopOnLibrary(CURLE_SEND_ERROR, QStringLiteral("the server reset the data connection"));
    const std::int64_t unacknowledged = DataFlows(state) ? a.Data.Unacknowledged() : 0;
    curl_off_t sent = 0;
    curl_easy_getinfo(a.Handle, CURLINFO_SIZE_UPLOAD_T, &sent);
    const std::int64_t done = a.Offset + sent - unacknowledged;
    if (done > a.Acknowledged) {
        a.Clock.CountMoved(done - a.Acknowledged); // acknowledgements count as movement
        a.Acknowledged = done;
    }
    if (state == TState::Draining && unacknowledged == 0) {
        SetState(TState::Closing);
        if (const CURLcode resumed = curl_easy_pause(a.Handle, CURLPAUSE_CONT); resumed != CURLE_OK)
            return StopOnLibrary(resumed, CurlErrorText(resumed, ErrorBuffer));
    }
    Held = done;
    Owner.ReportBegin(Total);
    Owner.ReportProgress(done);
}

void TFtpUpload::TImpl::CommandSent(const QByteArray& verb) {
    TAttempt& a = Attempt;
    if (verb == "STOR" || verb == "APPE") {
        NameHolds = TFtpNameHolds::OurPart; // what the drop box holds from now on is ours
        a.Data.CommandSent(Mode);
    } else if (verb == "CWD") {
        SetState(TState::EnteringFolder);
    } else if (verb == "SIZE") {
        // Before the data, the name check (a resume's SIZE is libcurl's own); after it, the check.
        if (State() == TState::Opening && a.Opening == TFtpOpening::CheckNameThenStore)
            SetState(TState::CheckingName);
        else if (State() == TState::Confirmed)
            SetState(TState::Verifying);
    }
}

void TFtpUpload::TImpl::ReplyReceived(const QByteArray& verb, const TReply& reply) {
    TAttempt& a = Attempt;
    if (a.Control.RepliesSeen() == 1) {
        a.Clock.ConnectionStands();
        a.Control.Greeted(Sockets.Sole());
    }
    if (verb == "USER" || verb == "PASS") {
        if (reply.Code >= 400)
            Refuse(verb, reply);
    } else if (verb == "CWD") {
        // Only these two replies mean that the folder was entered.
        if (reply.Code == 200 || reply.Code == 250)
            SetState(TState::Opening);
        else
            Refuse(verb, reply);
    } else if (verb == "STOR" || verb == "APPE") {
        FileReplyReceived(verb, reply);
    } else if (verb == "SIZE") {
        SizeReplyReceived(reply);
    }
}

void TFtpUpload::TImpl::FileReplyReceived(const QByteArray& verb, const TReply& reply) {
    TAttempt& a = Attempt;
    if (reply.Code < 200)
        return SetState(TState::Sending);
    a.FileReplyCode = reply.Code;
    if (reply.Code < 300) {
        SetState(TState::Confirmed);
        if (!a.Verify)
            a.ClosingSince = TClock::now(); // no check follows: only the goodbye is left
    } else if (reply.Code >= 500) {
        Refuse(verb, reply);
    }
}

void TFtpUpload::TImpl::SizeReplyReceived(const TReply& reply) {
    TAttempt& a = Attempt;
    bool number = false;
    const std::int64_t size = reply.Code == 213 ? reply.Text.toLongLong(&number) : -1;
    if (State() == TState::CheckingName)
        return NameCheckAnswered(reply);
    if (State() != TState::Verifying) {
        if (number && size > Total) {
            qCWarning(lcServer).noquote()
                << "ftp: the server holds" << size << "bytes under" << Name << "- more than the" << Total
                << "of the archive: it is stored whole";
            NameHolds = TFtpNameHolds::MoreThanArchive;
            return Stop(TFtpStop::Mismatch);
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
void TFtpUpload::TImpl::NameCheckAnswered(const TReply& reply) {
    if (reply.Code == 213) {
        qCWarning(lcServer).noquote() << "ftp: the drop box holds" << Name << "already:" << reply.Text;
        return Stop(TFtpStop::NameTaken);
    }
    if (!AnnounceStoring())
        return;
    // Unknown command, not implemented, not implemented for that parameter.
    if (reply.Code == 500 || reply.Code == 502 || reply.Code == 504) {
        ServerKnowsSize = false;
        qCInfo(lcServer).noquote() << QStringLiteral(
                                          "ftp: the server has no SIZE (%1 %2): names and sizes go unchecked")
                                          .arg(reply.Code)
                                          .arg(reply.Text);
    }
    SetState(TState::Opening);
}

int TFtpUpload::TImpl::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) {
        auto* self = static_cast<TImpl*>(user);
        self->CommandSent(self->Attempt.Control.CommandSent(data, size));
    }
    return 0;
}

size_t TFtpUpload::TImpl::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TImpl*>(user);
    const size_t length = size * count;
    TAttempt& a = self->Attempt;
    a.Clock.CountMoved(static_cast<std::int64_t>(length));
    if (const std::optional<TFtpExchange> exchange = a.Control.LineReceived(data, length))
        self->ReplyReceived(exchange->Verb, exchange->Reply);
    return a.Reason == TFtpStop::None ? length : 0; // a refusal ends the exchange at once
}

size_t TFtpUpload::TImpl::ReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<TImpl*>(user);
    ssize_t read = -1;
    do
        read = ::read(self->File.Fd(), buffer, size * count);
    while (read < 0 && errno == EINTR);
    if (read < 0) {
        self->FileError = QString::fromLocal8Bit(std::strerror(errno));
        self->Stop(TFtpStop::Device);
        return CURL_READFUNC_ABORT;
    }
    if (read > 0 || self->State() == TState::Closing)
        return static_cast<size_t>(read);
    // The end of the file waits until the server has acknowledged every byte: then
    // libcurl's wait for the server's final reply, which no cancel can shorten, is short.
    self->SetState(TState::Draining);
    return CURL_READFUNC_PAUSE;
}

// libcurl resumes: it asked the server for the size it holds and skips that much.
int TFtpUpload::TImpl::SeekCallback(void* user, curl_off_t offset, int origin) {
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
int TFtpUpload::TImpl::ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* self = static_cast<const TImpl*>(user);
    const TAttempt& a = self->Attempt;
    if (LibraryWaits(self->State()) && (self->Owner.CancelRequested() || ProgramQuitting()))
        return 1;
    const bool goodbyeOverdue = a.ClosingSince && TClock::now() - *a.ClosingSince >
                                                      std::chrono::seconds(self->Options.ClosingReplySeconds);
    return goodbyeOverdue ? 1 : 0;
}

int TFtpUpload::TImpl::SocketOptionCallback(void* user, curl_socket_t socket, curlsocktype purpose) {
    TAttempt& a = static_cast<TImpl*>(user)->Attempt;
    a.Data.SocketCreated(socket, purpose, a.Control.RepliesSeen() > 0);
    return CURL_SOCKOPT_OK;
}
