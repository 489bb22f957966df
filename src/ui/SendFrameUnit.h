#pragma once
// The send page: login, note and sending of the pending orders; registration.

#include "PageFrame.h"

#include <functional>

class TSendModule;

class TSendFrame : public TPageFrame {
    Q_OBJECT
public:
    explicit TSendFrame(QWidget* parent);

    TSendModule* SendModule = nullptr; // set by the start-up wiring; not owned
    // Raised with the page as sender when the page is done.
    std::function<void(QObject* sender)> OnFinished;

    // Resets the page; called every time it is shown.
    void PrepareFrame();
};
