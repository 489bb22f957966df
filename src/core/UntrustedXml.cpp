/*
 * Checks each token a QXmlStreamReader reads from outside XML and stops it, with the reason as the
 * reader's error, on a document type declaration or an entity reference before the root element.
 */
#include "core/UntrustedXml.h"

QString RefusedXmlToken(const QXmlStreamReader& reader) {
    switch (reader.tokenType()) {
    case QXmlStreamReader::DTD:
        return QStringLiteral("dichiarazione del tipo di documento non ammessa");
    case QXmlStreamReader::EntityReference:
        return QStringLiteral("riferimento a un'entità sconosciuta '%1'").arg(reader.name());
    default:
        return QString();
    }
}

bool ReadToRootElement(QXmlStreamReader& reader) {
    while (!reader.atEnd()) {
        reader.readNext();
        const QString refusal = RefusedXmlToken(reader);
        if (!refusal.isEmpty()) {
            reader.raiseError(refusal);
            return false;
        }
        // The reader is left on the root element's start tag, for the caller to read from there.
        if (reader.isStartElement())
            return true;
    }
    return false;
}
