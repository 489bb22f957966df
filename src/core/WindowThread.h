#pragma once
// The window's thread and how it waits.
//
// The window's thread (the one that runs the application object's events) runs everything the
// user sees and never blocks: transfers and long file work run on worker threads. Where an
// operation must return only once such work is done, the window's thread waits in the one
// nested wait of the program (TWindowWait), where its events go on running: painting, timers,
// the user's clicks. ProcessPendingEvents() lets pending events run at the few places where an
// operation gives the interface a moment to catch up. The implementation of this header is the
// only place of the program that runs a nested event loop or processes events (modal dialogs
// aside).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// True on the thread that runs the application object's events; false without one.
bool OnWindowThread();

// Lets the window's pending events run (input, painting, timers), for a few milliseconds at
// most. A call made from inside an event that an earlier call is running returns at once. Does
// nothing off the window's thread.
void ProcessPendingEvents();

// True once the program is quitting: its main window has been closed for good or the
// application's event loop was told to end. Every transfer aborts and every wait ends then.
// Readable from any thread (workers stop on it).
bool ProgramQuitting();
void SetProgramQuitting(bool quitting = true);

// Watches the application object for its quit request and marks the program as quitting.
// Installed once by the start-up routine; safe to call again.
void WatchForQuit();

// Pauses the calling thread (a worker's, never the window's) for up to pause. Returns true when
// the pause ended early because stop() holds or the program is quitting; false when it ran its
// course. Whoever changes what a stop() reads calls WakePauses(), so a pause needs no polling.
bool PauseUnless(std::chrono::milliseconds pause, const std::function<bool()>& stop);
void WakePauses();

// The one nested wait of the window's thread. Wait() runs the window's events until End() is
// called (from any thread, also before Wait() began) or until the program quits. Copies share
// the same wait, so a worker can hold one to end it.
class TWindowWait {
public:
    TWindowWait();

    // Any thread. Ends the wait (now or, when it has not begun, at once when it begins).
    void End() const;
    bool Ended() const;

    // The window's thread. Runs its events until End(). With a poll interval, done() is also
    // asked that often and ends the wait when it holds. Returns true when the wait ended,
    // false when the program's quitting cut it short.
    bool Wait(std::chrono::milliseconds poll = std::chrono::milliseconds(0),
              const std::function<bool()>& done = {}) const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

namespace window_thread_detail {
// Runs the job on a worker thread while the window's thread waits; the job must not throw. When
// the program quits during the wait, stop() is called (to end the job early) and the job is
// waited for without the window's events.
void RunOnWorker(const std::function<void()>& job, const std::function<void()>& stop);
} // namespace window_thread_detail

// Runs blocking work so that the window's thread never blocks on it: called on the window's
// thread, the work runs on a worker thread while the caller waits in the one nested wait; called
// on any other thread, it simply runs. Returns what the work returned or raises what it raised.
// The work must not touch widgets; long work ends early once ProgramQuitting() is true, and
// stop, when given, is called at the program's end to make it end sooner (from the window's
// thread, while the work runs).
template <class F>
auto RunOffWindowThread(F&& work, const std::function<void()>& stop = {}) -> std::invoke_result_t<F&> {
    using TResult = std::invoke_result_t<F&>;
    if (!OnWindowThread())
        return work();
    std::packaged_task<TResult()> task([&work]() -> TResult { return work(); });
    std::future<TResult> result = task.get_future();
    window_thread_detail::RunOnWorker([&task] { task(); }, stop);
    return result.get();
}
