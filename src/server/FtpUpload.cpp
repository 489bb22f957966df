// The upload engine: the attempts of one upload and their order (resume, the fall-back to passive
// mode), the options of each, and the one place where an ended upload becomes its error. What an
// attempt does on libcurl's events is in FtpUploadEvents.cpp; the parts it uses are named in
// FtpUpload.h.

#include "server/FtpUpload.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"
#include "server/FtpUploadEngine.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QScopeGuard>

#include <unistd.h>

#include <new>
#include <utility>

namespace {

// libcurl's piece of the file per read. Its default of 64 KiB makes a fast upload depend on how
// promptly each turn of the wait comes (rounds on loopback took 0.5 s or 1.4 s for 1 GiB); half
// a MiB keeps the data connection busy between turns.
constexpr long UploadBufferBytes = 512 * 1024;

} // namespace

TFtpUpload::TImpl::TImpl(TFtpUpload& owner, TFtpTarget target, QString localFile, TFileIdentity identity,
                         TOptions options)
    : Owner(owner), Target(std::move(target)), LocalFile(std::move(localFile)), Identity(identity),
      Options(std::move(options)), BeforeStoring(Options.BeforeStoring),
      Mode(Options.Passive ? TFtpDataMode::Passive : TFtpDataMode::Active) {
    InitialiseCurl();
    Multi = curl_multi_init();
    if (!Multi)
        throw std::bad_alloc();
}

void TFtpUpload::TImpl::Upload() {
    const auto release = qScopeGuard([this] {
        Login.Forget();
        File.Reset();
    });
    SetState(TState::Connecting);
    try {
        Prepare();
    } catch (const EError& error) {
        SetState(TState::Failed);
        qCWarning(lcServer).noquote() << "ftp upload refused before connecting:" << error.Message();
        throw;
    }
    RunAttempts();
}

void TFtpUpload::TImpl::Prepare() {
    Login = TFtpLogin::From(Target);
    Name = QFileInfo(LocalFile).fileName();
    NameBytes = ToWindows1252(Name);
    if (!IsPlainName(Name))
        throw EError(QStringLiteral("Nome dell'archivio non valido: %1").arg(LocalFile));
    // The file that was built, or none: a link, a FIFO or another file in its place is refused.
    File = OpenSameFile(LocalFile, Identity);
    Total = Identity.Size;
}

void TFtpUpload::TImpl::RunAttempts() {
    // What the drop box holds of an earlier upload of this archive is continued.
    bool resume = Options.ResumeFromServer;
    if (Options.ResumeFromServer)
        NameHolds = TFtpNameHolds::OurPart;
    for (int number = 1;; ++number) {
        RunAttemptInEitherMode(number, resume);
        TAttempt& a = Attempt;
        if (a.Reason == TFtpStop::None && State() == TState::Done) {
            qCInfo(lcServer).noquote()
                << "ftp: uploaded" << Name << "to" << Login.Server << "in" << number << "attempt(s)";
            return;
        }
        // Only a part the server took in this upload may be continued (before the first STOR a
        // file of the same name could be an older one), and only on a server that says how
        // much it holds (SIZE): else the file goes whole again.
        resume =
            (resume || DataBegan(State())) && ServerKnowsSize && NameHolds != TFtpNameHolds::MoreThanArchive;
        if (number >= Options.Attempts || !Retryable())
            break;
        const auto pause = Options.FirstRetryPause * (1 << (number - 1));
        qCInfo(lcServer).noquote() << QStringLiteral("ftp: retrying in %1 ms (attempt %2 of %3), %4")
                                          .arg(pause.count())
                                          .arg(number + 1)
                                          .arg(Options.Attempts)
                                          .arg(resume
                                                   ? QStringLiteral("resuming from the size the server holds")
                                                   : QStringLiteral("sending the whole file"));
        SetState(TState::Resuming);
        Owner.ReportRetry(number + 1);
        if (Owner.PauseUnlessCancelled(pause)) {
            a.Reason = ProgramQuitting() ? TFtpStop::Quitting : TFtpStop::Cancelled;
            qCInfo(lcServer).noquote() << "ftp: no further attempt:" << FtpStopName(a.Reason);
            break;
        }
    }
    SetState(Attempt.Reason == TFtpStop::Cancelled ? TState::Cancelled : TState::Failed);
    RaiseStop();
}

// One attempt; when it got no data connection in active mode, the same attempt again in
// passive mode, which the upload keeps from then on.
void TFtpUpload::TImpl::RunAttemptInEitherMode(int number, bool resume) {
    const TFtpNameHolds holdsBefore = NameHolds;
    RunAttempt(number, resume);
    const TAttempt& a = Attempt;
    if (a.Reason != TFtpStop::NoData || Mode == TFtpDataMode::Passive)
        return;
    qCWarning(lcServer).noquote()
        << QStringLiteral("ftp: no data connection in active mode (%1): attempt %2 again in passive mode, "
                          "kept from now on")
               .arg(a.Control.Objection() ? ReplyLine(*a.Control.Objection()) : a.LibraryText)
               .arg(number);
    Mode = TFtpDataMode::Passive;
    Owner.FFellBackToPassive.store(true, std::memory_order_release);
    // Without a data connection nothing reached the name: it is still asked whether it is free.
    NameHolds = holdsBefore;
    RunAttempt(number, resume);
}

// A broken connection is worth another attempt; a refusal, a cancel, the program's end or a
// local failure are not, nor is a server that could not be reached in the first place.
bool TFtpUpload::TImpl::Retryable() const {
    const TAttempt& a = Attempt;
    if (a.Reason == TFtpStop::Mismatch && NameHolds == TFtpNameHolds::MoreThanArchive && !DataBegan(State()))
        return true; // nothing went yet: the whole file goes next
    if (a.Reason == TFtpStop::Stall)
        return true;
    if (a.Reason != TFtpStop::Library || (a.Number == 1 && a.Control.RepliesSeen() == 0))
        return false;
    switch (a.Code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
        return true;
    case CURLE_UPLOAD_FAILED:
        return a.FileReplyCode >= 400 && a.FileReplyCode < 500;
    default:
        return false;
    }
}

void TFtpUpload::TImpl::RunAttempt(int number, bool resume) {
    Attempt = TAttempt();
    TAttempt& a = Attempt;
    a.Number = number;
    a.Clock = TWaitClock(std::chrono::seconds(Options.StallTimeoutSeconds));
    SetState(TState::Connecting);
    ErrorBuffer[0] = '\0';
    if (::lseek(File.Fd(), 0, SEEK_SET) != 0)
        return Stop(TFtpStop::Device);

    TFtpHandle handle;
    a.Handle = handle.Get();
    // The file under its bare name, with no folder: the one CWD is ours.
    if (!handle.SetUp(Login, "/" + NameBytes.toPercentEncoding(), Sockets, ErrorBuffer,
                      {Options.ConnectTimeoutSeconds, Options.ReplyTimeoutSeconds}))
        return StopOnLibrary(CURLE_URL_MALFORMAT,
                             QString::fromLatin1(curl_easy_strerror(CURLE_URL_MALFORMAT)));
    // Whether the name is free is asked right before the first STOR of the upload (later the
    // name may hold our own file).
    const bool checkName = Options.CheckNameFree && NameHolds == TFtpNameHolds::Unknown && ServerKnowsSize;
    a.Opening = resume      ? TFtpOpening::Resume
                : checkName ? TFtpOpening::CheckNameThenStore
                            : TFtpOpening::Store;
    if (a.Opening != TFtpOpening::CheckNameThenStore && !AnnounceStoring())
        return;
    a.Verify = ServerKnowsSize;
    // "*" lets any reply to the SIZE pass.
    TCurlList before, beforeStore, after;
    before.Add("CWD " + Login.Folder);
    if (a.Opening == TFtpOpening::CheckNameThenStore)
        beforeStore.Add("*SIZE " + NameBytes);
    if (a.Verify)
        after.Add("*SIZE " + NameBytes);
    SetUploadOptions(handle.Get(), before, beforeStore, after);
    qCInfo(lcServer).noquote() << QStringLiteral("ftp: attempt %1 of %2: connecting to %3 as %4%5")
                                      .arg(number)
                                      .arg(Options.Attempts)
                                      .arg(Login.Server, FromWindows1252(Login.User),
                                           resume ? QStringLiteral(", resuming") : QString());
    RunCurlWait(Multi, handle.Get(), a.Clock, *this);
    a.Handle = nullptr;
    Sockets.EndGoodbye(); // libcurl closed the connections when the wait detached the handle
}

// The upload's own options, besides what every session sets: the commands after the login,
// right before the STOR and after the data; the data mode; the file and the callbacks.
void TFtpUpload::TImpl::SetUploadOptions(CURL* h, const TCurlList& before, const TCurlList& beforeStore,
                                         const TCurlList& after) {
    SetDataMode(h, Mode, Options.AcceptTimeout);
    curl_easy_setopt(h, CURLOPT_QUOTE, before.Get());
    curl_easy_setopt(h, CURLOPT_PREQUOTE, beforeStore.Get());
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, after.Get());
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // Large pieces keep the data connection busy between the turns of the wait.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferBytes);
    // A resume asks the server for the size it holds (SIZE) and appends the rest (APPE);
    // otherwise the file is stored anew.
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE,
                     static_cast<curl_off_t>(Attempt.Opening == TFtpOpening::Resume ? -1 : 0));
    // No size announced: libcurl then asks for the file's end, which waits for the server's
    // acknowledgements (ReadCallback).
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &TImpl::ReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &TImpl::SeekCallback);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TImpl::DebugCallback);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TImpl::ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &TImpl::SocketOptionCallback);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
}

// The caller's BeforeStoring, once per upload; false (the attempt stopped) when it failed.
bool TFtpUpload::TImpl::AnnounceStoring() {
    if (!BeforeStoring)
        return true;
    const std::function<void()> announce = std::exchange(BeforeStoring, nullptr);
    try {
        announce();
        return true;
    } catch (...) {
        AnnounceError = std::current_exception();
    }
    qCWarning(lcServer).noquote() << "ftp: the upload of" << Name << "stops before storing anything";
    Stop(TFtpStop::Device);
    return false;
}

// The one place where an ended upload becomes the error of the transfer.
[[noreturn]] void TFtpUpload::TImpl::RaiseStop() const {
    if (AnnounceError)
        std::rethrow_exception(AnnounceError);
    const TAttempt& a = Attempt;
    TFtpStopFacts facts;
    facts.Reason = a.Reason;
    facts.Code = a.Code;
    facts.Connected = a.Control.RepliesSeen() > 0;
    facts.Objection = a.Control.Objection();
    facts.RefusedVerb = a.RefusedVerb;
    facts.Refusal = a.Refusal;
    facts.RemoteSize = a.RemoteSize;
    facts.Total = Total;
    facts.Server = Login.Server;
    facts.Host = QString::fromLatin1(Login.Address.Host);
    facts.Name = Name;
    facts.LocalFile = LocalFile;
    facts.FileError = FileError;
    facts.ConnectTimeoutSeconds = Options.ConnectTimeoutSeconds;
    facts.ReplyTimeoutSeconds = Options.ReplyTimeoutSeconds;
    facts.Clock = &a.Clock;
    RaiseFtpStop(facts);
}

TFtpUpload::TFtpUpload(TFtpTarget target, QString localFile, TFileIdentity identity, TOptions options,
                       QObject* parent)
    : TTransfer(parent), FImpl(std::make_unique<TImpl>(*this, std::move(target), std::move(localFile),
                                                       identity, std::move(options))) {}

TFtpUpload::~TFtpUpload() {
    StopAndJoin();
}

void TFtpUpload::Run() {
    FImpl->Upload();
}

void TFtpUpload::Interrupt() {
    curl_multi_wakeup(FImpl->Multi);
}

void TFtpUpload::ForceStop() {
    FImpl->Sockets.ShutDown();
}

void TFtpUpload::SetState(TState state) {
    const TState old = FState.exchange(state, std::memory_order_acq_rel);
    if (old == state)
        return;
    const QMetaEnum names = QMetaEnum::fromType<TState>();
    qCInfo(lcServer).noquote() << QStringLiteral("ftp: %1 -> %2")
                                      .arg(QLatin1String(names.valueToKey(static_cast<int>(old))),
                                           QLatin1String(names.valueToKey(static_cast<int>(state))));
}
