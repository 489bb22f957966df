/*
 * Turns answer text into a TXmlNode tree and reads typed values from it. ParseXmlText strips any
 * declared encoding, walks a QXmlStreamReader event by event, refuses DTDs and entity references,
 * and raises EError with a source excerpt on failure. ParseContentDocument adds the root-name
 * check. The views read every attribute through TextAttribute, so a missing element reads the same
 * as a missing attribute.
 */
#include "server/XMLAnswer.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/UntrustedXml.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>

namespace {

constexpr qsizetype SourceExcerptLength = 60;

// The beginning of the given line (1-based) of the text, control characters shown as blanks.
QString SourceLine(const QString& text, qint64 lineNumber) {
    qsizetype begin = 0;
    for (qint64 line = 1; line < lineNumber && begin >= 0; ++line) {
        begin = text.indexOf(QLatin1Char('\n'), begin);
        if (begin >= 0)
            ++begin;
    }
    if (begin < 0)
        return QString();
    qsizetype end = text.indexOf(QLatin1Char('\n'), begin);
    if (end < 0)
        end = text.size();
    // Cuts at the line end or at SourceExcerptLength characters, whichever comes first.
    QString line = text.mid(begin, std::min(end - begin, SourceExcerptLength));
    for (QChar& c : line) {
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    }
    return TrimText(line);
}

[[noreturn]] void RaiseParseError(const QString& text, const QString& reason, qint64 line, qint64 column) {
    QString message = QStringLiteral("Documento XML non valido: %1 (riga %2, posizione %3)")
                          .arg(reason)
                          .arg(line)
                          .arg(column);
    const QString source = SourceLine(text, line);
    if (!source.isEmpty())
        message += QStringLiteral("\n") + source;
    throw EError(message);
}

// Removes the encoding pseudo-attribute of an XML declaration at the very start of the text:
// the text is already decoded and must not be decoded a second time.
QString DropDeclaredEncoding(const QString& text) {
    if (!text.startsWith(QLatin1String("<?xml")))
        return text;
    // The declaration ends at the first '?>'; without one the text is left as it is.
    const qsizetype end = text.indexOf(QLatin1String("?>"));
    if (end < 0)
        return text;
    static const QRegularExpression encoding(QStringLiteral("\\s+encoding\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    QString declaration = text.left(end);
    // Only the declaration part is edited, so an 'encoding=' later in the document stays.
    declaration.remove(encoding);
    return declaration + text.mid(end);
}

bool IsDecimalNumber(const QString& text) {
    // Accepts forms such as '1', '-2.5', '.5', '3.' and '1e3', with blanks around them.
    static const QRegularExpression number(
        QStringLiteral("\\A\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*\\z"));
    return number.match(text).hasMatch();
}

} // namespace

const TXmlNode* TXmlNode::Child(const QString& name) const {
    for (const auto& child : Children) {
        if (child->Name == name)
            return child.get();
    }
    return nullptr;
}

std::optional<QString> TXmlNode::Attribute(const QString& name) const {
    for (const auto& [key, value] : Attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

TXmlDocument ParseXmlText(const QString& rawText) {
    const QString text = DropDeclaredEncoding(rawText);
    QXmlStreamReader reader(text);
    // Names are matched as written, prefix included.
    reader.setNamespaceProcessing(false);

    std::unique_ptr<TXmlNode> root;
    // Raw pointers into the tree, which the root owns; EndElement pops, so the innermost open
    // element receives text and children.
    std::vector<TXmlNode*> open; // the elements entered and not yet left, innermost last
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // RaiseParseError never returns, so no break is needed.
            RaiseParseError(text, RefusedXmlToken(reader), reader.lineNumber(), reader.columnNumber());
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<TXmlNode>();
            node->Name = reader.qualifiedName().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            node->Attributes.reserve(static_cast<std::size_t>(attributes.size()));
            for (const QXmlStreamAttribute& attribute : attributes)
                node->Attributes.emplace_back(attribute.qualifiedName().toString(),
                                              attribute.value().toString());
            TXmlNode* raw = node.get();
            // The first start element becomes the root; later ones attach to the innermost open
            // element.
            if (open.empty())
                root = std::move(node);
            else
                open.back()->Children.push_back(std::move(node));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Character data outside every element is dropped; text split across several events is
            // joined.
            if (!open.empty())
                open.back()->Text += reader.text();
            break;
        default:
            break;
        }
    }
    // A reader error, including text that ends inside an open element, is raised with the reader's
    // position.
    if (reader.hasError()) {
        RaiseParseError(text, reader.errorString(), reader.lineNumber(), reader.columnNumber());
    }
    if (!root)
        RaiseParseError(text, QStringLiteral("nessun elemento radice"), reader.lineNumber(),
                        reader.columnNumber());
    return TXmlDocument(std::move(root));
}

QString AnswerText(const QByteArray& body) {
    return FromWindows1252(body);
}

bool TextToBoolean(const QString& text) {
    // Numbers are tried first, so ' 0 ' reads false and '2e1' true; a non-finite result falls
    // through to the word checks.
    if (IsDecimalNumber(text)) {
        const double value = text.trimmed().toDouble();
        if (std::isfinite(value))
            return value != 0.0;
    }
    // 'TRUE' and 'False' match; blanks are not trimmed here, so ' true' fails.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    throw EError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

QString To8BitText(const QString& text) {
    return FromWindows1252(ToWindows1252(text));
}

QString TXMLNodeView::TextAttribute(const QString& name) const {
    if (!FNode)
        return QString();
    // A missing element and a missing attribute both read as empty text, which the boolean and
    // integer readers then interpret.
    return FNode->Attribute(name).value_or(QString());
}

bool TXMLNodeView::BooleanAttribute(const QString& name) const {
    // An absent attribute is empty text, which TextToBoolean rejects with EError.
    return TextToBoolean(TextAttribute(name));
}

std::optional<std::int32_t> TXMLNodeView::IntegerAttribute(const QString& name) const {
    return TextToInteger(TextAttribute(name));
}

bool TXMLNodeView::BooleanText() const {
    return TextToBoolean(FNode ? FNode->Text : QString());
}

bool TXMLResultType::Passed() const {
    return BooleanAttribute(QStringLiteral("passed"));
}

QString TXMLResultType::Message() const {
    return To8BitText(TextAttribute(QStringLiteral("message")));
}

std::optional<std::int32_t> TXMLResultType::Errno() const {
    return IntegerAttribute(QStringLiteral("errno"));
}

std::optional<std::int32_t> TXMLResultType::Errlevel() const {
    return IntegerAttribute(QStringLiteral("errlevel"));
}

void TXMLResultType::Check() const {
    // The server's message alone becomes the error text; errno and errlevel are not consulted.
    if (!Passed())
        throw EError(Message());
}

TXmlDocument ParseContentDocument(const QString& text) {
    TXmlDocument document = ParseXmlText(text);
    // The name is compared as written, so a prefixed root such as 'x:content' is refused.
    if (document->Name != QLatin1String("content"))
        throw EError(
            QStringLiteral("Risposta del server non valida: l'elemento radice è <%1> invece di <content>")
                .arg(document->Name));
    return document;
}
