/*
 * Parses FTP reply lines, formats a reply's last line, parses "host[:port]" text and checks
 * command arguments for line breaks. TReplyReader keeps the code and the lines of a reply in
 * progress between Feed calls and hands the reply back once its closing line arrives.
 */
#include "server/FtpReplies.h"

#include "core/Common.h"

#include <algorithm>

QString ReplyLine(const TReply& reply) {
    // For example, code 221 with Text "Welcome\nBye" gives "221 Bye"; an empty text gives just
    // "221".
    const QString last = reply.Text.section(QLatin1Char('\n'), -1).trimmed();
    return last.isEmpty() ? QString::number(reply.Code) : QStringLiteral("%1 %2").arg(reply.Code).arg(last);
}

std::optional<TReply> TReplyReader::Feed(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const bool coded =
        line.size() >= 3 &&
        std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) &&
        (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    const int code = coded ? line.left(3).toInt() : 0;
    // Lines that arrive outside a reply without a code are dropped.
    if (FCode == 0 && !coded)
        return std::nullopt; // not a reply line at all
    if (FCode == 0)
        FCode = code;
    // For example, "230-Hi", then "more", then "230 OK" finishes on the third line with Text
    // "Hi\nmore\nOK". A "230-x" line inside the reply does not end it.
    const bool last = coded && code == FCode && (line.size() == 3 || line[3] == ' ');
    FLines.append(coded && code == FCode ? line.mid(4) : line);
    if (!last)
        return std::nullopt;
    TReply reply{FCode, FromWindows1252(FLines.join('\n')).trimmed()};
    FCode = 0;
    FLines.clear();
    return reply;
}

std::optional<THostPort> ParseHost(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    THostPort result;
    const qsizetype colon = bytes.lastIndexOf(':');
    const bool bracketed = bytes.startsWith('[');
    // "h:2121" gives port 2121, and "[::1]:2121" keeps the brackets in the host. A bare "::1" has
    // two colons, so the whole text becomes the host, on port 21.
    if (colon >= 0 && (bracketed ? colon > bytes.indexOf(']') : bytes.count(':') == 1)) {
        bool number = false;
        result.Port = bytes.mid(colon + 1).toInt(&number);
        // A port that is not a number, or lies outside 1 to 65535 (such as "h:0"), rejects the
        // whole text.
        if (!number || result.Port < 1 || result.Port > 65535)
            return std::nullopt;
        result.Host = bytes.left(colon);
    } else {
        result.Host = bytes;
    }
    if (result.Host.isEmpty())
        return std::nullopt;
    return result;
}

bool HasLineBreak(const QByteArray& bytes) {
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}
