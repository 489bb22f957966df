#include "UpdateModuleUnit.h"

#include "Common.h"
#include "Errors.h"

#include <QCoreApplication>
#include <QDir>

TUpdateModule* UpdateModule = nullptr;

TUpdateModule::TUpdateModule(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("UpdateModule"));
    Guarded([this] { DataModuleCreate(); });
}

QString TUpdateModule::UpdateServerUrl() {
    const QString configured = TrimText(qEnvironmentVariable("VANTOMIR_UPDATE_URL"));
    QString url = configured.isEmpty() ? QStringLiteral("http://update.vantomir.it") : configured;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

void TUpdateModule::DataModuleCreate() {
    ControlFileUrl = UpdateServerUrl() + QStringLiteral("/updates/vantomir/client/Vantomir.inf");
    RecordFolder = CommonDataFolder();
}

void TUpdateModule::CheckForUpdates() {
    // Relative names used while updating refer to the program's folder.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // Querying the control file is not built yet, so no update is ever offered.
}
