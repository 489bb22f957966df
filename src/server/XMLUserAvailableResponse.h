#pragma once
// The answer to the user-name check: `content` holding `available` and the `result`.

#include "server/XMLAnswer.h"

namespace XMLUserAvailableResponse {

using ::TXMLResultType;

class TXMLContentType : public TXMLNodeView {
public:
    using TXMLNodeView::TXMLNodeView;
    // The text of `content/available` by the boolean rule; missing: conversion failure.
    bool Available() const { return ChildView<TXMLContentType>(QStringLiteral("available")).BooleanText(); }
    TXMLResultType Result() const { return ChildView<TXMLResultType>(QStringLiteral("result")); }
};

inline TXMLContentType LoadUserAvailableResponse(const QString& text) {
    return LoadContentView<TXMLContentType>(text);
}

} // namespace XMLUserAvailableResponse
