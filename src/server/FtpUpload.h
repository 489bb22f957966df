#pragma once
// One upload of an order archive to the laboratory's FTP drop box, on libcurl. An order must
// reach the laboratory once and whole, so an upload is one object with one state:
//
//   Idle -> Connecting -> EnteringFolder -> Uploading -> Verifying -> Done
//                ^                             |
//                +-------- Resuming <----------+   (the connection broke)
//
// and from any of them Failed or Cancelled.
//
// Connecting: connection to the host (port 21 unless the host names one) and login with the
// user name and password as Windows-1252 bytes. EnteringFolder: exactly one "CWD <Path>" with
// the path as given; only the replies 200 and 250 go on, any other fails with the server's
// reply text. Remote folders are never created or listed. Uploading: active mode only (the
// client announces its data port with EPRT or PORT, never PASV or EPSV), binary type, a STOR of
// the file under its bare name, streamed from the file. The upload counts as sent once the
// server has acknowledged every byte, so that libcurl's wait for the server's last reply is
// short. Verifying: "SIZE <name>" must answer the local file's size; a server without SIZE
// skips the check. Resuming: when the data or control connection breaks, a short pause (the
// window kept alive), then a new connection, the same login and CWD, and the upload goes on
// from the size the server holds (SIZE, then APPE), up to Attempts attempts in all. A refusal
// (login, folder, a STOR refused with 5xx), a cancel or the program quitting is never retried.
//
// Every connection is closed when its attempt ends; nothing is reused across uploads. The
// whole upload runs on the user-interface thread through the wait of every libcurl transfer
// (CurlWait.h): the window is kept alive, a stall ends an attempt, the program's end aborts it.
// Progress is reported from that wait, never from inside libcurl, so a handler may call
// Cancel(). Failures raise EError with an Italian message; a cancel raises ECancelled.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Where an upload goes; the values of the laboratory's package answer.
struct TFtpTarget {
    QString Host; // "host" or "host:port"; port 21 when absent
    QString User;
    QString Password;
    QString Path; // the remote folder exactly as given (absolute, relative or empty)
};

class TFtpUpload {
public:
    enum class TState {
        Idle,
        Connecting,
        EnteringFolder,
        Uploading,
        Verifying,
        Resuming,
        Done,
        Failed,
        Cancelled
    };
    // What ended an attempt: mapped to the Italian error in one place.
    enum class TStopReason {
        None,
        Library,   // libcurl failed (connection, protocol, time-out); its code says how
        Refused,   // the server refused the login, the folder or the file
        Mismatch,  // the server's size of the file differs from the local size
        Device,    // the local file could not be read
        Stall,     // no byte moved for the stall time
        Quitting,  // the program is quitting
        Cancelled, // Cancel() was called
        Callback,  // a progress handler raised an error
    };

    struct TOptions {
        long ConnectTimeoutSeconds = 20;
        long ReplyTimeoutSeconds = 60;                   // for each reply on the control connection
        long StallTimeoutSeconds = 60;                   // no byte moved for this long: the attempt fails
        int Attempts = 3;                                // in all, the first one included
        std::chrono::milliseconds FirstRetryPause{1000}; // doubles before each further attempt
    };

    TFtpUpload();
    explicit TFtpUpload(TOptions options);
    ~TFtpUpload();
    TFtpUpload(const TFtpUpload&) = delete;
    TFtpUpload& operator=(const TFtpUpload&) = delete;

    // The archive's size, once per upload, when its data begins to flow.
    std::function<void(std::int64_t total)> OnBegin;
    // The bytes the server holds so far, on every turn of the wait in which they changed; after
    // a resume it goes on from the part the server kept. A handler may call Cancel(); an error
    // it raises ends the upload and leaves Upload().
    std::function<void(std::int64_t done)> OnProgress;

    // The connection broke and another attempt follows (after a short pause): the number of that
    // attempt. Progress then goes on from what the server kept.
    std::function<void(int attempt)> OnRetry;

    // Uploads localFile into target's folder under its bare name; returns once the server holds
    // it whole. Raises EError, or ECancelled after Cancel().
    void Upload(const TFtpTarget& target, const QString& localFile);
    // Stops the upload in progress (also from inside OnProgress); does nothing when none runs.
    // Never fails and leaves no state behind: the next Upload runs normally.
    void Cancel() noexcept;

    TState State() const;
    // The speed of the upload in progress, smoothed over the last few seconds, and the time it
    // still needs at that speed (nothing while unknown).
    double BytesPerSecond() const;
    std::optional<std::chrono::seconds> TimeLeft() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
