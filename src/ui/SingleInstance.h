#pragma once
// One running client per user and per-user data root.
//
// The first start holds an flock on a lock file in the user's runtime folder and listens on a
// local socket beside it; a later start finds the lock held, asks the running client through
// the socket to bring its window to the front, and ends. Without an answer it waits for the
// holder to listen or to go (both show in the runtime folder) and, after a few seconds of
// neither, ends and says that the running client does not answer. The lock, not the socket,
// decides who is first: the kernel drops it when its holder dies, so a socket that a crashed
// client left behind is simply removed, and of two starts at once exactly one gets it. Both
// names are derived from the user and the per-user data root, so clients with different roots
// (tests, the demo) never meet.

#include "core/SafeFiles.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class TRole {
        First,      // this process is the running client (or no check was possible; logged)
        Another,    // another client runs: it came to the front, this one ends
        Unanswered, // another client holds the lock but did not answer: this one ends
    };

    // What a start that ends says, when it says anything.
    static inline const QString UnansweredMessage =
        QStringLiteral("Vantomir è già aperto ma non risponde. Attendere qualche istante e riprovare; se il "
                       "programma resta bloccato, chiuderlo e avviarlo di nuovo.");
    static inline const QString DealerChangeMessage = QStringLiteral(
        "Vantomir è già aperto. Il rivenditore si può cambiare solo all'avvio: chiudere il programma "
        "e avviarlo di nuovo nello stesso modo.");

    explicit TSingleInstance(QObject* owner = nullptr);
    ~TSingleInstance() override;

    // Decides this process's role; called once, before anything else of the start.
    TRole Claim();
    // Stops answering and gives the lock up, so that a client started now (the updated
    // program) is the first.
    void Release();

    // The socket's path for the current user and per-user data root (the lock file's path
    // adds ".lock"); empty when the runtime folder or the data root is unknown.
    static QString ServerPath();

signals:
    // Another start asked this client to come to the front.
    void RaiseRequested();

private:
    void Listen();
    void Accept();
    void Answer(QLocalSocket* client);

    QString FPath;
    TFileHandle FLock;
    QLocalServer* FServer = nullptr;
};

// Brings a window of this program to the front: restores it from a minimised state, raises and
// activates it with the modal dialog it may have in front, and asks for the user's attention
// where the window system gives the focus to no program of its own accord (Wayland).
void BringToFront(QWidget* window);
