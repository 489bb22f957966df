#pragma once
// The laboratory stand-in (tools/labsim) for integration tests: started in a fresh data folder
// on free loopback ports, stopped when the object goes. Starting failures throw
// std::runtime_error with the stand-in's own error output.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One entry of the stand-in's request log.
struct LabRequest {
    QString protocol;                             // "http" or "ftp"
    QString method;                               // the HTTP verb, or the FTP command
    QString path;                                 // the URL path, or the FTP command's argument
    QString query;                                // the raw query string, without "?"
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;                              // exactly the bytes received

    // The first header of that name (any letter case); empty when there is none.
    QByteArray header(const QByteArray& name) const;
    // The ClientController method: the first form field of the body or query named "method".
    QString controllerMethod() const;
};

struct LabReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

class LabSim {
public:
    // extraArguments are appended to the stand-in's command line, e.g. {"--account", "anna:pw"}.
    explicit LabSim(const QStringList& extraArguments = {});
    ~LabSim();
    LabSim(const LabSim&) = delete;
    LabSim& operator=(const LabSim&) = delete;

    QString baseUrl() const { return m_baseUrl; } // "http://127.0.0.1:PORT/Vantomir/"
    quint16 httpPort() const { return m_httpPort; }
    quint16 ftpPort() const { return m_ftpPort; }
    QString dataDir() const; // ends with "/"
    // The folder of package packageId's drop box, where uploaded archives land; ends with "/".
    QString dropBoxDir(int packageId = 1) const;

    // Fault switches (see tools/labsim/README.md): method is a ClientController method name,
    // "appstore", "appstore/NNN.cab", "updates", "updates/PATH", "*" or "ftp"; fault e.g. {"status": 500}.
    void setFault(const QString& method, const QJsonObject& fault);
    void clearFault(const QString& method) { setFault(method, {}); }
    void clearFaults();

    QList<LabRequest> requestLog() const;
    // The HTTP requests to ClientController with that method, in order.
    QList<LabRequest> controllerRequests(const QString& method) const;

    // The archives of package packageId's drop box whose registration the laboratory accepted,
    // in the order it accepted them (a name twice: registered twice).
    QStringList registeredArchives(int packageId = 1) const;

    // Stops the stand-in and starts it again on the same data folder; the ports change.
    void restart();

    // A plain HTTP/1.1 request to the stand-in; target is the path and query ("/Vantomir/...").
    LabReply request(const QByteArray& verb, const QByteArray& target, const QByteArray& body = {},
                     const QByteArray& contentType = {}) const;

    static QString labsimPath();
    static QString demoAppPath();
    static QString demoPhotosDir();

private:
    void start();
    void stop();

    QStringList m_extraArguments;
    QTemporaryDir m_root;
    QProcess m_process;
    QString m_baseUrl;
    quint16 m_httpPort = 0;
    quint16 m_ftpPort = 0;
};
