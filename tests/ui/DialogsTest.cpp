/*
 * Tests for the dialog that reads a dealer code, the wait form and the image button. The dialog
 * turns the typed text into a number and its buttons or close box end exec() with accept or
 * reject. The wait form shows fixed texts and takes any maximum and value for its bar. The image
 * button greys its picture when disabled, and only when asked to, and calls OnClick on a click
 * only while enabled.
 */
#include "ui/ImageButton.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/WaitFormUnit.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

namespace {

TEST(QueryDealerIdFormTest, ConvertsTheTypedCode) {
    // Blanks around the code are dropped, both "$1F" and "0x1F" read as hex 31, and anything
    // unreadable gives -1: empty text, letters, a space inside, or "2147483648", one past the
    // largest int.
    const std::vector<std::pair<QString, int>> cases = {
        {"", -1},     {" 12 ", 12}, {"\t12\t", 12},     {"0", 0},      {"-5", -5},    {"$1F", 31},
        {"0x1F", 31}, {"abc", -1},  {"2147483648", -1}, {"  42 ", 42}, {"12 34", -1}, {"+3", 3},
    };
    TQueryDealerIdForm form(nullptr);
    for (const auto& [typed, expected] : cases) {
        form.VCodeEdit->setText(typed);
        EXPECT_EQ(form.GetDealerId(), expected) << typed.toStdString();
    }
}

TEST(QueryDealerIdFormTest, OpensEmptyWithItsTextsAndFocus) {
    TQueryDealerIdForm form(nullptr);
    EXPECT_TRUE(form.windowTitle().isEmpty());
    EXPECT_TRUE(form.VCodeEdit->text().isEmpty());
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(), "Inserisci il D-Code del tuo negoziante");
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "D-Code");
    EXPECT_EQ(form.ConfermaBtn->Caption()->text(), "Conferma");
    EXPECT_EQ(form.AnnullaBtn->Caption()->text(), "Annulla");
    EXPECT_TRUE(form.ConfermaBtn->isEnabled());
}

TEST(QueryDealerIdFormTest, ButtonsAndCloseBoxEndTheDialog) {
    auto runWith = [](const std::function<void(TQueryDealerIdForm&)>& act) {
        TQueryDealerIdForm form(nullptr);
        // The zero-delay timer runs the action once exec() has started its event loop, so the
        // click or close really ends the dialog instead of coming before it opens.
        QTimer::singleShot(0, &form, [&] { act(form); });
        return form.exec();
    };
    EXPECT_EQ(runWith([](TQueryDealerIdForm& f) { f.ConfermaBtn->Click(); }), QDialog::Accepted);
    // Any mouse button accepts, not just the left one.
    EXPECT_EQ(runWith([](TQueryDealerIdForm& f) { f.ConfermaBtn->Click(Qt::RightButton); }),
              QDialog::Accepted);
    EXPECT_EQ(runWith([](TQueryDealerIdForm& f) { f.AnnullaBtn->Click(); }), QDialog::Rejected);
    EXPECT_EQ(runWith([](TQueryDealerIdForm& f) { f.close(); }), QDialog::Rejected);
}

TEST(WaitFormTest, ShowsItsTextsAndTakesAnyProgress) {
    TWaitForm form(nullptr);
    EXPECT_EQ(form.size(), QSize(491, 216));
    EXPECT_EQ(form.TitoloLabel->text(), "Verifica aggiornamenti in corso...");
    EXPECT_EQ(form.findChild<QLabel*>("Label3")->text(), "Attesa");
    // A maximum of 0 with value 0 makes the Qt bar show busy instead of a share.
    form.SetProgress(0, 0);
    EXPECT_EQ(form.ProgressBar->maximum(), 0);
    form.SetProgress(200, 50);
    EXPECT_EQ(form.ProgressBar->maximum(), 200);
    EXPECT_EQ(form.ProgressBar->value(), 50);
}

TEST(ImageButtonTest, PicturesFollowTheState) {
    QWidget parent;
    TImageButton withGrey(QStringLiteral("app_prints.svg"), true, &parent);
    TImageButton withoutGrey(QStringLiteral("app_prints.svg"), false, &parent);
    for (TImageButton* b : {&withGrey, &withoutGrey})
        b->resize(280, 304);
    const QImage idle = withGrey.CurrentPicture();
    withGrey.setEnabled(false);
    withoutGrey.setEnabled(false);
    const QImage grey = withGrey.CurrentPicture();
    EXPECT_NE(grey, idle);
    // The grey picture holds no colour.
    const QRgb centre = grey.pixel(grey.width() / 2, grey.height() / 3);
    EXPECT_EQ(qRed(centre), qGreen(centre));
    EXPECT_EQ(qGreen(centre), qBlue(centre));
    // Without a disabled picture a disabled button keeps its idle picture.
    EXPECT_EQ(withoutGrey.CurrentPicture(), idle);

    int clicks = 0;
    withoutGrey.OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, &withoutGrey);
        ++clicks;
    };
    withoutGrey.Click();
    EXPECT_EQ(clicks, 0); // disabled
    withoutGrey.setEnabled(true);
    // The middle button counts as a click too, once the button is enabled again.
    withoutGrey.Click(Qt::MiddleButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
