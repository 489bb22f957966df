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
    // An Italian user's number settings (byte counts read "1,50 MB"), texts of the C locale.
    qunsetenv("LC_ALL");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_NUMERIC", "it_IT.UTF-8");
    // No test reaches the desktop's session bus, nor its secret store; the secret-store suites
    // run on a bus of their own (support/with-secret-store.sh).
    if (qEnvironmentVariableIsEmpty("VANTOMIR_TEST_KEYRING_PID"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
