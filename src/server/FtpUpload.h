#pragma once
// One upload of an order archive to the laboratory's FTP drop box, on libcurl: a transfer
// (Transfer.h) whose work runs on its own worker thread. An order must reach the laboratory once
// and whole, so the upload is driven by one state, changed only by SetState (which logs every
// change as "old -> new"):
//
//   Idle -> Connecting -> EnteringFolder -> [CheckingName] -> Opening -> Sending -> Draining
//             ^   ^                                               |         |
//             |   +-------------------- (active mode got no data connection: the same attempt
//             |                          again in passive mode, kept from then on)
//             +---- Resuming <---- (the connection broke)
//
//   Draining -> Closing -> Confirmed -> [Verifying] -> Done
//
// and from any of them Failed or Cancelled. The parts it is made of, one file each:
//   FtpUpload.cpp        the engine: attempts, their order, resume, the fall-back to passive
//   FtpUploadEvents.cpp  what an attempt does on libcurl's events (commands, replies, turns)
//   FtpControl           the control connection: commands out, replies in, ABOR and QUIT
//   FtpData              the data connection, active and passive, and its acknowledgements
//   FtpSession           the login, the handle set-up and the sockets every FTP session shares
//   FtpMessages          why an upload stopped, as the customer reads it (Italian)
//   FtpReplies           the reply reader and the drop box's address
//
// Connecting: connection to the host (port 21 unless the host names one) and login with the
// user name and password as Windows-1252 bytes. EnteringFolder: exactly one "CWD <Path>" with
// the path as given; only the replies 200 and 250 go on, any other fails with the server's
// reply text. Remote folders are never created or listed. CheckingName: before the first STOR of
// an upload, "SIZE <name>" asks whether the drop box holds a file of that name already: a 213
// ends the upload with ENameTaken, storing nothing (CheckNameFree); an upload that continues an
// earlier one of the same archive asks SIZE instead and goes on from there (ResumeFromServer).
// Opening: binary type, a STOR of the file under its bare name, streamed from the file, in
// active mode first (EPRT, else PORT). Behind a home router the server often cannot connect
// back: when it refuses the port (a 4xx or 5xx reply to PORT or EPRT), answers 425, or has not
// connected within AcceptTimeout of the STOR, the same attempt is made again, on a new
// connection, in passive mode (EPSV, else PASV). That is no retry: it counts as no attempt and is
// only logged. The upload then stays passive and says so (FellBackToPassive), for its owner to
// start later uploads passive. Sending: the file flows. Draining: the end of the file is handed
// to libcurl only once the server has acknowledged every byte, so that libcurl's own wait for
// the server's last reply is short; Closing: the end went, the server's reply is awaited;
// Confirmed: the server confirmed the data. Verifying: "SIZE <name>" must answer the local
// file's size; a server without SIZE skips the check. Resuming: when the data or control
// connection breaks, a short pause, then a new connection, the same login and CWD, and the
// upload goes on from the size the server holds (SIZE, then APPE), up to Attempts attempts in
// all; once a server said that it has no SIZE, later attempts ask it nothing and store the whole
// file again. A refusal (login, folder, a STOR refused with 5xx, EPSV and PASV refused), a name
// taken, a cancel or the program quitting is never retried.
//
// Every connection is closed when its attempt ends; nothing is reused across uploads. A stall
// ends an attempt, the program's end aborts it, and a cancel stops it at once: the worker turns
// on it, and where libcurl itself waits for a silent server, the connection is closed under it
// (ForceStop). Failures end the transfer with an Italian message; a cancel with ECancelled.
//
// However an attempt ends, a control connection that still stands is closed with one QUIT
// (libcurl's after a success, the upload's own otherwise) and a short wait for the reply. When
// the user, the program's end or a stall stops data that still flows, the server first hears
// ABOR, and only then is the data connection reset: a server that saw the data connection end
// first could take the cut file for a whole one.

#include "core/Errors.h"
#include "core/SafeFiles.h"
#include "server/FtpReplies.h"
#include "server/Transfer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The drop box holds a file of the archive's name already (another computer of the same
// customer sent one in the same second): nothing was stored.
class ENameTaken : public EError {
public:
    using EError::EError;
};

// How an upload waits and retries.
struct TFtpUploadOptions {
    long ConnectTimeoutSeconds = 20;
    long ReplyTimeoutSeconds = 60;                   // for each reply on the control connection
    long StallTimeoutSeconds = 60;                   // no byte moved for this long: the attempt fails
    long ClosingReplySeconds = 5;                    // for the reply to libcurl's QUIT after a success
    int Attempts = 3;                                // in all, the first one included
    std::chrono::milliseconds FirstRetryPause{1000}; // doubles before each further attempt
    // Before the first STOR, ask the size of the archive's name on the server: a file there
    // ends the upload with ENameTaken (a server without SIZE cannot tell: the upload goes on).
    // Off for the deliberate repeat of a send under the same name.
    bool CheckNameFree = true;
    // The drop box may hold the beginning of this very archive, left by an earlier upload of it
    // that broke off: the first attempt asks SIZE and goes on from there with APPE (nothing
    // there: a STOR), as a resume does; the name is not checked then.
    bool ResumeFromServer = false;
    // Runs on the upload's worker once, before the first command that may put a file under the
    // name goes out (right after the name was found free, or before connecting when no name is
    // checked): the caller records that the drop box may hold a part of the archive from now on.
    // An error it raises ends the upload, with that error, before anything is stored.
    std::function<void()> BeforeStoring;
    // In active mode, how long the server has to connect to the data port after the STOR; then
    // the attempt goes again in passive mode.
    std::chrono::milliseconds AcceptTimeout{10000};
    // Passive mode from the start: an earlier upload found that the server cannot connect back.
    bool Passive = false;
};

class TFtpUpload final : public TTransfer {
    Q_OBJECT
public:
    enum class TState {
        Idle,
        Connecting,     // connection and login
        EnteringFolder, // the CWD
        CheckingName,   // SIZE before the first STOR: is the name free?
        Opening,        // STOR or APPE (after a resume's SIZE) until the server takes the data
        Sending,        // the file flows
        Draining,       // the whole file is handed over; its end waits for the acknowledgements
        Closing,        // every byte acknowledged: the end went, the server's reply is awaited
        Confirmed,      // the server confirmed the data
        Verifying,      // SIZE after the data: does the server hold it whole?
        Resuming,       // the pause before the next attempt
        Done,
        Failed,
        Cancelled
    };
    Q_ENUM(TState)

    using TOptions = TFtpUploadOptions;

    // Uploads localFile, which must still be the file identified (never a link, a FIFO or
    // another file put in its place), into target's folder under its bare name once started;
    // done once the server holds it whole.
    TFtpUpload(TFtpTarget target, QString localFile, TFileIdentity identity, TOptions options = TOptions(),
               QObject* parent = nullptr);
    ~TFtpUpload() override;

    TState State() const { return FState.load(std::memory_order_acquire); }
    // True once the data connection could not be opened in active mode and the upload went on in
    // passive mode; whatever the outcome, a later upload to the server had best start passive.
    bool FellBackToPassive() const { return FFellBackToPassive.load(std::memory_order_acquire); }

protected:
    void Run() override;
    void Interrupt() override;
    void ForceStop() override;

private:
    struct TImpl;
    friend struct TImpl;
    void SetState(TState state);

    std::atomic<TState> FState{TState::Idle};
    std::atomic<bool> FFellBackToPassive{false};
    std::unique_ptr<TImpl> FImpl;
};
