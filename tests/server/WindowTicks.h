#pragma once
// How well a blocking call keeps the window alive: a 10 ms timer on the calling thread ticks
// while the call runs, and the largest gap between two ticks (counting the call's start and
// end as ticks) says how long the window went without its events.

#include <QTimer>

#include <algorithm>
#include <chrono>

// The result of watching one call.
struct TWatchedCall {
    std::chrono::milliseconds LargestGap{0};
    std::chrono::milliseconds Duration{0};
    int Ticks = 0;
};

template <class TCall> TWatchedCall WatchTicks(TCall call) {
    using TClock = std::chrono::steady_clock;
    TWatchedCall watched;
    const TClock::time_point start = TClock::now();
    TClock::time_point last = start;
    const auto tick = [&] {
        const TClock::time_point now = TClock::now();
        watched.LargestGap =
            std::max(watched.LargestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
    };
    QTimer timer;
    timer.setInterval(10);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++watched.Ticks;
        tick();
    });
    timer.start();
    call();
    timer.stop();
    tick();
    watched.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(last - start);
    return watched;
}
