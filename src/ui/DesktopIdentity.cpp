#include "ui/DesktopIdentity.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>

QString DesktopId() {
    return QStringLiteral("it.vantomir.Vantomir");
}

QIcon ApplicationIcon() {
    // The resource mirrors the hicolor theme (":/icons/<n>x<n>/apps/<id>.png"), rendered from the
    // SVG at build time (packaging/CMakeLists.txt).
    QIcon icon;
    const QString file = QStringLiteral("/apps/") + DesktopId() + QStringLiteral(".png");
    QDirIterator sizes(QStringLiteral(":/icons"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext()) {
        const QString folder = sizes.next();
        // Each drawing is offered for the size it was made for ("24x24").
        const int side = QFileInfo(folder).fileName().section(QLatin1Char('x'), 0, 0).toInt();
        icon.addFile(folder + file, QSize(side, side));
    }
    return icon;
}

void SetDesktopIdentity() {
    QGuiApplication::setDesktopFileName(DesktopId());
    // An icon theme that draws the program's icon its own way wins, as in the launcher.
    QApplication::setWindowIcon(QIcon::fromTheme(DesktopId(), ApplicationIcon()));
}
