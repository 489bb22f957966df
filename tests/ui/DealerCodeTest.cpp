// A dealer code the laboratory does not know, against the stand-in: the customer is told, asked
// again on the start where the code was typed, and the cached catalogue stays.
#include "LabSim.h"
#include "ModalWatcher.h"
#include "TestFolders.h"
#include "catalogue/AppStoreModuleUnit.h"
#include "core/AppEngineUnit.h"
#include "core/Common.h"
#include "core/SettingsFile.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/StartupUnit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace {

class DealerCodeTest : public ::testing::Test {
protected:
    TTestDataRoots Roots;
    LabSim Lab;
    TModalWatcher Watcher;
    QStringList Messages;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CommonDataFolder()));
        TSettingsFile().WriteString("Network", "URL", Lab.baseUrl());
    }

    void TypeCode(const QString& code) {
        Watcher.Then([code](QWidget* modal) {
            auto* dialog = qobject_cast<TQueryDealerIdForm*>(modal);
            ASSERT_NE(dialog, nullptr) << modal->objectName().toStdString();
            dialog->VCodeEdit->setText(code);
            dialog->ConfermaBtn->Click();
        });
    }
    void CancelQuestion() {
        Watcher.Then([](QWidget* modal) {
            auto* dialog = qobject_cast<TQueryDealerIdForm*>(modal);
            ASSERT_NE(dialog, nullptr) << modal->objectName().toStdString();
            dialog->AnnullaBtn->Click();
        });
    }
    void ReadMessage() {
        Watcher.Then([this](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << modal->objectName().toStdString();
            Messages << box->text();
            box->accept();
        });
    }

    // Shows the main window and waits for the start sequence to end.
    void RunStart(int modals) {
        MainForm->show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Watcher.Seen() == modals && !AppEngine->StartTimer->isActive() &&
                       !QApplication::activeModalWidget();
            },
            30000))
            << "modal windows seen: " << Watcher.Seen();
        QTest::qWait(100);
    }

    static QString StoredDealerId() { return TSettingsFile().ReadString("Common", "DealerId", "<none>"); }
};

TEST_F(DealerCodeTest, ATypedCodeTheLaboratoryRefusesIsToldAndAskedAgain) {
    TProgram program;
    TypeCode("99");
    ReadMessage();
    TypeCode("1");
    ASSERT_NO_FATAL_FAILURE(RunStart(3));
    EXPECT_EQ(Messages, QStringList{"Pacchetto 99 inesistente."});
    EXPECT_EQ(AppEngine->DealerId, 1);
    EXPECT_EQ(StoredDealerId(), "1");
    EXPECT_GT(AppStoreModule->Apps.Count(), 0);
    EXPECT_EQ(Lab.controllerRequests("getAppMenu").size(), 2);
}

TEST_F(DealerCodeTest, ARefusedCodeKeepsTheCachedCatalogueAndIsAskedForAtTheNextStart) {
    {
        TProgram first;
        TypeCode("1");
        ASSERT_NO_FATAL_FAILURE(RunStart(1));
        ASSERT_GT(AppStoreModule->Apps.Count(), 0);
    }
    QFile cacheFile(TAppStoreModule::CacheFileName());
    ASSERT_TRUE(cacheFile.open(QIODevice::ReadOnly));
    const QByteArray cache = cacheFile.readAll();
    cacheFile.close();

    // The code stored by an earlier start is no longer known to the laboratory.
    TSettingsFile().WriteInteger("Common", "DealerId", 99);
    {
        TProgram second;
        ReadMessage();
        ASSERT_NO_FATAL_FAILURE(RunStart(2));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages[0].startsWith("Pacchetto 99 inesistente.\n")) << Messages[0].toStdString();
        EXPECT_GT(AppStoreModule->Apps.Count(), 0); // the cached apps stay on offer
        EXPECT_EQ(StoredDealerId(), "-1");
    }
    ASSERT_TRUE(cacheFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(cacheFile.readAll(), cache);
    cacheFile.close();

    TProgram third;
    TypeCode("1");
    ASSERT_NO_FATAL_FAILURE(RunStart(3));
    EXPECT_EQ(StoredDealerId(), "1");
}

TEST_F(DealerCodeTest, CancellingTheSecondQuestionKeepsNoCode) {
    TProgram program;
    TypeCode("99");
    ReadMessage();
    CancelQuestion();
    ASSERT_NO_FATAL_FAILURE(RunStart(3));
    EXPECT_EQ(AppEngine->DealerId, -1);
    EXPECT_EQ(StoredDealerId(), "-1");
    EXPECT_EQ(Messages, QStringList{"Pacchetto 99 inesistente."});
}

// Asked anew at the start (the start option that changes the dealer): a new code the laboratory
// refuses, then a cancel, leaves the stored code that works.
TEST_F(DealerCodeTest, CancellingAfterARefusedNewCodeKeepsTheStoredOne) {
    TSettingsFile().WriteInteger("Common", "DealerId", 1);
    TProgram program;
    AppEngine->AskDealerId = true;
    TypeCode("99");
    ReadMessage();
    CancelQuestion();
    ASSERT_NO_FATAL_FAILURE(RunStart(3));
    EXPECT_EQ(Messages, QStringList{"Pacchetto 99 inesistente."});
    EXPECT_EQ(AppEngine->DealerId, 1);
    EXPECT_EQ(StoredDealerId(), "1");
    EXPECT_GT(AppStoreModule->Apps.Count(), 0);
}

} // namespace
