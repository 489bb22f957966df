#pragma once
// The send module: account service and order transmission. Every server call is one form
// post to ServerUrl + "ClientController"; the answer's `result` decides whether it passed.

#include "core/SettingsFile.h"
#include "server/FtpUpload.h"
#include "server/HttpTransport.h"
#include "server/LocalCopy.h"
#include "server/OrderFiles.h"
#include "server/PasswordStore.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TSendSession;
class TTransfer;

// What a new customer gives at the registration, as the form's fields name it: a private
// customer's name, birth date and place, or a business's name and VAT number; the rest is common.
struct TRegistration {
    QString Username;
    QString Password;
    // A private customer.
    QString Nome;
    QString Cognome;
    QDate DataNascita;
    QString LuogoNascita;
    // A business.
    QString RagioneSociale;
    QString PIVA;
    // Both.
    QString CF;
    QString Indirizzo;
    QString Civico;
    QString Localita;
    QString Comune;
    QString CAP;
    QString Provincia;
    QString Nazione;
    QString Tel;
    QString Fax;
    QString Email;
};

class TSendModule : public QObject {
    Q_OBJECT
public:
    // orders writes the files every send carries.
    // settings: the settings file as the start read it (read here when not given).
    explicit TSendModule(TOrderFiles& orders, QObject* owner = nullptr);
    TSendModule(TOrderFiles& orders, const TSettingsValues& settings, QObject* owner = nullptr);
    ~TSendModule() override;

    QString Username; // the latest login attempt; at start-up the stored pair
    QString Password;
    std::int32_t DealerId = -1;
    QString ServerUrl;
    bool LocalSend = false;
    QString LocalSendPath;

    // The folder of the drop box named by the latest successful GetPackage.
    QString FtpPath;
    // That drop box: the package's host, user and password, and FtpPath.
    TFtpTarget FtpTarget() const { return {FFtpHost, FFtpUser, FFtpPass, FtpPath}; }

    // The byte count of the latest transfer, and its listener (sender, total, done), bound once
    // while the program wires its modules.
    std::int32_t TransferSize = 0;
    using TTransferProgress = std::function<void(TSendModule* sender, std::int32_t total, std::int32_t done)>;
    TTransferProgress OnTransferProgress;

    // How the transfers run (tests shorten the time-outs and slow the local copy down). An upload
    // that had to fall back to passive mode sets Passive in the FTP options for the rest of the run.
    const TFtpUpload::TOptions& FtpOptions() const { return FFtpOptions; }
    void SetFtpOptions(const TFtpUpload::TOptions& options) { FFtpOptions = options; }
    const TLocalCopy::TOptions& LocalCopyOptions() const { return FLocalCopyOptions; }
    void SetLocalCopyOptions(const TLocalCopy::TOptions& options) { FLocalCopyOptions = options; }

    void DataModuleCreate(const TSettingsValues& settings);
    // Reads Username and Password (section Login), then LocalSend and LocalSendPath (Network).
    // The password of the last login lives in the desktop's secret store, under ServerUrl and
    // Username, and is asked for at once (see BeginStoredPassword). A Password still in the
    // file, from an older version or from a run without a store, holds as it is and is moved
    // into the store.
    void LoadSettings(const TSettingsValues& settings);
    // Writes Username to section Login and sends the password to the secret store, which answers
    // later. Only when no store answers (an error, or silence for TPasswordStore::AnswerTime) does
    // the password go to section Login, as Password; this is logged once.
    void SaveCredentials();
    // Returns once the store has answered the lookup of LoadSettings, and Password holds what
    // it found; the window waits for that in its one nested wait, at most
    // TPasswordStore::AnswerTime after the lookup began. The send page calls it before it
    // pre-fills its boxes; normally the answer came long before.
    void AwaitStoredPassword();

    // Logs in. The fields take the pair before the request, whatever its outcome; the pair is
    // stored (SaveCredentials) only when the server accepted it. A user name or password with a
    // character that Windows-1252 lacks is refused with an EError naming the field and the
    // character, and no request goes out. Returns once the pair is stored.
    void Login(const QString& username, const QString& password);
    // The parts of Login, for the send session: the fields and the check (window's thread), the
    // request (any thread), then the storing of the accepted pair (window's thread; the secret
    // store answers later, nobody waits for it).
    void BeginLogin(const QString& username, const QString& password);
    void PostLogin(const QString& username, const QString& password);
    void LoginAccepted();
    void Logout();
    // A new customer's account; the laboratory answers with its refusal (raised as EError) or
    // its welcome. A private customer's birth date that does not exist is refused at once.
    void RegisterPrivate(const TRegistration& registration);
    void RegisterBusiness(const TRegistration& registration);
    // False at once, without a request, for an empty user name.
    bool IsUsernameAvailable(const QString& username);

    // The drop box a package names.
    struct TPackage {
        QString Host;
        QString User;
        QString Pass;
        QString Path;
    };
    // Asks for the dealer's package and takes the drop box from it.
    void GetPackage();
    // Its parts: the request (any thread), the taking of its answer (window's thread).
    TPackage PostGetPackage();
    void TakePackage(const TPackage& package);
    // Posts the request document of these files to regOrder (any thread) and returns the
    // answer's text; the document is read as the file that was built, or not at all. Raises
    // EUncertainAnswer when the request went out whole and no answer came.
    QString PostRegOrder(const TOrderRequestFiles& files);
    // Logout, regOrder, the account calls and IsUsernameAvailable may run on any thread too:
    // they touch no field of the module. Calls from several threads take turns on the client.

    // The send of the pending orders (SendSession.h): the send page starts it, the main window
    // asks it before closing.
    TSendSession& Session() const { return *FSession; }

    // Writes the order files and uploads and registers them (or, in local-send mode, copies
    // them to LocalSendPath), after a Login and a GetPackage: the send session's transmission,
    // waited for in the window's one nested wait. For tests and tools; the window never waits
    // for a send. Raises ECancelled when CancelTransfer stopped it; nothing is registered then.
    // Raises EInformation (NoOrdersMessage) and sends nothing when there is no pending order.
    void SendOrder(const QString& note);
    bool HasOrdersToSend() const { return FOrders.PendingOrderCount() > 0; }
    static inline const QString NoOrdersMessage = QStringLiteral("Non ci sono ordini da inviare.");
    // Stops the send in progress (an upload or a local copy at once, the rest at the end of its
    // step). Does nothing otherwise and never fails.
    void CancelTransfer() noexcept;

    // The speed of the latest transfer (bytes per second, smoothed over the last seconds) and
    // the time it still needs at that speed (nothing while unknown).
    double BytesPerSecond() const;
    std::optional<std::chrono::seconds> TimeLeft() const;
    // Passes the transfer's size, progress and retries on to OnTransferProgress, TransferSize and
    // TransferRetrying.
    void RelayTransfer(TTransfer& transfer);

    // The endpoint of every call.
    QString EndpointUrl() const;
    // The module's own HTTP client (its cookies carry the login session).
    THttpClient& HttpClient() { return *FHttp; }

signals:
    // The upload's connection broke and is being made again; the transfer goes on from what the
    // server kept.
    void TransferRetrying();

private:
    QString Post(const TFormFields& fields);
    // Sends the request of LoadSettings to the store: a lookup, or the move of a Password from
    // the file. It waits for ServerUrl, which the start-up sets right after creating the module:
    // it runs with the first turn of the event loop, or when the send page asks earlier.
    void BeginStoredPassword();
    void StoredPasswordFound();
    void StoredPasswordMoved();
    void PasswordSaved(const TPasswordRequest& request);
    void NoteStoreAbsent(const TPasswordRequest& request);

    TOrderFiles& FOrders;
    TPasswordStore FPasswordStore;
    // The drop box's login, from the latest successful GetPackage (its folder is FtpPath).
    QString FFtpHost;
    QString FFtpUser;
    QString FFtpPass;
    TFtpUpload::TOptions FFtpOptions;
    TLocalCopy::TOptions FLocalCopyOptions;
    // What LoadSettings found in the file, for the store's request of the start-up.
    QString FLoadedUsername;
    QString FLoadedPassword;
    bool FPasswordInFile = false;
    bool FStoredPasswordBegun = false;
    std::unique_ptr<TPasswordRequest> FPasswordLookup;
    std::unique_ptr<TPasswordRequest> FPasswordMove;
    std::unique_ptr<TPasswordRequest> FPasswordSave; // the latest login's pair on its way to the store
    bool FLoginTried = false;                        // the fields hold a pair typed in this run
    bool FCredentialsSaved = false;                  // the section Login holds a pair saved in this run
    bool FStoreAbsent = false; // a store request went unanswered: the file holds passwords this run
    // A user name and password, as the file and the store are known to hold them: a login with
    // the same pair writes neither again.
    struct TPair {
        QString Username;
        QString Password;
        bool operator==(const TPair&) const = default;
    };
    QString FFileUsername;
    std::optional<TPair> FStorePair;
    TPair FSavingPair; // what FPasswordSave writes
    std::unique_ptr<THttpClient> FHttp;
    std::mutex FHttpTurn; // one call at a time on the client
    std::unique_ptr<TSendSession> FSession;
};
