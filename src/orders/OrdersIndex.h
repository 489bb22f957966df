#pragma once
// The index of the pending orders, kept in the orders folder beside the order folders (never in
// one: the archive packs every file of those): each order's app and file names, whether the
// customer chose to keep the orders for a later start, and a send whose outcome is unknown. It
// is rewritten whole and atomically on every change, so that the orders outlive a crash, a power
// cut or a killed session, and a later start can offer them back.

#include "OrderFiles.h"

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
    // Goes up with every change of the list: a send whose outcome is unknown belongs to one.
    std::int64_t Revision = 0;
    QList<TEntry> Orders; // the order at position i lives in folder i + 1
    // File names below the orders folder, with their identities.
    std::optional<TUncertainSend> Uncertain;
    std::int64_t UncertainRevision = 0;

    static QString FileName(); // ".indice"

    QByteArray ToBytes() const;
    // Nothing for an index that cannot be read whole (it is then left alone and logged).
    static std::optional<TOrdersIndex> FromBytes(const QByteArray& bytes);
};
