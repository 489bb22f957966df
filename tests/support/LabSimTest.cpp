/*
 * Checks LabSim against a running labsim process. It must start on loopback and answer catalogue
 * requests. It must honour a valid fault switch and refuse a bogus one, and log requests without
 * its control calls. Its ports must close when it is destroyed, and registered accounts must last
 * across a restart.
 */
#include "LabSim.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace {

const QByteArray kAppMenu = "/Vantomir/ClientController?method=getAppMenu&idPacchetto=1";

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

} // namespace

TEST(LabSimTest, StartsAnswersAndStops) {
    // Held in a unique_ptr so reset can destroy it mid-test and the ports can be probed
    // afterwards.
    auto lab = std::make_unique<LabSim>();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/Vantomir/$"))
                    .match(lab->baseUrl())
                    .hasMatch())
        << lab->baseUrl().toStdString();

    const LabReply menu = lab->request("GET", kAppMenu);
    EXPECT_EQ(menu.status, 200);
    EXPECT_TRUE(menu.body.contains("<result passed=\"true\""));
    EXPECT_EQ(menu.body.count("<applicazione "), 3);
    EXPECT_TRUE(lab->request("GET", "/Vantomir/appstore/002.cab").body.startsWith("MSCF"));

    lab->setFault(QStringLiteral("getAppMenu"), {{QStringLiteral("fail"), QStringLiteral("Manutenzione")}});
    EXPECT_TRUE(lab->request("GET", kAppMenu).body.contains("passed=\"false\" message=\"Manutenzione\""));
    lab->clearFault(QStringLiteral("getAppMenu"));
    EXPECT_TRUE(lab->request("GET", kAppMenu).body.contains("passed=\"true\""));
    EXPECT_THROW(lab->setFault(QStringLiteral("login"), {{QStringLiteral("bogus"), true}}),
                 std::runtime_error);

    // Three getAppMenu requests were made: before, during and after the fault. The fault switch
    // posts go to /control/ and must not show up in the log.
    const QList<LabRequest> logged = lab->controllerRequests(QStringLiteral("getAppMenu"));
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(logged[0].method, QStringLiteral("GET"));
    EXPECT_EQ(logged[0].query, QStringLiteral("method=getAppMenu&idPacchetto=1"));
    EXPECT_EQ(logged[0].header("host"), "127.0.0.1:" + QByteArray::number(lab->httpPort()));
    for (const LabRequest& entry : lab->requestLog())
        EXPECT_FALSE(entry.path.startsWith(QStringLiteral("/control/")));

    const quint16 httpPort = lab->httpPort();
    const quint16 ftpPort = lab->ftpPort();
    EXPECT_TRUE(accepts(ftpPort));
    lab.reset();
    EXPECT_FALSE(accepts(httpPort));
    EXPECT_FALSE(accepts(ftpPort));
}

// Registers an account, restarts on the same data folder, then checks that the name is taken, the
// login succeeds and the same registration is refused.
TEST(LabSimTest, AccountsSurviveRestart) {
    LabSim lab;
    // Username and password hold percent-encoded characters, so the account has to come through
    // decoding and storage intact.
    const QByteArray registration =
        "method=register&tipo=P&username=Jos%E8&password=a%26b%3Dc&nome=Jos%E8&cognome=Rossi&dataNascita="
        "1970-03-05"
        "&luogoNascita=&cf=&indirizzo=&civico=&localita=&comune=&cap=&provincia=&nazione=&tel=&fax=&email=";
    const QByteArray form = "application/x-www-form-urlencoded";
    ASSERT_TRUE(lab.request("POST", "/Vantomir/ClientController", registration, form)
                    .body.contains("passed=\"true\""));

    lab.restart();
    EXPECT_TRUE(
        lab.request("POST", "/Vantomir/ClientController", "method=isUsernameAvailable&username=Jos%E8", form)
            .body.contains("<available>false</available>"));
    const LabReply login = lab.request("POST", "/Vantomir/ClientController",
                                       "method=login&username=Jos%E8&password=a%26b%3Dc", form);
    EXPECT_TRUE(login.body.contains("passed=\"true\""));
    EXPECT_TRUE(lab.request("POST", "/Vantomir/ClientController", registration, form)
                    .body.contains("passed=\"false\""));
}
