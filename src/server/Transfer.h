#pragma once
// One transfer of an order archive: an upload to the laboratory's drop box or a copy into a
// local folder. Every transfer has the same shape: it is started on the window's thread and its
// work runs on a worker thread of its own; it reports its size, its progress and its retries as
// signals, delivered on the window's thread; Cancel() stops it from any thread; and it ends with
// exactly one outcome (done, failed with an Italian message, or cancelled) and one Finished().
//
// The speed and the time left are measured here, once for every kind of transfer, from the
// progress as the window's thread receives it.

#include "core/WindowThread.h"
#include "server/TransferRate.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class TTransfer : public QObject {
    Q_OBJECT
public:
    enum class TOutcome { Pending, Done, Failed, Cancelled };

    explicit TTransfer(QObject* parent = nullptr);
    // A transfer still running is cancelled and waited for.
    ~TTransfer() override;
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    // Starts the work on a worker thread and returns at once. A transfer runs once.
    void Start();
    // Stops the transfer as soon as it can (any thread, any time, also before Start()); never
    // fails. A transfer that already ended keeps its outcome.
    void Cancel() noexcept;
    bool CancelRequested() const { return FCancelRequested.load(std::memory_order_acquire); }

    // The outcome once Finished() was delivered; Pending until then.
    TOutcome Outcome() const { return FOutcome; }
    // Waits for the outcome (on the window's thread in the program's one nested wait, where
    // the progress signals arrive), then returns when the transfer is done and raises its error
    // otherwise: EError with its message, ECancelled after a cancel.
    void WaitForOutcome();
    // Start() and WaitForOutcome().
    void Execute();
    // After Finished() arrived (no wait): returns when the transfer is done and raises its error
    // otherwise, as WaitForOutcome() does.
    void RaiseOutcome();

    // What the window's thread has heard so far.
    std::int64_t Total() const { return FTotal; }
    std::int64_t Transferred() const { return FTransferred; }
    double BytesPerSecond() const { return FRate.BytesPerSecond(); }
    std::optional<std::chrono::seconds> TimeLeft() const { return FRate.TimeLeft(); }

signals:
    // The size of the data, once, when it begins to flow.
    void Begun(qint64 total);
    // The bytes that reached the other side so far (after a resume, counted from the file's
    // start).
    void Progressed(qint64 done, qint64 total);
    // The connection broke and that attempt follows.
    void Retrying(int attempt);
    // The outcome is known; the last signal of the transfer.
    void Finished();

protected:
    // The work, on the worker thread: returns when done, raises EError when it failed and
    // ECancelled when it stopped on a cancel.
    virtual void Run() = 0;
    // Called on Cancel() while the work runs, from the cancelling thread: wakes the work where
    // it waits, so that it sees the cancel.
    virtual void Interrupt() {}
    // Called when a cancelled transfer has not ended after a short grace, and at the program's
    // end: ends whatever the work blocks in (closes its connections).
    virtual void ForceStop() {}

    // From the worker thread. The size of the data (the first call counts); progress, forwarded
    // at most every few milliseconds unless every report counts (the last one always goes); a
    // retry.
    void ReportBegin(std::int64_t total);
    void ReportProgress(std::int64_t done, bool everyReport = false);
    void ReportRetry(int attempt);
    // Pauses the worker; true when a cancel or the program's end cut the pause short.
    bool PauseUnlessCancelled(std::chrono::milliseconds pause) const;
    // Cancels the work and waits for its thread: the first thing a subclass's destructor does,
    // before the parts its work uses go.
    void StopAndJoin() noexcept;

private:
    void Work();
    void Heard(qint64 done, qint64 total);
    void Ended();
    // On the window's thread: every progress report posted since the last delivery, in order.
    void DeliverReports();

    std::thread FWorker;
    std::atomic<bool> FCancelRequested{false};
    std::atomic<bool> FRunning{false};
    bool FStarted = false;
    // Written by the worker before its Finished(), read after it arrived.
    TOutcome FWorkerOutcome = TOutcome::Pending;
    std::exception_ptr FError;
    // Worker side of the progress. Reports travel to the window's thread in batches: a fast
    // copy makes thousands, and one event each would cost the copy more than its own work.
    bool FBegunReported = false;
    std::int64_t FWorkerTotal = 0;
    std::int64_t FLastReported = -1;
    std::chrono::steady_clock::time_point FLastReportAt;
    std::mutex FReportsMutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> FReports; // done, total
    bool FDeliveryPosted = false;
    // Window side.
    TOutcome FOutcome = TOutcome::Pending;
    const TWindowWait* FActiveWait = nullptr; // WaitForOutcome's, while it waits
    std::int64_t FTotal = 0;
    std::int64_t FTransferred = 0;
    TTransferRate FRate;
    bool FRateStarted = false;
};
