#pragma once
// The order-info document an app leaves with its order:
//
//   <content><item descr="..." count="..." qta="...">
//     <subitem descr="..." qta="..."/>...</item></content>
//
// Read into the small summary the program shows of an order. Text attributes read as empty
// text when missing; count and qta are read as integers when asked for and must then be present.
//
// The summary stays small whatever the document holds (the order store reads documents of up to
// 16 MiB): a text longer than MaxTextLength characters keeps its first ones and ends in "…", and
// only the first MaxSubitems subitems are kept (SubitemCount counts them all). A number is read
// from its whole attribute all the same. The document itself is never cut: it travels as it is,
// from its file, in the order request.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class TXMLOrderInfoSubitem {
public:
    QString Descr;
    std::int32_t Qta() const; // raises EError when missing or not an integer

    std::optional<QString> QtaText;       // the attribute as written (cut as Descr is); none when missing
    std::optional<std::int32_t> QtaValue; // its value; none when it is missing or no integer
};

class TXMLOrderInfo {
public:
    // Far more than a cell shows of a title or a row, even across a wide window.
    static constexpr qsizetype MaxTextLength = 1024;
    // Far more than any summary lists.
    static constexpr qsizetype MaxSubitems = 100;

    TXMLOrderInfo() = default;
    // Parses the document from its bytes; the encoding its XML declaration names applies
    // (UTF-8 when it names none). Raises EError when the document is not well-formed. The whole
    // document is read, whatever its size: run it off the window's thread.
    explicit TXMLOrderInfo(const QByteArray& bytes);

    bool HasItem = false; // false when the root holds no item element
    QString Descr;
    std::int32_t Count() const; // raise EError when missing or not an integer
    std::int32_t Qta() const;
    QList<TXMLOrderInfoSubitem> Subitems; // the first MaxSubitems
    qsizetype SubitemCount = 0;           // the item's subitems in the document

    std::optional<QString> CountText;
    std::optional<QString> QtaText;
    std::optional<std::int32_t> CountValue;
    std::optional<std::int32_t> QtaValue;
};
