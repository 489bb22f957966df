#pragma once
// The generic answer: `content` holding the `result` of the call (login, logout, register,
// regOrder).

#include "server/XMLAnswer.h"

namespace XMLResponse {

using ::TXMLResultType;

class TXMLContentType : public TXMLNodeView {
public:
    using TXMLNodeView::TXMLNodeView;
    TXMLResultType Result() const { return ChildView<TXMLResultType>(QStringLiteral("result")); }
};

// Parses the answer text; fails when it is not well-formed or its root is not `content`.
inline TXMLContentType LoadResponse(const QString& text) {
    return LoadContentView<TXMLContentType>(text);
}

} // namespace XMLResponse
