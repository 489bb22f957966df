#pragma once
// Whether a new version is available: the decision on a fetched control file and its signature,
// and the record of the highest serial this machine has accepted (VantomirApp.ini, section
// "Update").

#include "update/UpdateControl.h"
#include "update/UpdateSignature.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

enum class TUpdateReason {
    Available,    // a newer version, signed, in date, not replayed
    TooLarge,     // the control file is over its size cap
    BadSignature, // the signature is missing, malformed or not by a trusted key
    Malformed,    // signed, but the control file does not parse
    Expired,      // signed, but past its expiry time
    Replayed,     // signed, but its serial is lower than one accepted before
    NotNewer,     // signed and valid, but its version is not newer than the running one
};

// The name of a reason, for the log.
QString UpdateReasonName(TUpdateReason reason);

struct TUpdateQueryInput {
    QByteArray Control;              // Vantomir.inf as fetched
    QByteArray Signature;            // Vantomir.inf.sig as fetched
    QDateTime Now;                   // the current time
    TUpdateVersion Running;          // the version of the running program
    std::uint64_t HighestSerial = 0; // the highest serial accepted so far on this machine
};

struct TUpdateDecision {
    TUpdateReason Reason = TUpdateReason::BadSignature;
    QString Text;                          // what the log says about the decision
    std::optional<TUpdateControl> Control; // set once the signature holds and the file parses
    // A verified serial higher than the highest accepted so far: the caller records it, whatever
    // else the decision says, so that an older control file is never accepted again.
    std::optional<std::uint64_t> SerialToRecord;

    bool Available() const { return Reason == TUpdateReason::Available; }
};

// Decides against exactly the keys compiled into the program (TrustedUpdateKeys()).
TUpdateDecision DecideUpdate(const TUpdateQueryInput& input);
// The same against the given keys.
TUpdateDecision DecideUpdate(const TUpdateQueryInput& input, std::span<const TUpdatePublicKey> trusted);

// VantomirApp.ini in the record folder, section "Update": LastDate ("dd/mm/yyyy"), LastTime
// ("hh.nn") and HighestSerial.
class TUpdateRecord {
public:
    explicit TUpdateRecord(const QString& folder); // folder ends with "/"

    const QString& Path() const { return FPath; }

    // 0 when nothing was recorded yet; an unreadable value is logged and counts as 0.
    std::uint64_t HighestSerial() const;
    // Stores serial when it is higher than the one stored; never lowers it.
    void RaiseHighestSerial(std::uint64_t serial) const;
    // LastDate and LastTime of an installed update, in local time.
    void WriteLastUpdate(const QDateTime& when) const;

private:
    QString FPath;
};

// The query as the program runs it: reads the highest serial from the record, decides against
// the compiled keys, records a higher verified serial (a record that cannot be written is logged,
// not raised), and logs the decision to lcUpdate.
TUpdateDecision QueryUpdate(const TUpdateRecord& record, const QByteArray& control,
                            const QByteArray& signature, const QDateTime& now, const TUpdateVersion& running);
