// vantomir-demoapp: a sample order composer started by the client (or by hand).
//   vantomir-demoapp --mode 1|2|3 [--cartella NAME] [--info FILE] [--dati FILE] [--foto DIR] [--auto N]
// Mode 1 composes photo prints, 2 gadgets, 3 a photo book. With --auto N (or the environment
// variable VANTOMIR_DEMOAPP_AUTO=N) it writes an order of N photos without a window.
#include "ComposerWindow.h"
#include "DemoOrder.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool runsUnattended(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--auto") == 0)
            return true;
    return !qEnvironmentVariableIsEmpty("VANTOMIR_DEMOAPP_AUTO");
}

void report(const QString& message) {
    std::fprintf(stderr, "vantomir-demoapp: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    const bool unattended = runsUnattended(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (unattended)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    demo::Setup setup;
    demo::PriceList prices;
    try {
        setup = demo::parseSetup(QCoreApplication::arguments().mid(1));
    } catch (const demo::DemoError& e) {
        report(e.message());
        return 2;
    }
    try {
        prices = demo::readPriceList(setup.sharedDir() + QStringLiteral("Catalog.xml"));
        if (unattended) {
            const QStringList photos = demo::pickPhotos(demo::photosIn(setup.photoDir), setup.autoCount);
            demo::writeOrder(setup, demo::composeAuto(setup.mode, prices, photos), prices);
            return 0;
        }
    } catch (const demo::DemoError& e) {
        report(e.message());
        if (!unattended)
            QMessageBox::critical(nullptr, QStringLiteral("Errore"), e.message());
        return 3;
    }
    demo::ComposerWindow window(setup, prices);
    window.exec();
    return 0;
}
