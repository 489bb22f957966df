#pragma once
// The one HTTP transport of the program, on libcurl. Each owning module has its own client:
// its own cookie store (kept in memory for the client's life and replayed on every request),
// user agent and Accept header; no proxy; redirects are not followed. Calls block until the
// answer is complete and report progress to the owner's callbacks. Every call has time-outs
// (connection, and a transfer that makes no progress) and fails like a lost connection.
// Failures raise EError with a message a user can read.
//
// Only 2xx answers succeed. An answer with an error status (4xx, 5xx) fails with a message
// naming the status, and a redirection (3xx) fails because it is not followed; the body of
// such an answer is never handed back: an error page is not the answer to the call, and
// reading it as one could report a failed call as a success.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Form fields in the order they are sent ("method" first); values are sent as Windows-1252
// bytes, percent-encoded.
using TFormFields = std::vector<std::pair<QString, QString>>;

// Percent-encodes a form body: "name=value&name=value", values as Windows-1252 bytes with
// upper-case hex escapes.
QByteArray EncodeFormFields(const TFormFields& fields);

class THttpClient {
public:
    struct TOptions {
        QByteArray UserAgent;
        QByteArray Accept = "text/html, */*";
        long ConnectTimeoutSeconds = 20;
        long StallTimeoutSeconds = 60;       // no byte moved for this long: the call fails
        std::int64_t MaxBodyBytes = 8 << 20; // a buffered answer larger than this fails
    };

    explicit THttpClient(TOptions options);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // The options apply from the next request on (not while a request runs).
    const TOptions& Options() const;
    void SetOptions(TOptions options);

    // Progress: the expected size when a transfer begins (0 when unknown), then bytes so far.
    std::function<void(std::int64_t expected)> OnWorkBegin;
    std::function<void(std::int64_t done)> OnWork;

    // GET into a buffer, or streamed into a device (no size cap there).
    QByteArray Get(const QString& url);
    void GetToDevice(const QString& url, QIODevice& target);
    // POST "application/x-www-form-urlencoded".
    QByteArray PostForm(const QString& url, const TFormFields& fields);
    // POST multipart/form-data with exactly one file part.
    QByteArray PostFile(const QString& url, const QString& fieldName, const QString& fileName,
                        const QByteArray& content);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
