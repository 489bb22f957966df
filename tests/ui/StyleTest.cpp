/*
 * Checks that the send frame's login panel and registration panel style matching labels alike.
 * Pairs of labels are found by object name, and each pair's text colour and font are compared. The
 * hint colour is then pinned to a fixed grey.
 */
#include "ui/RegisterPanel.h"
#include "ui/SendFrameUnit.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>

namespace {

// The colour is given as its "#rrggbb" name, so two labels compare as plain strings and a failure
// prints readably.
std::string TextColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText).name().toStdString();
}

// The login panel and the registration panel of the send page show their headings, hints and
// captions alike.
TEST(PanelLookTest, LoginAndRegistrationLabelsLookAlike) {
    // A frame with no parent is enough, because palettes and fonts are read without showing it.
    TSendFrame frame(nullptr);
    const struct {
        const char* Role;
        const char* LoginLabel;
        const char* RegisterLabel;
    } pairs[] = {
        {"heading", "LoginHeadingLabel", "UsernameHeadingLabel"},
        {"heading", "SendHeadingLabel", "DetailsHeadingLabel"},
        {"hint", "LoginHintLabel", "UsernameHintLabel"},
        {"hint", "NoteHintLabel", "DetailsHintLabel"},
        {"caption", "PasswordCaptionLabel", "RegPassword1Label"},
    };
    for (const auto& pair : pairs) {
        // Each failure is tagged with the pair's role; the label name printed with the null checks
        // identifies which lookup failed.
        SCOPED_TRACE(pair.Role);
        const auto* login = frame.SendOrderPanel->findChild<QLabel*>(QLatin1String(pair.LoginLabel));
        const auto* registration = frame.RegisterPanel->findChild<QLabel*>(QLatin1String(pair.RegisterLabel));
        ASSERT_NE(login, nullptr) << pair.LoginLabel;
        ASSERT_NE(registration, nullptr) << pair.RegisterLabel;
        EXPECT_EQ(TextColour(login), TextColour(registration));
        EXPECT_EQ(login->font().toString().toStdString(), registration->font().toString().toStdString());
    }
    // The grey of the hints, as both panels show it.
    const auto* hint = frame.SendOrderPanel->findChild<QLabel*>(QStringLiteral("LoginHintLabel"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(TextColour(hint), "#808080");
}

} // namespace
