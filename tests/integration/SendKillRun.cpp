// The real program sending one order, as a process of its own, for the tests that kill it in the
// middle of a send. The test has written the settings (laboratory, dealer) and the photo prints
// app's output into the data roots it passes down; the program imports that order, goes to the
// send page and presses "Invia" with the account given. It writes a line for each thing a kill
// may be aimed at, and then waits to be killed:
//   ready                 "Invia" was pressed
//   state NAME            the send session went into that state
//   accepted              the laboratory accepted the order (the orders are cleared)
//   box NAME              a message box of that name opened (left open)
//   finished              the send ended
// Usage: send_kill_run USER PASSWORD NOTE
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"
#include "server/SendSession.h"
#include "ui/ImageButton.h"
#include "ui/MainFormUnit.h"
#include "ui/SendFrameUnit.h"
#include "ui/StartupUnit.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: send_kill_run USER PASSWORD NOTE\n");
        return 2;
    }
    try {
        TProgram program;
        MainForm->resize(1024, 700);
        MainForm->show();
        // Ready once the photo prints app of the catalogue is on the menu.
        const auto appReady = [] {
            auto* button = MainForm->findChild<TImageButton*>(QStringLiteral("MenuItem01"));
            return SendModule->DealerId != 0 && button && button->isEnabled();
        };
        if (!QTest::qWaitFor(appReady, 60000)) {
            std::fprintf(stderr, "the start sequence did not run\n");
            std::_Exit(1);
        }
        OrdersModule->ImportOrder(1);
        TSendSession& session = SendModule->Session();
        QObject::connect(&session, &TSendSession::StateChanged, [](TSendSession::TState state) {
            Say(QStringLiteral("state ") +
                QLatin1String(
                    QMetaEnum::fromType<TSendSession::TState>().valueToKey(static_cast<int>(state))));
        });
        QObject::connect(&session, &TSendSession::Accepted, [] { Say(QStringLiteral("accepted")); });
        QObject::connect(&session, &TSendSession::Finished, [] { Say(QStringLiteral("finished")); });
        // Message boxes are reported and left open, as a customer away from the screen leaves them.
        QTimer boxes;
        QWidget* seen = nullptr;
        QObject::connect(&boxes, &QTimer::timeout, [&seen] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != seen) {
                seen = modal;
                Say(QStringLiteral("box ") + modal->objectName());
            }
        });
        boxes.start(10);

        MainForm->ShowPage(2);
        TSendFrame* page = MainForm->SendFrame;
        page->UsernameEdit->setText(QString::fromLocal8Bit(argv[1]));
        page->PasswordEdit->setText(QString::fromLocal8Bit(argv[2]));
        page->OrderNoteMemo->setPlainText(QString::fromUtf8(argv[3]));
        Say(QStringLiteral("ready"));
        page->SendOrderAction->trigger();
        QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::_Exit(1);
    }
    // The window closed by itself: the test sees an end it did not cause.
    std::_Exit(1);
}
