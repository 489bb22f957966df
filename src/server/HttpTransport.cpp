#include "server/HttpTransport.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"
#include "server/CurlWait.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr qsizetype ReasonPhraseLimit = 80;

bool IsUnreserved(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

// The header list of one request; freed when the request ends.
using THeaderList = TCurlList;

// How far the answer's body has come.
struct TProgressReport {
    std::int64_t Expected = 0; // the announced size, 0 when unknown
    std::int64_t Received = 0;
};

// Carries the progress of one request from the thread that runs the exchange to the thread
// that made the call, where the owner's handlers run. Posted on that thread, a report is handled
// at once; posted from another one, it waits as the latest report and is handled by the calling
// thread's events (a newer report replaces one not yet handled). An error a handler raises is
// kept for the exchange to stop on.
class TProgressRelay {
public:
    using THandler = std::function<void(const TProgressReport&)>;

    explicit TProgressRelay(THandler handler) : FState(std::make_shared<TState>()) {
        FState->Handler = std::move(handler);
        FState->Thread = QThread::currentThread();
    }
    ~TProgressRelay() {
        const std::lock_guard lock(FState->Mutex);
        FState->Handler = nullptr; // a delivery still queued finds nobody
    }
    TProgressRelay(const TProgressRelay&) = delete;
    TProgressRelay& operator=(const TProgressRelay&) = delete;

    void Post(const TProgressReport& report) {
        if (QThread::currentThread() == FState->Thread) {
            FState->Handler(report);
            return;
        }
        bool schedule = false;
        {
            const std::lock_guard lock(FState->Mutex);
            FState->Pending = report;
            schedule = !std::exchange(FState->Scheduled, true);
        }
        if (schedule)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [state = FState] { Deliver(*state); }, Qt::QueuedConnection);
    }

    // On the calling thread: handles a report still waiting; a handler's error propagates.
    void Flush() {
        Deliver(*FState);
        if (FState->Error)
            std::rethrow_exception(FState->Error);
    }
    bool Failed() const { return FState->Failed.load(std::memory_order_acquire); }
    std::exception_ptr Error() const { return FState->Error; }

private:
    struct TState {
        std::mutex Mutex;
        THandler Handler;
        QThread* Thread = nullptr;
        std::optional<TProgressReport> Pending;
        bool Scheduled = false;
        std::exception_ptr Error; // the calling thread's alone
        std::atomic<bool> Failed{false};
    };

    static void Deliver(TState& state) {
        std::optional<TProgressReport> report;
        THandler handler;
        {
            const std::lock_guard lock(state.Mutex);
            state.Scheduled = false;
            report = std::exchange(state.Pending, std::nullopt);
            handler = state.Handler;
        }
        if (!report || !handler || state.Error)
            return;
        try {
            handler(*report);
        } catch (...) {
            state.Error = std::current_exception();
            state.Failed.store(true, std::memory_order_release);
        }
    }

    std::shared_ptr<TState> FState;
};

} // namespace

QByteArray EncodeFormFields(const TFormFields& fields) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            body += '&';
        body += ToWindows1252(fields[i].first);
        body += '=';
        for (const char c : ToWindows1252(fields[i].second)) {
            const auto b = static_cast<unsigned char>(c);
            if (IsUnreserved(b)) {
                body += c;
            } else {
                body += '%';
                body += hex[b >> 4];
                body += hex[b & 0x0F];
            }
        }
    }
    return body;
}

struct THttpClient::TImpl final : TCurlTransfer {
    using TClock = std::chrono::steady_clock;

    // One request's life:
    //
    //   Connecting -> Requesting -> Receiving -> Done
    //
    // and from any of the first three, Stopped.
    // Connecting: resolving and connecting, bounded by the connection time-out. Requesting: the
    // request goes out and the final answer's head is awaited. Receiving: the body flows to its
    // sink. Stopped carries the one reason that ended the transfer; the first reason wins.
    enum class TState { Connecting, Requesting, Receiving, Done, Stopped };
    enum class TStopReason {
        None,
        Status,   // the answer has an error status or is a redirection
        NoAnswer, // the exchange ended without a 2xx answer's head
        Library,  // libcurl failed (connection, protocol, address); Code says how
        Limit,    // the buffered answer outgrew MaxBodyBytes
        Device,   // the caller's device refused the bytes
        Stall,    // no byte moved for the stall time
        Deadline, // the call outlasted its deadline
        Quitting, // the program is quitting
        Callback, // the owner's progress handler raised an error
    };

    // Where the answer body goes and what became of the transfer; one per request.
    struct TTransfer {
        QByteArray* Buffer = nullptr;
        QIODevice* Device = nullptr;
        std::int64_t Limit = 0;
        TWaitClock Clock;
        TState State = TState::Connecting;
        TStopReason Reason = TStopReason::None;
        CURLcode Code = CURLE_OK;
        QString LibraryText;
        std::exception_ptr CallbackError;
        long Status = 0;
        QByteArray StatusText;
        std::int64_t Received = 0;       // body bytes handed to the sink
        TProgressRelay* Relay = nullptr; // the way to the owner's handlers
        bool Begun = false;              // the owner heard WorkBegun (on the calling thread)

        bool Ended() const { return State == TState::Done || State == TState::Stopped; }
    };

    THttpClient& Owner;
    std::exception_ptr Interruption; // set by a progress handler, on the calling thread
    TOptions Options;
    CURL* Handle = nullptr;
    CURLM* Multi = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    bool Busy = false;
    QString Url;
    TTransfer Transfer;

    TImpl(THttpClient& owner, TOptions options) : Owner(owner), Options(std::move(options)) {
        InitialiseCurl();
        Handle = curl_easy_init();
        Multi = curl_multi_init();
        if (!Handle || !Multi) {
            curl_easy_cleanup(Handle);
            curl_multi_cleanup(Multi);
            throw EError(QStringLiteral("Impossibile inizializzare la libreria di rete"));
        }
        // Settings that hold for the client's whole life. The empty cookie file switches the
        // cookie engine on without reading any file: cookies live in memory only.
        curl_easy_setopt(Handle, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(Handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(Handle, CURLOPT_PROXY, "");
        curl_easy_setopt(Handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorBuffer);
        curl_easy_setopt(Handle, CURLOPT_PREREQFUNCTION, &TImpl::ConnectedCallback);
        curl_easy_setopt(Handle, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
        curl_easy_setopt(Handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &TImpl::WriteCallback);
        curl_easy_setopt(Handle, CURLOPT_WRITEDATA, this);
    }

    ~TImpl() {
        curl_multi_cleanup(Multi);
        curl_easy_cleanup(Handle);
    }

    static const char* ReasonName(TStopReason reason) {
        switch (reason) {
        case TStopReason::None:
            return "none";
        case TStopReason::Status:
            return "error status";
        case TStopReason::NoAnswer:
            return "no answer";
        case TStopReason::Library:
            return "transport failure";
        case TStopReason::Limit:
            return "size cap";
        case TStopReason::Device:
            return "device write failure";
        case TStopReason::Stall:
            return "stall time-out";
        case TStopReason::Deadline:
            return "deadline";
        case TStopReason::Quitting:
            return "program quitting";
        case TStopReason::Callback:
            return "progress handler error";
        }
        return "?";
    }

    // Ends the transfer for that reason unless it was stopped already (a transfer that is done
    // still stops when the owner's last report fails); logs every stop.
    void Stop(TStopReason reason) {
        TTransfer& t = Transfer;
        if (t.State == TState::Stopped)
            return;
        t.State = TState::Stopped;
        t.Reason = reason;
        const double elapsed = std::chrono::duration<double>(TClock::now() - t.Clock.Start()).count();
        const QString line =
            QStringLiteral("(%1) after %2 s: %3%4")
                .arg(QLatin1String(ReasonName(reason)), QString::number(elapsed, 'f', 3), Url,
                     t.LibraryText.isEmpty() ? QString() : QStringLiteral(" - ") + t.LibraryText);
        if (reason == TStopReason::Quitting || reason == TStopReason::Callback)
            qCInfo(lcServer).noquote() << "request aborted" << line;
        else
            qCWarning(lcServer).noquote() << "request failed" << line;
    }

    void StopForLibrary(CURLcode code, QString text) {
        Transfer.Code = code;
        Transfer.LibraryText = std::move(text);
        Stop(TStopReason::Library);
    }

    // The connection stands (new or reused): the stall clock starts now.
    static int ConnectedCallback(void* user, char*, char*, int, int) {
        auto* self = static_cast<TImpl*>(user);
        TTransfer& t = self->Transfer;
        if (t.State == TState::Connecting) {
            t.State = TState::Requesting;
            t.Clock.ConnectionStands();
        }
        return CURL_PREREQFUNC_OK;
    }

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const size_t length = size * count;
        TTransfer& t = self->Transfer;
        t.Clock.CountMoved(static_cast<std::int64_t>(length));
        if (t.State != TState::Requesting)
            return length; // trailers after the body change nothing
        const QByteArray line(data, static_cast<qsizetype>(length));
        if (line.startsWith("HTTP/")) {
            // A status line: interim (1xx) answers are followed by the final one.
            const QList<QByteArray> parts = line.trimmed().split(' ');
            t.Status = parts.size() > 1 ? parts.at(1).toLong() : 0;
            t.StatusText = parts.size() > 2 ? line.trimmed().mid(parts.at(0).size() + parts.at(1).size() + 2)
                                            : QByteArray();
        } else if ((line == "\r\n" || line == "\n") && t.Status >= 200) {
            // The final head is complete. The body of an error answer is not the answer to
            // the call: it is neither kept nor written into the caller's file.
            if (!IsSuccessStatus(t.Status)) {
                self->Stop(TStopReason::Status);
                return 0;
            }
            t.State = TState::Receiving;
        }
        return length;
    }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        TTransfer& t = self->Transfer;
        const auto length = static_cast<std::int64_t>(size * count);
        if (t.State != TState::Receiving) {
            self->Stop(TStopReason::NoAnswer);
            return 0;
        }
        if (t.Device) {
            if (t.Device->write(data, length) != length) {
                self->Stop(TStopReason::Device);
                return 0;
            }
        } else {
            if (t.Buffer->size() + length > t.Limit) {
                self->Stop(TStopReason::Limit);
                return 0;
            }
            t.Buffer->append(data, static_cast<qsizetype>(length));
        }
        t.Received += length;
        t.Clock.CountMoved(length);
        return size * count;
    }

    // The answer's announced length, 0 when unknown.
    std::int64_t ExpectedSize() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            return 0;
        return length;
    }

    // A handler asked to end the call: its error leaves the call from here.
    void RaiseInterruption() {
        if (Interruption)
            std::rethrow_exception(std::exchange(Interruption, nullptr));
    }

    // On the calling thread: the owner hears of the body.
    void HearProgress(const TProgressReport& report) {
        TTransfer& t = Transfer;
        if (!t.Begun) {
            t.Begun = true;
            emit Owner.WorkBegun(report.Expected);
            RaiseInterruption();
        }
        emit Owner.Worked(report.Received);
        RaiseInterruption();
    }

    bool Ended() const override { return Transfer.Ended(); }

    // libcurl's word on the finished exchange; a reason set by a callback stands.
    void Completed(CURLcode code) override {
        TTransfer& t = Transfer;
        if (t.Ended())
            return;
        if (code == CURLE_OK && t.State == TState::Receiving)
            t.State = TState::Done;
        else if (code == CURLE_OK)
            Stop(TStopReason::NoAnswer);
        else if (code == CURLE_FILESIZE_EXCEEDED)
            Stop(TStopReason::Limit);
        else
            StopForLibrary(code, LibraryText(code));
    }

    void Turned() override {
        if (Transfer.State != TState::Receiving && Transfer.State != TState::Done)
            return;
        // The owner's handlers may fail; their error ends the transfer and leaves the call, also
        // after the last byte: the call is not done before the owner heard the last report,
        // which always carries the whole body.
        TTransfer& t = Transfer;
        try {
            t.Relay->Post({ExpectedSize(), t.Received});
        } catch (...) {
            t.CallbackError = std::current_exception();
        }
        if (!t.CallbackError && t.Relay->Failed())
            t.CallbackError = t.Relay->Error();
        if (t.CallbackError)
            Stop(TStopReason::Callback);
    }

    void Interrupted(TWaitStop reason, CURLcode code, const QString& text) override {
        switch (reason) {
        case TWaitStop::Library:
            return StopForLibrary(code, text);
        case TWaitStop::Stall:
            return Stop(TStopReason::Stall);
        case TWaitStop::Deadline:
            return Stop(TStopReason::Deadline);
        case TWaitStop::Quitting:
            return Stop(TStopReason::Quitting);
        }
    }

    // Runs the transfer on the multi interface until it is done or stopped.
    void Run() {
        const auto clear = qScopeGuard([this] { curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, nullptr); });
        RunCurlWait(Multi, Handle, Transfer.Clock, *this);
    }

    QString LibraryText(CURLcode code) const { return CurlErrorText(code, ErrorBuffer); }

    // The one place where a stopped transfer becomes the error of the call.
    [[noreturn]] void RaiseStop() const {
        const TTransfer& t = Transfer;
        switch (t.Reason) {
        case TStopReason::Callback:
            std::rethrow_exception(t.CallbackError);
        case TStopReason::Status: {
            if (t.Status >= 300 && t.Status < 400)
                throw EError(
                    QStringLiteral("Il server ha risposto con un reindirizzamento (HTTP %1), che non viene "
                                   "seguito: %2")
                        .arg(t.Status)
                        .arg(Url));
            const QString reason = FromWindows1252(t.StatusText.left(ReasonPhraseLimit)).trimmed();
            QString message = QStringLiteral("Il server ha risposto con l'errore HTTP %1").arg(t.Status);
            if (!reason.isEmpty())
                message += QStringLiteral(" (%1)").arg(reason);
            throw EError(message);
        }
        case TStopReason::Limit:
            // An answer that cannot be taken is no answer: the server may have acted on the request.
            Raise(QStringLiteral("La risposta del server supera la dimensione massima ammessa (%1 byte)")
                      .arg(t.Limit));
        case TStopReason::Device:
            throw EError(
                QStringLiteral("Impossibile scrivere i dati ricevuti: %1").arg(t.Device->errorString()));
        case TStopReason::Stall:
            RaiseWaitStop(TWaitStop::Stall);
        case TStopReason::Deadline:
            RaiseWaitStop(TWaitStop::Deadline);
        case TStopReason::Quitting:
            RaiseWaitStop(TWaitStop::Quitting);
        case TStopReason::Library:
            RaiseWaitStop(TWaitStop::Library);
        case TStopReason::None:
        case TStopReason::NoAnswer:
            break;
        }
        Raise(QStringLiteral("Il server non ha inviato una risposta HTTP valida"));
    }

    [[noreturn]] void RaiseWaitStop(TWaitStop reason) const {
        const TTransfer& t = Transfer;
        const QString message =
            WaitStopMessage(reason, t.Code, t.LibraryText, t.Clock, QStringLiteral("server"), Url);
        const bool network = reason == TWaitStop::Stall || reason == TWaitStop::Deadline ||
                             (reason == TWaitStop::Library && IsNetworkFailure(t.Code));
        Raise(message, network);
    }

    // An exchange that ended without an answer: when the request had gone out whole, the server
    // may have acted on it, and the caller must know.
    [[noreturn]] void Raise(const QString& message, bool network = false) const {
        if (RequestSentWhole()) {
            qCWarning(lcServer).noquote() << "the request went out whole and no answer came:" << Url;
            throw EUncertainAnswer(message);
        }
        if (network)
            throw ETransportError(message);
        throw EError(message);
    }

    // True when a request with a body had sent every byte of it.
    bool RequestSentWhole() const {
        curl_off_t sent = 0;
        curl_off_t length = -1;
        if (curl_easy_getinfo(Handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK ||
            curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &length) != CURLE_OK)
            return false;
        return length > 0 && sent >= length;
    }

    // Runs one request whose method-specific options are already set. The body goes into
    // the buffer (capped at MaxBodyBytes) or into the device.
    void Perform(const QString& url, THeaderList& headers, QByteArray* buffer, QIODevice* device) {
        Transfer = TTransfer();
        Transfer.Buffer = buffer;
        Transfer.Device = device;
        Transfer.Limit = Options.MaxBodyBytes;
        Transfer.Clock = TWaitClock(
            std::chrono::seconds(Options.StallTimeoutSeconds),
            std::chrono::seconds(device ? Options.DownloadTimeoutSeconds : Options.TotalTimeoutSeconds));
        Url = url;
        ErrorBuffer[0] = '\0';

        headers.Add("Accept: " + Options.Accept);
        headers.Add("Expect:"); // no "100-continue" round trip before a body is sent
        const QByteArray urlBytes = url.toUtf8();
        curl_easy_setopt(Handle, CURLOPT_URL, urlBytes.constData());
        curl_easy_setopt(Handle, CURLOPT_USERAGENT, Options.UserAgent.constData());
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, headers.Get());
        curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
        curl_easy_setopt(Handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(device ? 0 : Options.MaxBodyBytes));

        // A handler that calls this client again while the request runs is refused.
        Busy = true;
        Interruption = nullptr; // one asked for outside a call ends none
        const auto idle = qScopeGuard([this] { Busy = false; });
        TProgressRelay relay([this](const TProgressReport& report) { HearProgress(report); });
        Transfer.Relay = &relay;
        RunOffWindowThread([this] { Run(); });
        Transfer.Relay = nullptr;
        // The last report reaches the owner before the call returns; its handler may still fail.
        if (Transfer.State == TState::Done) {
            try {
                relay.Flush();
            } catch (...) {
                Transfer.CallbackError = std::current_exception();
                Stop(TStopReason::Callback);
            }
        }
        if (Transfer.State != TState::Done)
            RaiseStop();
    }

    void EnsureIdle() const {
        if (Busy)
            throw EError(QStringLiteral("Una richiesta al server è già in corso"));
    }

    // libcurl sends a request again, by itself, when a reused connection dies before the first
    // byte of the answer; the server may have acted on it already. A post (a registration, an
    // order) must reach the laboratory at most once, so it always opens a connection of its own;
    // a GET may reuse one.
    void NewConnectionFor(bool post) const {
        curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, post ? 1L : 0L);
    }
};

THttpClient::THttpClient(TOptions options) : FImpl(std::make_unique<TImpl>(*this, std::move(options))) {}

THttpClient::~THttpClient() = default;

void THttpClient::Interrupt(std::exception_ptr error) {
    if (!FImpl->Interruption)
        FImpl->Interruption = std::move(error);
}

const THttpClient::TOptions& THttpClient::Options() const {
    return FImpl->Options;
}

void THttpClient::SetOptions(TOptions options) {
    FImpl->EnsureIdle();
    FImpl->Options = std::move(options);
}

QByteArray THttpClient::Get(const QString& url) {
    FImpl->EnsureIdle();
    QByteArray body;
    THeaderList headers;
    curl_easy_setopt(FImpl->Handle, CURLOPT_HTTPGET, 1L);
    FImpl->NewConnectionFor(false);
    FImpl->Perform(url, headers, &body, nullptr);
    return body;
}

void THttpClient::GetToDevice(const QString& url, QIODevice& target) {
    FImpl->EnsureIdle();
    THeaderList headers;
    curl_easy_setopt(FImpl->Handle, CURLOPT_HTTPGET, 1L);
    FImpl->NewConnectionFor(false);
    FImpl->Perform(url, headers, nullptr, &target);
}

QByteArray THttpClient::PostForm(const QString& url, const TFormFields& fields) {
    FImpl->EnsureIdle();
    const QByteArray form = EncodeFormFields(fields);
    QByteArray body;
    THeaderList headers;
    headers.Add("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(FImpl->Handle, CURLOPT_POST, 1L);
    FImpl->NewConnectionFor(true);
    curl_easy_setopt(FImpl->Handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(FImpl->Handle, CURLOPT_POSTFIELDS, form.constData());
    FImpl->Perform(url, headers, &body, nullptr);
    curl_easy_setopt(FImpl->Handle, CURLOPT_POSTFIELDS, nullptr);
    return body;
}

QByteArray THttpClient::PostFile(const QString& url, const QString& fieldName, const QString& fileName,
                                 const QByteArray& content) {
    FImpl->EnsureIdle();
    CURL* handle = FImpl->Handle;
    curl_mime* mime = curl_mime_init(handle);
    if (!mime)
        throw std::bad_alloc();
    const auto release = qScopeGuard([handle, mime] {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(mime);
    });

    curl_mimepart* part = curl_mime_addpart(mime);
    const QByteArray name = ToWindows1252(fieldName);
    const QByteArray file = ToWindows1252(fileName);
    if (!part || curl_mime_name(part, name.constData()) != CURLE_OK ||
        curl_mime_filename(part, file.constData()) != CURLE_OK ||
        curl_mime_type(part, "application/octet-stream") != CURLE_OK ||
        curl_mime_data(part, content.constData(), static_cast<size_t>(content.size())) != CURLE_OK)
        throw EError(QStringLiteral("Impossibile preparare l'invio del file %1").arg(fileName));
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
    FImpl->NewConnectionFor(true);

    QByteArray body;
    THeaderList headers;
    FImpl->Perform(url, headers, &body, nullptr);
    return body;
}
