#pragma once
// The inside of one FTP upload, shared by the two files that make it: FtpUpload.cpp runs the
// upload (its attempts, their order, the fall-back to passive mode, the resume and the error at
// the end), FtpUploadEvents.cpp is what an attempt does on each of libcurl's events (a command
// sent, a reply, a turn of the wait, a piece of the file, a socket). The state (TFtpUpload::TState)
// drives both; the facts below are what the upload has learned that the state does not say.
// Internal to the server library.

#include "server/CurlWait.h"
#include "server/FtpControl.h"
#include "server/FtpData.h"
#include "server/FtpMessages.h"
#include "server/FtpSession.h"
#include "server/FtpUpload.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

// The server took the data of the attempt: from here on, a broken connection is resumed.
inline bool DataBegan(TFtpUpload::TState state) {
    switch (state) {
    case TFtpUpload::TState::Sending:
    case TFtpUpload::TState::Draining:
    case TFtpUpload::TState::Closing:
    case TFtpUpload::TState::Confirmed:
    case TFtpUpload::TState::Verifying:
    case TFtpUpload::TState::Done:
        return true;
    default:
        return false;
    }
}

// Data is on its way: stopping now must look like an abort to the server.
inline bool DataFlows(TFtpUpload::TState state) {
    return state == TFtpUpload::TState::Sending || state == TFtpUpload::TState::Draining ||
           state == TFtpUpload::TState::Closing;
}

// libcurl waits inside a call of its own: for the reply after the data, the check, the goodbye.
inline bool LibraryWaits(TFtpUpload::TState state) {
    return state == TFtpUpload::TState::Closing || state == TFtpUpload::TState::Confirmed ||
           state == TFtpUpload::TState::Verifying;
}

// What the drop box holds under the archive's name, as far as the upload knows.
enum class TFtpNameHolds {
    Unknown,         // maybe another computer's file: the name is checked before storing
    OurPart,         // a STOR or APPE of this upload went out (or an earlier upload's)
    MoreThanArchive, // more than the archive has: no beginning of it, the next attempt stores whole
};

// How an attempt begins its data.
enum class TFtpOpening { Store, CheckNameThenStore, Resume };

// Everything of one upload that its worker thread uses. Only the multi handle's wake-up and the
// sockets are touched from other threads (a cancel, the program's end).
struct TFtpUpload::TImpl final : TCurlTransfer {
    using TClock = std::chrono::steady_clock;

    // One connection's try at the upload, from connecting to disconnecting.
    struct TAttempt {
        int Number = 1;
        TFtpOpening Opening = TFtpOpening::Store;
        bool Verify = false; // SIZE checks the file after the data
        CURL* Handle = nullptr;
        TWaitClock Clock;
        TFtpStop Reason = TFtpStop::None;
        CURLcode Code = CURLE_OK;
        QString LibraryText;    // for the log
        QByteArray RefusedVerb; // the command the server refused...
        TReply Refusal;         // ...and how
        TFtpControl Control;
        TFtpDataConnection Data;
        int FileReplyCode = 0;   // the final reply to STOR or APPE (a 4xx one is worth another attempt)
        std::int64_t Offset = 0; // where this attempt's data starts in the file
        std::int64_t Acknowledged = 0;
        std::optional<std::int64_t> RemoteSize;
        int SizeReply = 0;
        std::optional<TClock::time_point> ClosingSince; // the check is answered: only the goodbye is left
    };

    TFtpUpload& Owner;
    const TFtpTarget Target;
    const QString LocalFile;
    const TFileIdentity Identity;
    const TOptions Options;
    std::function<void()> BeforeStoring; // emptied when it runs: once per upload
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    CURLM* Multi = nullptr; // for the object's whole life: a cancel may wake it any time
    TFtpSockets Sockets{[this](curl_socket_t socket) { SocketClosing(socket); }};

    // The upload in progress.
    TFtpLogin Login;
    QString Name;
    QByteArray NameBytes;
    TFileHandle File;  // the archive, opened as the file that was built
    QString FileError; // why it could not be read
    std::int64_t Total = 0;
    std::int64_t Held = 0; // the most the server was seen to hold
    TFtpNameHolds NameHolds = TFtpNameHolds::Unknown;
    bool ServerKnowsSize = true; // once it said no, SIZE is not asked again
    TFtpDataMode Mode = TFtpDataMode::Active;
    std::exception_ptr AnnounceError; // what BeforeStoring raised
    TAttempt Attempt;

    TImpl(TFtpUpload& owner, TFtpTarget target, QString localFile, TFileIdentity identity, TOptions options);
    ~TImpl() { curl_multi_cleanup(Multi); }

    TState State() const { return Owner.State(); }
    void SetState(TState state) { Owner.SetState(state); }

    // --- the upload (FtpUpload.cpp)
    void Upload();
    void Prepare();
    void RunAttempts();
    void RunAttemptInEitherMode(int number, bool resume);
    bool Retryable() const;
    void RunAttempt(int number, bool resume);
    void SetUploadOptions(CURL* h, const TCurlList& before, const TCurlList& beforeStore,
                          const TCurlList& after);
    bool AnnounceStoring();
    [[noreturn]] void RaiseStop() const;

    // --- the attempt's end (FtpUploadEvents.cpp)
    void Stop(TFtpStop reason);
    void StopOnLibrary(CURLcode code, QString text, TFtpStop reason = TFtpStop::Library);
    void Refuse(const QByteArray& verb, const TReply& reply);
    bool NoDataConnection(CURLcode code) const;
    void AbortDataTransfer();
    void SocketClosing(curl_socket_t socket);

    // --- the wait's events (TCurlTransfer)
    bool Ended() const override { return State() == TState::Done || Attempt.Reason != TFtpStop::None; }
    void Completed(CURLcode code) override;
    void Interrupted(TWaitStop reason, CURLcode code, const QString& text) override;
    std::chrono::milliseconds NextTurnWithin() const override;
    void Turned() override;

    // --- the commands and their replies
    void CommandSent(const QByteArray& verb);
    void ReplyReceived(const QByteArray& verb, const TReply& reply);
    void FileReplyReceived(const QByteArray& verb, const TReply& reply);
    void SizeReplyReceived(const TReply& reply);
    void NameCheckAnswered(const TReply& reply);

    // --- libcurl's callbacks
    static int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user);
    static int SeekCallback(void* user, curl_off_t offset, int origin);
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int SocketOptionCallback(void* user, curl_socket_t socket, curlsocktype purpose);
};
