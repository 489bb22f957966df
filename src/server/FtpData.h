#pragma once
// The data connection of one FTP attempt that libcurl drives. In active mode the client opens a
// port and announces it (EPRT, else PORT) and the server connects to it; behind a home router
// the server often cannot, which is why an upload may go on in passive mode (EPSV, else PASV),
// where the client connects to the port the server names, at the address of the control
// connection (a server behind a router may name a private one). The socket is told apart through
// libcurl's socket-option callback; what the kernel still holds unacknowledged on it says how
// much the server has really received. Internal to the server library.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>

enum class TFtpDataMode { Active, Passive };

// The options of the mode on the handle; in active mode the server has acceptTimeout to connect.
void SetDataMode(CURL* handle, TFtpDataMode mode, std::chrono::milliseconds acceptTimeout);

class TFtpDataConnection {
public:
    using TClock = std::chrono::steady_clock;

    // The STOR or APPE went out: in active mode, the server connects from now on.
    void CommandSent(TFtpDataMode mode);
    // libcurl's socket-option callback; controlStands once the server has greeted (a socket
    // before is the control connection's own).
    void SocketCreated(curl_socket_t socket, curlsocktype purpose, bool controlStands);
    void SocketClosed(curl_socket_t socket);

    bool Open() const { return FSocket != CURL_SOCKET_BAD; }
    // In active mode, the server has not connected within acceptTimeout of the command.
    bool ServerLate(std::chrono::milliseconds acceptTimeout) const;
    // The bytes the kernel still holds for the server: not sent, or sent but not acknowledged;
    // 0 when it cannot tell.
    std::int64_t Unacknowledged() const;
    // The server reset the connection: nothing more will be acknowledged.
    bool ResetByServer() const;
    // A plain close would look to the server like the end of the file: the close resets the
    // connection, so that the server sees an aborted transfer.
    void ResetOnClose() const;

private:
    curl_socket_t FSocket = CURL_SOCKET_BAD;
    std::optional<TClock::time_point> FAwaitingServerSince;
};
