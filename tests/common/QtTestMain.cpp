// Runs GoogleTest inside a Qt application object, so tests can use timers, events and widgets.
#include <gtest/gtest.h>

#ifdef VANTOMIR_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A test that shows the main window asks for updates: never of the product's own server.
    if (qEnvironmentVariableIsEmpty("VANTOMIR_UPDATE_URL"))
        qputenv("VANTOMIR_UPDATE_URL", "http://127.0.0.1:1");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
