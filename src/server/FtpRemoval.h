#pragma once
// Removes archives from the laboratory's drop box that the laboratory never registered (an
// upload cancelled or cut short, an archive built anew, one whose request was refused): one
// connection, the login, the folder, "DELE <name>" for each, QUIT. A transfer (Transfer.h) with no
// data: it runs on its own worker and ends with one Finished().
//
// A removal is housekeeping: it never stands in the way of a send. A name the server refuses to
// delete is only logged; Settled() tells which names need no further try (deleted, not there, or
// refused for good), and the others (no answer, a transient refusal) are tried again later.

#include "server/FtpReplies.h"
#include "server/Transfer.h"

#include <QString>
#include <QStringList>

#include <memory>

class TFtpRemoval final : public TTransfer {
    Q_OBJECT
public:
    // names: bare file names in target's folder.
    TFtpRemoval(TFtpTarget target, QStringList names, QObject* parent = nullptr);
    ~TFtpRemoval() override;

    // After Finished(): the names that need no further try.
    QStringList Settled() const;

protected:
    void Run() override;
    void Interrupt() override;
    void ForceStop() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
