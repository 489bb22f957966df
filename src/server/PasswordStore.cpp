/*
 * Starts QtKeychain read and write jobs and wraps each in a TPasswordRequest that answers exactly
 * once. The answer comes either from the job's finished signal through Hear or from a single-shot
 * deadline timer of AnswerTime. Finish keeps the first outcome, stops the timer and emits
 * Finished, and logs and drops any later answer. Wait runs the window's nested wait until
 * Finished.
 */
#include "server/PasswordStore.h"

#include "core/Logging.h"
#include "core/WindowThread.h"

#include <qt6keychain/keychain.h>

TPasswordStore::TPasswordStore(QString service) : FService(std::move(service)) {}

QString TPasswordStore::Account(const QString& serverUrl, const QString& username) {
    return serverUrl + QLatin1Char(' ') + username;
}

std::unique_ptr<TPasswordRequest> TPasswordStore::Read(const QString& account) const {
    return Start(new QKeychain::ReadPasswordJob(FService), account);
}

std::unique_ptr<TPasswordRequest> TPasswordStore::Write(const QString& account,
                                                        const QString& password) const {
    auto* job = new QKeychain::WritePasswordJob(FService);
    job->setTextData(password);
    return Start(job, account);
}

// The job deletes itself once QtKeychain is done with it, never earlier: its D-Bus callbacks
// point to it. A request that is gone by then simply no longer hears the answer.
std::unique_ptr<TPasswordRequest> TPasswordStore::Start(QKeychain::Job* job, const QString& account) {
    std::unique_ptr<TPasswordRequest> request(new TPasswordRequest);
    job->setAutoDelete(true);
    job->setKey(account);
    TPasswordRequest* target = request.get();
    QObject::connect(job, &QKeychain::Job::finished, target,
                     [target](QKeychain::Job* done) { target->Hear(*done); });
    // Connected before start, so a finished signal emitted during start itself is still heard.
    job->start();
    return request;
}

TPasswordRequest::TPasswordRequest() {
    FDeadline.setSingleShot(true);
    // The timer starts when the request is created, so a later Wait gets only what is left of
    // AnswerTime.
    FDeadline.setInterval(TPasswordStore::AnswerTime);
    // A coarse timer may end up to 5 % early; the store gets its whole time.
    FDeadline.setTimerType(Qt::PreciseTimer);
    connect(&FDeadline, &QTimer::timeout, this, [this] {
        Finish(TOutcome::Unavailable, QString(),
               QStringLiteral("no answer within %1 ms").arg(TPasswordStore::AnswerTime.count()));
    });
    FDeadline.start();
}

void TPasswordRequest::Hear(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::NoError: {
        // A write job is no ReadPasswordJob, so its Done carries an empty password.
        const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(&job);
        Finish(TOutcome::Done, read ? read->textData() : QString(), QString());
        break;
    }
    case QKeychain::EntryNotFound:
        Finish(TOutcome::Missing, QString(), QString());
        break;
    // Every other error code counts as Unavailable, with the store's own text as the reason.
    default:
        Finish(TOutcome::Unavailable, QString(), job.errorString());
        break;
    }
}

void TPasswordRequest::Finish(TOutcome outcome, const QString& password, const QString& reason) {
    if (Answered()) { // a store given up on answers after all
        qCDebug(lcServer) << "secret store answered after its time ran out";
        return;
    }
    FDeadline.stop();
    FOutcome = outcome;
    FPassword = password;
    FReason = reason;
    emit Finished();
}

TPasswordRequest::TOutcome TPasswordRequest::Wait() {
    if (!Answered()) {
        const TWindowWait wait;
        const QMetaObject::Connection heard =
            connect(this, &TPasswordRequest::Finished, [wait] { wait.End(); });
        wait.Wait();
        disconnect(heard);
        // The deadline's own Finish would have ended the wait answered, so a wait that ends
        // unanswered is recorded as quitting.
        if (!Answered())
            Finish(TOutcome::Unavailable, QString(), QStringLiteral("the program is quitting"));
    }
    return FOutcome;
}
