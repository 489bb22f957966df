#pragma once
// The program's seven long-lived modules: created in a fixed order, each given what it uses,
// wired, and destroyed in reverse. This is the one place that knows every module; the program
// and the tests that start the program build it here.

#include <QString>

#include <memory>

class TAppEngine;
class TAppStoreModule;
class TMainForm;
class TOrdersModule;
class TSendModule;
class TSingleInstance;
class TUpdateModule;
class TWaitForm;

// The program-wide names of the modules: aliases of the modules of the running program, set
// when each is made (the wait window's whenever the main window replaces it) and cleared when
// it goes. Only the start-up code sets them; the modules themselves never read them.
extern TMainForm* MainForm;
extern TUpdateModule* UpdateModule;
extern TAppEngine* AppEngine;
extern TAppStoreModule* AppStoreModule;
extern TOrdersModule* OrdersModule;
extern TWaitForm* WaitForm;
extern TSendModule* SendModule;

class TProgram {
public:
    // Creates and wires the modules. With the program's single-instance guard, a later start's
    // request brings the main window to the front, and the guard is given up before an updated
    // program is started.
    explicit TProgram(TSingleInstance* instance = nullptr);
    ~TProgram(); // destroys them in the reverse order of creation
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Shows the main window maximised and runs the event loop until it is closed.
    int Run();

    // On the command line: this start asks for the dealer code again, as the first one did.
    static inline const QString ChangeDealerOption = QStringLiteral("--cambia-rivenditore");

private:
    class TMainFormPeers;
    class TEnginePeers;
    class TOrderStore;

    void Wire();

    std::unique_ptr<TMainFormPeers> FMainFormPeers;
    std::unique_ptr<TEnginePeers> FEnginePeers;
    std::unique_ptr<TOrderStore> FOrderStore;
    TSingleInstance* FInstance;

    std::unique_ptr<TMainForm> FMainForm;
    std::unique_ptr<TUpdateModule> FUpdateModule;
    std::unique_ptr<TAppEngine> FAppEngine;
    std::unique_ptr<TAppStoreModule> FAppStoreModule;
    std::unique_ptr<TOrdersModule> FOrdersModule;
    std::unique_ptr<TSendModule> FSendModule;
};
