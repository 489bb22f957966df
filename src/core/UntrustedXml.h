#pragma once
// The one policy for XML that comes from outside (server answers, the catalogue, order-info
// documents): no document type declaration, and so no entity the document defines itself
// (nothing to expand, nothing fetched from elsewhere).

#include <QString>
#include <QXmlStreamReader>

// Why the reader's current token is refused; empty for one that is allowed.
QString RefusedXmlToken(const QXmlStreamReader& reader);

// Reads up to the root element. False at the end of the text, on an error, or when a refused
// token comes first; the reader then holds the error (hasError()).
bool ReadToRootElement(QXmlStreamReader& reader);
