/*
 * Sets a libcurl handle up for active or passive FTP data transfer and follows the data socket of
 * one attempt through the socket callbacks libcurl makes. CommandSent starts the wait for the
 * server's connection in active mode. SocketCreated records the accepted or opened socket and ends
 * that wait, and SocketClosed forgets it. ServerLate, Unacknowledged, ResetByServer and
 * ResetOnClose then ask the kernel about the recorded socket, or act on it.
 */
#include "server/FtpData.h"

#include "core/Logging.h"
#include "server/FtpSession.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

void SetDataMode(CURL* h, TFtpDataMode mode, std::chrono::milliseconds acceptTimeout) {
    if (mode == TFtpDataMode::Passive) {
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
        curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 1L);
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
    }
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(acceptTimeout.count()));
}

void TFtpDataConnection::CommandSent(TFtpDataMode mode) {
    if (mode == TFtpDataMode::Active)
        FAwaitingServerSince = TClock::now();
}

void TFtpDataConnection::SocketCreated(curl_socket_t socket, curlsocktype purpose, bool controlStands) {
    if (purpose == CURLSOCKTYPE_ACCEPT) {
        FSocket = socket;
        // The accept ends the wait, so ServerLate stays false from here on.
        FAwaitingServerSince.reset();
        qCInfo(lcServer) << "ftp: data connection from the server accepted";
    } else if (purpose == CURLSOCKTYPE_IPCXN && controlStands) {
        FSocket = socket;
        qCInfo(lcServer) << "ftp: data connection to the server opened";
    }
}

void TFtpDataConnection::SocketClosed(curl_socket_t socket) {
    if (socket == FSocket)
        FSocket = CURL_SOCKET_BAD;
}

bool TFtpDataConnection::ServerLate(std::chrono::milliseconds acceptTimeout) const {
    // Nothing awaited (passive mode, or already accepted) is never late.
    return FAwaitingServerSince && TClock::now() - *FAwaitingServerSince >= acceptTimeout;
}

std::int64_t TFtpDataConnection::Unacknowledged() const {
    int queued = 0;
    // SIOCOUTQ gives the bytes still in the socket's send queue; with no socket, or when the ioctl
    // fails, the answer is 0.
    if (FSocket == CURL_SOCKET_BAD || ioctl(FSocket, SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

bool TFtpDataConnection::ResetByServer() const {
    return FSocket != CURL_SOCKET_BAD && TcpState(FSocket) == TCP_CLOSE;
}

void TFtpDataConnection::ResetOnClose() const {
    if (FSocket == CURL_SOCKET_BAD)
        return;
    // Linger on with a zero time makes the close drop what is queued and send a reset instead of a
    // FIN.
    const linger reset{1, 0};
    setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}
