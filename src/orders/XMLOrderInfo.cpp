#include "XMLOrderInfo.h"

#include "Common.h"
#include "Errors.h"
#include "UntrustedXml.h"

#include <QXmlStreamReader>

namespace {

std::optional<QString> OptionalAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    if (!attributes.hasAttribute(name))
        return std::nullopt;
    return attributes.value(name).toString();
}

std::int32_t IntegerAttribute(const std::optional<QString>& text, const char* name) {
    if (!text)
        throw EError(
            QStringLiteral("Nel documento dell'ordine manca l'attributo «%1»").arg(QLatin1String(name)));
    const std::optional<std::int32_t> value = TextToInteger(*text);
    if (!value)
        throw EError(QStringLiteral("Nel documento dell'ordine l'attributo «%1» non è un numero intero: «%2»")
                         .arg(QLatin1String(name), *text));
    return *value;
}

} // namespace

std::int32_t TXMLOrderInfoSubitem::Qta() const {
    return IntegerAttribute(QtaText, "qta");
}

std::int32_t TXMLOrderInfo::Count() const {
    return IntegerAttribute(CountText, "count");
}

std::int32_t TXMLOrderInfo::Qta() const {
    return IntegerAttribute(QtaText, "qta");
}

TXMLOrderInfo::TXMLOrderInfo(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    if (ReadToRootElement(reader)) {
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1StringView("item") || HasItem) {
                reader.skipCurrentElement();
                continue;
            }
            HasItem = true;
            const QXmlStreamAttributes attributes = reader.attributes();
            Descr = attributes.value(QLatin1StringView("descr")).toString();
            CountText = OptionalAttribute(attributes, QLatin1StringView("count"));
            QtaText = OptionalAttribute(attributes, QLatin1StringView("qta"));
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1StringView("subitem")) {
                    TXMLOrderInfoSubitem subitem;
                    subitem.Descr = reader.attributes().value(QLatin1StringView("descr")).toString();
                    subitem.QtaText = OptionalAttribute(reader.attributes(), QLatin1StringView("qta"));
                    Subitems.append(subitem);
                }
                reader.skipCurrentElement();
            }
        }
    }
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        throw EError(QStringLiteral("Documento dell'ordine non valido (riga %1, colonna %2): %3")
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber())
                         .arg(reader.errorString()));
}
