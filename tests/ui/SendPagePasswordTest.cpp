// The send page offers the password of the last login from the desktop's secret store at the
// next start of the program, and a store that does not answer never holds its window.

#include "RunningProgram.h"
#include "SecretStoreFixture.h"
#include "WindowTicks.h"
#include "ui/MainFormUnit.h"
#include "ui/SendFrameUnit.h"

#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

class SecretStoreSendPage : public TLoginFixture {
protected:
    std::unique_ptr<TRunningProgram> Program;

    // The last login as a former run left it: user name in the file, password in the store.
    void SetUp() override {
        TLoginFixture::SetUp();
        NewModule()->Login(QStringLiteral("anna"), AnnaPassword);
        ASSERT_EQ(InKeyring(Account(QStringLiteral("anna"))), AnnaPassword);
        ASSERT_EQ(FilePassword(), std::nullopt);
    }
    void TearDown() override { Program.reset(); }

    void Start() { ASSERT_NO_THROW(Program = std::make_unique<TRunningProgram>(Lab->baseUrl(), 1)); }
    static TWatchedCall ShowSendPage() {
        return WatchTicks([] { MainForm->ShowPage(2); });
    }
};

TEST_F(SecretStoreSendPage, PrefillsThePasswordFromTheStoreAtTheNextStart) {
    Start();
    const TWatchedCall watched = ShowSendPage();
    EXPECT_EQ(MainForm->SendFrame->UsernameEdit->text(), QStringLiteral("anna"));
    EXPECT_EQ(MainForm->SendFrame->PasswordEdit->text(), AnnaPassword);
    EXPECT_LT(watched.LargestGap, 100ms) << watched.Ticks << " ticks";
}

TEST_F(SecretStoreSendPage, WaitsForAStoreThatAnswersLate) {
    auto silent = std::make_unique<TSilentStore>();
    Start();
    QTimer::singleShot(1s, [&] { silent.reset(); });
    const TWatchedCall watched = ShowSendPage();
    EXPECT_EQ(MainForm->SendFrame->PasswordEdit->text(), AnnaPassword);
    EXPECT_LT(watched.LargestGap, 100ms) << watched.Ticks << " ticks";
}

TEST_F(SecretStoreSendPage, SilentStoreLeavesThePasswordEmptyWithoutHoldingTheWindow) {
    const TSilentStore silent;
    Start();
    const TWatchedCall watched = ShowSendPage();
    EXPECT_LT(watched.Duration, TPasswordStore::AnswerTime + 5s) << "the page waits its few seconds at most";
    EXPECT_LT(watched.LargestGap, 100ms) << watched.Ticks << " ticks";
    EXPECT_EQ(MainForm->SendFrame->UsernameEdit->text(), QStringLiteral("anna"));
    EXPECT_EQ(MainForm->SendFrame->PasswordEdit->text(), QString());
}

} // namespace
