#pragma once
// The send of the pending orders, from "Invia" to its end: the login, the dealer's package, the
// order files, the upload (or, in local-send mode, the copy), the registration and the logout.
// The send page starts it and shows it; the main window asks it before closing. Nothing waits
// for a send: every step runs on a worker (a TWorkerTask, the transfers) and the session moves
// on when that step's Finished() arrives. A send ends with exactly one Finished(outcome).
//
// The session is a small state machine; SetState is the one place that changes the state, and it
// logs "old -> new":
//
//   Idle -> LoggingIn -> GettingPackage -> Building -> [Removing] -> Uploading -> Registering
//        -> Accepting -> LoggingOut -> Idle
//
// (in local-send mode Copying takes the place of the upload and the registration), and after a
// cancel or a refusal, Withdrawing (the archive taken back from the drop box) and LoggingOut.
//
// Before each step the laboratory can see, the journal of the orders (OrderFiles.h) is written
// to disk, so that a later start or a later send knows how far this one got:
//   - A send of the same orders with the same note and customer goes on with the same files
//     under the same name; an upload that broke off continues from what the drop box holds.
//   - Archives in the drop box that the laboratory did not register (a cancelled upload, a
//     refused request, an archive built anew) are removed; never one whose registration may have
//     reached the laboratory.
//   - Once the laboratory accepted the registration, the journal says so and the orders are
//     cleared before anything else happens (Accepted()); the logout follows.

#include "server/OrderFiles.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class TSendModule;
class TTransfer;

// How a send ended.
struct TSendOutcome {
    enum class TKind { Sent, Failed, Cancelled };
    TKind Kind = TKind::Failed;
    // Why it failed or stopped: EError or one of its kinds (ETransportError, ECancelled, ...).
    std::exception_ptr Error;

    // Raises the error; nothing for a send that was sent.
    void Raise() const;
};

class TSendSession : public QObject {
    Q_OBJECT
public:
    enum class TState {
        Idle,
        LoggingIn,
        GettingPackage,
        Building,
        Removing,
        Uploading,
        Copying,
        Registering,
        Accepting,
        Withdrawing,
        LoggingOut,
    };
    Q_ENUM(TState)

    TSendSession(TSendModule& module, TOrderFiles& orders, QObject* parent = nullptr);
    ~TSendSession() override;

    // Starts a send of the pending orders with the note: the login with the pair given, the
    // package, the transmission, the logout. Nothing happens while a send runs. No pending
    // order: it ends at once, with EInformation (TSendModule::NoOrdersMessage).
    void Start(const QString& username, const QString& password, const QString& note);
    // The transmission alone, for a caller that has logged in and taken the package itself (a
    // tool, a test): no login and no logout.
    void StartTransmission(const QString& note);
    // Stops the send: an upload or a local copy at once, the login, the package and the order
    // files at the end of their step. A registration that went out is not stopped: its answer
    // decides. Does nothing when no send runs; never fails.
    void Cancel() noexcept;

    TState State() const { return FState; }
    bool Running() const { return FState != TState::Idle; }
    // True from the moment the laboratory accepted the orders until the end of that send.
    bool OrdersAccepted() const { return FAccepted; }
    // The transfer in progress or the latest one (its speed and time left); none before it.
    const TTransfer* CurrentTransfer() const { return FTransfer.get(); }

    // When a send of the pending orders would repeat one whose registration may have reached the
    // laboratory: the time it went out. The customer is asked before such a send; it goes with
    // the very same files under the same archive name (whatever note is typed now), so that the
    // laboratory can tell the repeat.
    std::optional<QDateTime> RepeatedSendAt() const;
    // The note of an earlier send of the pending orders that did not end: the page shows it
    // again, so that the same files can go on.
    std::optional<QString> UnfinishedNote() const;
    // The customer agreed at the start to send that order again: the next send asks no more.
    void ConfirmRepeat();

    // What the customer reads when the outcome of a registration is not known.
    static const QString UncertainMessage;

signals:
    void StateChanged(TSendSession::TState state);
    // The laboratory accepted the orders, and they are cleared.
    void Accepted();
    // The send ended; the last signal of a send.
    void Finished(const TSendOutcome& outcome);

private:
    struct TStep;

    void SetState(TState state);
    // Runs the work on a worker; then, on the window's thread, next (or, when the work raised,
    // failed with the error).
    void RunTask(std::function<void()> work, std::function<void()> next,
                 std::function<void(std::exception_ptr)> failed);
    // Starts the transfer and hands its end to ended (on the window's thread).
    void RunTransfer(std::unique_ptr<TTransfer> transfer, std::function<void()> ended);
    // Takes the journal as given, writes it on a worker, then runs next.
    void WriteJournal(const TSendJournal& journal, std::function<void()> next);

    void Begin(const QString& note, bool withLogin);
    void LoginDone();
    void PackageDone();
    void Prepare();
    void Build(QStringList leftovers, std::optional<QDateTime> at);
    void RemoveLeftovers();
    void Upload();
    void UploadEnded();
    void Register();
    void RegisterEnded(const QString& answer);
    void Accept();
    void Copy();
    void Withdraw(TSendOutcome outcome);
    void Stop(TSendOutcome outcome);
    void Finish(TSendOutcome outcome);
    // The journal with this send's record at that phase (and the leftovers as they are).
    TSendJournal JournalAt(TSendPhase phase) const;
    bool CancelSeen();
    static TSendOutcome FailedWith(std::exception_ptr error);

    TSendModule& FModule;
    TOrderFiles& FOrders;
    TState FState = TState::Idle;
    std::unique_ptr<TStep> FStep;
    std::unique_ptr<TTransfer> FTransfer;
    std::unique_ptr<TTransfer> FTask;
    bool FAccepted = false;
    QString FRepeatConfirmedFor; // the archive the customer agreed to send again
};
