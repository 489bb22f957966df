/*
 * Gives TImageButton and TLinkLabel accessible interfaces through a factory that Qt consults by
 * class name. A shared base adds a press action with Space and Return bindings ahead of the
 * widget's own actions and routes it to the subclass's Press. It names the control by its caption
 * unless a name was set, and the subclasses supply caption and press for each kind of control.
 */
#include "ui/Accessibility.h"

#include "ui/ImageButton.h"
#include "ui/LinkLabel.h"

#include <QAccessibleWidget>

namespace {

// A control that one action presses: a picture button or a link.
class TAccessiblePressable : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QStringList actionNames() const override {
        // The press action is listed first, ahead of any inherited actions.
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            Press();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction())
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
    QString text(QAccessible::Text kind) const override {
        // The name a program gave the control wins over its caption.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return Caption();
        return QAccessibleWidget::text(kind);
    }

protected:
    virtual QString Caption() const = 0;
    virtual void Press() = 0;
};

class TAccessibleImageButton : public TAccessiblePressable {
public:
    explicit TAccessibleImageButton(TImageButton* button)
        : TAccessiblePressable(button, QAccessible::Button) {}

protected:
    TImageButton* Button() const { return static_cast<TImageButton*>(widget()); }
    QString Caption() const override { return Button()->Caption()->text().trimmed(); }
    // Goes through Click, so a screen reader's press takes the same press-and-release path as the
    // mouse, and nothing happens while disabled.
    void Press() override { Button()->Click(); }
};

class TAccessibleLink : public TAccessiblePressable {
public:
    explicit TAccessibleLink(TLinkLabel* link) : TAccessiblePressable(link, QAccessible::Link) {}

    QAccessible::State state() const override {
        QAccessible::State state = TAccessiblePressable::state();
        state.linked = true;
        return state;
    }

protected:
    TLinkLabel* Link() const { return static_cast<TLinkLabel*>(widget()); }
    QString Caption() const override { return Link()->text(); }
    void Press() override {
        // A disabled link ignores the action instead of activating.
        if (Link()->isEnabled())
            Link()->Activate();
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // Each class name is also checked with qobject_cast; any other widget returns nullptr so Qt
    // uses its default interface.
    if (className == QLatin1String("TImageButton"))
        if (auto* button = qobject_cast<TImageButton*>(object))
            return new TAccessibleImageButton(button);
    if (className == QLatin1String("TLinkLabel"))
        if (auto* link = qobject_cast<TLinkLabel*>(object))
            return new TAccessibleLink(link);
    return nullptr;
}

} // namespace

namespace Accessibility {

void InstallFactory() {
    // The function-local static runs the installation once, however many controls call this.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
