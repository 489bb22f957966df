#include "core/WindowThread.h"

#include "core/Logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> Quitting{false};
bool InsidePendingEvents = false;

// Every pause of a worker waits on this, and wakes when whatever it stops on may have changed.
std::mutex PauseMutex;
std::condition_variable PauseChanged;

// How long one ProcessPendingEvents() may run the window's events at most.
constexpr int PendingEventsBudgetMilliseconds = 20;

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
        return false;
    }
};

} // namespace

bool OnWindowThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void ProcessPendingEvents() {
    if (InsidePendingEvents || !OnWindowThread())
        return;
    InsidePendingEvents = true;
    const auto leave = qScopeGuard([] { InsidePendingEvents = false; });
    QCoreApplication::processEvents(QEventLoop::AllEvents, PendingEventsBudgetMilliseconds);
}

bool ProgramQuitting() {
    return Quitting.load(std::memory_order_acquire);
}

void SetProgramQuitting(bool quitting) {
    Quitting.store(quitting, std::memory_order_release);
    WakePauses();
}

void WatchForQuit() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<QObject*>(QStringLiteral("QuitWatcher")))
        return;
    auto* watcher = new TQuitWatcher(application);
    watcher->setObjectName(QStringLiteral("QuitWatcher"));
    application->installEventFilter(watcher);
    QObject::connect(application, &QCoreApplication::aboutToQuit, watcher, [] { SetProgramQuitting(); });
}

bool PauseUnless(std::chrono::milliseconds pause, const std::function<bool()>& stop) {
    std::unique_lock lock(PauseMutex);
    return PauseChanged.wait_for(lock, pause, [&] { return ProgramQuitting() || (stop && stop()); });
}

void WakePauses() {
    {
        // Taken, so that a pause between its look at stop() and its sleep cannot miss the wake.
        const std::lock_guard lock(PauseMutex);
    }
    PauseChanged.notify_all();
}

// --- the one nested wait

struct TWindowWait::TState {
    std::mutex Mutex;
    bool Ended = false;
    QEventLoop* Loop = nullptr; // the loop of the wait in progress
};

TWindowWait::TWindowWait() : FState(std::make_shared<TState>()) {}

void TWindowWait::End() const {
    const std::lock_guard lock(FState->Mutex);
    FState->Ended = true;
    // Posted to the loop's own thread; a loop that goes before handling it drops the call.
    if (FState->Loop)
        QMetaObject::invokeMethod(FState->Loop, &QEventLoop::quit, Qt::QueuedConnection);
}

bool TWindowWait::Ended() const {
    const std::lock_guard lock(FState->Mutex);
    return FState->Ended;
}

bool TWindowWait::Wait(std::chrono::milliseconds poll, const std::function<bool()>& done) const {
    QEventLoop loop;
    {
        const std::lock_guard lock(FState->Mutex);
        if (FState->Ended)
            return true;
        FState->Loop = &loop;
    }
    const auto detach = qScopeGuard([this] {
        const std::lock_guard lock(FState->Mutex);
        FState->Loop = nullptr;
    });
    QTimer look;
    if (done && poll.count() > 0) {
        look.setInterval(poll);
        QObject::connect(&look, &QTimer::timeout, &loop, [this, &done] {
            if (done())
                End();
        });
        look.start();
    }
    for (;;) {
        if (Ended() || (done && done()))
            return true;
        // A quit request ends every loop of the thread, and a new one returns at once.
        if (loop.exec() < 0)
            return Ended();
    }
}

void window_thread_detail::RunOnWorker(const std::function<void()>& job, const std::function<void()>& stop) {
    const TWindowWait wait;
    std::thread worker([&job, wait] {
        job();
        wait.End();
    });
    const auto join = qScopeGuard([&worker] {
        if (worker.joinable())
            worker.join();
    });
    if (!wait.Wait()) {
        qCInfo(lcCore) << "quitting: the work in progress is stopped and waited for";
        SetProgramQuitting();
        if (stop)
            stop();
    }
}
