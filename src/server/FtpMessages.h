#pragma once
// Why an FTP upload stopped, and the one place where that becomes the error the customer reads:
// an Italian message that gives the server's own last reply line when the server refused what
// failed, else a plain sentence. libcurl's own words only go to the log: its error buffer keeps
// the first remark of a transfer, often a side remark made long before the failure. Internal to
// the server library.

#include "server/CurlWait.h"
#include "server/FtpReplies.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdint>
#include <optional>

enum class TFtpStop {
    None,
    Library,   // libcurl failed (connection, protocol, time-out); its code says how
    Refused,   // the server refused the login, the folder or the file
    Mismatch,  // the server's size of the file differs from the local size
    NoData,    // no data connection: the mode's port was refused or never connected
    NameTaken, // the drop box holds a file of the archive's name already
    Device,    // the local file could not be read
    Stall,     // no byte moved for the stall time
    Quitting,  // the program is quitting
    Cancelled, // the upload was cancelled
};

// For the log.
const char* FtpStopName(TFtpStop reason);

// What the message of a stop is made of.
struct TFtpStopFacts {
    TFtpStop Reason = TFtpStop::None;
    CURLcode Code = CURLE_OK;
    bool Connected = false;          // the server had greeted
    std::optional<TReply> Objection; // the server's last refusal, if it still stands
    QByteArray RefusedVerb;          // for Refused: the command refused...
    TReply Refusal;                  // ...and how
    std::optional<std::int64_t> RemoteSize;
    std::int64_t Total = 0;
    QString Server; // "server FTP host:port"
    QString Host;
    QString Name;      // the archive's name in the drop box
    QString LocalFile; // and on this computer
    QString FileError; // why it could not be read
    long ConnectTimeoutSeconds = 0;
    long ReplyTimeoutSeconds = 0;
    const TWaitClock* Clock = nullptr;
};

// Raises the error of the stop: ECancelled after a cancel, ENameTaken for a taken name,
// ETransportError for a network failure with no word from the server, EError otherwise.
[[noreturn]] void RaiseFtpStop(const TFtpStopFacts& facts);
