#include "ui/SingleInstance.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one request and its answer, a line each.
const QByteArray RaiseRequest = "raise\n";
const QByteArray RaiseAnswer = "ok\n";
constexpr qint64 MaxRequestBytes = 64;

// How long a later start tries to reach the client holding the lock (which may be about to
// listen, or about to end), and how long each step may take.
constexpr int ClaimWaitMs = 5000;
constexpr int ConnectWaitMs = 250;
constexpr int AnswerWaitMs = 2000;
// A connection that sends no request is dropped after this.
constexpr int RequestWaitMs = 5000;

enum class TLockResult { Taken, HeldElsewhere, Unusable };

// The lock file, opened once for the whole claim: a wait that opened and closed it at every try
// would wake itself with each close.
class TClaimLock {
public:
    explicit TClaimLock(const QString& path) : FPath(path), FName(QFile::encodeName(path)) {}

    // Takes the lock without waiting. A holder that ends removes the file while still holding
    // it, so a lock taken on a file that is no longer at the path holds nothing: the file now
    // there is tried instead.
    TLockResult Try(TFileHandle& held) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!FFile.IsOpen() && !Open())
                return TLockResult::Unusable;
            if (::flock(FFile.Fd(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    return TLockResult::HeldElsewhere;
                qCWarning(lcUi).noquote()
                    << "the instance lock" << FPath << "cannot be taken:" << qt_error_string(errno);
                return TLockResult::Unusable;
            }
            struct stat named {};
            if (::lstat(FName.constData(), &named) == 0 && named.st_dev == FOpened.st_dev &&
                named.st_ino == FOpened.st_ino) {
                held = std::move(FFile);
                return TLockResult::Taken;
            }
            FFile.Reset();
        }
        qCWarning(lcUi).noquote() << "the instance lock" << FPath << "keeps being replaced";
        return TLockResult::Unusable;
    }

private:
    bool Open() {
        FFile = TFileHandle(
            ::open(FName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (FFile.IsOpen() && ::fstat(FFile.Fd(), &FOpened) == 0 && S_ISREG(FOpened.st_mode))
            return true;
        qCWarning(lcUi).noquote() << "the instance lock" << FPath
                                  << "cannot be used:" << qt_error_string(errno);
        FFile.Reset();
        return false;
    }

    QString FPath;
    QByteArray FName;
    TFileHandle FFile;
    struct stat FOpened {};
};

// What the running client does next shows in the runtime folder: its socket appears as it
// starts to listen, its lock file goes as it ends, and the kernel closes that file when it dies.
// A later start waits for one of these instead of trying again and again.
class TRuntimeFolderWatch {
public:
    explicit TRuntimeFolderWatch(const QString& serverPath)
        : FWatch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          FName(QFile::encodeName(QFileInfo(serverPath).fileName())) {
        const QByteArray folder = QFile::encodeName(QFileInfo(serverPath).absolutePath());
        if (FWatch.IsOpen() &&
            ::inotify_add_watch(FWatch.Fd(), folder.constData(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0)
            return;
        qCWarning(lcUi).noquote() << "the runtime folder cannot be watched:" << qt_error_string(errno);
        FWatch.Reset();
    }

    // Waits until the running client's socket or lock file changes, at most until the deadline;
    // false when nothing changed (or nothing can be watched).
    bool Wait(const QDeadlineTimer& deadline) {
        while (FWatch.IsOpen()) {
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return false;
            pollfd ready{FWatch.Fd(), POLLIN, 0};
            const int count = ::poll(&ready, 1, static_cast<int>(left));
            if (count == 0)
                return false;
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ChangedOurs())
                return true;
        }
        return false;
    }

private:
    // Reads the events that are in, true when one concerns the socket or the lock file (the
    // folder is shared with other programs).
    bool ChangedOurs() {
        alignas(inotify_event) char events[4096];
        bool ours = false;
        for (;;) {
            const ssize_t length = ::read(FWatch.Fd(), events, sizeof events);
            if (length <= 0)
                return ours;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if ((event->mask & IN_Q_OVERFLOW) ||
                    (event->len > 0 && QByteArray(event->name).startsWith(FName)))
                    ours = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    TFileHandle FWatch;
    QByteArray FName;
};

// Asks the client listening at the path to come to the front; true once it answered.
bool AskToComeForward(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ConnectWaitMs))
        return false;
    socket.write(RaiseRequest);
    if (!socket.waitForBytesWritten(AnswerWaitMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(AnswerWaitMs))
            return false;
    return socket.readLine(MaxRequestBytes) == RaiseAnswer;
}

} // namespace

TSingleInstance::TSingleInstance(QObject* owner) : QObject(owner) {}

TSingleInstance::~TSingleInstance() {
    Release();
}

QString TSingleInstance::ServerPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    QString root;
    try {
        root = UserAppDataFolder();
    } catch (const EError& error) {
        qCWarning(lcUi).noquote() << "no per-user data root:" << error.Message();
        return {};
    }
    // The root as written, not resolved: a root that does not exist yet at the first start
    // gives the same name once it does.
    const QString user = QString::number(::getuid());
    const QByteArray key = (user + QLatin1Char('\n') + QDir::cleanPath(QDir(root).absolutePath())).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    return WithSlash(runtime) + QStringLiteral("vantomir-") + user + QLatin1Char('-') +
           QString::fromLatin1(digest);
}

TSingleInstance::TRole TSingleInstance::Claim() {
    FPath = ServerPath();
    if (FPath.isEmpty()) {
        qCWarning(lcUi) << "no runtime folder: another running instance of the program is not looked for";
        return TRole::First;
    }
    // Watched before the first look, so that no change between a look and the wait is missed.
    TRuntimeFolderWatch watch(FPath);
    TClaimLock lock(FPath + QStringLiteral(".lock"));
    const QDeadlineTimer deadline(ClaimWaitMs);
    for (;;) {
        switch (lock.Try(FLock)) {
        case TLockResult::Taken:
            Listen();
            return TRole::First;
        case TLockResult::Unusable:
            // Better a second instance than no program at all.
            qCWarning(lcUi) << "another running instance of the program is not looked for";
            return TRole::First;
        case TLockResult::HeldElsewhere:
            break;
        }
        if (AskToComeForward(FPath)) {
            qCInfo(lcUi) << "the program runs already for this user: its window was brought to the front and "
                            "this start ends";
            return TRole::Another;
        }
        // The holder may be about to listen, or about to end and give the lock up.
        if (!watch.Wait(deadline)) {
            qCWarning(lcUi) << "the program runs already for this user but did not answer: this start ends";
            return TRole::Unanswered;
        }
    }
}

void TSingleInstance::Listen() {
    // Whoever listened here before has ended, or the lock would still be held.
    QLocalServer::removeServer(FPath);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FPath)) {
        qCWarning(lcUi).noquote() << "later starts cannot bring this window to the front:" << FPath
                                  << FServer->errorString();
        return;
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] { Guarded([this] { Accept(); }); });
    qCInfo(lcUi).noquote() << "the first instance of the program for this user listens at" << FPath;
}

void TSingleInstance::Accept() {
    while (QLocalSocket* client = FServer->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { Guarded([&] { Answer(client); }); });
        QTimer::singleShot(RequestWaitMs, client, [client] { client->abort(); });
    }
}

void TSingleInstance::Answer(QLocalSocket* client) {
    if (!client->canReadLine()) {
        if (client->bytesAvailable() > MaxRequestBytes)
            client->abort();
        return;
    }
    if (client->readLine(MaxRequestBytes) == RaiseRequest) {
        qCInfo(lcUi) << "another start of the program asked this one to come to the front";
        client->write(RaiseAnswer);
        emit RaiseRequested();
    }
    client->disconnectFromServer();
}

void TSingleInstance::Release() {
    delete FServer;
    FServer = nullptr;
    if (FLock.IsOpen()) {
        // Removed while still held: a start that opened it meanwhile sees that it is gone.
        ::unlink(QFile::encodeName(FPath + QStringLiteral(".lock")).constData());
        FLock.Reset();
    }
}

void BringToFront(QWidget* window) {
    if (!window)
        return;
    const auto activate = [](QWidget* widget) {
        if (widget->isMinimized())
            widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->raise();
        widget->activateWindow(); // QWindow::requestActivate on the window's handle
    };
    activate(window);
    // A modal dialog (the update wizard, the dealer code prompt, a message) stays in front.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window)
        activate(modal);
    // Where the window system decides the focus itself (Wayland), the task bar asks for it.
    QApplication::alert(window);
}
