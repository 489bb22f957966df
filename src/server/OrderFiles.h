#pragma once
// The files a send carries, and what the send module asks of the order module about them.

#include "SafeFiles.h"

#include <QDateTime>
#include <QString>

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

// A send whose outcome is unknown: the registration went out whole and no answer came. Its files
// stay, so that the same send can be repeated under the same name while nothing changed.
struct TUncertainSend {
    TOrderRequestFiles Files;
    QString Username;
    QString Note;
    QDateTime At; // when the registration went out
};

class TOrderFiles {
public:
    // Writes the order archive and the request document of the pending orders, named after the
    // user and the time at (the order module's clock when not given), replacing an earlier pair
    // of those names.
    virtual TOrderRequestFiles BuildOrderRequest(const QString& username, const QString& note,
                                                 std::optional<QDateTime> at = std::nullopt) = 0;
    // The folder the files are written in (the orders folder).
    virtual QString FilesFolder() const = 0;
    // How many orders would go into the request.
    virtual int PendingOrderCount() const = 0;

    // Keeps the record of a send whose outcome is unknown (with the orders as they are now).
    virtual void KeepUncertainSend(const TUncertainSend& send) = 0;
    // The record, while the pending orders are still those it was kept with and its files are
    // still there; nothing otherwise.
    virtual std::optional<TUncertainSend> UncertainSend() const = 0;
    // Drops the record and deletes its files.
    virtual void ForgetUncertainSend() = 0;

protected:
    ~TOrderFiles() = default;
};
