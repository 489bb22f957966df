/*
 * Keeps a queue of (time, bytes done) readings trimmed to a window, and derives speed and
 * remaining time from its oldest and newest entries. Start resets the queue to one reading, Update
 * appends or restarts when the count goes back, and BytesPerSecond and TimeLeft only read.
 */
#include "server/TransferRate.h"

#include <cmath>

TTransferRate::TTransferRate(std::chrono::milliseconds window) : FWindow(window) {}

void TTransferRate::Start(std::int64_t total, std::int64_t done, TClock::time_point now) {
    FTotal = total;
    FSamples.clear();
    FSamples.push_back({now, done});
}

void TTransferRate::Update(std::int64_t done, TClock::time_point now) {
    // An empty queue or a smaller count restarts with the known total, so the difference between
    // the newest and oldest counts is never negative.
    if (FSamples.empty() || done < FSamples.back().Done) {
        Start(FTotal, done, now);
        return;
    }
    FSamples.push_back({now, done});
    // Keeps one sample at or before the window's start, so that the window is always covered
    // once the transfer has run that long.
    while (FSamples.size() > 2 && FSamples[1].At <= now - FWindow)
        FSamples.pop_front();
}

double TTransferRate::BytesPerSecond() const {
    if (FSamples.size() < 2)
        return 0;
    const double seconds = std::chrono::duration<double>(FSamples.back().At - FSamples.front().At).count();
    if (seconds <= 0)
        return 0;
    return double(FSamples.back().Done - FSamples.front().Done) / seconds;
}

std::optional<std::chrono::seconds> TTransferRate::TimeLeft() const {
    if (FSamples.empty())
        return std::nullopt;
    const std::int64_t rest = FTotal - FSamples.back().Done;
    if (rest <= 0)
        return std::chrono::seconds(0);
    const double rate = BytesPerSecond();
    if (rate <= 0)
        return std::nullopt;
    // E.g. 1000 bytes left at 300 bytes/s gives 3.33, which is rounded up to 4 seconds.
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(double(rest) / rate)));
}
