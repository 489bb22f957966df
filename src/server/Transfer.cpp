#include "server/Transfer.h"

#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"

#include <QTimer>

namespace {
// Progress goes to the window's thread at most this often (the last report always goes).
constexpr std::chrono::milliseconds ReportInterval{15};
// How long a cancelled transfer may take to see its cancel before its connections are closed
// under it (it may be waiting inside a library call for a server that went silent).
constexpr std::chrono::milliseconds CancelGrace{250};
} // namespace

TTransfer::TTransfer(QObject* parent) : QObject(parent) {
    // The transfer's own receivers come first, so that every other receiver finds the counts,
    // the speed and the outcome up to date.
    connect(this, &TTransfer::Begun, this, [this](qint64 total) { FTotal = total; });
    connect(this, &TTransfer::Progressed, this, &TTransfer::Heard);
    connect(this, &TTransfer::Finished, this, &TTransfer::Ended);
}

TTransfer::~TTransfer() {
    // A subclass stops its work before its own parts go (StopAndJoin in its destructor); this
    // is the last resort for one that did not.
    if (FWorker.joinable()) {
        FCancelRequested = true;
        WakePauses();
        FWorker.join();
    }
}

void TTransfer::StopAndJoin() noexcept {
    if (!FWorker.joinable())
        return;
    Cancel();
    if (FRunning)
        ForceStop();
    FWorker.join();
}

void TTransfer::Start() {
    if (FStarted)
        throw EError(QStringLiteral("Il trasferimento è già stato avviato"));
    FStarted = true;
    FRunning = true;
    FWorker = std::thread([this] { Work(); });
}

void TTransfer::Cancel() noexcept {
    if (FCancelRequested.exchange(true))
        return;
    WakePauses();
    if (!FRunning)
        return;
    qCInfo(lcServer) << "transfer cancelled: stopping it";
    Interrupt();
    if (OnWindowThread()) {
        QTimer::singleShot(CancelGrace, this, [this] {
            if (FRunning) {
                qCInfo(lcServer) << "the cancelled transfer is still busy: its connections are closed";
                ForceStop();
            }
        });
    }
}

void TTransfer::Work() {
    try {
        Run();
        FWorkerOutcome = TOutcome::Done;
    } catch (const ECancelled&) {
        FWorkerOutcome = TOutcome::Cancelled;
        FError = std::current_exception();
    } catch (const EError&) {
        FWorkerOutcome = TOutcome::Failed;
        FError = std::current_exception();
    } catch (const std::exception& error) {
        FWorkerOutcome = TOutcome::Failed;
        FError = std::make_exception_ptr(EError(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        FWorkerOutcome = TOutcome::Failed;
        FError =
            std::make_exception_ptr(EError(QStringLiteral("Errore imprevisto durante il trasferimento")));
    }
    FRunning = false;
    emit Finished();
}

void TTransfer::WaitForOutcome() {
    if (!FStarted)
        throw EError(QStringLiteral("Il trasferimento non è stato avviato"));
    if (OnWindowThread() && FOutcome == TOutcome::Pending) {
        // The arrival of Finished() ends the wait (Ended); every progress report sent before it
        // has arrived by then.
        const TWindowWait wait;
        FActiveWait = &wait;
        const bool finished = wait.Wait();
        FActiveWait = nullptr;
        if (!finished) {
            SetProgramQuitting();
            Cancel();
            ForceStop();
        }
    }
    if (FWorker.joinable())
        FWorker.join();
    if (FWorkerOutcome == TOutcome::Done)
        return;
    std::rethrow_exception(FError);
}

void TTransfer::RaiseOutcome() {
    if (FOutcome == TOutcome::Pending)
        throw EError(QStringLiteral("Il trasferimento non è ancora concluso"));
    WaitForOutcome();
}

void TTransfer::Execute() {
    Start();
    WaitForOutcome();
}

void TTransfer::ReportBegin(std::int64_t total) {
    if (FBegunReported)
        return;
    FBegunReported = true;
    FWorkerTotal = total;
    emit Begun(total);
}

void TTransfer::ReportProgress(std::int64_t done, bool everyReport) {
    if (done == FLastReported)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!everyReport && done != FWorkerTotal && FLastReported >= 0 && now - FLastReportAt < ReportInterval)
        return;
    FLastReported = done;
    FLastReportAt = now;
    bool post = false;
    {
        const std::lock_guard lock(FReportsMutex);
        FReports.emplace_back(done, FWorkerTotal);
        post = !std::exchange(FDeliveryPosted, true);
    }
    if (post)
        QMetaObject::invokeMethod(this, &TTransfer::DeliverReports, Qt::QueuedConnection);
}

void TTransfer::DeliverReports() {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    {
        const std::lock_guard lock(FReportsMutex);
        reports.swap(FReports);
        FDeliveryPosted = false;
    }
    for (const auto& [done, total] : reports)
        emit Progressed(done, total);
}

void TTransfer::ReportRetry(int attempt) {
    emit Retrying(attempt);
}

bool TTransfer::PauseUnlessCancelled(std::chrono::milliseconds pause) const {
    return PauseUnless(pause, [this] { return CancelRequested(); });
}

void TTransfer::Heard(qint64 done, qint64 total) {
    const TTransferRate::TClock::time_point now = TTransferRate::TClock::now();
    if (!FRateStarted) {
        FRate.Start(total, done, now);
        FRateStarted = true;
    } else {
        FRate.Update(done, now);
    }
    FTotal = total;
    FTransferred = done;
}

void TTransfer::Ended() {
    FOutcome = FWorkerOutcome;
    if (FActiveWait)
        FActiveWait->End();
}
