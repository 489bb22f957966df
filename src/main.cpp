// Vantomir: the start-up routine.
#include "DesktopIdentity.h"
#include "SingleInstance.h"
#include "StartupUnit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantomir"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantomir"));
    QApplication::setQuitOnLastWindowClosed(true);
    SetDesktopIdentity();

    // Before anything else of the start: a client that runs already for this user comes to the
    // front instead, and this start ends without touching a file.
    TSingleInstance instance;
    if (instance.Claim() == TSingleInstance::TRole::Another)
        return 0;

    // The standard captions of message boxes ("&Sì", "&No", "Annulla") come in Italian.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    QTranslator translator;
    if (translator.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);

    TProgram program(&instance);
    return program.Run();
}
