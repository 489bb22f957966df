#pragma once
// The program's look in one place: colours, fonts, labels and message boxes. The windows, pages
// and dialogs of the interface take their colours and fonts from here.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QMessageBox;
class QPainter;
class QRectF;
class QWidget;

namespace Style {

// The sky: side panels, the app menu and the dealer code dialog run from SkyTop to SkyBottom.
inline const QColor SkyTop{0x78, 0xD0, 0xF7};
inline const QColor SkyBottom{0x14, 0x9D, 0xDA};
// The main window's bands: TopBandTop to SkyTop above, SkyBottom to BottomBandBottom below.
inline const QColor TopBandTop{0x88, 0xDB, 0xFF};
inline const QColor BottomBandBottom{0x00, 0x93, 0xD4};
// Texts on the sky blue of the wait window and the dealer code dialog.
inline const QColor LabelText{0xD7, 0xFF, 0xFF};

// Texts on the white centre of the pages.
inline const QColor HeadingColour{0x70, 0x70, 0x70};
inline const QColor CaptionColour{0x81, 0x81, 0x8F}; // field captions and transfer figures
inline const QColor HintColour{0x80, 0x80, 0x80};    // hints and the other grey labels
inline const QColor LinkColour{0x00, 0x00, 0xFF};
inline const QColor NoticeColour{0xC0, 0x50, 0x00}; // a send that stopped or starts again
inline const QColor SeparatorColour{0xC0, 0xC0, 0xC0};

// The cells of the orders list.
inline const QColor CellRuleColour{0xE6, 0xE6, 0xE6};
inline const QColor CellTitleColour{0x62, 0x62, 0x62};
inline const QColor CellLabelColour{0x94, 0x94, 0x94};
inline const QColor CellRowColour{0xAA, 0xAA, 0xAA};
inline const QColor CellSelectionColour{0xE4, 0xF5, 0xFD}; // framed in SkyBottom

// Buttons: the light laid over a button under the pointer, the shade over a pressed one.
inline const QColor HoverTint{255, 255, 255, 46};
inline const QColor PressedTint{0, 30, 60, 40};
// The send page's buttons: the veil over a disabled one and its caption, the focus frame.
inline const QColor DisabledVeil{255, 255, 255, 140};
inline const QColor DisabledCaptionColour{0xE8, 0xF4, 0xFA};
inline const QColor FocusFrameColour{0x0B, 0x7F, 0xB8};
// The keyboard focus of picture buttons and links: a frame in FocusFrameColour on a white halo,
// so it shows on the white pages and on the blue bands alike; links get a light tint beneath.
inline const QColor FocusHaloColour{0xFF, 0xFF, 0xFF};
inline const QColor FocusTint{0xE4, 0xF5, 0xFD};

// Pixel sizes of the texts on the white centre of the pages.
constexpr int HeadingPixels = 19;
constexpr int TextPixels = 12; // hints, captions, links, transfer figures
constexpr int FormPixels = 13; // choices and answers of the registration form
constexpr int ButtonPixels = 15;

QFont Arial(int pixelSize, bool bold = false);
// The orders list gives its sizes in points.
QFont ArialPoints(int points, bool bold = false);
QFont Tahoma(int pixelSize, bool bold = false);
// The default font of the windows: Tahoma, 11 pixels.
QFont WindowFont();

// Gives a widget a font and the colour of its text (labels, radio buttons, check boxes).
void SetLook(QWidget* widget, const QFont& font, const QColor& colour);
// Text colour only.
void SetTextColour(QWidget* widget, const QColor& colour);

// A label with a name (none when empty), a text, a font and a colour, over whatever lies
// beneath it, sized to its text.
QLabel* CreateLabel(QWidget* parent, const QString& name, const QString& text, const QFont& font,
                    const QColor& colour);
// The labels of the pages' white centre: Arial 19 pixels #707070; grey Arial 12 pixels; bold
// Arial 12 pixels #81818F.
QLabel* Heading(QWidget* parent, const QString& name, const QString& text);
QLabel* Hint(QWidget* parent, const QString& name, const QString& text);
QLabel* Caption(QWidget* parent, const QString& name, const QString& text);

// Draws the keyboard focus mark: a rounded frame along the inside of the rectangle.
void PaintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius);

// A one-pixel grey line; the caller places it.
QWidget* CreateSeparator(QWidget* parent, const QString& name = QString());

// Asks a question titled "Conferma" with the buttons yes and no, no being the default; true
// when the answer is yes.
bool AskYesNo(QWidget* parent, const QString& objectName, const QString& text);
// Asks a question titled "Conferma" with buttons of the given captions, left to right; the
// default one is what Enter picks, and the box's close button and Escape answer the last. Gives
// the position of the button pressed.
int AskChoice(QWidget* parent, const QString& objectName, const QString& text, const QStringList& captions,
              int defaultChoice);
// A box with one "OK" button: titled "Informazione" with the information icon, or "Errore"
// with the error icon.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& objectName, bool information,
                                              const QString& text);
// Shows such a box and returns when the user closed it.
void ShowMessageBox(QWidget* parent, const QString& objectName, bool information, const QString& text);

} // namespace Style
