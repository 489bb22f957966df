#include "SendModuleUnit.h"

#include "Errors.h"
#include "SettingsFile.h"

TSendModule* SendModule = nullptr;

TSendModule::TSendModule(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("SendModule"));
    Guarded([this] { DataModuleCreate(); });
}

void TSendModule::DataModuleCreate() { LoadSettings(); }

void TSendModule::LoadSettings() {
    const TSettingsFile settings;
    const QString login = QStringLiteral("Login");
    const QString network = QStringLiteral("Network");
    Username = settings.ReadString(login, QStringLiteral("Username"), QString());
    Password = settings.ReadString(login, QStringLiteral("Password"), QString());
    LocalSend = settings.ReadBool(network, QStringLiteral("LocalSend"), false);
    LocalSendPath = settings.ReadString(network, QStringLiteral("LocalSendPath"), QString());
}
