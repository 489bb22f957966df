#include "OrdersIndex.h"

#include "Common.h"

#include <QList>

namespace {

const QByteArray Header = "VANTOMIR-ORDERS 1";

// A text of the customer (a note, a name) on one line.
QByteArray Encoded(const QString& text) {
    return text.toUtf8().toBase64();
}
QString Decoded(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromBase64(field));
}

QByteArray Time(const QDateTime& at) {
    return at.toString(Qt::ISODateWithMs).toLatin1();
}

} // namespace

QString TOrdersIndex::FileName() {
    return QStringLiteral(".indice");
}

QByteArray TOrdersIndex::ToBytes() const {
    QByteArray text = Header + '\n';
    text += QByteArray("state ") + (Kept ? "kept" : "running") + '\n';
    text += "revision " + QByteArray::number(Revision) + '\n';
    for (const TEntry& entry : Orders)
        text += "order " + QByteArray::number(entry.AppId) + ' ' + Encoded(entry.InfoName) + ' ' +
                Encoded(entry.DataName) + '\n';
    if (Uncertain) {
        const TOrderRequestFiles& files = Uncertain->Files;
        text += "uncertain " + QByteArray::number(UncertainRevision) + ' ' + Encoded(files.Archive) + ' ' +
                files.ArchiveIdentity.ToText().toLatin1() + ' ' + Encoded(files.Document) + ' ' +
                files.DocumentIdentity.ToText().toLatin1() + ' ' + Time(files.NamedAt) + ' ' +
                Encoded(Uncertain->Username) + ' ' + Encoded(Uncertain->Note) + ' ' + Time(Uncertain->At) +
                '\n';
    }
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
        const QByteArray& kind = fields.first();
        bool number = false;
        if (kind == "state" && fields.size() == 2) {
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
        } else if (kind == "uncertain" && fields.size() == 10) {
            TUncertainSend send;
            index.UncertainRevision = fields[1].toLongLong(&number);
            send.Files.Archive = Decoded(fields[2]);
            send.Files.ArchiveIdentity = TFileIdentity::FromText(QString::fromLatin1(fields[3]));
            send.Files.Document = Decoded(fields[4]);
            send.Files.DocumentIdentity = TFileIdentity::FromText(QString::fromLatin1(fields[5]));
            send.Files.NamedAt = QDateTime::fromString(QString::fromLatin1(fields[6]), Qt::ISODateWithMs);
            send.Username = Decoded(fields[7]);
            send.Note = Decoded(fields[8]);
            send.At = QDateTime::fromString(QString::fromLatin1(fields[9]), Qt::ISODateWithMs);
            if (number && IsPlainName(send.Files.Archive) && IsPlainName(send.Files.Document))
                index.Uncertain = send;
        } else {
            return std::nullopt;
        }
    }
    return index;
}
