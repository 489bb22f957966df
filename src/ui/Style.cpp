/*
 * Builds the shared fonts, labels, separators, focus frames and message boxes from the colour and
 * size constants, so every widget that uses them gets the same look. Arial and Tahoma go through
 * one helper that sets family, pixel size and weight, while ArialPoints sets a point size instead.
 * The label helpers layer on CreateLabel, which applies SetLook. AskYesNo, AskChoice and
 * ShowMessageBox run their box with exec and return once it is closed, while CreateMessageBox
 * leaves showing the box to its caller.
 */
#include "ui/Style.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace Style {

namespace {
// A pixel size stays the same on every screen, whereas the point size set by ArialPoints is
// converted by Qt using the screen's resolution.
QFont Font(const QString& family, int pixelSize, bool bold) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
} // namespace

QFont Arial(int pixelSize, bool bold) {
    return Font(QStringLiteral("Arial"), pixelSize, bold);
}

QFont ArialPoints(int points, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QFont Tahoma(int pixelSize, bool bold) {
    return Font(QStringLiteral("Tahoma"), pixelSize, bold);
}

QFont WindowFont() {
    return Tahoma(11);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    // Changing a copy of the palette and assigning it back keeps the widget's other colours. Both
    // text roles are set because labels draw with WindowText, while button-like widgets such as
    // check boxes may use ButtonText.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void SetLook(QWidget* widget, const QFont& font, const QColor& colour) {
    widget->setFont(font);
    SetTextColour(widget, colour);
}

QLabel* CreateLabel(QWidget* parent, const QString& name, const QString& text, const QFont& font,
                    const QColor& colour) {
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    SetLook(label, font, colour);
    // A translucent background lets the band or picture beneath show through instead of the
    // palette's window colour.
    label->setAttribute(Qt::WA_TranslucentBackground);
    // The size is fitted after the font is set, so it matches the text as it will be drawn.
    label->adjustSize();
    return label;
}

QLabel* Heading(QWidget* parent, const QString& name, const QString& text) {
    return CreateLabel(parent, name, text, Arial(HeadingPixels), HeadingColour);
}

QLabel* Hint(QWidget* parent, const QString& name, const QString& text) {
    return CreateLabel(parent, name, text, Arial(TextPixels), HintColour);
}

QLabel* Caption(QWidget* parent, const QString& name, const QString& text) {
    return CreateLabel(parent, name, text, Arial(TextPixels, true), CaptionColour);
}

void PaintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius) {
    // Saving and restoring the painter keeps the caller's pen, brush and render hints as they
    // were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Pens are centred on the path: inset so both lines stay inside the rectangle.
    painter.setPen(QPen(FocusHaloColour, 4));
    painter.drawRoundedRect(rect.adjusted(2, 2, -2, -2), radius, radius);
    // With the 2-pixel inset, the 4-pixel halo covers pixels 0 to 4 inside the edge and the
    // 2-pixel frame covers 1 to 3, so one pixel of white shows on each side of the coloured line.
    painter.setPen(QPen(FocusFrameColour, 2));
    painter.drawRoundedRect(rect.adjusted(2, 2, -2, -2), radius, radius);
    painter.restore();
}

QWidget* CreateSeparator(QWidget* parent, const QString& name) {
    auto* line = new QWidget(parent);
    if (!name.isEmpty())
        line->setObjectName(name);
    // Auto fill paints the whole widget in its Window colour, so the line is just a grey-filled
    // widget. Its one-pixel thickness comes from the geometry the caller gives it.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, SeparatorColour);
    line->setPalette(palette);
    return line;
}

bool AskYesNo(QWidget* parent, const QString& objectName, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Conferma"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(objectName);
    // No is the default, so pressing Enter alone never confirms.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int AskChoice(QWidget* parent, const QString& objectName, const QString& text, const QStringList& captions,
              int defaultChoice) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Conferma"), text, QMessageBox::NoButton, parent);
    box.setObjectName(objectName);
    QList<QPushButton*> buttons;
    for (const QString& caption : captions) {
        // The last one stands for "not now": its role closes the box on Escape too.
        const auto role =
            buttons.size() + 1 == captions.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        buttons.append(box.addButton(caption, role));
    }
    // An out-of-range default such as -1 leaves the choice of default button to the box.
    if (defaultChoice >= 0 && defaultChoice < buttons.size())
        box.setDefaultButton(buttons[defaultChoice]);
    if (!buttons.isEmpty())
        box.setEscapeButton(buttons.last());
    box.exec();
    // The clicked button is looked up among the added ones. Anything not found counts as the last
    // choice, and with no captions the result is -1.
    const qsizetype chosen = buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return chosen >= 0 ? int(chosen) : int(buttons.size()) - 1;
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& objectName, bool information,
                                              const QString& text) {
    auto box =
        std::make_unique<QMessageBox>(information ? QMessageBox::Information : QMessageBox::Critical,
                                      information ? QStringLiteral("Informazione") : QStringLiteral("Errore"),
                                      text, QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    return box;
}

void ShowMessageBox(QWidget* parent, const QString& objectName, bool information, const QString& text) {
    // The box lives only for this statement: exec returns once it is closed, and the unique_ptr
    // then deletes it.
    CreateMessageBox(parent, objectName, information, text)->exec();
}

} // namespace Style
