/*
 * Deletes a list of names from the drop box in one libcurl session run on the worker. Run builds a
 * quote list of one CWD and a "*DELE" for each usable name, sets up a handle that transfers no
 * file, and drives it with RunCurlWait under a stall-and-deadline clock. TImpl takes the wait's
 * callbacks, and each of them ends the wait by setting Done. The debug callback records each verb
 * sent, and the header callback assembles the replies. ReplyReceived pairs each reply with the
 * last DELE to decide whether a name is settled. Interrupt wakes the multi handle so the wait can
 * turn; ForceStop shuts the sockets down.
 */
#include "server/FtpRemoval.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "server/CurlWait.h"
#include "server/FtpReplies.h"
#include "server/FtpSession.h"

#include <QScopeGuard>

#include <curl/curl.h>

namespace {
// Removing a few names takes a moment; a server that answers nothing does not hold the send.
constexpr long ConnectTimeoutSeconds = 15;
constexpr long ReplyTimeoutSeconds = 20;
// Given to the wait clock with Deadline, so that a silent server holds the removal for 60 seconds
// at most.
constexpr std::chrono::seconds StallTime{20};
constexpr std::chrono::seconds Deadline{60};
} // namespace

struct TFtpRemoval::TImpl final : TCurlTransfer {
    TFtpRemoval& Owner;
    const TFtpTarget Target;
    const QStringList Names;
    CURLM* Multi = nullptr;
    // Handed to libcurl through SetUp and read by CurlErrorText when the result is a failure.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    TReplyReader Replies;
    QByteArray Command;       // the verb awaiting its reply
    QByteArray Argument;      // and its argument (a name, for DELE)
    QStringList SettledNames; // written by the worker, read after Finished()
    bool Done = false;
    std::optional<CURLcode> Result;
    std::optional<TWaitStop> Stop;
    QString StopText;

    TFtpSockets Sockets;

    TImpl(TFtpRemoval& owner, TFtpTarget target, QStringList names)
        : Owner(owner), Target(std::move(target)), Names(std::move(names)) {
        InitialiseCurl();
        Multi = curl_multi_init();
        // A null multi handle is reported as an allocation failure.
        if (!Multi)
            throw std::bad_alloc();
    }
    ~TImpl() { curl_multi_cleanup(Multi); }

    bool Ended() const override { return Done; }
    void Completed(CURLcode code) override {
        Result = code;
        Done = true;
    }
    void Turned() override {
        // A cancel request from the owner ends the wait as Quitting, which Run then reports as
        // interrupted.
        if (Owner.CancelRequested()) {
            Stop = TWaitStop::Quitting;
            Done = true;
        }
    }
    void Interrupted(TWaitStop reason, CURLcode, const QString& text) override {
        Stop = reason;
        StopText = text;
        Done = true;
    }

    // The commands libcurl sends, seen through its debug output (the password is never kept).
    static int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        // Only outgoing command lines matter here; the replies arrive through HeaderCallback.
        if (type != CURLINFO_HEADER_OUT)
            return 0;
        auto* self = static_cast<TImpl*>(user);
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        const qsizetype space = line.indexOf(' ');
        // For example, "DELE a.zip\r\n" gives Command "DELE" and Argument "a.zip". "QUIT" has no
        // space and gives the whole line as the verb. A PASS line keeps no argument, because only
        // DELE keeps one.
        self->Command = (space < 0 ? line : line.left(space)).toUpper();
        self->Argument = self->Command == "DELE" ? line.mid(space + 1) : QByteArray();
        return 0;
    }

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const size_t length = size * count;
        // Feed returns a reply only once its closing line arrives, so a multi-line reply triggers
        // a single ReplyReceived.
        if (const std::optional<TReply> reply = self->Replies.Feed(QByteArray(data, qsizetype(length))))
            self->ReplyReceived(*reply);
        // Returning the whole length tells libcurl the data was taken; any other value would fail
        // the transfer.
        return length;
    }

    void ReplyReceived(const TReply& reply) {
        // Command holds the last verb sent, so replies to CWD, login or QUIT are ignored here.
        if (Command != "DELE")
            return;
        const QString name = FromWindows1252(Argument);
        // Deleted, or not there (550): done. Any other permanent refusal will not change by
        // asking again; a transient one (4xx) may.
        if (reply.Code < 300 || reply.Code == 550) {
            SettledNames << name;
            qCInfo(lcServer).noquote()
                << "ftp: removed from the drop box:" << name << "-" << ReplyLine(reply);
        } else {
            // A 5xx other than 550 is settled because asking again will not help, while a 450
            // stays unsettled and is tried later.
            if (reply.Code >= 500)
                SettledNames << name;
            qCWarning(lcServer).noquote()
                << "ftp: not removed from the drop box:" << name << "-" << ReplyLine(reply);
        }
    }

    void Run() {
        TFtpLogin login = TFtpLogin::From(Target);
        // The password is overwritten whenever Run leaves, whether it returns or throws.
        const auto forget = qScopeGuard([&login] { login.Forget(); });
        TCurlList quotes;
        quotes.Add("CWD " + login.Folder);
        for (const QString& name : Names) {
            const QByteArray bytes = ToWindows1252(name);
            // A name that is not plain or holds a line break is never sent, so it never becomes
            // settled.
            if (!IsPlainName(name) || HasLineBreak(bytes))
                continue;
            quotes.Add("*DELE " + bytes); // "*": a refusal does not end the session
        }
        TFtpHandle handle;
        // The path "/" names no file: the session only logs in and runs the quotes.
        if (!handle.SetUp(login, "/", Sockets, ErrorBuffer, {ConnectTimeoutSeconds, ReplyTimeoutSeconds}))
            throw EError(QStringLiteral("Indirizzo del server FTP non valido: \"%1\"").arg(Target.Host));
        CURL* h = handle.Get();
        // Only the commands: no listing, no transfer.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_QUOTE, quotes.Get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TImpl::DebugCallback);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        TWaitClock clock(StallTime, Deadline);
        clock.ConnectionStands();
        qCInfo(lcServer).noquote() << "ftp: removing" << Names.join(QStringLiteral(", "))
                                   << "from the drop box";
        RunCurlWait(Multi, h, clock, *this);
        // The wait ended through Interrupted or Turned, or without any completion code. When no
        // text came with the stop, a generic cause is given instead.
        if (Stop || !Result)
            throw EError(
                QStringLiteral("Rimozione dal server FTP interrotta: %1")
                    .arg(StopText.isEmpty() ? QStringLiteral("tempo scaduto o annullata") : StopText));
        // A refused "*DELE" does not fail the session, so an error here comes from the connection,
        // the login or the CWD.
        if (*Result != CURLE_OK)
            throw EError(QStringLiteral("Rimozione dal server FTP non riuscita: %1")
                             .arg(CurlErrorText(*Result, ErrorBuffer)));
    }
};

TFtpRemoval::TFtpRemoval(TFtpTarget target, QStringList names, QObject* parent)
    : TTransfer(parent), FImpl(std::make_unique<TImpl>(*this, std::move(target), std::move(names))) {}

TFtpRemoval::~TFtpRemoval() {
    StopAndJoin();
}

QStringList TFtpRemoval::Settled() const {
    return FImpl->SettledNames;
}

void TFtpRemoval::Run() {
    FImpl->Run();
}

void TFtpRemoval::Interrupt() {
    // Wakes the multi wait so that the loop turns and Turned can see the cancel request.
    curl_multi_wakeup(FImpl->Multi);
}

void TFtpRemoval::ForceStop() {
    // Shutting the sockets down ends any libcurl wait on them, even one that never turns.
    FImpl->Sockets.ShutDown();
}
