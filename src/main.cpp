// Vantomir: the start-up routine.
#include "core/Logging.h"
#include "ui/DesktopIdentity.h"
#include "ui/SingleInstance.h"
#include "ui/StartupUnit.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// A start that ends before its window says why.
void EndWithMessage(const QString& objectName, bool information, const QString& text) {
    qCInfo(lcUi).noquote() << "this start ends with a message:" << text;
    Style::ShowMessageBox(nullptr, objectName, information, text);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantomir"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantomir"));
    QApplication::setQuitOnLastWindowClosed(true);
    SetDesktopIdentity();

    // The standard captions of message boxes ("&Sì", "&No", "Annulla") come in Italian.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    QTranslator translator;
    if (translator.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);

    // Before anything else of the start: a client that runs already for this user comes to the
    // front instead, and this start ends without touching a file of the program's.
    TSingleInstance instance;
    switch (instance.Claim()) {
    case TSingleInstance::TRole::First:
        break;
    case TSingleInstance::TRole::Another:
        // The running client keeps its dealer: the question belongs to a start.
        if (QCoreApplication::arguments().contains(TProgram::ChangeDealerOption))
            EndWithMessage(QStringLiteral("DealerChangeMessage"), true, TSingleInstance::DealerChangeMessage);
        return 0;
    case TSingleInstance::TRole::Unanswered:
        EndWithMessage(QStringLiteral("UnansweredMessage"), false, TSingleInstance::UnansweredMessage);
        return 0;
    }

    TProgram program(&instance);
    return program.Run();
}
