#pragma once
// Keeps the computer from going to sleep or idling out while an order travels: a logind
// inhibitor lock ("sleep:idle", mode "block") taken over the system bus and held for the
// object's lifetime. Without a system bus or logind the work goes on unprotected; a line in the
// log says so.

#include <QString>

#include <memory>

class TSleepInhibitor {
public:
    explicit TSleepInhibitor(const QString& why);
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // True when logind granted the lock.
    bool Held() const;
    // How many inhibitors exist now, lock granted or not.
    static int Alive();

private:
    struct TLock;
    std::unique_ptr<TLock> FLock;
};
