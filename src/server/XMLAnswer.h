#pragma once
// The parsed form of the laboratory's XML answers and the rules every answer view shares:
// the text is the answer's bytes read as Windows-1252 (an encoding named in the XML
// declaration is never applied), a document type declaration is refused, and the document
// becomes a small read-only tree of elements. Views over that tree give typed read access.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One element: its name as written (prefix included), its attributes in document order, the
// character data directly inside it, and its child elements.
struct TXmlNode {
    QString Name;
    std::vector<std::pair<QString, QString>> Attributes;
    QString Text;
    std::vector<std::unique_ptr<TXmlNode>> Children;

    // The first child element with exactly this name, or nullptr.
    const TXmlNode* Child(const QString& name) const;
    // The attribute's value, or nothing when the element has no such attribute.
    std::optional<QString> Attribute(const QString& name) const;
};

using TXmlDocument = std::shared_ptr<const TXmlNode>; // the root element owns the tree

// Parses a whole document held as text. Fails with EError naming the reason, the line and
// the beginning of the offending line when the text is not well-formed XML, holds a document
// type declaration, or refers to an entity that is not one of XML's own.
TXmlDocument ParseXmlText(const QString& text);

// The answer's bytes taken as Windows-1252 text: every byte becomes one character.
QString AnswerText(const QByteArray& body);

// The boolean text rule of the answers: a number is false when zero and true otherwise;
// otherwise "true" or "false" in any letter case. Anything else fails with EError
// "'<text>' is not a valid boolean value".
bool TextToBoolean(const QString& text);

// Text squeezed through the program's 8-bit code page: characters it cannot hold become '?'.
QString To8BitText(const QString& text);

// Base of the typed views: one element of a parsed document (or none, when the element the
// view stands for is missing). A view keeps its document alive.
class TXMLNodeView {
public:
    TXMLNodeView() = default;
    TXMLNodeView(TXmlDocument document, const TXmlNode* node) : FDocument(std::move(document)), FNode(node) {}

    bool Exists() const { return FNode != nullptr; }
    const TXmlNode* Node() const { return FNode; }

protected:
    // A view of the first child element of that name (an empty view when there is none).
    template <class TView> TView ChildView(const QString& name) const {
        return TView(FDocument, FNode ? FNode->Child(name) : nullptr);
    }
    // Attribute readers: a missing attribute (or a missing element) reads as described.
    QString TextAttribute(const QString& name) const;                        // absent: empty text
    bool BooleanAttribute(const QString& name) const;                        // absent: conversion failure
    std::optional<std::int32_t> IntegerAttribute(const QString& name) const; // absent or no number: none
    bool BooleanText() const;                                                // the element's own text

private:
    TXmlDocument FDocument;
    const TXmlNode* FNode = nullptr;
};

// The outcome of a call, `content/result`: the same in every answer kind.
class TXMLResultType : public TXMLNodeView {
public:
    using TXMLNodeView::TXMLNodeView;

    bool Passed() const;                          // boolean rule; missing: conversion failure
    QString Message() const;                      // 8-bit text; missing: empty
    std::optional<std::int32_t> Errno() const;    // never needed by the client
    std::optional<std::int32_t> Errlevel() const; // never needed by the client

    // Returns when the call passed; otherwise fails with EError carrying the message alone.
    void Check() const;
};

// Parses an answer and checks that its root element is `content`.
TXmlDocument ParseContentDocument(const QString& text);

// Binds the root of a parsed answer to the content view of its kind.
template <class TView> TView LoadContentView(const QString& text) {
    TXmlDocument document = ParseContentDocument(text);
    const TXmlNode* root = document.get();
    return TView(std::move(document), root);
}
