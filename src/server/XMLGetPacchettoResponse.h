#pragma once
// The answer to the package request: `content` holding `pacchetto` (all values are attributes
// of that one element) and the `result`.

#include "server/XMLAnswer.h"

namespace XMLGetPacchettoResponse {

using ::TXMLResultType;

// The dealer's package. Text values that are absent read as the empty text; integer values
// that are absent or not integers read as nothing.
class TXMLPacchettoType : public TXMLNodeView {
public:
    using TXMLNodeView::TXMLNodeView;
    std::optional<std::int32_t> Id() const { return IntegerAttribute(QStringLiteral("id")); }
    std::optional<std::int32_t> IdDitta() const { return IntegerAttribute(QStringLiteral("idDitta")); }
    std::optional<std::int32_t> IdProduttore() const {
        return IntegerAttribute(QStringLiteral("idProduttore"));
    }
    QString DataAttivazione() const { return TextAttribute(QStringLiteral("dataAttivazione")); }
    std::optional<std::int32_t> TipoPacchetto() const {
        return IntegerAttribute(QStringLiteral("tipoPacchetto"));
    }
    QString ServizioSpedizione() const { return TextAttribute(QStringLiteral("servizioSpedizione")); }
    QString SpeseSpedizione() const { return TextAttribute(QStringLiteral("speseSpedizione")); }
    QString FtpHost() const { return TextAttribute(QStringLiteral("ftpHost")); }
    QString FtpPath() const { return TextAttribute(QStringLiteral("ftpPath")); }
    QString FtpUser() const { return TextAttribute(QStringLiteral("ftpUser")); }
    QString FtpPass() const { return TextAttribute(QStringLiteral("ftpPass")); }
};

class TXMLContentType : public TXMLNodeView {
public:
    using TXMLNodeView::TXMLNodeView;
    TXMLPacchettoType Pacchetto() const { return ChildView<TXMLPacchettoType>(QStringLiteral("pacchetto")); }
    TXMLResultType Result() const { return ChildView<TXMLResultType>(QStringLiteral("result")); }
};

inline TXMLContentType LoadPackageResponse(const QString& text) {
    return LoadContentView<TXMLContentType>(text);
}

} // namespace XMLGetPacchettoResponse
