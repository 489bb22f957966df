#pragma once
// The one way the program keeps its window alive while the user-interface thread waits: for a
// server, for an app, or for local work that runs on a worker thread. Everything that waits
// calls KeepWindowAlive() at least every KeepAliveInterval.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// The longest a waiting loop goes without letting the window's events run.
inline constexpr std::chrono::milliseconds KeepAliveInterval{20};

// Lets the pending events of the user-interface thread run (input, painting, timers). A call
// made from inside an event that an earlier call is running returns at once: an event handler
// never processes events of its own beneath a wait that is already doing so. Does nothing
// without an application object or outside the user-interface thread.
void KeepWindowAlive();

// True once the program is quitting: its main window has been closed for good or the
// application's event loop was told to end. Every transfer aborts and every wait ends then.
// Readable from any thread (worker threads stop their loops on it).
bool ProgramQuitting();
void SetProgramQuitting(bool quitting = true);

// Watches the application object for its quit request and marks the program as quitting.
// Installed once by the start-up routine; safe to call again.
void WatchForQuit();

namespace keepalive_detail {
// Waits until the future is ready, keeping the window alive meanwhile.
template <class T> void WaitKeepingAlive(std::future<T>& future) {
    while (future.wait_for(KeepAliveInterval) != std::future_status::ready)
        KeepWindowAlive();
}
} // namespace keepalive_detail

// Runs work on a worker thread while the caller keeps the window alive, and returns what the
// work returned (or raises what it raised): synchronous for the caller, with the window never
// stalled longer than one keep-alive interval plus the events it runs. The work must not touch
// widgets; long work stops early when ProgramQuitting() becomes true.
template <class F> auto RunKeepingWindowAlive(F&& work) -> std::invoke_result_t<F&> {
    using TResult = std::invoke_result_t<F&>;
    std::packaged_task<TResult()> task(std::forward<F>(work));
    std::future<TResult> future = task.get_future();
    std::thread worker(std::move(task));
    struct TJoin {
        std::thread& Worker;
        ~TJoin() {
            if (Worker.joinable())
                Worker.join();
        }
    } join{worker};
    keepalive_detail::WaitKeepingAlive(future);
    worker.join();
    return future.get();
}
