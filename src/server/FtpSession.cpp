/*
 * Shared setup for every FTP session with the drop box. TFtpLogin::From parses and encodes the
 * target. TFtpHandle owns the easy handle and its URL handle, and SetUp configures both. SetUp
 * also installs TFtpSockets' callbacks, so each socket libcurl opens is created and closed here
 * and recorded under a mutex. Another thread may call ShutDown to break libcurl's waits, while
 * BeginGoodbye and EndGoodbye mark the one socket ShutDown must spare.
 */
#include "server/FtpSession.h"

#include "core/Common.h"
#include "core/Errors.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <utility>

int TcpState(curl_socket_t socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // Gives -1 when getsockopt fails, for example on a descriptor that is not a TCP socket.
    return getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_state : -1;
}

TFtpLogin TFtpLogin::From(const TFtpTarget& target) {
    const std::optional<THostPort> address = ParseHost(target.Host);
    if (!address)
        throw EError(QStringLiteral("Indirizzo del server FTP non valido: \"%1\"").arg(target.Host));
    TFtpLogin login{
        *address,
        QStringLiteral("server FTP %1:%2").arg(QString::fromLatin1(address->Host)).arg(address->Port),
        ToWindows1252(target.User), ToWindows1252(target.Password), ToWindows1252(target.Path)};
    // User, password and folder are checked in that order; the message names the first one that
    // holds a line break.
    for (const auto& [bytes, what] :
         {std::pair{&login.User, "il nome utente"}, std::pair{&login.Password, "la password"},
          std::pair{&login.Folder, "la cartella"}})
        if (HasLineBreak(*bytes))
            throw EError(QStringLiteral("Dati di accesso al server FTP non validi: %1 contiene un a capo")
                             .arg(QLatin1String(what)));
    return login;
}

TFtpSockets::TFtpSockets(std::function<void(curl_socket_t)> beforeClose)
    : FBeforeClose(std::move(beforeClose)) {}

void TFtpSockets::Install(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &TFtpSockets::OpenCallback);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &TFtpSockets::CloseCallback);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t TFtpSockets::OpenCallback(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<TFtpSockets*>(user);
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // A failed socket is not recorded, and CURL_SOCKET_BAD returned to libcurl reports the
    // failure.
    if (socket != CURL_SOCKET_BAD) {
        const std::lock_guard lock(self->FMutex);
        self->FSockets.insert(socket);
    }
    return socket;
}

int TFtpSockets::CloseCallback(void* user, curl_socket_t socket) {
    auto* self = static_cast<TFtpSockets*>(user);
    // The hook runs before the lock is taken and before the close, while the socket still works,
    // so it can still set options such as linger.
    if (self->FBeforeClose)
        self->FBeforeClose(socket);
    // Closed under the lock: ShutDown never reaches a number that was given out again.
    const std::lock_guard lock(self->FMutex);
    self->FSockets.erase(socket);
    // Once the goodbye socket is closed, a later ShutDown again reaches every socket left.
    if (socket == self->FGoodbyeSocket)
        self->FGoodbyeSocket = CURL_SOCKET_BAD;
    return ::close(socket);
}

curl_socket_t TFtpSockets::Sole() const {
    const std::lock_guard lock(FMutex);
    // Zero or several open sockets both give CURL_SOCKET_BAD.
    return FSockets.size() == 1 ? *FSockets.begin() : CURL_SOCKET_BAD;
}

void TFtpSockets::ShutDown() {
    const std::lock_guard lock(FMutex);
    // The flag is set even when the goodbye socket spares the others, so a later BeginGoodbye on
    // another socket is refused.
    FShutDown = true;
    // A data connection shut down under the worker's goodbye would end with a FIN, like a whole
    // file: the goodbye ends within its own bounds.
    if (FGoodbyeSocket != CURL_SOCKET_BAD)
        return;
    for (const curl_socket_t socket : FSockets)
        ::shutdown(socket, SHUT_RDWR);
}

bool TFtpSockets::BeginGoodbye(curl_socket_t socket) {
    const std::lock_guard lock(FMutex);
    // For example, after ShutDown, BeginGoodbye(s) succeeds only if s is already the goodbye
    // socket.
    if (socket == CURL_SOCKET_BAD || (FShutDown && FGoodbyeSocket != socket))
        return false;
    FGoodbyeSocket = socket;
    return true;
}

void TFtpSockets::EndGoodbye() {
    const std::lock_guard lock(FMutex);
    FGoodbyeSocket = CURL_SOCKET_BAD;
}

TFtpHandle::TFtpHandle() : FEasy(curl_easy_init()), FUrl(curl_url()) {
    // Either handle may be null here; libcurl's cleanup functions accept null.
    if (!FEasy || !FUrl) {
        curl_easy_cleanup(FEasy);
        curl_url_cleanup(FUrl);
        throw std::bad_alloc();
    }
}

TFtpHandle::~TFtpHandle() {
    curl_easy_cleanup(FEasy);
    curl_url_cleanup(FUrl);
}

bool TFtpHandle::SetUp(const TFtpLogin& login, const QByteArray& path, TFtpSockets& sockets,
                       char* errorBuffer, TTimeouts timeouts) {
    // Any URL part libcurl refuses makes SetUp return false before a single option is set.
    if (curl_url_set(FUrl, CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(FUrl, CURLUPART_HOST, login.Address.Host.constData(), 0) != CURLUE_OK ||
        curl_url_set(FUrl, CURLUPART_PORT, QByteArray::number(login.Address.Port).constData(), 0) !=
            CURLUE_OK ||
        curl_url_set(FUrl, CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        return false;
    CURL* h = FEasy;
    curl_easy_setopt(h, CURLOPT_CURLU, FUrl);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // Together with the empty proxy, this keeps proxy settings from the environment out of the
    // session.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // With no signals, libcurl's time-outs are safe to use from the worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_USERNAME, login.User.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, login.Password.constData());
    // The one folder change is the caller's own command: libcurl sends no CWD of its own.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // Missing folders are never created: a wrong folder fails at the CWD.
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L); // the commands reach the debug callback
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.ConnectSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeouts.ReplySeconds);
    // Every connection ends with its session.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // From here on every socket of this handle passes through the sockets' open and close
    // callbacks.
    sockets.Install(h);
    return true;
}
