#include "update/UpdateModuleUnit.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"

#include <QApplication>
#include <QDir>

#include <optional>

TUpdateModule::TUpdateModule(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("UpdateModule"));
    EndProgram = [] {
        SetProgramQuitting();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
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
    AppWebUpdate.ControlFileUrl = UpdateServerUrl() + QStringLiteral("/updates/vantomir/client/Vantomir.inf");
    AppWebUpdate.RecordFolder = CommonDataFolder();
}

void TUpdateModule::CheckForUpdates() {
    // Relative names used while updating (the log, the staging folder) refer to the program's
    // folder.
    QDir::setCurrent(AppWebUpdate.ProgramFolder);
    // One hold of the update lock from the query to the wizard's end: no other process can
    // recover, download or put in place between them. Without it this run looks for no update.
    // Taking it opens and locks a file in the program's folder, which may lie on a slow share:
    // it runs beside the window with the query and the recovery of an interrupted install.
    std::optional<TWebUpdate::TLock> lock;
    if (!RunOffWindowThread([this, &lock] {
            lock.emplace(AppWebUpdate);
            return lock->Held() && AppWebUpdate.NewVersionAvailable();
        }))
        return;
    // The wizard runs in that folder too.
    TWebUpdateWizard wizard(AppWebUpdate, AppWebUpdateWizardItalian, QApplication::activeWindow());
    wizard.setWindowModality(Qt::ApplicationModal);
    wizard.exec();
    if (!AppWebUpdate.RestartRequested())
        return;
    // The updated program starts once this one has ended (TProgram::Run); no closing question
    // stands in the way, nothing of this run needs keeping.
    qCInfo(lcUpdate) << "the program ends to restart its updated version";
    if (EndProgram)
        EndProgram();
}
