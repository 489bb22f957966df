#pragma once
// The real program, made and wired by its start-up code, started against a laboratory: the
// settings a start reads are written first (the laboratory's address, the dealer code and any
// further keys), then the program is made and its window shown, and the constructor returns once
// the start sequence has run (the catalogue asked for, the send module given the dealer code).
// The modules are then reachable through their program-wide names (MainForm, SendModule, ...).

#include "core/Common.h"
#include "core/SettingsFile.h"
#include "server/SendModuleUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QList>
#include <QString>
#include <QTest>

#include <cstdint>
#include <memory>
#include <stdexcept>

struct TSetting {
    QString Section;
    QString Key;
    QString Value;
};

class TRunningProgram {
public:
    TRunningProgram(const QString& serverUrl, std::int32_t dealerId, const QList<TSetting>& more = {}) {
        if (!QDir().mkpath(CommonDataFolder()))
            throw std::runtime_error("the shared data folder cannot be made");
        const TSettingsFile settings;
        settings.WriteString(QStringLiteral("Network"), QStringLiteral("URL"), serverUrl);
        settings.WriteInteger(QStringLiteral("Common"), QStringLiteral("DealerId"), dealerId);
        for (const TSetting& setting : more)
            settings.WriteString(setting.Section, setting.Key, setting.Value);
        FProgram = std::make_unique<TProgram>();
        MainForm->resize(1024, 700);
        MainForm->show();
        if (!QTest::qWaitFor([dealerId] { return SendModule->DealerId == dealerId; }, 30000))
            throw std::runtime_error("the start sequence did not run");
    }

private:
    std::unique_ptr<TProgram> FProgram;
};
