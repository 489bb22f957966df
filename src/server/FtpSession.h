#pragma once
// What every libcurl session with the laboratory's FTP drop box shares, the upload's and the
// removal's alike: the login as the server takes it (Windows-1252 bytes, checked for line
// breaks), one easy handle set up the same way (FTP only, no proxy, no signals, a fresh
// connection that ends with the session, the connect and reply time-outs), and the sockets
// libcurl opens through us, so that a forced stop can shut them down under any wait of libcurl.
// Internal to the server library.

#include "server/FtpReplies.h"

#include <QByteArray>

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <set>

// The state of a TCP connection as the kernel sees it (TCP_ESTABLISHED, TCP_CLOSE, ...); -1 when
// unknown.
int TcpState(curl_socket_t socket);

// A target as the commands carry it. Raises EError with an Italian message when the host is no
// address or a value holds a line break (which would end the command early and start another).
struct TFtpLogin {
    THostPort Address;
    QString Server; // "server FTP host:port", as messages name it
    QByteArray User;
    QByteArray Password;
    QByteArray Folder;

    static TFtpLogin From(const TFtpTarget& target);
    // Overwrites the password: kept no longer than the session needs it.
    void Forget() { Password.fill('\0'); }
};

// The sockets libcurl opened through us and has not closed yet. Shutting them down ends any wait
// of libcurl on them (a cancel that outlasted its grace, the program's end), except the one the
// worker says its own goodbye on: that one waits in no libcurl call and has bounds of its own.
class TFtpSockets {
public:
    // beforeClose runs on the worker right before libcurl's close of a socket.
    explicit TFtpSockets(std::function<void(curl_socket_t)> beforeClose = {});

    // libcurl opens and closes its sockets through these.
    void Install(CURL* handle);

    // The one socket open: when the server greets, the control connection (a connection attempt
    // that lost to another is closed by then, the data port is opened later).
    curl_socket_t Sole() const;
    // From any thread; the sockets stay shut down from then on.
    void ShutDown();
    // The worker says its own goodbye on that socket, unless ShutDown came first; ShutDown leaves
    // it alone until EndGoodbye or its close.
    bool BeginGoodbye(curl_socket_t socket);
    void EndGoodbye();

private:
    static curl_socket_t OpenCallback(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int CloseCallback(void* user, curl_socket_t socket);

    const std::function<void(curl_socket_t)> FBeforeClose;
    mutable std::mutex FMutex;
    std::set<curl_socket_t> FSockets;
    curl_socket_t FGoodbyeSocket = CURL_SOCKET_BAD;
    bool FShutDown = false;
};

// One easy handle and its address, for one connection to the drop box.
class TFtpHandle {
public:
    struct TTimeouts {
        long ConnectSeconds;
        long ReplySeconds; // for each reply on the control connection
    };

    TFtpHandle();
    ~TFtpHandle();
    TFtpHandle(const TFtpHandle&) = delete;
    TFtpHandle& operator=(const TFtpHandle&) = delete;

    // The options every session sets, for the file path ("/" for none) at login's address. The
    // login and the error buffer must outlive the handle's use. False when libcurl refuses the
    // address.
    bool SetUp(const TFtpLogin& login, const QByteArray& path, TFtpSockets& sockets, char* errorBuffer,
               TTimeouts timeouts);
    CURL* Get() const { return FEasy; }

private:
    CURL* FEasy = nullptr;
    CURLU* FUrl = nullptr;
};
