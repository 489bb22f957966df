/*
 * Turns the orders index and an order folder's marker into line-based text and back. Each record
 * is one line of space-separated fields. Texts of the customer go in base64, so they never split a
 * line or a field. ToBytes writes a header, the state, the revision, one line per order, an
 * optional send line, the leftovers and a closing "end". FromBytes and MarkerFrom return nothing
 * for any text that is not exactly that shape, so a cut or damaged file gives no partial index,
 * and every file name read back must pass IsPlainName.
 */
#include "orders/OrdersIndex.h"

#include "core/Common.h"

#include <QList>

#include <array>

namespace {

const QByteArray Header = "VANTOMIR-ORDERS 1";
const QByteArray MarkerHeader = "VANTOMIR-ORDER 1";

// A text of the customer (a note, a name) on one line.
QByteArray Encoded(const QString& text) {
    // Base64 holds no space or newline. An empty text gives an empty field, which split(' ') still
    // keeps as a part of its own, so the field counts hold.
    return text.toUtf8().toBase64();
}
QString Decoded(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromBase64(field));
}

QByteArray Time(const QDateTime& at) {
    // An unset time is written as "-", which TimeFrom reads back as an invalid QDateTime, so an
    // unset time stays unset after a round trip.
    return at.isValid() ? at.toString(Qt::ISODateWithMs).toLatin1() : QByteArray("-");
}
QDateTime TimeFrom(const QByteArray& field) {
    return QDateTime::fromString(QString::fromLatin1(field), Qt::ISODateWithMs);
}

constexpr std::array<TSendPhase, 5> Phases = {TSendPhase::Built, TSendPhase::Uploading, TSendPhase::Uploaded,
                                              TSendPhase::Registering, TSendPhase::Registered};

// An unknown phase name gives nothing, and FromBytes then refuses the whole index.
std::optional<TSendPhase> PhaseFrom(const QByteArray& field) {
    for (const TSendPhase phase : Phases)
        if (SendPhaseName(phase).toLatin1() == field)
            return phase;
    return std::nullopt;
}

// The fields of a send after its phase and revision: archive, its identity, document, its
// identity, the time in the names, user, note, when the registration went out.
std::optional<TSendRecord> SendFrom(TSendPhase phase, const QList<QByteArray>& fields, qsizetype first) {
    TSendRecord send;
    send.Phase = phase;
    // Callers check the field count first. A send line has 12 fields and starts here at 4, reading
    // up to field 11. An uncertain line has 10 fields and starts at 2, reading up to field 9.
    send.Files.Archive = Decoded(fields[first]);
    send.Files.ArchiveIdentity = TFileIdentity::FromText(QString::fromLatin1(fields[first + 1]));
    send.Files.Document = Decoded(fields[first + 2]);
    send.Files.DocumentIdentity = TFileIdentity::FromText(QString::fromLatin1(fields[first + 3]));
    send.Files.NamedAt = TimeFrom(fields[first + 4]);
    send.Username = Decoded(fields[first + 5]);
    send.Note = Decoded(fields[first + 6]);
    send.RegisteringAt = TimeFrom(fields[first + 7]);
    // Only the two file names are checked; one that is not plain refuses the whole record.
    if (!IsPlainName(send.Files.Archive) || !IsPlainName(send.Files.Document))
        return std::nullopt;
    return send;
}

} // namespace

QString TOrdersIndex::FileName() {
    return QStringLiteral(".indice");
}

QString TOrdersIndex::MarkerName() {
    return QStringLiteral(".vantomir-ordine");
}

QByteArray TOrdersIndex::MarkerBytes(const TMarker& marker) {
    const TEntry& entry = marker.Entry;
    // Four lines, each ending in '\n', so splitting gives five parts with an empty last one, which
    // MarkerFrom requires.
    return MarkerHeader + '\n' + "order " + QByteArray::number(entry.AppId) + ' ' + Encoded(entry.InfoName) +
           ' ' + Encoded(entry.DataName) + '\n' + "app " + Encoded(marker.AppName) + '\n' + "end\n";
}

std::optional<TOrdersIndex::TMarker> TOrdersIndex::MarkerFrom(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    // A marker cut anywhere before the newline after "end" has fewer parts, or a non-empty last
    // one, and is refused here.
    if (lines.size() != 5 || lines[0] != MarkerHeader || lines[3] != "end" || !lines[4].isEmpty())
        return std::nullopt;
    const QList<QByteArray> order = lines[1].split(' ');
    const QList<QByteArray> app = lines[2].split(' ');
    if (order.size() != 4 || order[0] != "order" || app.size() != 2 || app[0] != "app")
        return std::nullopt;
    bool number = false;
    TMarker marker{{order[1].toInt(&number), Decoded(order[2]), Decoded(order[3])}, Decoded(app[1])};
    // The order's files may not take the marker's own name.
    if (!number || !IsPlainName(marker.Entry.InfoName) || !IsPlainName(marker.Entry.DataName) ||
        marker.Entry.InfoName == MarkerName() || marker.Entry.DataName == MarkerName())
        return std::nullopt;
    return marker;
}

QByteArray TOrdersIndex::ToBytes() const {
    QByteArray text = Header + '\n';
    text += QByteArray("state ") + (Kept ? "kept" : "running") + '\n';
    text += "revision " + QByteArray::number(Revision) + '\n';
    for (const TEntry& entry : Orders)
        text += "order " + QByteArray::number(entry.AppId) + ' ' + Encoded(entry.InfoName) + ' ' +
                Encoded(entry.DataName) + '\n';
    if (Send) {
        const TOrderRequestFiles& files = Send->Files;
        // The phase, the stored flag and the revision, then the eight fields SendFrom reads:
        // twelve fields in all, as FromBytes expects.
        text += "send " + SendPhaseName(Send->Phase).toLatin1() + ' ' + (Send->Stored ? "stored" : "none") +
                ' ' + QByteArray::number(SendRevision) + ' ' + Encoded(files.Archive) + ' ' +
                files.ArchiveIdentity.ToText().toLatin1() + ' ' + Encoded(files.Document) + ' ' +
                files.DocumentIdentity.ToText().toLatin1() + ' ' + Time(files.NamedAt) + ' ' +
                Encoded(Send->Username) + ' ' + Encoded(Send->Note) + ' ' + Time(Send->RegisteringAt) + '\n';
    }
    for (const QString& name : Leftovers)
        text += "leftover " + Encoded(name) + '\n';
    text += "end\n";
    return text;
}

std::optional<TOrdersIndex> TOrdersIndex::FromBytes(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    // A whole index begins with its header and ends with "end": anything else was cut short.
    if (lines.size() < 4 || lines.first() != Header || lines.at(lines.size() - 2) != "end" ||
        !lines.last().isEmpty())
        return std::nullopt;
    TOrdersIndex index;
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        // split always gives at least one part. An empty line gives one empty part, which matches
        // no kind and refuses the index.
        const QByteArray& kind = fields.first();
        bool number = false;
        // Lines may come in any order. A repeated state, revision or send line replaces the
        // earlier one, while orders and leftovers are appended in file order, which gives the
        // folder numbering.
        if (kind == "state" && fields.size() == 2) {
            // Only the exact word "kept" sets Kept; any other word reads as a running state.
            index.Kept = fields[1] == "kept";
        } else if (kind == "revision" && fields.size() == 2) {
            index.Revision = fields[1].toLongLong(&number);
            if (!number)
                return std::nullopt;
        } else if (kind == "order" && fields.size() == 4) {
            TEntry entry{fields[1].toInt(&number), Decoded(fields[2]), Decoded(fields[3])};
            if (!number || !IsPlainName(entry.InfoName) || !IsPlainName(entry.DataName))
                return std::nullopt;
            index.Orders.append(entry);
        } else if (kind == "send" && fields.size() == 12) {
            const std::optional<TSendPhase> phase = PhaseFrom(fields[1]);
            index.SendRevision = fields[3].toLongLong(&number);
            if (!phase || !number || (fields[2] != "stored" && fields[2] != "none"))
                return std::nullopt;
            index.Send = SendFrom(*phase, fields, 4);
            if (!index.Send)
                return std::nullopt;
            index.Send->Stored = fields[2] == "stored";
        } else if (kind == "uncertain" && fields.size() == 10) {
            // An earlier version's record of a registration without an answer.
            index.SendRevision = fields[1].toLongLong(&number);
            if (!number)
                return std::nullopt;
            index.Send = SendFrom(TSendPhase::Registering, fields, 2);
            if (!index.Send)
                return std::nullopt;
            // A record of this kind is read as a Registering send whose files are stored.
            index.Send->Stored = true;
        } else if (kind == "leftover" && fields.size() == 2) {
            const QString name = Decoded(fields[1]);
            if (!IsPlainName(name))
                return std::nullopt;
            index.Leftovers.append(name);
        } else {
            return std::nullopt;
        }
    }
    return index;
}
