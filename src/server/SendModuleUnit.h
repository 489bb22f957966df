#pragma once
// The send module: account service and order transmission. Every server call is one form
// post to ServerUrl + "ClientController"; the answer's `result` decides whether it passed.

#include "FtpUpload.h"
#include "HttpTransport.h"
#include "LocalCopy.h"
#include "OrderFiles.h"
#include "PasswordStore.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TTransfer;

class TSendModule : public QObject {
    Q_OBJECT
public:
    // orders writes the files every send carries.
    explicit TSendModule(TOrderFiles& orders, QObject* owner = nullptr);
    ~TSendModule() override;

    QString Username; // the latest login attempt; at start-up the stored pair
    QString Password;
    std::int32_t DealerId = -1;
    QString ServerUrl;
    bool LocalSend = false;
    QString LocalSendPath;

    // The drop box named by the latest successful GetPackage.
    QString FtpHost;
    QString FtpUser;
    QString FtpPass;
    QString FtpPath;

    // The byte count of the latest transfer, and its listener (sender, total, done), bound once
    // while the program wires its modules.
    std::int32_t TransferSize = 0;
    using TTransferProgress = std::function<void(TSendModule* sender, std::int32_t total, std::int32_t done)>;
    TTransferProgress OnTransferProgress;

    // How the transfers run (tests shorten the time-outs and slow the local copy down). An upload
    // that had to fall back to passive mode sets FtpOptions.Passive for the rest of the run.
    TFtpUpload::TOptions FtpOptions;
    TLocalCopy::TOptions LocalCopyOptions;

    void DataModuleCreate();
    // Reads Username and Password (section Login), then LocalSend and LocalSendPath (Network).
    // The password of the last login lives in the desktop's secret store, under ServerUrl and
    // Username, and is asked for at once (see BeginStoredPassword). A Password still in the
    // file, from an older version or from a run without a store, holds as it is and is moved
    // into the store.
    void LoadSettings();
    // Writes Username to section Login and the password to the secret store. Only when no store
    // answers (an error, or silence for TPasswordStore::AnswerTime) does the password go to
    // section Login, as Password; this is logged once.
    void SaveCredentials();
    // Returns once the store has answered the lookup of LoadSettings, and Password holds what
    // it found; the window waits for that in its one nested wait, at most
    // TPasswordStore::AnswerTime after the lookup began. The send page calls it before it
    // pre-fills its boxes; normally the answer came long before.
    void AwaitStoredPassword();

    // Logs in. The fields take the pair before the request, whatever its outcome; the pair is
    // stored (SaveCredentials) only when the server accepted it. A user name or password with a
    // character that Windows-1252 lacks is refused with an EError naming the field and the
    // character, and no request goes out.
    void Login(const QString& username, const QString& password);
    void Logout();
    void RegisterPrivate(const QString& username, const QString& password, const QString& nome,
                         const QString& cognome, const QDate& dataNascita, const QString& luogoNascita,
                         const QString& cf, const QString& indirizzo, const QString& civico,
                         const QString& localita, const QString& comune, const QString& cap,
                         const QString& provincia, const QString& nazione, const QString& tel,
                         const QString& fax, const QString& email);
    void RegisterBusiness(const QString& username, const QString& password, const QString& ragioneSociale,
                          const QString& piva, const QString& cf, const QString& indirizzo,
                          const QString& civico, const QString& localita, const QString& comune,
                          const QString& cap, const QString& provincia, const QString& nazione,
                          const QString& tel, const QString& fax, const QString& email);
    // False at once, without a request, for an empty user name.
    bool IsUsernameAvailable(const QString& username);
    // Asks for the dealer's package and takes the drop box from it.
    void GetPackage();

    // Writes the order files and uploads and registers them (or, in local-send mode, copies
    // them to LocalSendPath). The transfer runs on a worker thread while the window waits for
    // it. Raises ECancelled when CancelTransfer stopped it; nothing is registered then. Raises
    // EInformation (NoOrdersMessage) and sends nothing when there is no pending order.
    void SendOrder(const QString& note);
    bool HasOrdersToSend() const { return FOrders.PendingOrderCount() > 0; }
    static inline const QString NoOrdersMessage = QStringLiteral("Non ci sono ordini da inviare.");
    // Stops the upload or the local copy in progress; during the rest of SendOrder (the order
    // files being written) the send stops before its transfer begins. Does nothing otherwise and
    // never fails.
    void CancelTransfer() noexcept;
    // When the send of these orders with this note by that user would repeat a send whose
    // outcome is unknown (the same files, under the same name): the time that send went out.
    std::optional<QDateTime> RepeatedSendAt(const QString& username, const QString& note) const;

    // The transfer of the latest SendOrder (running or ended); none before the first.
    const TTransfer* Transfer() const { return FTransfer.get(); }
    // The speed of the latest transfer (bytes per second, smoothed over the last seconds) and
    // the time it still needs at that speed (nothing while unknown).
    double BytesPerSecond() const;
    std::optional<std::chrono::seconds> TimeLeft() const;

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
    void NoteStoreAbsent(const TPasswordRequest& request);
    void RunTransfer(std::unique_ptr<TTransfer> transfer);
    void CopyLocally(const TOrderRequestFiles& files);
    // Uploads the archive; a name the drop box holds already makes it build the order again
    // under the next second's name (files changes then).
    void Upload(TOrderRequestFiles& files, const QString& note, bool repeat);
    void RegisterOrder(const TOrderRequestFiles& files, const QString& note);

    TOrderFiles& FOrders;
    TPasswordStore FPasswordStore;
    // What LoadSettings found in the file, for the store's request of the start-up.
    QString FLoadedUsername;
    QString FLoadedPassword;
    bool FPasswordInFile = false;
    bool FStoredPasswordBegun = false;
    std::unique_ptr<TPasswordRequest> FPasswordLookup;
    std::unique_ptr<TPasswordRequest> FPasswordMove;
    bool FLoginTried = false;       // the fields hold a pair typed in this run
    bool FCredentialsSaved = false; // the section Login holds a pair saved in this run
    bool FStoreAbsent = false;      // a store request went unanswered: the file holds passwords this run
    std::unique_ptr<THttpClient> FHttp;
    std::unique_ptr<TTransfer> FTransfer;
    bool FSending = false;       // SendOrder runs
    bool FSendCancelled = false; // ...and CancelTransfer was called during it
};
