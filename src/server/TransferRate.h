#pragma once
// The speed of a transfer in progress and the time it still needs, for an upload as for a local
// copy. The speed is smoothed over the last few seconds: the bytes done between the oldest
// sample of that window and the newest, over the time between them. The owner feeds it the
// bytes done so far with the time of each reading, so it needs no clock of its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

class TTransferRate {
public:
    using TClock = std::chrono::steady_clock;

    explicit TTransferRate(std::chrono::milliseconds window = std::chrono::seconds(5));

    // A transfer of total bytes starts (again) with done bytes already in place, e.g. the part
    // a server held before a resumed upload.
    void Start(std::int64_t total, std::int64_t done, TClock::time_point now);
    // The bytes done so far. Fewer than the last reading (a transfer that went back) starts
    // the measurement again from there.
    void Update(std::int64_t done, TClock::time_point now);

    // Bytes per second over the window; 0 before two readings some time apart.
    double BytesPerSecond() const;
    // The time the rest needs at the current speed, rounded up to whole seconds; zero once
    // everything is done; nothing while the speed is unknown or zero.
    std::optional<std::chrono::seconds> TimeLeft() const;

private:
    struct TSample {
        TClock::time_point At;
        std::int64_t Done;
    };

    std::chrono::milliseconds FWindow;
    std::int64_t FTotal = 0;
    std::deque<TSample> FSamples;
};
