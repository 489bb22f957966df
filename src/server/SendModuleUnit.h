#pragma once
// The send module: account service and order transmission.

#include <QObject>
#include <QString>

#include <cstdint>

class TSendModule : public QObject {
    Q_OBJECT
public:
    explicit TSendModule(QObject* owner = nullptr);

    QString Username;
    QString Password;
    std::int32_t DealerId = -1;
    QString ServerUrl;
    bool LocalSend = false;
    QString LocalSendPath;

    void DataModuleCreate();
    void LoadSettings();
};

extern TSendModule* SendModule;
