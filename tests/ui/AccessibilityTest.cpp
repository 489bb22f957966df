/*
 * Checks keyboard and accessibility behaviour of the interface. A fixture window with one picture
 * button and one link tests the drawn focus frame, and tests that keys and accessible press
 * actions each fire exactly once. Helpers check that the send page, registration panel and
 * dealer-code form give their controls the expected roles and names. Widgets are looked up by
 * object name, so renaming one breaks its test.
 */
#include "TestFolders.h"
#include "WidgetChecks.h"
#include "ui/ImageButton.h"
#include "ui/LinkLabel.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/RegisterPanel.h"
#include "ui/SendFrameUnit.h"
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

namespace {

// A window with one picture button (the band's artwork, whose picture leaves a margin) and one
// link, both counting their presses.
class KeyboardTest : public ::testing::Test {
protected:
    // Declared first because the initialisers below pass &Window as parent and members are built
    // in declaration order; as its children, the button and link are deleted with it.
    QWidget Window;
    int ButtonPresses = 0;
    int LinkPresses = 0;
    TImageButton* Button = new TImageButton(QStringLiteral("button_exit.svg"), false, &Window);
    TLinkLabel* Link = new TLinkLabel(QStringLiteral("registrati"), &Window);

    // The window must be shown and active before focus changes and key clicks reach its children;
    // the assert stops the test if it never becomes active.
    void SetUp() override {
        Window.setAutoFillBackground(true);
        Window.setPalette(QPalette(Qt::white));
        Button->setGeometry(10, 10, 162, 72);
        Button->Caption()->setText(QStringLiteral("Conferma"));
        // Each counter rises only through its widget's own press path, so the tests can count
        // presses exactly.
        Button->OnClick = [this](QObject*) { ++ButtonPresses; };
        QObject::connect(Link, &TLinkLabel::Activated, &Window, [this] { ++LinkPresses; });
        Link->move(10, 100);
        Window.resize(200, 130);
        Window.show();
        Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    }
};

TEST_F(KeyboardTest, TabShowsWhereTheFocusIs) {
    for (QWidget* widget : std::initializer_list<QWidget*>{Button, Link}) {
        // Focus moves to the window first so the widget starts unfocused and its focus pixels give
        // a zero baseline.
        Window.setFocus();
        const int before = FocusPixels(widget);
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(widget->hasFocus());
        // A frame all around: at least the widget's width twice over.
        EXPECT_GT(FocusPixels(widget), before + 2 * widget->width() / 2) << widget->metaObject()->className();
        EXPECT_EQ(before, 0) << widget->metaObject()->className();
    }
    // The button's frame surrounds its picture, inside the widget (grabbed in device pixels).
    Button->setFocus(Qt::TabFocusReason);
    // Grabbed in device pixels, so widget points are scaled by the ratio: at ratio 2 the point
    // (50, 8) is read at (100, 16).
    const QImage focused = Button->grab().toImage();
    const qreal ratio = focused.devicePixelRatio();
    const QRect picture = Button->PaintedRect();
    // The picture must leave at least 4 pixels on every side inside the widget, so points 2 pixels
    // outside it still lie within the grab.
    ASSERT_TRUE(Button->rect().contains(picture.adjusted(-4, -4, 4, 4)));
    for (const QPoint point :
         {QPoint(picture.center().x(), picture.top() - 2), QPoint(picture.left() - 2, picture.center().y())})
        EXPECT_EQ(focused.pixelColor((QPointF(point) * ratio).toPoint()), Style::FocusFrameColour);
}

TEST_F(KeyboardTest, KeysAndAccessibleActionsPress) {
    // Space and Return each press once on both widgets while the letter A does not, giving 2
    // presses each.
    QTest::keyClick(Button, Qt::Key_Space);
    QTest::keyClick(Button, Qt::Key_Return);
    QTest::keyClick(Link, Qt::Key_Space);
    QTest::keyClick(Link, Qt::Key_Return);
    QTest::keyClick(Link, Qt::Key_A);
    EXPECT_EQ(ButtonPresses, 2);
    EXPECT_EQ(LinkPresses, 2);

    EXPECT_EQ(AccessibleRole(Button), QAccessible::Button);
    EXPECT_EQ(AccessibleName(Button), "Conferma");
    EXPECT_EQ(AccessibleRole(Link), QAccessible::Link);
    EXPECT_EQ(AccessibleName(Link), "registrati");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Link)->state().linked);
    // Each accessible press adds one, bringing both counters to 3.
    AccessiblePress(Button);
    AccessiblePress(Link);
    EXPECT_EQ(ButtonPresses, 3);
    EXPECT_EQ(LinkPresses, 3);
    // A disabled one is not pressed; a name given by the program wins over the caption.
    Button->setEnabled(false);
    Link->setEnabled(false);
    AccessiblePress(Button);
    AccessiblePress(Link);
    EXPECT_EQ(ButtonPresses, 3);
    EXPECT_EQ(LinkPresses, 3);
    Button->setAccessibleName(QStringLiteral("Esci"));
    EXPECT_EQ(AccessibleName(Button), "Esci");
}

// Every control a user reaches has a name: no field, button or link is left silent.
void ExpectEveryControlNamed(QWidget* root) {
    // Widgets inside a spin box or combo box, and those in another top-level window, are skipped;
    // the rest are kept when they are one of the listed control kinds.
    QList<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // The line edit inside the date and combo boxes belongs to them, the calendar to its popup.
        if (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) ||
            qobject_cast<QComboBox*>(widget->parentWidget()) || widget->window() != root->window())
            continue;
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<TImageButton*>(widget) ||
            qobject_cast<TLinkLabel*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QProgressBar*>(widget))
            controls << widget;
    }
    // An empty list would let the check pass with nothing tested, so finding no control fails.
    ASSERT_FALSE(controls.isEmpty());
    // Names are trimmed first, so a name of only spaces counts as missing.
    for (QWidget* control : controls)
        EXPECT_FALSE(AccessibleName(control).trimmed().isEmpty())
            << control->metaObject()->className() << " " << control->objectName().toStdString();
}

using TNames = std::vector<std::tuple<const char*, QAccessible::Role, const char*>>;

// Finds each widget by object name among root's descendants and compares its role and exact name.
// A missing widget ends the check at that entry, leaving later entries unchecked.
void ExpectNames(QWidget* root, const TNames& names) {
    for (const auto& [object, role, name] : names) {
        auto* widget = root->findChild<QWidget*>(QLatin1String(object));
        ASSERT_NE(widget, nullptr) << object;
        EXPECT_EQ(AccessibleRole(widget), role) << object;
        EXPECT_EQ(AccessibleName(widget), QString::fromUtf8(name)) << object;
    }
}

TEST(AccessibilityTest, SendPageNamesEveryFieldButtonAndLink) {
    // Declared before the frame, so it is destroyed after it and outlives the widget built while
    // it exists.
    TTestDataRoots roots;
    TSendFrame frame(nullptr);
    ExpectNames(&frame, {{"UsernameEdit", QAccessible::EditableText, "Nome utente"},
                         {"PasswordEdit", QAccessible::EditableText, "Password"},
                         {"OrderNoteMemo", QAccessible::EditableText, "Note"},
                         {"RegisterLinkLabel", QAccessible::Link, "registrati"},
                         {"UploadProgressBar", QAccessible::ProgressBar, "Invio ordine corrente"},
                         {"CancelSendingButton", QAccessible::Button, "Annulla"},
                         {"SendOrderButton", QAccessible::Button, "Invia"}});
    // Only the send-order panel's controls must all be named, not every widget of the frame.
    ExpectEveryControlNamed(frame.SendOrderPanel);
}

TEST(AccessibilityTest, RegistrationFieldsAreNamedByTheirCaptions) {
    TTestDataRoots roots;
    TRegisterPanel panel(nullptr);
    // Names are compared exactly, trailing spaces and asterisks included, as "Nome * " shows.
    ExpectNames(&panel, {{"RegUsernameEdit", QAccessible::EditableText, "Username"},
                         {"NomeEdit", QAccessible::EditableText, "Nome * "},
                         {"DataNascitaDateEdit", QAccessible::SpinBox, "Data e luogo di nascita *"},
                         {"RagioneSocialeEdit", QAccessible::EditableText, "Ragione sociale *"},
                         {"CivicoEdit", QAccessible::EditableText, "N.*"},
                         {"ProvComboBox", QAccessible::ComboBox, "Provincia *"},
                         {"RegPassword2Edit", QAccessible::EditableText, "Ripeti password"},
                         {"BackToLoginLabel", QAccessible::Link, "accedi"},
                         {"ConfirmRegButton", QAccessible::Button, "Conferma"}});
    ExpectEveryControlNamed(&panel);
}

TEST(AccessibilityTest, DealerCodeFieldIsNamedByItsCaption) {
    // Unlike the other two pages, this one is built without TTestDataRoots and is not swept for
    // unnamed controls.
    TQueryDealerIdForm form(nullptr);
    ExpectNames(&form, {{"VCodeEdit", QAccessible::EditableText, "D-Code"},
                        {"ConfermaBtn", QAccessible::Button, "Conferma"},
                        {"AnnullaBtn", QAccessible::Button, "Annulla"}});
}

} // namespace
