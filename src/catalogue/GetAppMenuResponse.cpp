/*
 * Reads the catalogue document into TApp records and an optional refusal message. The bytes become
 * text as Windows-1252 before QXmlStreamReader sees them. The root must be "content", and its
 * children are then walked once: the first "result" feeds ReadRefusal and the first "apps" feeds
 * ReadApp with each "applicazione" child. Every other element is skipped. Parse errors from any
 * stage end in RaiseXmlError.
 */
#include "catalogue/GetAppMenuResponse.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/UntrustedXml.h"
#include "server/XMLAnswer.h"

#include <QXmlStreamReader>

namespace {

[[noreturn]] void RaiseXmlError(const QXmlStreamReader& reader) {
    throw EError(QStringLiteral("Catalogo delle applicazioni non valido (riga %1, colonna %2): %3")
                     .arg(reader.lineNumber())
                     .arg(reader.columnNumber())
                     .arg(reader.errorString()));
}

std::unique_ptr<TApp> ReadApp(const QXmlStreamAttributes& attributes) {
    const auto text = [&attributes](QLatin1StringView name) { return attributes.value(name).toString(); };
    // A missing id and text that TextToInteger cannot read both end here with no value; the
    // message then shows the id text, which is empty when the attribute is absent.
    const std::optional<std::int32_t> id = attributes.hasAttribute(QLatin1StringView("id"))
                                               ? TextToInteger(text(QLatin1StringView("id")))
                                               : std::nullopt;
    if (!id)
        throw EError(
            QStringLiteral("Catalogo delle applicazioni non valido: numero dell'applicazione «%1» non valido")
                .arg(text(QLatin1StringView("id"))));
    // The other attributes are not required: a missing one reads as an empty string.
    return std::make_unique<TApp>(*id, text(QLatin1StringView("name")), text(QLatin1StringView("fileName")),
                                  text(QLatin1StringView("params")), text(QLatin1StringView("commonAppData")),
                                  text(QLatin1StringView("dataFileName")),
                                  text(QLatin1StringView("infoFileName")));
}

// The server's message when the result says not passed.
std::optional<QString> ReadRefusal(const QXmlStreamAttributes& attributes) {
    try {
        // A "passed" value that TextToBoolean rejects counts as no verdict, the same as a missing
        // result, so only a readable false yields a refusal.
        if (TextToBoolean(attributes.value(QLatin1StringView("passed")).toString()))
            return std::nullopt;
    } catch (const EError&) {
        return std::nullopt;
    }
    // A refusal without a message attribute gives an empty string, which still counts as set.
    return attributes.value(QLatin1StringView("message")).toString();
}

} // namespace

TGetAppMenuResponse::TGetAppMenuResponse(const QByteArray& bytes) {
    // A QString input makes the reader ignore the declared encoding.
    QXmlStreamReader reader(FromWindows1252(bytes));
    if (ReadToRootElement(reader)) {
        if (reader.name() != QLatin1StringView("content"))
            throw EError(
                QStringLiteral("Catalogo delle applicazioni non valido: elemento radice «%1» inatteso")
                    .arg(reader.name().toString()));
        bool appsRead = false;
        bool resultRead = false;
        while (reader.readNextStartElement()) {
            // Only the first "result" is used; any later one falls through and is skipped below.
            if (reader.name() == QLatin1StringView("result") && !resultRead) {
                resultRead = true;
                Refusal = ReadRefusal(reader.attributes());
                reader.skipCurrentElement();
                continue;
            }
            // A second "apps" is skipped whole, so the list comes only from the first.
            if (reader.name() != QLatin1StringView("apps") || appsRead) {
                reader.skipCurrentElement();
                continue;
            }
            appsRead = true;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1StringView("applicazione"))
                    Apps.push_back(ReadApp(reader.attributes()));
                // Skipping after reading the attributes leaves out anything nested in an app, and
                // any child that is not "applicazione".
                reader.skipCurrentElement();
            }
        }
    }
    // The whole text must be well-formed, also after the part that was read.
    while (!reader.atEnd())
        reader.readNext();
    // Also catches a document cut short, which shows up only in the drain loop above.
    if (reader.hasError())
        RaiseXmlError(reader);
}
