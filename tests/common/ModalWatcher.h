#pragma once
// Answers modal windows that a test opens: each time a modal window appears, the next handler
// in line gets it (and must close it). Records every modal window it saw.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class TModalWatcher {
public:
    using THandler = std::function<void(QWidget* modal)>;

    TModalWatcher() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }

    void Then(THandler handler) { FHandlers.push_back(std::move(handler)); }
    int Seen() const { return FSeen; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == FLast || FHandlers.empty())
            return;
        FLast = modal;
        ++FSeen;
        THandler handler = std::move(FHandlers.front());
        FHandlers.pop_front();
        handler(modal);
    }

    QTimer FTimer;
    QPointer<QWidget> FLast;
    std::deque<THandler> FHandlers;
    int FSeen = 0;
};
