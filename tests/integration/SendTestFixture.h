#pragma once
// What the send tests against the laboratory stand-in share: the stand-in started once a suite
// with the test account, the order module and the send module wired to it as the send page wires
// them, and the file helpers the tests stage and check their orders with.

#include "Common.h"
#include "LabSim.h"
#include "OrdersModuleUnit.h"
#include "SendModuleUnit.h"
#include "TestFiles.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>

class TSendFixture : public ::testing::Test {
protected:
    static inline const QString User = QStringLiteral("anna");
    static inline const QString UserPassword = QStringLiteral("segreta");
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        Lab = new LabSim({QStringLiteral("--account"), User + QLatin1Char(':') + UserPassword});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
    }

    TTestDataRoots Roots;
    std::unique_ptr<TOrdersModule> Orders;
    std::unique_ptr<TSendModule> Send;
    QDateTime Clock = QDateTime(QDate(2026, 12, 12), QTime(10, 15, 0));

    // The common data folder (where a login keeps the user name) and fresh modules: the orders
    // dated by Clock, the send pointed at the stand-in and asking the orders for its request.
    // Call it through ASSERT_NO_FATAL_FAILURE.
    void WireModules() {
        FRegOrderCallsBefore = Lab->controllerRequests(QStringLiteral("regOrder")).size();
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        Orders = std::make_unique<TOrdersModule>();
        Orders->Now = [this] { return Clock; };
        Send = std::make_unique<TSendModule>();
        Send->ServerUrl = Lab->baseUrl();
        Send->DealerId = 1;
        Send->BuildOrderRequest = [this](const QString& username, const QString& note) {
            return Orders->BuildOrderRequest(username, note);
        };
    }

    QString ArchiveName() const { return User + "_" + Clock.toString("yyyyMMddHHmmss") + ".ord"; }
    // The regOrder calls of this test: the stand-in serves the whole suite.
    int RegOrderCalls() const {
        return int(Lab->controllerRequests(QStringLiteral("regOrder")).size()) - FRegOrderCallsBefore;
    }

private:
    int FRegOrderCallsBefore = 0;
};
