#include "HttpTransport.h"

#include "Common.h"
#include "Errors.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>

namespace {

constexpr qsizetype ReasonPhraseLimit = 80;

void InitialiseLibrary() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw EError(QStringLiteral("Impossibile inizializzare la libreria di rete"));
}

bool IsUnreserved(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

// The header list of one request; freed when the request ends.
class THeaderList {
public:
    ~THeaderList() { curl_slist_free_all(FList); }
    void Add(const QByteArray& line) {
        curl_slist* list = curl_slist_append(FList, line.constData());
        if (!list)
            throw std::bad_alloc();
        FList = list;
    }
    curl_slist* Get() const { return FList; }

private:
    curl_slist* FList = nullptr;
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

struct THttpClient::TImpl {
    // Where the answer body goes and what became of the transfer; one per request.
    struct TTransfer {
        QByteArray* Buffer = nullptr;
        QIODevice* Device = nullptr;
        std::int64_t Limit = 0;
        std::int64_t Received = 0;
        long Status = 0;
        QByteArray Reason;
        bool HeadersDone = false;
        bool Begun = false;
        std::int64_t Reported = -1;
        bool LimitExceeded = false;
        bool DeviceFailed = false;
        bool Stalled = false;
        bool HeadersSeen = false;
        std::int64_t Moved = 0; // bytes sent and received so far
        std::chrono::steady_clock::time_point LastMove = std::chrono::steady_clock::now();
        std::exception_ptr CallbackError;
    };

    THttpClient& Owner;
    TOptions Options;
    CURL* Handle = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    bool Busy = false;
    TTransfer Transfer;

    TImpl(THttpClient& owner, TOptions options) : Owner(owner), Options(std::move(options)) {
        InitialiseLibrary();
        Handle = curl_easy_init();
        if (!Handle)
            throw EError(QStringLiteral("Impossibile inizializzare la libreria di rete"));
        // Settings that hold for the client's whole life. The empty cookie file switches the
        // cookie engine on without reading any file: cookies live in memory only.
        curl_easy_setopt(Handle, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(Handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(Handle, CURLOPT_PROXY, "");
        curl_easy_setopt(Handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorBuffer);
        curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
        curl_easy_setopt(Handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &TImpl::WriteCallback);
        curl_easy_setopt(Handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(Handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(Handle, CURLOPT_XFERINFOFUNCTION, &TImpl::ProgressCallback);
        curl_easy_setopt(Handle, CURLOPT_XFERINFODATA, this);
    }

    ~TImpl() { curl_easy_cleanup(Handle); }

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const QByteArray line(data, static_cast<qsizetype>(size * count));
        TTransfer& t = self->Transfer;
        if (line.startsWith("HTTP/")) {
            // A status line: interim (1xx) answers are followed by the final one.
            const QList<QByteArray> parts = line.trimmed().split(' ');
            t.Status = parts.size() > 1 ? parts.at(1).toLong() : 0;
            t.Reason = parts.size() > 2 ? line.trimmed().mid(parts.at(0).size() + parts.at(1).size() + 2)
                                        : QByteArray();
            t.HeadersDone = false;
        } else if (line == "\r\n" || line == "\n") {
            t.HeadersDone = t.Status >= 200;
        }
        return size * count;
    }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        TTransfer& t = self->Transfer;
        const auto length = static_cast<std::int64_t>(size * count);
        // The body of an error answer is not the answer to the call: it is neither kept nor
        // written into the caller's file, and the transfer stops here.
        if (!IsSuccessStatus(t.Status))
            return 0;
        if (t.Device) {
            if (t.Device->write(data, length) != length) {
                t.DeviceFailed = true;
                return 0;
            }
        } else {
            if (t.Buffer->size() + length > t.Limit) {
                t.LimitExceeded = true;
                return 0;
            }
            t.Buffer->append(data, static_cast<qsizetype>(length));
        }
        t.Received += length;
        return size * count;
    }

    static int ProgressCallback(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
                                curl_off_t uploaded) {
        auto* self = static_cast<TImpl*>(user);
        TTransfer& t = self->Transfer;
        if (self->StallTimeExpired(downloaded + uploaded))
            return 1;
        if (!t.HeadersDone || !IsSuccessStatus(t.Status))
            return 0;
        // The owner's handlers may fail; their errors must not unwind through libcurl.
        try {
            self->ReportProgress(downloadTotal, downloaded);
        } catch (...) {
            t.CallbackError = std::current_exception();
            return 1;
        }
        return 0;
    }

    // True when the connection stands but no byte moved for the whole stall time: the
    // server accepted the request and does not answer. The connection phase has its own
    // time-out.
    bool StallTimeExpired(std::int64_t moved) {
        TTransfer& t = Transfer;
        const auto now = std::chrono::steady_clock::now();
        curl_off_t connectTime = 0;
        const bool connected =
            curl_easy_getinfo(Handle, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0;
        if (!connected || moved != t.Moved || t.HeadersDone != t.HeadersSeen) {
            t.Moved = moved;
            t.HeadersSeen = t.HeadersDone;
            t.LastMove = now;
            return false;
        }
        if (now - t.LastMove < std::chrono::seconds(Options.StallTimeoutSeconds))
            return false;
        t.Stalled = true;
        return true;
    }

    void ReportProgress(std::int64_t expected, std::int64_t done) {
        TTransfer& t = Transfer;
        if (!t.Begun) {
            t.Begun = true;
            if (Owner.OnWorkBegin)
                Owner.OnWorkBegin(expected);
        }
        // Reported on every tick, also while nothing moves, so an owner that keeps its window
        // alive from the work event does so while it waits for a slow server too.
        t.Reported = done;
        if (Owner.OnWork)
            Owner.OnWork(done);
    }

    QString LibraryText(CURLcode code) const {
        const QString text = QString::fromLocal8Bit(ErrorBuffer).trimmed();
        return text.isEmpty() ? QString::fromLatin1(curl_easy_strerror(code)) : text;
    }

    [[noreturn]] void RaiseStatusError(const QString& url) const {
        const long status = Transfer.Status;
        const QString reason = FromWindows1252(Transfer.Reason.left(ReasonPhraseLimit)).trimmed();
        if (status >= 300 && status < 400)
            throw EError(
                QStringLiteral("Il server ha risposto con un reindirizzamento (HTTP %1), che non viene "
                               "seguito: %2")
                    .arg(status)
                    .arg(url));
        QString message = QStringLiteral("Il server ha risposto con l'errore HTTP %1").arg(status);
        if (!reason.isEmpty())
            message += QStringLiteral(" (%1)").arg(reason);
        throw EError(message);
    }

    [[noreturn]] void RaiseTransportError(CURLcode code, const QString& url) const {
        const QString text = LibraryText(code);
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            throw EError(QStringLiteral("Il server non risponde, tempo di attesa scaduto: %1").arg(text));
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            throw EError(QStringLiteral("Impossibile connettersi al server: %1").arg(text));
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw EError(QStringLiteral("Indirizzo del server non valido (%1): %2").arg(url, text));
        default:
            throw EError(QStringLiteral("Errore di comunicazione con il server: %1").arg(text));
        }
    }

    // Runs one request whose method-specific options are already set. The body goes into
    // the buffer (capped at MaxBodyBytes) or into the device.
    void Perform(const QString& url, THeaderList& headers, QByteArray* buffer, QIODevice* device) {
        Transfer = TTransfer();
        Transfer.Buffer = buffer;
        Transfer.Device = device;
        Transfer.Limit = Options.MaxBodyBytes;
        ErrorBuffer[0] = '\0';

        headers.Add("Accept: " + Options.Accept);
        headers.Add("Expect:"); // no "100-continue" round trip before a body is sent
        const QByteArray urlBytes = url.toUtf8();
        curl_easy_setopt(Handle, CURLOPT_URL, urlBytes.constData());
        curl_easy_setopt(Handle, CURLOPT_USERAGENT, Options.UserAgent.constData());
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, headers.Get());
        curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
        // No byte moved for the stall time: the progress handler ends the transfer. libcurl's
        // own low-speed check (less than one byte a second for that time) is the backstop.
        curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, Options.StallTimeoutSeconds);
        curl_easy_setopt(Handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(device ? 0 : Options.MaxBodyBytes));

        Busy = true;
        const CURLcode code = curl_easy_perform(Handle);
        Busy = false;
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, nullptr);

        if (Transfer.CallbackError)
            std::rethrow_exception(Transfer.CallbackError);
        if (Transfer.Stalled)
            throw EError(
                QStringLiteral("Il server non risponde, tempo di attesa scaduto: nessun dato da %1 secondi")
                    .arg(Options.StallTimeoutSeconds));
        if (Transfer.Status != 0 && !IsSuccessStatus(Transfer.Status))
            RaiseStatusError(url);
        if (Transfer.LimitExceeded || code == CURLE_FILESIZE_EXCEEDED)
            throw EError(
                QStringLiteral("La risposta del server supera la dimensione massima ammessa (%1 byte)")
                    .arg(Options.MaxBodyBytes));
        if (Transfer.DeviceFailed)
            throw EError(
                QStringLiteral("Impossibile scrivere i dati ricevuti: %1").arg(device->errorString()));
        if (code != CURLE_OK)
            RaiseTransportError(code, url);
        if (!IsSuccessStatus(Transfer.Status))
            throw EError(QStringLiteral("Il server non ha inviato una risposta HTTP valida"));
        // The last report always carries the whole body, also when libcurl's own progress
        // reports did not reach it.
        ReportProgress(Transfer.Received, Transfer.Received);
    }

    void EnsureIdle() const {
        if (Busy)
            throw EError(QStringLiteral("Una richiesta al server è già in corso"));
    }
};

THttpClient::THttpClient(TOptions options) : FImpl(std::make_unique<TImpl>(*this, std::move(options))) {}

THttpClient::~THttpClient() = default;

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
    FImpl->Perform(url, headers, &body, nullptr);
    return body;
}

void THttpClient::GetToDevice(const QString& url, QIODevice& target) {
    FImpl->EnsureIdle();
    THeaderList headers;
    curl_easy_setopt(FImpl->Handle, CURLOPT_HTTPGET, 1L);
    FImpl->Perform(url, headers, nullptr, &target);
}

QByteArray THttpClient::PostForm(const QString& url, const TFormFields& fields) {
    FImpl->EnsureIdle();
    const QByteArray form = EncodeFormFields(fields);
    QByteArray body;
    THeaderList headers;
    headers.Add("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(FImpl->Handle, CURLOPT_POST, 1L);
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
    struct TMimeGuard {
        CURL* Handle;
        curl_mime* Mime;
        ~TMimeGuard() {
            curl_easy_setopt(Handle, CURLOPT_MIMEPOST, nullptr);
            curl_mime_free(Mime);
        }
    } guard{handle, mime};

    curl_mimepart* part = curl_mime_addpart(mime);
    const QByteArray name = ToWindows1252(fieldName);
    const QByteArray file = ToWindows1252(fileName);
    if (!part || curl_mime_name(part, name.constData()) != CURLE_OK ||
        curl_mime_filename(part, file.constData()) != CURLE_OK ||
        curl_mime_type(part, "application/octet-stream") != CURLE_OK ||
        curl_mime_data(part, content.constData(), static_cast<size_t>(content.size())) != CURLE_OK)
        throw EError(QStringLiteral("Impossibile preparare l'invio del file %1").arg(fileName));
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);

    QByteArray body;
    THeaderList headers;
    FImpl->Perform(url, headers, &body, nullptr);
    return body;
}
