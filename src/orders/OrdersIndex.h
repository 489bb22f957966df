#pragma once
// The index of the pending orders, kept in the orders folder beside the order folders (never in
// one: the archive packs every file of those): each order's app and file names, whether the
// customer chose to keep the orders for a later start, and the journal of their send (how far it
// got, and archives left in the drop box). It is rewritten whole and atomically on every change,
// so that the orders outlive a crash, a power cut or a killed session, and a later start can
// offer them back, or know that the laboratory has them already.

#include "server/OrderFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct TOrdersIndex {
    struct TEntry {
        std::int32_t AppId = 0;
        QString InfoName; // file names in the order's folder
        QString DataName;
    };

    // The customer chose to keep the orders for the next start (else they were left by a run
    // that did not end normally).
    bool Kept = false;
    // Goes up with every change of the list: a send belongs to one.
    std::int64_t Revision = 0;
    QList<TEntry> Orders; // the order at position i lives in folder i + 1
    // File names below the orders folder, with their identities.
    std::optional<TSendRecord> Send;
    std::int64_t SendRevision = 0;
    QStringList Leftovers;

    static QString FileName(); // ".indice"

    // What an order folder says of its own order, in a small file beside the order's files
    // (written before the folder gets its number): with it the orders are read back from their
    // folders when the index is lost or damaged. Never packed in the order archive.
    struct TMarker {
        TEntry Entry;
        QString AppName; // as the catalogue named the app at the import
    };
    static QString MarkerName(); // ".vantomir-ordine"
    static QByteArray MarkerBytes(const TMarker& marker);
    // Nothing for a marker that cannot be read whole or names a file that is no plain name.
    static std::optional<TMarker> MarkerFrom(const QByteArray& bytes);

    QByteArray ToBytes() const;
    // Nothing for an index that cannot be read whole.
    static std::optional<TOrdersIndex> FromBytes(const QByteArray& bytes);
};
