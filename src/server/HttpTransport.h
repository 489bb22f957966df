#pragma once
// The one HTTP transport of the program, on libcurl. Each owning module has its own client:
// its own cookie store (kept in memory for the client's life and replayed on every request),
// user agent and Accept header; no proxy; redirects are not followed. A call returns once the
// answer is complete and reports progress as signals, emitted on the thread that made the
// call. Made on the window's thread, the exchange itself runs on a worker thread while the
// window waits in its one nested wait (RunOffWindowThread), so the window never stalls whatever
// the server does; made on a worker thread, it runs there. Every call ends: it fails when the
// connection cannot be made in time, when no byte moves for the stall time, when the whole call
// outlasts its deadline, and at once when the program is quitting. Failures raise EError with a
// message a user can read. A client serves one call at a time.
//
// Only 2xx answers succeed. An answer with an error status (4xx, 5xx) fails with a message
// naming the status, and a redirection (3xx) fails because it is not followed; the body of
// such an answer is never handed back: an error page is not the answer to the call, and
// reading it as one could report a failed call as a success.

#include "core/Errors.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

// A request that went out whole and got no answer (the connection broke, closed or went silent
// after it): the server may have acted on it.
class EUncertainAnswer : public EError {
public:
    using EError::EError;
};

// Form fields in the order they are sent ("method" first); values are sent as Windows-1252
// bytes, percent-encoded.
using TFormFields = std::vector<std::pair<QString, QString>>;

// Percent-encodes a form body: "name=value&name=value", values as Windows-1252 bytes with
// upper-case hex escapes.
QByteArray EncodeFormFields(const TFormFields& fields);

class THttpClient : public QObject {
    Q_OBJECT
public:
    struct TOptions {
        QByteArray UserAgent;
        QByteArray Accept = "text/html, */*";
        long ConnectTimeoutSeconds = 20;
        long StallTimeoutSeconds = 60;       // no byte moved for this long: the call fails
        std::int64_t MaxBodyBytes = 8 << 20; // a buffered answer larger than this fails
        // The deadline of a whole call, from its start to its last byte, however steadily bytes
        // arrive: one for the buffered calls (Get, PostForm, PostFile; answers up to
        // MaxBodyBytes), one for a streamed download (GetToDevice; no size cap, e.g. an app
        // archive of hundreds of MiB).
        long TotalTimeoutSeconds = 300;
        long DownloadTimeoutSeconds = 3600;
    };

    explicit THttpClient(TOptions options);
    ~THttpClient() override;
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // The options apply from the next request on (not while a request runs).
    const TOptions& Options() const;
    void SetOptions(TOptions options);

    // From a handler of WorkBegun or Worked: ends the call in progress with that error (its
    // handlers are connected directly, so the call leaves with it as soon as they return).
    void Interrupt(std::exception_ptr error);
    // Runs a handler's work and ends the call with the error it raises, if any.
    template <class F> void InterruptOnError(F&& work) {
        try {
            std::forward<F>(work)();
        } catch (...) {
            Interrupt(std::current_exception());
        }
    }

    // GET into a buffer, or streamed into a device (no size cap there).
    QByteArray Get(const QString& url);
    void GetToDevice(const QString& url, QIODevice& target);
    // POST "application/x-www-form-urlencoded".
    QByteArray PostForm(const QString& url, const TFormFields& fields);
    // POST multipart/form-data with exactly one file part.
    QByteArray PostFile(const QString& url, const QString& fieldName, const QString& fileName,
                        const QByteArray& content);

signals:
    // Progress, on the calling thread (connect handlers directly): the expected size once the
    // answer's body begins (0 when unknown), then the body bytes so far while the body flows
    // (reports that arrive faster than the calling thread takes them are merged; the last one,
    // with the whole body, always comes before the call returns).
    void WorkBegun(qint64 expected);
    void Worked(qint64 done);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
