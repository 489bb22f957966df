// A drop box that cannot connect back to the customer's computer (a home router without an FTP
// helper): the send goes on in passive mode without the customer noticing, the order is
// registered once, and the rest of the run starts passive.

#include "LogCapture.h"
#include "SendTestFixture.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <ostream>

namespace {

struct ModeCase {
    const char* name;
    QJsonObject fault;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class PassiveModeTest : public TSendFixture, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override {
        ClearLab();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        // A server that never connects is given up on sooner than in the field.
        TFtpUpload::TOptions options = Send->FtpOptions();
        options.AcceptTimeout = std::chrono::milliseconds(1000);
        Send->SetFtpOptions(options);
        QObject::connect(Send, &TSendModule::TransferRetrying, Send, [this] { ++Retries; });
        Send->Login(User, UserPassword);
        Send->GetPackage();
    }

    // The FTP commands the stand-in received since that point of its log.
    QStringList FtpCommandsSince(qsizetype start) const {
        QStringList commands;
        for (const LabRequest& request : Lab->requestLog().mid(start))
            if (request.protocol == QLatin1String("ftp"))
                commands << request.method;
        return commands;
    }

    // One send of an order, which lands whole in the drop box; the FTP commands it took.
    QStringList SendOnce() {
        const QString folder = Orders->OrderFolder(1);
        EXPECT_TRUE(WriteFile(folder + "ordine.xml", "<content/>\r\n"));
        EXPECT_TRUE(WriteFile(folder + "ordine.dat", QByteArray(300000, 'p')));
        Orders->Orders.Add(std::make_unique<TOrderItem>(1, folder + "ordine.xml", folder + "ordine.dat"));
        const qsizetype start = Lab->requestLog().size();
        EXPECT_NO_THROW(Send->SendOrder(QString()));
        EXPECT_EQ(ReadAll(Lab->dropBoxDir() + ArchiveName()), Sent.value(ArchiveName()));
        return FtpCommandsSince(start);
    }

    int Retries = 0;
};

TEST_P(PassiveModeTest, TheSendGoesPassiveOnceAndTheRunStaysPassive) {
    Lab->setFault(QStringLiteral("ftp"), GetParam().fault);
    TLogCapture log;

    const QStringList first = SendOnce();
    EXPECT_EQ(RegOrderCalls(), 1);
    EXPECT_EQ(Retries, 0) << "the customer sees no retry";
    // One session in active mode, then the same in passive mode.
    ASSERT_EQ(first.count(QStringLiteral("USER")), 2) << first.join(' ').toStdString();
    const QStringList passive = first.mid(first.lastIndexOf(QStringLiteral("USER")));
    EXPECT_TRUE(first.mid(0, first.size() - passive.size()).contains(QStringLiteral("EPRT")));
    EXPECT_TRUE(passive.contains(QStringLiteral("EPSV"))) << passive.join(' ').toStdString();
    EXPECT_FALSE(passive.contains(QStringLiteral("PORT")) || passive.contains(QStringLiteral("EPRT")));
    EXPECT_EQ(log.Starting(QStringLiteral("vantomir.server: ftp: no data connection in active mode")).size(),
              1);
    EXPECT_EQ(
        log.Starting(QStringLiteral("vantomir.server: ftp: passive mode for the rest of the run")).size(), 1);

    Clock = Clock.addSecs(1);
    const QStringList second = SendOnce();
    EXPECT_EQ(RegOrderCalls(), 2);
    EXPECT_FALSE(second.contains(QStringLiteral("PORT")) || second.contains(QStringLiteral("EPRT")))
        << second.join(' ').toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("EPSV"))) << second.join(' ').toStdString();
    EXPECT_EQ(second.count(QStringLiteral("USER")), 1) << "one session: " << second.join(' ').toStdString();
    EXPECT_EQ(log.Starting(QStringLiteral("vantomir.server: ftp: no data connection in active mode")).size(),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassiveModeTest,
    ::testing::Values(ModeCase{"activeRefused", {{QStringLiteral("refuseActive"), true}}},
                      ModeCase{"noConnectionBack", {{QStringLiteral("noConnectBack"), true}}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

} // namespace
