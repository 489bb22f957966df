#pragma once
// The order-info document an app leaves with its order:
//
//   <content><item descr="..." count="..." qta="...">
//     <subitem descr="..." qta="..."/>...</item></content>
//
// Text attributes read as empty text when missing; count and qta are read as integers when
// asked for and must then be present.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class TXMLOrderInfoSubitem {
public:
    QString Descr;
    std::int32_t Qta() const; // raises EError when missing or not an integer

    std::optional<QString> QtaText; // the attribute as written; none when missing
};

class TXMLOrderInfo {
public:
    TXMLOrderInfo() = default;
    // Parses the document from its bytes; the encoding its XML declaration names applies
    // (UTF-8 when it names none). Raises EError when the document is not well-formed.
    explicit TXMLOrderInfo(const QByteArray& bytes);

    bool HasItem = false; // false when the root holds no item element
    QString Descr;
    std::int32_t Count() const; // raise EError when missing or not an integer
    std::int32_t Qta() const;
    QList<TXMLOrderInfoSubitem> Subitems;

    std::optional<QString> CountText;
    std::optional<QString> QtaText;
};
