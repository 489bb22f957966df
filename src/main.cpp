// Vantomir: the start-up routine.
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

    // The standard captions of message boxes ("&Sì", "&No", "Annulla") come in Italian.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    QTranslator translator;
    if (translator.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);

    TProgram program;
    return program.Run();
}
