#include "server/SendSession.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "server/FtpRemoval.h"
#include "server/FtpUpload.h"
#include "server/HttpTransport.h"
#include "server/LocalCopy.h"
#include "server/SendModuleUnit.h"
#include "server/WorkerTask.h"
#include "server/XMLResponse.h"

#include <QFileInfo>
#include <QMetaEnum>

#include <atomic>

#include <utility>

namespace {

// How many later seconds a send tries when the drop box holds its archive's name already.
constexpr int NameTries = 10;
const QString RetryLine = QStringLiteral("Risolvere il problema e ripetere l'invio");

QString BareFileName(const QString& path) {
    return QFileInfo(path).fileName();
}

const char* StateName(TSendSession::TState state) {
    return QMetaEnum::fromType<TSendSession::TState>().valueToKey(static_cast<int>(state));
}

std::exception_ptr Cancelled() {
    return std::make_exception_ptr(ECancelled(QStringLiteral("Invio annullato dall'utente")));
}

// A local send's failure says what to do next.
std::exception_ptr WithRetryLine(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ECancelled&) {
        return error;
    } catch (const EError& failure) {
        return std::make_exception_ptr(EError(failure.Message() + QLatin1Char('\r') + RetryLine));
    } catch (...) {
        return error;
    }
}

QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EError& failure) {
        return failure.Message();
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("errore imprevisto");
    }
}

} // namespace

const QString TSendSession::UncertainMessage =
    QStringLiteral("Non è stato possibile sapere se il laboratorio ha ricevuto l'ordine. Premendo Invia "
                   "verrà inviato di nuovo con lo stesso nome, così il laboratorio potrà riconoscerlo.");

void TSendOutcome::Raise() const {
    if (Kind != TKind::Sent && Error)
        std::rethrow_exception(Error);
}

// What one send carries from step to step.
struct TSendSession::TStep {
    QString Note;
    bool WithLogin = true;
    bool LoggedIn = false;
    bool CancelRequested = false;
    QString Username; // whose archive it is
    TOrderRequestFiles Files;
    // An upload of these files put data under the archive's name (in this send or an earlier
    // one): what the drop box holds under it is ours.
    bool Stored = false;
    int NameTries = 0;
    QDateTime RegisteringAt;
};

TSendSession::TSendSession(TSendModule& module, TOrderFiles& orders, QObject* parent)
    : QObject(parent), FModule(module), FOrders(orders) {
    setObjectName(QStringLiteral("SendSession"));
}

TSendSession::~TSendSession() = default;

void TSendSession::SetState(TState state) {
    if (state == FState)
        return;
    qCInfo(lcServer).noquote() << QStringLiteral("send: %1 -> %2")
                                      .arg(QLatin1String(StateName(FState)), QLatin1String(StateName(state)));
    FState = state;
    emit StateChanged(state);
}

namespace {
// A finished task or transfer goes once its signal has been handled; with the session at the
// latest.
template <class T> void Retire(std::unique_ptr<T>& slot, QObject* owner) {
    if (!slot)
        return;
    slot->setParent(owner);
    slot.release()->deleteLater();
}
} // namespace

void TSendSession::RunTask(std::function<void()> work, std::function<void()> next,
                           std::function<void(std::exception_ptr)> failed) {
    Retire(FTask, this);
    FTask = std::make_unique<TWorkerTask>(std::move(work));
    TTransfer* task = FTask.get();
    connect(task, &TTransfer::Finished, this,
            [this, task, next = std::move(next), failed = std::move(failed)] {
                std::exception_ptr error;
                try {
                    task->RaiseOutcome();
                } catch (...) {
                    error = std::current_exception();
                }
                try {
                    if (error)
                        failed(error);
                    else
                        next();
                } catch (...) {
                    if (Running())
                        Stop(FailedWith(std::current_exception()));
                }
            });
    task->Start();
}

void TSendSession::RunTransfer(std::unique_ptr<TTransfer> transfer, std::function<void()> ended) {
    Retire(FTransfer, this);
    FTransfer = std::move(transfer);
    connect(FTransfer.get(), &TTransfer::Finished, this, [this, ended = std::move(ended)] {
        try {
            ended();
        } catch (...) {
            if (Running())
                Stop(FailedWith(std::current_exception()));
        }
    });
    FTransfer->Start();
}

void TSendSession::WriteJournal(const TSendJournal& journal, std::function<void()> next) {
    std::function<void()> write = FOrders.RecordJournal(journal);
    RunTask(std::move(write), next, [this](std::exception_ptr error) {
        qCWarning(lcServer).noquote() << "the journal of the send was not written:" << MessageOf(error);
        Stop(FailedWith(std::make_exception_ptr(
            EError(QStringLiteral("Impossibile annotare l'avanzamento dell'invio: %1. Nulla è stato inviato "
                                  "al laboratorio in questo passaggio; gli ordini sono ancora in attesa.")
                       .arg(MessageOf(error))))));
    });
}

TSendJournal TSendSession::JournalAt(TSendPhase phase) const {
    TSendJournal journal = FOrders.Journal();
    TSendRecord record;
    record.Phase = phase;
    record.Stored = FStep->Stored;
    record.Files = FStep->Files;
    record.Username = FStep->Username;
    record.Note = FStep->Note;
    record.RegisteringAt = FStep->RegisteringAt;
    journal.Send = record;
    return journal;
}

TSendOutcome TSendSession::FailedWith(std::exception_ptr error) {
    TSendOutcome outcome;
    outcome.Error = error;
    try {
        std::rethrow_exception(error);
    } catch (const ECancelled&) {
        outcome.Kind = TSendOutcome::TKind::Cancelled;
    } catch (...) {
        outcome.Kind = TSendOutcome::TKind::Failed;
    }
    return outcome;
}

std::optional<QDateTime> TSendSession::RepeatedSendAt() const {
    const std::optional<TSendRecord> send = FOrders.Journal().Send;
    if (!send || !send->Current || send->Phase != TSendPhase::Registering ||
        send->Files.Archive == FRepeatConfirmedFor)
        return std::nullopt;
    return send->RegisteringAt;
}

std::optional<QString> TSendSession::UnfinishedNote() const {
    const std::optional<TSendRecord> send = FOrders.Journal().Send;
    if (!send || !send->Current || send->Phase == TSendPhase::Registered)
        return std::nullopt;
    return send->Note;
}

void TSendSession::ConfirmRepeat() {
    if (const std::optional<TSendRecord> send = FOrders.Journal().Send)
        FRepeatConfirmedFor = send->Files.Archive;
}

// --- the steps

void TSendSession::Start(const QString& username, const QString& password, const QString& note) {
    if (Running()) {
        qCInfo(lcServer) << "send: one runs already";
        return;
    }
    Begin(note, true);
    if (!FStep)
        return;
    SetState(TState::LoggingIn);
    try {
        FModule.BeginLogin(username, password);
    } catch (...) {
        return Finish(FailedWith(std::current_exception()));
    }
    RunTask([this, username, password] { FModule.PostLogin(username, password); }, [this] { LoginDone(); },
            [this](std::exception_ptr error) { Finish(FailedWith(error)); });
}

void TSendSession::StartTransmission(const QString& note) {
    if (Running()) {
        qCInfo(lcServer) << "send: one runs already";
        return;
    }
    Begin(note, false);
    if (FStep)
        Prepare();
}

void TSendSession::Begin(const QString& note, bool withLogin) {
    FAccepted = false;
    FStep = std::make_unique<TStep>();
    FStep->Note = note;
    FStep->WithLogin = withLogin;
    // An order request without orders would still be registered (and perhaps charged).
    if (!FModule.HasOrdersToSend())
        return Finish(FailedWith(std::make_exception_ptr(EInformation(TSendModule::NoOrdersMessage))));
    // The page asks the customer about such characters before a send begins.
    if (const QStringList unsendable = UnsendableNoteCharacters(note); !unsendable.isEmpty())
        return Finish(FailedWith(std::make_exception_ptr(
            EError(QStringLiteral("La nota contiene caratteri che il laboratorio non può ricevere: %1.")
                       .arg(unsendable.join(QStringLiteral(", ")))))));
}

void TSendSession::LoginDone() {
    FStep->LoggedIn = true;
    FModule.LoginAccepted();
    qCInfo(lcServer).noquote() << "send: logged in as" << FModule.Username;
    if (CancelSeen())
        return;
    SetState(TState::GettingPackage);
    auto package = std::make_shared<TSendModule::TPackage>();
    RunTask([this, package] { *package = FModule.PostGetPackage(); },
            [this, package] {
                FModule.TakePackage(*package);
                PackageDone();
            },
            [this](std::exception_ptr error) { Stop(FailedWith(error)); });
}

void TSendSession::PackageDone() {
    if (CancelSeen())
        return;
    Prepare();
}

void TSendSession::Prepare() {
    SetState(TState::Building);
    FStep->Username = FModule.Username;
    // A local send into the orders themselves would send them into their own deletion: refused
    // before anything is written.
    const bool local = FModule.LocalSend;
    const QString destination = FModule.LocalSendPath;
    const QString ordersFolder = FOrders.FilesFolder();
    RunTask(
        [local, destination, ordersFolder] {
            if (local)
                TLocalCopy::CheckDestination(destination, ordersFolder);
        },
        [this] {
            const TSendJournal journal = FOrders.Journal();
            const std::optional<TSendRecord>& earlier = journal.Send;
            // The same orders, note and customer: the same files under the same name, so that the
            // drop box's part goes on. A registration that may have reached the laboratory goes
            // again only as it was (the customer was asked): new files would make a second order.
            const bool mayBeRegistered =
                earlier && earlier->Current && earlier->Phase == TSendPhase::Registering;
            if (mayBeRegistered && (earlier->Username != FStep->Username || earlier->Note != FStep->Note))
                qCInfo(lcServer) << "send: a repeat goes with the note and name of the send it repeats";
            if (mayBeRegistered || (earlier && earlier->Current && earlier->Phase != TSendPhase::Registered &&
                                    earlier->Username == FStep->Username && earlier->Note == FStep->Note)) {
                FStep->Username = earlier->Username;
                FStep->Note = earlier->Note;
                qCInfo(lcServer).noquote()
                    << "send: the files of an earlier send of these orders go again ("
                    << SendPhaseName(earlier->Phase) << "):" << BareFileName(earlier->Files.Archive);
                FStep->Files = earlier->Files;
                FStep->Stored = earlier->Stored;
                FStep->RegisteringAt = earlier->RegisteringAt;
                return FModule.LocalSend ? Copy() : RemoveLeftovers();
            }
            // Built anew: what the drop box holds of the earlier archive goes, unless the
            // laboratory may have registered it.
            QStringList leftovers;
            if (earlier && earlier->Stored &&
                (earlier->Phase == TSendPhase::Uploading || earlier->Phase == TSendPhase::Uploaded))
                leftovers << BareFileName(earlier->Files.Archive);
            Build(leftovers, std::nullopt);
        },
        [this](std::exception_ptr error) { Stop(FailedWith(WithRetryLine(error))); });
}

void TSendSession::Build(QStringList leftovers, std::optional<QDateTime> at) {
    SetState(TState::Building);
    const std::function<TOrderRequestFiles()> write =
        FOrders.PrepareOrderRequest(FStep->Username, FStep->Note, at);
    auto files = std::make_shared<TOrderRequestFiles>();
    RunTask([write, files] { *files = write(); },
            [this, files, leftovers] {
                FStep->Files = *files;
                FStep->Stored = false;
                FStep->RegisteringAt = QDateTime();
                TSendJournal journal = JournalAt(TSendPhase::Built);
                journal.Leftovers << leftovers;
                WriteJournal(journal, [this] {
                    if (CancelSeen())
                        return;
                    FModule.LocalSend ? Copy() : RemoveLeftovers();
                });
            },
            [this](std::exception_ptr error) { Stop(FailedWith(error)); });
}

void TSendSession::RemoveLeftovers() {
    const QStringList names = FOrders.Journal().Leftovers;
    if (names.isEmpty())
        return Upload();
    SetState(TState::Removing);
    auto removal = std::make_unique<TFtpRemoval>(FModule.FtpTarget(), names);
    const TFtpRemoval* removing = removal.get();
    RunTransfer(std::move(removal), [this, removing, names] {
        try {
            FTransfer->RaiseOutcome();
        } catch (const EError& error) {
            qCWarning(lcServer).noquote()
                << "send: archives left in the drop box stay for now:" << names << error.Message();
        }
        TSendJournal journal = JournalAt(TSendPhase::Built);
        for (const QString& name : removing->Settled())
            journal.Leftovers.removeAll(name);
        WriteJournal(journal, [this] {
            if (CancelSeen())
                return;
            Upload();
        });
    });
}

void TSendSession::Upload() {
    SetState(TState::Uploading);
    WriteJournal(JournalAt(TSendPhase::Uploading), [this] {
        if (CancelSeen())
            return;
        TFtpUploadOptions options = FModule.FtpOptions();
        // Files no upload has put under their name yet ask whether the name is free (another
        // computer of the customer's may have used it); files sent before continue what the
        // drop box holds of them (a repeat included).
        options.CheckNameFree = !FStep->Stored;
        options.ResumeFromServer = FStep->Stored;
        // Before the drop box can hold a byte under the name, the journal says so: a send killed
        // from then on is continued (or its part removed) by the next one, never taken for
        // another computer's file.
        auto storing = std::make_shared<std::atomic<bool>>(false);
        if (!FStep->Stored) {
            TSendJournal journal = JournalAt(TSendPhase::Uploading);
            journal.Send->Stored = true;
            options.BeforeStoring = [write = FOrders.RecordJournal(journal), storing] {
                write();
                storing->store(true);
            };
        }
        auto upload = std::make_unique<TFtpUpload>(FModule.FtpTarget(), FStep->Files.Archive,
                                                   FStep->Files.ArchiveIdentity, options);
        FModule.RelayTransfer(*upload);
        RunTransfer(std::move(upload), [this, storing] {
            if (storing->load())
                FStep->Stored = true;
            UploadEnded();
        });
    });
}

void TSendSession::UploadEnded() {
    const auto* upload = static_cast<const TFtpUpload*>(FTransfer.get());
    // A drop box that could not connect back gets passive mode for the rest of the run, whatever
    // became of this upload.
    if (upload->FellBackToPassive() && !FModule.FtpOptions().Passive) {
        TFtpUploadOptions options = FModule.FtpOptions();
        options.Passive = true;
        FModule.SetFtpOptions(options);
        qCInfo(lcServer) << "ftp: passive mode for the rest of the run";
    }
    try {
        FTransfer->RaiseOutcome();
    } catch (const ENameTaken&) {
        // Another computer of the customer's sent a file of this name: nothing of ours is there.
        if (++FStep->NameTries >= NameTries) {
            const std::exception_ptr error = std::current_exception();
            return WriteJournal(JournalAt(TSendPhase::Built), [this, error] { Stop(FailedWith(error)); });
        }
        qCInfo(lcServer).noquote() << "send: the drop box holds" << BareFileName(FStep->Files.Archive)
                                   << "already: the order is built again under the next second's name";
        return Build(QStringList(), FStep->Files.NamedAt.addSecs(1));
    } catch (const ECancelled&) {
        return Withdraw(FailedWith(std::current_exception()));
    } catch (...) {
        // The journal keeps the upload: the next send goes on from what the drop box holds.
        return Stop(FailedWith(std::current_exception()));
    }
    WriteJournal(JournalAt(TSendPhase::Uploaded), [this] {
        // A cancel that came while the last bytes went still stops the send before it is registered.
        if (FStep->CancelRequested)
            return Withdraw(FailedWith(Cancelled()));
        Register();
    });
}

void TSendSession::Register() {
    SetState(TState::Registering);
    FStep->RegisteringAt = QDateTime::currentDateTime();
    const std::function<void()> write = FOrders.RecordJournal(JournalAt(TSendPhase::Registering));
    auto written = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<QString>();
    const TOrderRequestFiles files = FStep->Files;
    RunTask(
        [this, write, written, answer, files] {
            write();
            written->store(true);
            *answer = FModule.PostRegOrder(files);
        },
        [this, answer] { RegisterEnded(*answer); },
        [this, written](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const EUncertainAnswer& uncertain) {
                // The laboratory may hold the order: the journal keeps it as sent, for a repeat
                // under the same name after a question.
                qCWarning(lcServer).noquote() << "registration of" << BareFileName(FStep->Files.Archive)
                                              << "without an answer:" << uncertain.Message();
                return Stop(FailedWith(std::make_exception_ptr(EError(UncertainMessage))));
            } catch (...) {
            }
            if (!written->load())
                qCWarning(lcServer).noquote()
                    << "the journal of the send was not written:" << MessageOf(error);
            // The request never reached the laboratory whole.
            WriteJournal(JournalAt(TSendPhase::Uploaded), [this, error] { Stop(FailedWith(error)); });
        });
}

void TSendSession::RegisterEnded(const QString& answer) {
    XMLResponse::TXMLContentType response;
    bool passed = false;
    try {
        response = XMLResponse::LoadResponse(answer);
        passed = response.Result().Passed();
    } catch (const EError& error) {
        // An answer that cannot be read says nothing about what the laboratory did.
        qCWarning(lcServer).noquote() << "registration of" << BareFileName(FStep->Files.Archive)
                                      << "with an answer that cannot be read:" << error.Message();
        return Stop(FailedWith(std::make_exception_ptr(EError(UncertainMessage))));
    }
    if (!passed) {
        // Not registered: the archive leaves the drop box; the next send sends it again.
        std::exception_ptr refusal;
        try {
            response.Result().Check();
        } catch (...) {
            refusal = std::current_exception();
        }
        qCWarning(lcServer).noquote() << "registration of" << BareFileName(FStep->Files.Archive)
                                      << "refused:" << response.Result().Message();
        return Withdraw(FailedWith(refusal));
    }
    Accept();
}

void TSendSession::Accept() {
    SetState(TState::Accepting);
    const auto accepted = [this] {
        FOrders.OrdersSent();
        FAccepted = true;
        qCInfo(lcServer).noquote() << "order" << BareFileName(FStep->Files.Archive)
                                   << (FModule.LocalSend ? "copied" : "sent and registered");
        emit Accepted();
        Stop(TSendOutcome{TSendOutcome::TKind::Sent, nullptr});
    };
    const std::function<void()> write = FOrders.RecordJournal(JournalAt(TSendPhase::Registered));
    RunTask(write, accepted, [accepted](std::exception_ptr error) {
        // The laboratory has the orders whatever the disk says: they go all the same.
        qCWarning(lcServer).noquote()
            << "the journal could not record the accepted send:" << MessageOf(error);
        accepted();
    });
}

void TSendSession::Copy() {
    SetState(TState::Copying);
    WriteJournal(JournalAt(TSendPhase::Uploading), [this] {
        if (CancelSeen())
            return;
        auto copy = std::make_unique<TLocalCopy>(FStep->Files, FModule.LocalSendPath, FOrders.FilesFolder(),
                                                 FModule.LocalCopyOptions());
        FModule.RelayTransfer(*copy);
        RunTransfer(std::move(copy), [this] {
            try {
                FTransfer->RaiseOutcome();
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                qCWarning(lcServer).noquote() << "local send failed:" << MessageOf(error);
                // All or nothing: the destination holds nothing of it.
                return WriteJournal(JournalAt(TSendPhase::Built),
                                    [this, error] { Stop(FailedWith(WithRetryLine(error))); });
            }
            Accept();
        });
    });
}

void TSendSession::Withdraw(TSendOutcome outcome) {
    SetState(TState::Withdrawing);
    const QString name = BareFileName(FStep->Files.Archive);
    auto removal = std::make_unique<TFtpRemoval>(FModule.FtpTarget(), QStringList{name});
    const TFtpRemoval* removing = removal.get();
    RunTransfer(std::move(removal), [this, removing, name, outcome] {
        try {
            FTransfer->RaiseOutcome();
        } catch (const EError& error) {
            qCWarning(lcServer).noquote()
                << "send:" << name << "stays in the drop box for now:" << error.Message();
        }
        // Nothing of it in the drop box: a later send starts the upload anew (a part that could
        // not be removed now goes first then).
        FStep->Stored = false;
        TSendJournal journal = JournalAt(TSendPhase::Built);
        if (!removing->Settled().contains(name))
            journal.Leftovers << name;
        WriteJournal(journal, [this, outcome] { Stop(outcome); });
    });
}

bool TSendSession::CancelSeen() {
    if (!FStep->CancelRequested)
        return false;
    qCInfo(lcServer) << "send: cancelled before" << StateName(FState) << "went on";
    Stop(FailedWith(Cancelled()));
    return true;
}

void TSendSession::Stop(TSendOutcome outcome) {
    if (!FStep->WithLogin || !FStep->LoggedIn)
        return Finish(std::move(outcome));
    // From here on the session is closed whatever happened; a failed logout never hides the
    // outcome of the send, it only leaves a line in the log.
    SetState(TState::LoggingOut);
    RunTask([this] { FModule.Logout(); }, [this, outcome] { Finish(outcome); },
            [this, outcome](std::exception_ptr error) {
                qCWarning(lcServer).noquote() << "logout failed:" << MessageOf(error);
                Finish(outcome);
            });
}

void TSendSession::Finish(TSendOutcome outcome) {
    switch (outcome.Kind) {
    case TSendOutcome::TKind::Sent:
        qCInfo(lcServer) << "send: ended, sent";
        break;
    case TSendOutcome::TKind::Cancelled:
        qCInfo(lcServer) << "send: ended, cancelled";
        break;
    case TSendOutcome::TKind::Failed:
        qCWarning(lcServer).noquote() << "send: ended, failed:" << MessageOf(outcome.Error);
        break;
    }
    FStep.reset();
    FAccepted = false;
    SetState(TState::Idle);
    emit Finished(outcome);
}

void TSendSession::Cancel() noexcept {
    if (!Running() || !FStep || FStep->CancelRequested)
        return;
    FStep->CancelRequested = true;
    switch (FState) {
    case TState::Removing:
    case TState::Uploading:
    case TState::Copying:
        qCInfo(lcServer) << "send: cancelled: the transfer stops";
        if (FTransfer)
            FTransfer->Cancel();
        break;
    case TState::Registering:
    case TState::Accepting:
    case TState::Withdrawing:
    case TState::LoggingOut:
        qCInfo(lcServer) << "send: cancel ignored in" << StateName(FState) << "(it goes on to its end)";
        break;
    default:
        qCInfo(lcServer) << "send: cancelled: the send stops when" << StateName(FState) << "ends";
        break;
    }
}
