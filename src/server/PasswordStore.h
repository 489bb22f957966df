#pragma once
// The desktop's secret store (Secret Service or KWallet, through QtKeychain), where the password
// of the last login lives. Requests travel over D-Bus and answer later; a store that has not
// answered within AnswerTime counts as absent, so nobody waits for it longer than that.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace QKeychain {
class Job;
}
class TPasswordRequest;

class TPasswordStore {
public:
    static constexpr std::chrono::milliseconds AnswerTime{5000};

    explicit TPasswordStore(QString service = QStringLiteral("Vantomir"));

    // The entry of a user of a server. The address comes first: it holds no blank, so no two
    // pairs share an entry.
    static QString Account(const QString& serverUrl, const QString& username);

    // Each starts one request on the calling thread and returns at once; the answer arrives
    // while that thread runs its events.
    std::unique_ptr<TPasswordRequest> Read(const QString& account) const;
    std::unique_ptr<TPasswordRequest> Write(const QString& account, const QString& password) const;

private:
    static std::unique_ptr<TPasswordRequest> Start(QKeychain::Job* job, const QString& account);

    QString FService;
};

// One request to the store. It answers exactly once: with the store's answer, or as Unavailable
// when the store reports an error or stays silent for AnswerTime.
class TPasswordRequest : public QObject {
    Q_OBJECT
public:
    enum class TOutcome {
        Pending,
        Done,       // written or removed; for a read, found
        Missing,    // a read found no entry
        Unavailable // no store answered
    };

    TOutcome Outcome() const { return FOutcome; }
    bool Answered() const { return FOutcome != TOutcome::Pending; }
    // What a read found.
    const QString& Password() const { return FPassword; }
    // Why the store counts as absent, for the log.
    const QString& Reason() const { return FReason; }

    // Waits for the answer; on the window's thread in its one nested wait, never longer than
    // what is left of AnswerTime. A wait that the program's quitting cuts short counts as
    // Unavailable.
    TOutcome Wait();

signals:
    void Finished();

private:
    friend class TPasswordStore;
    TPasswordRequest();
    void Hear(const QKeychain::Job& job);
    void Finish(TOutcome outcome, const QString& password, const QString& reason);

    TOutcome FOutcome = TOutcome::Pending;
    QString FPassword;
    QString FReason;
    QTimer FDeadline;
};
