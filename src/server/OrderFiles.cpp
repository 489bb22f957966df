/*
 * Gives each send phase a lowercase name, and builds an order request by taking the writing that
 * PrepareOrderRequest returns and running it through RunOffWindowThread.
 */
#include "server/OrderFiles.h"

#include "core/WindowThread.h"

QString SendPhaseName(TSendPhase phase) {
    switch (phase) {
    case TSendPhase::Built:
        return QStringLiteral("built");
    case TSendPhase::Uploading:
        return QStringLiteral("uploading");
    case TSendPhase::Uploaded:
        return QStringLiteral("uploaded");
    case TSendPhase::Registering:
        return QStringLiteral("registering");
    case TSendPhase::Registered:
        return QStringLiteral("registered");
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

TOrderRequestFiles TOrderFiles::BuildOrderRequest(const QString& username, const QString& note,
                                                  std::optional<QDateTime> at) {
    return RunOffWindowThread(PrepareOrderRequest(username, note, at));
}
