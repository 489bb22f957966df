/*
 * Decides whether a fetched control file offers an update, and keeps the replay record that the
 * decision depends on. DecideUpdate checks the size, then the signature, then parses, and only
 * then compares expiry, serial and version, in that order. TUpdateRecord reads and raises the
 * highest serial in the record folder's settings file. QueryUpdate joins them: it reads the stored
 * serial, decides, raises the stored serial when the decision offers one, and logs the outcome.
 */
#include "update/UpdateQuery.h"

#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SettingsFile.h"

namespace {

// The reader and the writer of the highest serial share this section and key, so both reach the
// same stored value.
const QString Section = QStringLiteral("Update");
const QString HighestSerialKey = QStringLiteral("HighestSerial");

// Builds a refusal with no parsed control and no serial to record, so nothing from a rejected file
// reaches the record.
TUpdateDecision No(TUpdateReason reason, QString text) {
    TUpdateDecision decision;
    decision.Reason = reason;
    decision.Text = std::move(text);
    return decision;
}

} // namespace

QString UpdateReasonName(TUpdateReason reason) {
    switch (reason) {
    case TUpdateReason::Available:
        return QStringLiteral("available");
    case TUpdateReason::TooLarge:
        return QStringLiteral("too large");
    case TUpdateReason::BadSignature:
        return QStringLiteral("bad signature");
    case TUpdateReason::Malformed:
        return QStringLiteral("malformed");
    case TUpdateReason::Expired:
        return QStringLiteral("expired");
    case TUpdateReason::Replayed:
        return QStringLiteral("replayed");
    case TUpdateReason::NotNewer:
        return QStringLiteral("not newer");
    }
    return QStringLiteral("unknown");
}

TUpdateDecision DecideUpdate(const TUpdateQueryInput& input) {
    return DecideUpdate(input, TrustedUpdateKeys());
}

TUpdateDecision DecideUpdate(const TUpdateQueryInput& input, std::span<const TUpdatePublicKey> trusted) {
    // The size cap comes before the signature check, so an oversized file is never handed to the
    // verifier.
    if (input.Control.size() > TUpdateControl::MaxControlFileSize)
        return No(TUpdateReason::TooLarge, QStringLiteral("control file of %1 bytes, over the limit of %2")
                                               .arg(input.Control.size())
                                               .arg(TUpdateControl::MaxControlFileSize));
    // Nothing of the file is read before its signature holds.
    if (!VerifyUpdateSignature(input.Control, input.Signature, trusted))
        return No(
            TUpdateReason::BadSignature,
            QStringLiteral("the signature (%1 bytes) is not by a trusted key").arg(input.Signature.size()));

    TUpdateDecision decision;
    try {
        // A parse failure is reported as Malformed with the parser's message; Control then stays
        // empty.
        decision.Control = TUpdateControl::Parse(input.Control);
    } catch (const EError& error) {
        return No(TUpdateReason::Malformed, error.Message());
    }
    const TUpdateControl& control = *decision.Control;
    // The serial is offered for recording before the checks below, so even an expired or not-newer
    // file raises it: with 5 stored, a signed, expired file with serial 7 gives Expired and
    // SerialToRecord 7.
    if (control.Serial > input.HighestSerial)
        decision.SerialToRecord = control.Serial;

    const QString about = QStringLiteral("version %1, serial %2, expiring %3")
                              .arg(control.Version.ToString())
                              .arg(control.Serial)
                              .arg(control.Expires.toString(Qt::ISODate));
    // The first check that fails names the reason; a time equal to the expiry already counts as
    // expired.
    if (input.Now >= control.Expires) {
        decision.Reason = TUpdateReason::Expired;
        decision.Text =
            about + QStringLiteral(": expired (now %1)").arg(input.Now.toUTC().toString(Qt::ISODate));
    } else if (control.Serial < input.HighestSerial) {
        // Only a strictly lower serial counts as a replay: with 7 stored, serial 7 passes on to
        // the version check.
        decision.Reason = TUpdateReason::Replayed;
        decision.Text =
            about + QStringLiteral(": serial lower than %1 accepted before").arg(input.HighestSerial);
    } else if (control.Version <= input.Running) {
        // An equal version is not newer, so the running version offered again gives NotNewer.
        decision.Reason = TUpdateReason::NotNewer;
        decision.Text =
            about + QStringLiteral(": not newer than the running %1").arg(input.Running.ToString());
    } else {
        decision.Reason = TUpdateReason::Available;
        decision.Text = about + QStringLiteral(": newer than the running %1").arg(input.Running.ToString());
    }
    return decision;
}

// The file name is appended directly, so the folder must already end with a separator.
TUpdateRecord::TUpdateRecord(const QString& folder) : FPath(folder + QStringLiteral("VantomirApp.ini")) {}

std::uint64_t TUpdateRecord::HighestSerial() const {
    // A missing key reads as the empty default and counts as 0.
    const QString stored = TSettingsFile(FPath).ReadString(Section, HighestSerialKey, QString());
    if (stored.isEmpty())
        return 0;
    bool ok = false;
    const std::uint64_t serial = stored.toULongLong(&ok);
    // The round trip rejects forms that parse but that QString::number would not write back, such
    // as "007"; such a value is logged and counts as 0.
    if (!ok || serial > 9999999999999999999ULL || stored != QString::number(serial)) {
        qCWarning(lcUpdate) << "unreadable highest update serial" << stored << "in" << FPath << "counts as 0";
        return 0;
    }
    return serial;
}

void TUpdateRecord::RaiseHighestSerial(std::uint64_t serial) const {
    // The stored value is read again on each call, so an equal or lower serial writes nothing.
    if (serial <= HighestSerial())
        return;
    TSettingsFile(FPath).WriteString(Section, HighestSerialKey, QString::number(serial));
}

void TUpdateRecord::WriteLastUpdate(const QDateTime& when) const {
    const QDateTime local = when.toLocalTime();
    const TSettingsFile settings(FPath);
    settings.WriteString(Section, QStringLiteral("LastDate"), local.toString(QStringLiteral("dd/MM/yyyy")));
    settings.WriteString(Section, QStringLiteral("LastTime"), local.toString(QStringLiteral("hh.mm")));
}

TUpdateDecision QueryUpdate(const TUpdateRecord& record, const QByteArray& control,
                            const QByteArray& signature, const QDateTime& now,
                            const TUpdateVersion& running) {
    // The stored serial is read once, before the decision, and the decision is made against it.
    TUpdateQueryInput input{control, signature, now, running, record.HighestSerial()};
    TUpdateDecision decision = DecideUpdate(input);
    // This runs whatever the reason, because DecideUpdate sets SerialToRecord for any verified,
    // parsed file with a higher serial.
    if (decision.SerialToRecord) {
        // A record that cannot be written weakens the replay check of later starts, not this
        // decision: the start goes on and the log says why.
        try {
            record.RaiseHighestSerial(*decision.SerialToRecord);
        } catch (const EError& error) {
            qCWarning(lcUpdate).noquote()
                << "the highest update serial could not be recorded:" << error.Message();
        }
    }
    // Available and NotNewer are the normal outcomes and go to info; the others point to a bad or
    // stale file and go to warning.
    if (decision.Available() || decision.Reason == TUpdateReason::NotNewer)
        qCInfo(lcUpdate).noquote() << "update query:" << UpdateReasonName(decision.Reason) << "-"
                                   << decision.Text;
    else
        qCWarning(lcUpdate).noquote()
            << "update query:" << UpdateReasonName(decision.Reason) << "-" << decision.Text;
    return decision;
}
