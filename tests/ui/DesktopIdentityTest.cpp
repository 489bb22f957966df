#include "ui/DesktopIdentity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>

namespace {

// Every PNG compiled in is square at the size its folder names, drawn (not empty), and the icon
// offers it at that size: a small window gets the drawing made for it, not a scaled-down one.
TEST(DesktopIdentityTest, IconHoldsEverySizeAsItsOwnDrawing) {
    const QIcon icon = ApplicationIcon();
    const QList<QSize> offered = icon.availableSizes();
    QList<QSize> compiled;
    QDirIterator folders(QStringLiteral(":/icons"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        SCOPED_TRACE(folder.toStdString());
        const int size = QFileInfo(folder).fileName().section(QLatin1Char('x'), 0, 0).toInt();
        const QImage image(folder + QStringLiteral("/apps/") + DesktopId() + QStringLiteral(".png"));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 0);
        EXPECT_TRUE(offered.contains(QSize(size, size)));
        compiled.append(QSize(size, size));
    }
    // The sizes a desktop shows in menus and panels up to the one of a launcher grid.
    for (const int size : {16, 24, 32, 48, 256})
        EXPECT_TRUE(compiled.contains(QSize(size, size))) << size;
}

// The identity holds for every window of the program, the dialogs of its start among them.
TEST(DesktopIdentityTest, EveryWindowCarriesTheIconAndTheDesktopEntry) {
    SetDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("it.vantomir.Vantomir"));
    QDialog dialog;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantomir"), QStringLiteral("Testo"));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(box.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowIcon().pixmap(QSize(16, 16)).isNull());
    QApplication::setWindowIcon(QIcon());
    QGuiApplication::setDesktopFileName(QString());
}

} // namespace
