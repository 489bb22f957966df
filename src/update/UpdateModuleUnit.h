#pragma once
// The update module: asks the update server for a newer version at every start and, when there
// is one, runs the update wizard.

#include "update/UpdateWizard.h"
#include "update/WebUpdate.h"

#include <QObject>
#include <QString>

#include <functional>

class TUpdateModule : public QObject {
    Q_OBJECT
public:
    explicit TUpdateModule(QObject* owner = nullptr);

    TWebUpdate AppWebUpdate;                         // the web-update component
    TWebUpdateWizardTexts AppWebUpdateWizardItalian; // the wizard's texts

    // Ends this run after the wizard asked for a restart; by default the program is marked as
    // quitting and its event loop ends as soon as it runs. Tests put their own in its place.
    std::function<void()> EndProgram;

    void DataModuleCreate();
    // Sets the current folder to the program's folder, asks whether a new version is available
    // and, if so, runs the wizard modally, all under the program folder's update lock (when
    // another process holds it, nothing more is done). After the wizard asked for a restart, the
    // program is quitting (ProgramQuitting()) and the updated program starts once this one has
    // ended.
    void CheckForUpdates();

    static QString UpdateServerUrl(); // $VANTOMIR_UPDATE_URL or the default server
};
