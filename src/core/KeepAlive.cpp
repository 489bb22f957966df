/*
 * Keeps one process-wide quitting flag, set by a filter on the application object or by its
 * aboutToQuit signal, and lets KeepWindowAlive run pending events on the user-interface thread
 * without nesting one run inside another.
 */
#include "KeepAlive.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>

namespace {

std::atomic<bool> Quitting{false};
// Read and written only on the application's thread, which KeepWindowAlive checks before touching
// it, so it needs no atomic.
bool InsideKeepAlive = false;

// Marks the program as quitting when the application object receives its quit request.
class TQuitWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !ProgramQuitting()) {
            qCInfo(lcCore) << "quit requested: transfers and waits end";
            SetProgramQuitting();
        }
        // False lets the Quit event go on to the application as usual.
        return false;
    }
};

} // namespace

void KeepWindowAlive() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || InsideKeepAlive || QThread::currentThread() != application->thread())
        return;
    InsideKeepAlive = true;
    struct TLeave {
        // Clears the guard even when an event handler throws out of processEvents.
        ~TLeave() { InsideKeepAlive = false; }
    } leave;
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(KeepAliveInterval.count()));
}

bool ProgramQuitting() {
    return Quitting.load(std::memory_order_relaxed);
}

void SetProgramQuitting(bool quitting) {
    Quitting.store(quitting, std::memory_order_relaxed);
}

void WatchForQuit() {
    QCoreApplication* application = QCoreApplication::instance();
    // The object name marks an installed watcher, so a second call adds neither filter nor
    // connection.
    if (!application || application->findChild<QObject*>(QStringLiteral("QuitWatcher")))
        return;
    auto* watcher = new TQuitWatcher(application);
    watcher->setObjectName(QStringLiteral("QuitWatcher"));
    application->installEventFilter(watcher);
    QObject::connect(application, &QCoreApplication::aboutToQuit, watcher, [] { SetProgramQuitting(); });
}
