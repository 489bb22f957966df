#pragma once
// The send module: account service and order transmission. Every server call is one form
// post to ServerUrl + "ClientController"; the answer's `result` decides whether it passed.

#include "HttpTransport.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class TSendModule : public QObject {
    Q_OBJECT
public:
    explicit TSendModule(QObject* owner = nullptr);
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

    void DataModuleCreate();
    // Reads Username and Password (section Login), then LocalSend and LocalSendPath (Network).
    void LoadSettings();
    // Writes Username, then Password, to section Login.
    void SaveCredentials();

    // Logs in. The fields take the pair before the request, whatever its outcome; the
    // settings file takes it only when the server accepted it.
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

    // The endpoint of every call.
    QString EndpointUrl() const;
    // The module's own HTTP client (its cookies carry the login session).
    THttpClient& HttpClient() { return *FHttp; }

private:
    QString Post(const TFormFields& fields);

    std::unique_ptr<THttpClient> FHttp;
};

extern TSendModule* SendModule;
