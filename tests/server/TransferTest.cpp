// The shape every transfer shares: its work on a thread of its own, its reports on the window's
// thread in order and before its one outcome, and a cancel that reaches work that waits.

#include "server/Transfer.h"
#include "FailureOf.h"
#include "core/Errors.h"
#include "core/WindowThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A transfer whose work the test writes.
class TScriptedTransfer final : public TTransfer {
public:
    explicit TScriptedTransfer(std::function<void(TScriptedTransfer&)> work) : FWork(std::move(work)) {}
    ~TScriptedTransfer() override { StopAndJoin(); }

    using TTransfer::PauseUnlessCancelled;
    using TTransfer::ReportBegin;
    using TTransfer::ReportProgress;

protected:
    void Run() override { FWork(*this); }

private:
    std::function<void(TScriptedTransfer&)> FWork;
};

// Every report reaches the window's thread, in order, before the outcome; the work runs elsewhere.
TEST(TransferTest, ReportsArriveInOrderOnTheWindowsThreadBeforeTheOutcome) {
    QThread* workThread = nullptr;
    TScriptedTransfer transfer([&](TScriptedTransfer& self) {
        workThread = QThread::currentThread();
        self.ReportBegin(5000);
        for (std::int64_t done = 0; done <= 5000; done += 1)
            self.ReportProgress(done, true);
    });
    std::vector<qint64> heard;
    bool onWindowThread = true;
    bool endedAfterReports = false;
    QObject::connect(&transfer, &TTransfer::Progressed, &transfer, [&](qint64 done, qint64 total) {
        heard.push_back(done);
        onWindowThread = onWindowThread && OnWindowThread() && total == 5000;
    });
    QObject::connect(&transfer, &TTransfer::Finished, &transfer,
                     [&] { endedAfterReports = heard.size() == 5001; });
    transfer.Execute();
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_TRUE(onWindowThread);
    ASSERT_EQ(heard.size(), 5001u);
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], qint64(i));
    EXPECT_TRUE(endedAfterReports);
    EXPECT_EQ(transfer.Outcome(), TTransfer::TOutcome::Done);
    EXPECT_EQ(transfer.Transferred(), 5000);
}

// A transfer that ends before anyone waits for it: its outcome is there when the wait begins,
// whether the news arrived already or is still on its way.
TEST(TransferTest, AnOutcomeThatCameBeforeTheWaitIsFound) {
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered);
        TScriptedTransfer transfer([](TScriptedTransfer&) { throw EError(QStringLiteral("rifiutato")); });
        transfer.Start();
        std::this_thread::sleep_for(50ms); // the work has long ended
        if (delivered)
            QCoreApplication::processEvents();
        EXPECT_EQ(Failure([&] { transfer.WaitForOutcome(); }),
                  std::optional<QString>(QStringLiteral("rifiutato")));
        EXPECT_EQ(transfer.Outcome(), TTransfer::TOutcome::Failed);
    }
}

// A cancel ends work that pauses (between two attempts) at once, with ECancelled.
TEST(TransferTest, ACancelEndsAPauseAtOnce) {
    TScriptedTransfer transfer([](TScriptedTransfer& self) {
        if (self.PauseUnlessCancelled(60s))
            throw ECancelled(QStringLiteral("annullato"));
    });
    transfer.Start();
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    transfer.Cancel();
    bool cancelled = false;
    try {
        transfer.WaitForOutcome();
    } catch (const ECancelled&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(transfer.Outcome(), TTransfer::TOutcome::Cancelled);
}

} // namespace
