#include "SingleInstance.h"

#include "Common.h"
#include "Errors.h"
#include "Logging.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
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
constexpr int RetryPauseMs = 50;
// A connection that sends no request is dropped after this.
constexpr int RequestWaitMs = 5000;

enum class TLockResult { Taken, HeldElsewhere, Unusable };

// Takes the lock file's flock without waiting. A holder that ends removes the file while still
// holding it, so a lock taken on a file that is no longer at the path holds nothing: the file
// now there is tried instead.
TLockResult TryLock(const QString& path, TFileHandle& held) {
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        TFileHandle file(
            ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        struct stat opened {};
        if (!file.IsOpen() || ::fstat(file.Fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            qCWarning(lcUi).noquote()
                << "the instance lock" << path << "cannot be used:" << qt_error_string(errno);
            return TLockResult::Unusable;
        }
        if (::flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return TLockResult::HeldElsewhere;
            qCWarning(lcUi).noquote()
                << "the instance lock" << path << "cannot be taken:" << qt_error_string(errno);
            return TLockResult::Unusable;
        }
        struct stat named {};
        if (::lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            held = std::move(file);
            return TLockResult::Taken;
        }
    }
    qCWarning(lcUi).noquote() << "the instance lock" << path << "keeps being replaced";
    return TLockResult::Unusable;
}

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
    const QDeadlineTimer deadline(ClaimWaitMs);
    for (;;) {
        switch (TryLock(FPath + QStringLiteral(".lock"), FLock)) {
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
        if (deadline.hasExpired()) {
            qCWarning(lcUi) << "the program runs already for this user but did not answer: this start ends";
            return TRole::Another;
        }
        QThread::msleep(RetryPauseMs);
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
