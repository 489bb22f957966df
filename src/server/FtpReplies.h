#pragma once
// What every exchange with the laboratory's FTP drop box shares: the drop box's address and the
// reader that puts the server's replies together from the lines libcurl hands over. Internal to
// the server library.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Where the order archives go; the values of the laboratory's package answer.
struct TFtpTarget {
    QString Host; // "host" or "host:port"; port 21 when absent
    QString User;
    QString Password;
    QString Path; // the remote folder exactly as given (absolute, relative or empty)
};

struct TReply {
    int Code = 0;
    QString Text; // without the code; the lines of a multi-line reply joined by line breaks
};

// A reply as the server's last line gives it: "500 Active mode not allowed.".
QString ReplyLine(const TReply& reply);

// Puts the replies together from the lines libcurl hands to the header callback one by one:
// "NNN text" alone, or "NNN-text", further lines, then "NNN text" with the same code.
class TReplyReader {
public:
    std::optional<TReply> Feed(QByteArray line);

private:
    int FCode = 0;
    QList<QByteArray> FLines;
};

inline constexpr int DefaultFtpPort = 21;

struct THostPort {
    QByteArray Host;
    int Port = DefaultFtpPort;
};

// "host" or "host:port" (an IPv6 address in brackets); nothing when the text is not one.
std::optional<THostPort> ParseHost(const QString& text);

// A line break (or a NUL) in a command's argument would end the command early and start another.
bool HasLineBreak(const QByteArray& bytes);
