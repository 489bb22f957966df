#pragma once
// The program's seven long-lived modules: created in a fixed order, wired, destroyed in
// reverse. The program-wide references (MainForm, UpdateModule, AppEngine, AppStoreModule,
// OrdersModule, WaitForm, SendModule) point at them while they live.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class TAppEngine;
class TAppStoreModule;
class TMainForm;
class TOrdersModule;
class TSendModule;
class TUpdateModule;
class TWaitForm;

class TProgram {
public:
    TProgram();  // creates and wires the modules
    ~TProgram(); // destroys them in the reverse order of creation

    // Shows the main window maximised and runs the event loop until it is closed.
    int Run();

    // Reports "create <Module>" and "destroy <Module>" as they happen (used by tests).
    static std::function<void(const QString& event)> OnLifecycle;

private:
    void Wire();

    std::unique_ptr<TMainForm> FMainForm;
    std::unique_ptr<TUpdateModule> FUpdateModule;
    std::unique_ptr<TAppEngine> FAppEngine;
    std::unique_ptr<TAppStoreModule> FAppStoreModule;
    std::unique_ptr<TOrdersModule> FOrdersModule;
    QPointer<TWaitForm> FWaitForm; // the main window may replace it during the run
    std::unique_ptr<TSendModule> FSendModule;
};
