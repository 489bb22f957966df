/*
 * Reads an order-info XML document into a bounded summary: the first item element's descr, count
 * and qta, and up to MaxSubitems of its subitem elements. Text attributes pass through KeptText,
 * which shortens them and tallies each cut in a TCuts. Integer attributes keep two things: their
 * shortened text, and a value read from the whole attribute. The constructor always reads the
 * document to its end, so a well-formedness error anywhere raises EError. Count() and Qta() raise
 * EError only when called, and only if the attribute is missing or not an integer.
 */
#include "orders/XMLOrderInfo.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/UntrustedXml.h"

#include <QXmlStreamReader>

namespace {

// What the summary left out of a document, for the log.
struct TCuts {
    int Texts = 0;
};

// An attribute's text as the summary keeps it: whole up to MaxTextLength characters, else its
// first ones and "…" (MaxTextLength in all; a surrogate pair is never split).
QString KeptText(QStringView text, TCuts& cuts) {
    // Worked case with MaxTextLength 1024: a 1024-character text is returned whole. A
    // 1025-character text keeps 1023 characters plus "…". If character 1022 is a high surrogate,
    // it keeps 1022 characters, so its low half is not left alone.
    if (text.size() <= TXMLOrderInfo::MaxTextLength)
        return text.toString();
    ++cuts.Texts;
    qsizetype length = TXMLOrderInfo::MaxTextLength - 1;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length).toString() + QChar(0x2026);
}

QString TextAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name, TCuts& cuts) {
    return KeptText(attributes.value(name), cuts);
}

// An integer attribute: its text as kept and its value, read from the whole attribute.
void NumberAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name, TCuts& cuts,
                     std::optional<QString>& text, std::optional<std::int32_t>& value) {
    if (!attributes.hasAttribute(name))
        return;
    const QStringView written = attributes.value(name);
    // Only the kept text is shortened; the value below is parsed from the full written text, so a
    // long number still reads correctly.
    text = KeptText(written, cuts);
    value = TextToInteger(written.toString());
}

std::int32_t IntegerAttribute(const std::optional<QString>& text, const std::optional<std::int32_t>& value,
                              const char* name) {
    // The error text quotes the kept text, which is already shortened, so the message stays small
    // however long the attribute is.
    if (!text)
        throw EError(
            QStringLiteral("Nel documento dell'ordine manca l'attributo «%1»").arg(QLatin1String(name)));
    if (!value)
        throw EError(QStringLiteral("Nel documento dell'ordine l'attributo «%1» non è un numero intero: «%2»")
                         .arg(QLatin1String(name), *text));
    return *value;
}

} // namespace

std::int32_t TXMLOrderInfoSubitem::Qta() const {
    return IntegerAttribute(QtaText, QtaValue, "qta");
}

std::int32_t TXMLOrderInfo::Count() const {
    return IntegerAttribute(CountText, CountValue, "count");
}

std::int32_t TXMLOrderInfo::Qta() const {
    return IntegerAttribute(QtaText, QtaValue, "qta");
}

TXMLOrderInfo::TXMLOrderInfo(const QByteArray& bytes) {
    TCuts cuts;
    QXmlStreamReader reader(bytes);
    if (ReadToRootElement(reader)) {
        while (reader.readNextStartElement()) {
            // Once HasItem is set, any later item element is skipped along with the root's other
            // children; only the first item is summarised.
            if (reader.name() != QLatin1StringView("item") || HasItem) {
                reader.skipCurrentElement();
                continue;
            }
            HasItem = true;
            const QXmlStreamAttributes attributes = reader.attributes();
            Descr = TextAttribute(attributes, QLatin1StringView("descr"), cuts);
            NumberAttribute(attributes, QLatin1StringView("count"), cuts, CountText, CountValue);
            NumberAttribute(attributes, QLatin1StringView("qta"), cuts, QtaText, QtaValue);
            while (reader.readNextStartElement()) {
                // SubitemCount is incremented only for elements named subitem, and it counts every
                // one of them. For example, with 150 subitems, the 101st to 150th make the count
                // exceed MaxSubitems and are not appended.
                if (reader.name() == QLatin1StringView("subitem") && ++SubitemCount <= MaxSubitems) {
                    const QXmlStreamAttributes subattributes = reader.attributes();
                    TXMLOrderInfoSubitem subitem;
                    subitem.Descr = TextAttribute(subattributes, QLatin1StringView("descr"), cuts);
                    NumberAttribute(subattributes, QLatin1StringView("qta"), cuts, subitem.QtaText,
                                    subitem.QtaValue);
                    Subitems.append(subitem);
                }
                // This skips the subitem's content (or any other child) so the next
                // readNextStartElement lands on the following sibling.
                reader.skipCurrentElement();
            }
        }
    }
    // Reading on after the summary is complete means a malformed tail, or a failed
    // ReadToRootElement, still surfaces as a reader error below.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        throw EError(QStringLiteral("Documento dell'ordine non valido (riga %1, colonna %2): %3")
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber())
                         .arg(reader.errorString()));
    // The log line is written only when something was cut or some subitems were dropped.
    if (cuts.Texts > 0 || SubitemCount > Subitems.size())
        qCInfo(lcOrders).nospace() << "order-info document summarised: " << cuts.Texts << " texts cut to "
                                   << MaxTextLength << " characters, " << Subitems.size() << " of "
                                   << SubitemCount << " subitems kept";
}
