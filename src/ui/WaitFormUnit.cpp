/*
 * Builds the borderless wait panel from picture strips, labels and a progress bar at fixed
 * positions, and centres it over its owner each time it is shown. Callers change the two labels
 * and the bar through the public members. They drive the bar with SetProgress, which also lets
 * queued events run so the panel repaints during long work.
 */
#include "ui/WaitFormUnit.h"

#include "core/WindowThread.h"
#include "ui/PictureBox.h"
#include "ui/Style.h"

#include <QLabel>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegion>

TWaitForm::TWaitForm(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("WaitForm"));
    setFixedSize(491, 216);
    // The rounded outline of the artwork shapes the window.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, 491, 216), 14, 14);
    // The mask is built from the rounded rectangle flattened into a polygon, so pixels outside the
    // 14-pixel corners are neither drawn nor clickable.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));

    auto* background = new TPictureBox(QStringLiteral("Image4"), QStringLiteral("wait_background.svg"), this);
    // The background fills the band between the 28-pixel top piece and the 51-pixel bottom piece:
    // it starts at y = 28 and is 216 - 28 - 51 = 137 pixels tall.
    background->setGeometry(0, 28, 491, 216 - 28 - 51);
    auto* top = new TPictureBox(QStringLiteral("ImageTop"), QStringLiteral("wait_top.svg"), this);
    top->setGeometry(0, 0, 491, 28);
    auto* bottom = new TPictureBox(QStringLiteral("Image3"), QStringLiteral("wait_bottom.svg"), this);
    bottom->setGeometry(0, 216 - 51, 491, 51);
    auto* strip = new TPictureBox(QStringLiteral("Image20"), QStringLiteral("strip.svg"), this);
    // Starting at x = -5 with width 496, the strip ends exactly at 491, and its first five pixels
    // are clipped off the left edge.
    strip->setGeometry(-5, 53, 496, 38);

    Style::CreateLabel(this, QStringLiteral("Label3"), QStringLiteral("Attesa"), Style::Arial(21), Qt::white)
        ->move(219, 2);
    TitoloLabel = Style::CreateLabel(this, QStringLiteral("TitoloLabel"),
                                     QStringLiteral("Verifica aggiornamenti in corso..."), Style::Arial(19),
                                     Style::LabelText);
    TitoloLabel->move(12, 59);
    TestoLabel =
        Style::CreateLabel(this, QStringLiteral("TestoLabel"),
                           QStringLiteral("Stiamo verificando la disponibilità di nuovi aggiornamenti o "
                                          "applicazione. L'operazione potrebbe richiedere alcuni minuti..."),
                           Style::Arial(13), Style::LabelText);
    TestoLabel->setWordWrap(true);
    TestoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TestoLabel->setGeometry(19, 105, 453, 64);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(67, 144, 335, 15);
    ProgressBar->setMinimum(0);
    ProgressBar->setTextVisible(false);
    TitoloLabel->setBuddy(ProgressBar); // what a screen reader says of the bar
}

void TWaitForm::SetProgress(int max, int position) {
    // The maximum goes first because QProgressBar ignores a value outside its range. For example,
    // raising the maximum from 100 to 500 and moving to 300 works only in this order. With both
    // bounds at 0, the bar shows Qt's busy indicator.
    ProgressBar->setMaximum(max);
    ProgressBar->setValue(position);
    ProcessPendingEvents();
}

void TWaitForm::showEvent(QShowEvent* event) {
    // Centred over the main window.
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->geometry();
        // This runs on every show, so the panel follows the owner even if the owner moved. For a
        // 1200×800 owner at (100, 50), the centres are (699, 449) and (245, 107), so the panel
        // moves to (454, 342).
        move(area.center() - rect().center());
    }
    QWidget::showEvent(event);
}
