#pragma once
// The update module: asks the update server for a newer version at every start.

#include <QObject>
#include <QString>

class TUpdateModule : public QObject {
    Q_OBJECT
public:
    explicit TUpdateModule(QObject* owner = nullptr);

    QString ControlFileUrl; // address of the update control file
    QString RecordFolder;   // where the record of the last update (VantomirApp.ini) lives

    void DataModuleCreate();
    void CheckForUpdates();

    static QString UpdateServerUrl(); // $VANTOMIR_UPDATE_URL or the default server
};

extern TUpdateModule* UpdateModule;
