#pragma once
// One upload of an order archive to the laboratory's FTP drop box, on libcurl: a transfer
// (Transfer.h) whose work runs on its own worker thread. An order must reach the laboratory once
// and whole, so the upload is driven by one state, changed only by SetState (which logs every
// change as "old -> new"):
//
//   Idle -> Connecting -> EnteringFolder -> Uploading -> Verifying -> Done
//                ^                             |
//                +-------- Resuming <----------+   (the connection broke)
//
// and from any of them Failed or Cancelled. While Uploading, the data connection of the
// attempt goes through its own phases (TDataPhase).
//
// Connecting: connection to the host (port 21 unless the host names one) and login with the
// user name and password as Windows-1252 bytes. EnteringFolder: exactly one "CWD <Path>" with
// the path as given; only the replies 200 and 250 go on, any other fails with the server's
// reply text. Remote folders are never created or listed. Uploading: active mode only (the
// client announces its data port with EPRT or PORT, never PASV or EPSV), binary type, a STOR of
// the file under its bare name, streamed from the file. The end of the file is handed to
// libcurl only once the server has acknowledged every byte, so that libcurl's own wait for the
// server's last reply is short. Verifying: "SIZE <name>" must answer the local file's size; a
// server without SIZE skips the check. Resuming: when the data or control connection breaks, a
// short pause, then a new connection, the same login and CWD, and the upload goes on from the
// size the server holds (SIZE, then APPE), up to Attempts attempts in all. A refusal (login,
// folder, a STOR refused with 5xx), a cancel or the program quitting is never retried.
//
// Every connection is closed when its attempt ends; nothing is reused across uploads. A stall
// ends an attempt, the program's end aborts it, and a cancel stops it at once: the worker turns
// on it, and where libcurl itself waits for a silent server, the connection is closed under it
// (ForceStop). Failures end the transfer with an Italian message; a cancel with ECancelled.

#include "Transfer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

// Where an upload goes; the values of the laboratory's package answer.
struct TFtpTarget {
    QString Host; // "host" or "host:port"; port 21 when absent
    QString User;
    QString Password;
    QString Path; // the remote folder exactly as given (absolute, relative or empty)
};

// How an upload waits and retries.
struct TFtpUploadOptions {
    long ConnectTimeoutSeconds = 20;
    long ReplyTimeoutSeconds = 60;                   // for each reply on the control connection
    long StallTimeoutSeconds = 60;                   // no byte moved for this long: the attempt fails
    long ClosingReplySeconds = 5;                    // for the reply to the final QUIT
    int Attempts = 3;                                // in all, the first one included
    std::chrono::milliseconds FirstRetryPause{1000}; // doubles before each further attempt
};

class TFtpUpload final : public TTransfer {
    Q_OBJECT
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
    // The data connection of one attempt.
    enum class TDataPhase {
        None,      // STOR or APPE not accepted yet
        Flowing,   // the server accepted it: the file flows
        Draining,  // the whole file is handed over; its end waits for the acknowledgements
        Closing,   // every byte acknowledged: the end goes, the server's final reply is awaited
        Confirmed, // the server confirmed the end of the data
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
    };

    using TOptions = TFtpUploadOptions;

    // Uploads localFile into target's folder under its bare name once started; done once the
    // server holds it whole.
    TFtpUpload(TFtpTarget target, QString localFile, TOptions options = TOptions(),
               QObject* parent = nullptr);
    ~TFtpUpload() override;

    TState State() const { return FState.load(std::memory_order_acquire); }

protected:
    void Run() override;
    void Interrupt() override;
    void ForceStop() override;

private:
    struct TImpl;
    friend struct TImpl;
    void SetState(TState state);

    std::atomic<TState> FState{TState::Idle};
    std::unique_ptr<TImpl> FImpl;
};
