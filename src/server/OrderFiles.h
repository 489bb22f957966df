#pragma once
// The files a send carries, the journal of how far a send of them got, and what the send
// library asks of the order module about both.

#include "core/SafeFiles.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The order archive and its request document as the order module wrote them: their full paths
// and the files they were then. The transfers send those very files or none.
struct TOrderRequestFiles {
    QString Archive;  // ".ord"
    QString Document; // the same path ending in ".xml"
    TFileIdentity ArchiveIdentity;
    TFileIdentity DocumentIdentity;
    QDateTime NamedAt; // the time in the name
};

// How far a send of the pending orders got. Each phase is written to disk before the step it
// names begins, so that a later start knows what the laboratory may have seen:
//   Built        the files are written; nothing has reached the drop box
//   Uploading    the archive is on its way (part of it may lie in the drop box)
//   Uploaded     the drop box holds the whole archive; it is not registered
//   Registering  the registration went out; whether the laboratory took it is not known
//   Registered   the laboratory accepted it: the orders are gone
enum class TSendPhase { Built, Uploading, Uploaded, Registering, Registered };

QString SendPhaseName(TSendPhase phase);

// One send of the pending orders, as the journal keeps it.
struct TSendRecord {
    TSendPhase Phase = TSendPhase::Built;
    // An upload of this send put data under the archive's name: whatever the drop box holds
    // under it is this send's own (so it may be continued, or must be removed).
    bool Stored = false;
    TOrderRequestFiles Files;
    QString Username;
    QString Note;
    QDateTime RegisteringAt; // when the registration went out
    // Not kept on disk: true when the record belongs to the pending orders as they are now and
    // its files are still the ones that were written (a send may go on with them).
    bool Current = false;
};

// What the journal holds: the send of the pending orders, and archives that lie in the drop box
// without the laboratory having registered them (a send cut short, orders changed since), to be
// removed at the next connection.
struct TSendJournal {
    std::optional<TSendRecord> Send;
    QStringList Leftovers; // bare file names in the drop box
};

class TOrderFiles {
public:
    // Checks the user name and takes the pending orders as they are now; returns the writing of
    // the order archive and the request document, named after the user and the time at (the
    // order module's clock when not given), replacing an earlier pair of those names. The writing
    // runs on any thread (a worker: an archive may take long) and raises EError, or ECancelled
    // when the program is quitting; it leaves no partial file behind.
    virtual std::function<TOrderRequestFiles()>
    PrepareOrderRequest(const QString& username, const QString& note, std::optional<QDateTime> at) = 0;
    // Both at once, the writing on a worker while the window waits.
    TOrderRequestFiles BuildOrderRequest(const QString& username, const QString& note,
                                         std::optional<QDateTime> at = std::nullopt);
    // The folder the files are written in (the orders folder).
    virtual QString FilesFolder() const = 0;
    // How many orders would go into the request.
    virtual int PendingOrderCount() const = 0;

    // The journal as it stands.
    virtual TSendJournal Journal() const = 0;
    // Takes the journal for the pending orders as they are now and returns the write that makes
    // it durable (atomic, on any thread; raises EError when it cannot be written). Files of an
    // earlier record that this one no longer names are deleted once it is written.
    virtual std::function<void()> RecordJournal(const TSendJournal& journal) = 0;
    // The laboratory accepted the pending orders and the journal says so (Registered, durably):
    // they are cleared, without a wait.
    virtual void OrdersSent() = 0;

protected:
    ~TOrderFiles() = default;
};
