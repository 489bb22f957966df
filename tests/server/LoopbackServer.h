/*
 * The constructor binds a listening socket to a port the kernel picks on loopback and, when
 * accepting, starts one thread that serves connections one after another. Each request is read up
 * to its blank line and Content-Length body, appended under a mutex to the recorded list, then
 * handed to the handler, whose bytes are sent before the write side is shut. Requests() copies
 * that list under the same mutex, so a test thread can read it while the server thread adds to it.
 * The destructor raises the stop flag and closes the listener, which ends the blocked accept and
 * lets the thread be joined.
 */
#pragma once
// A scripted HTTP server on 127.0.0.1 for transport tests: it records every request and
// answers each with the raw bytes a handler returns, then closes the connection. With
// accepting switched off it listens but never answers, like a server that hangs.

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// One parsed request; headers are kept as whole trimmed lines and looked up by name on demand.
struct TRecordedRequest {
    QByteArray RequestLine; // "POST /path HTTP/1.1"
    QList<QByteArray> Headers;
    QByteArray Body;

    // Returns the trimmed value of the first header whose name matches without regard to case, so
    // "content-length: 12" gives "12" for "Content-Length"; an empty array when no line matches.
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : Headers) {
            const qsizetype colon = line.indexOf(':');
            // colon > 0 skips lines that start with a colon, which have no name to compare.
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
};

class TLoopbackServer {
public:
    using THandler = std::function<QByteArray(const TRecordedRequest&)>;

    // Port 0 lets the kernel choose a free port, which getsockname then reads back into FPort. Any
    // failed step throws before a thread exists. With accepting false the socket still listens
    // with a backlog of 16, so clients connect but never get an answer.
    explicit TLoopbackServer(THandler handler, bool accepting = true) : FHandler(std::move(handler)) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        // length must hold the buffer size before getsockname, which writes the bound address into
        // the same struct.
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(FListener, 16) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("loopback server cannot listen");
        FPort = ntohs(address.sin_port);
        if (accepting)
            FThread = std::thread([this] { Serve(); });
    }

    // The flag is set first so that a Serve loop finishing a connection stops instead of accepting
    // again; shutting the listener makes a blocked accept fail, which also ends Serve, so the join
    // cannot hang.
    ~TLoopbackServer() {
        FStopping = true;
        ::shutdown(FListener, SHUT_RDWR);
        ::close(FListener);
        if (FThread.joinable())
            FThread.join();
    }

    // Copying is deleted because the serving thread holds this object's address.
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    QString Url(const char* path = "/") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(QLatin1String(path));
    }

    std::vector<TRecordedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FRequests;
    }

    // A whole answer with a status line, the given extra header lines and the body.
    static QByteArray Answer(int status, const QByteArray& body,
                             const QByteArray& extraHeaders = QByteArray()) {
        // The reason phrase is always "Status": Answer(500, "") gives "HTTP/1.1 500 Status",
        // "Content-Length: 0", "Connection: close", then the blank line and no body.
        return "HTTP/1.1 " + QByteArray::number(status) +
               " Status\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
               extraHeaders + "\r\n" + body;
    }

    // A 200 answer whose end is the end of the connection (no length announced).
    static QByteArray AnswerUntilClose(const QByteArray& body) {
        // With no Content-Length the client can only find the body's end when the connection
        // closes, which Serve's shutdown of the write side provides.
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    }

private:
    // A request that cannot be read whole is neither recorded nor answered; its connection is just
    // closed.
    void Serve() {
        while (!FStopping) {
            const int connection = ::accept(FListener, nullptr, nullptr);
            if (connection < 0)
                return;
            TRecordedRequest request;
            if (ReadRequest(connection, request)) {
                {
                    std::lock_guard<std::mutex> lock(FMutex);
                    FRequests.push_back(request);
                }
                const QByteArray answer = FHandler(request);
                // send may take only part of the answer, so the loop resends the rest;
                // MSG_NOSIGNAL turns a peer that already left into an error instead of a SIGPIPE
                // that would end the test process.
                for (qsizetype sent = 0; sent < answer.size();) {
                    const ssize_t n = ::send(connection, answer.constData() + sent,
                                             static_cast<size_t>(answer.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    // Returns false when the peer closes before the head or the announced body is complete.
    static bool ReadRequest(int connection, TRecordedRequest& request) {
        QByteArray data;
        char chunk[4096];
        qsizetype headEnd = -1;
        while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(connection, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            data.append(chunk, n);
        }
        // Splitting on '\n' and trimming each line also drops the '\r' of every CRLF.
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        request.RequestLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i)
            request.Headers.append(lines.at(i).trimmed());
        // A missing Content-Length reads as 0, so the body is only what arrived together with the
        // head.
        const qsizetype length = request.Header("Content-Length").toLongLong();
        request.Body = data.mid(headEnd + 4);
        while (request.Body.size() < length) {
            const ssize_t n = ::recv(connection, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            request.Body.append(chunk, n);
        }
        return true;
    }

    THandler FHandler;
    int FListener = -1;
    int FPort = 0;
    // Atomic because the destructor writes it on the test thread while Serve reads it on the
    // server thread.
    std::atomic<bool> FStopping{false};
    std::thread FThread;
    // Mutable so the const Requests() can lock it.
    mutable std::mutex FMutex;
    std::vector<TRecordedRequest> FRequests;
};
