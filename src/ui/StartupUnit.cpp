/*
 * Builds the program's modules in a fixed order, publishes each under a program-wide pointer, and
 * wires them together. TProgram owns every module through a unique_ptr. Modules made early reach
 * later ones only through three adapters that read TProgram's members at call time. The
 * constructor creates the modules and calls Wire to connect callbacks and signals. Run shows the
 * window and runs the event loop, and the destructor tears the modules down in the exact reverse
 * of their creation, clearing each global as it goes.
 */
#include "ui/StartupUnit.h"

#include "catalogue/AppStoreModuleUnit.h"
#include "core/AppEngineUnit.h"
#include "core/Logging.h"
#include "core/SettingsFile.h"
#include "core/WindowThread.h"
#include "orders/OrdersModuleUnit.h"
#include "server/SendModuleUnit.h"
#include "server/SendSession.h"
#include "ui/MainFormUnit.h"
#include "ui/OrdersFrameUnit.h"
#include "ui/QueryDealerIdFormUnit.h"
#include "ui/SendFrameUnit.h"
#include "ui/SingleInstance.h"
#include "ui/WaitFormUnit.h"
#include "update/UpdateModuleUnit.h"

#include <QApplication>
#include <QScreen>

// Program-wide names: each points at the object TProgram owns while that object lives, and is null
// before creation and after destruction.
TMainForm* MainForm = nullptr;
TUpdateModule* UpdateModule = nullptr;
TAppEngine* AppEngine = nullptr;
TAppStoreModule* AppStoreModule = nullptr;
TOrdersModule* OrdersModule = nullptr;
TWaitForm* WaitForm = nullptr;
TSendModule* SendModule = nullptr;

namespace {
// Logged as "create <Module>" and "destroy <Module>": the order of a start and an end can be
// read from the log.
void Report(const char* event, const char* module) {
    qCInfo(lcUi).noquote() << event << module;
}

// Creates one module, publishes its program-wide name, and reports it.
template <class T, class... Args>
std::unique_ptr<T> CreateModule(T*& alias, const char* name, Args&&... args) {
    // If the constructor throws, nothing below runs: the alias keeps its old value and no "create"
    // line is logged.
    auto module = std::make_unique<T>(std::forward<Args>(args)...);
    alias = module.get();
    Report("create", name);
    return module;
}

template <class T> void DestroyModule(std::unique_ptr<T>& module, T*& alias, const char* name) {
    // The module is destroyed before its global is cleared, so while its destructor runs the
    // global still points at it.
    module.reset();
    alias = nullptr;
    Report("destroy", name);
}
} // namespace

// What the main window asks of the modules made after it.
class TProgram::TMainFormPeers final : public TMainForm::TPeers {
public:
    explicit TMainFormPeers(TProgram& program) : FProgram(program) {}

    // Each call checks for its module first. The main window exists before every other module and
    // outlives them, so these calls do nothing, or give an empty answer, while the others are not
    // yet made or already destroyed.
    void CheckForUpdates() override {
        if (FProgram.FUpdateModule)
            FProgram.FUpdateModule->CheckForUpdates();
    }
    void StartEngine() override {
        if (FProgram.FAppEngine)
            FProgram.FAppEngine->Start();
    }
    void RunApp(int index) override {
        if (FProgram.FAppEngine)
            FProgram.FAppEngine->RunApp(index);
    }
    void ClearOrders() override {
        if (FProgram.FAppEngine)
            FProgram.FAppEngine->ClearOrders();
    }
    bool AppRunning() const override {
        return FProgram.FAppStoreModule && FProgram.FAppStoreModule->AppRunning();
    }
    void EndApp() override {
        if (FProgram.FAppStoreModule)
            FProgram.FAppStoreModule->EndApp();
    }
    int PendingOrderCount() const override {
        return FProgram.FOrdersModule ? FProgram.FOrdersModule->OrderCount() : 0;
    }
    TLeftOrders LeftOrders() const override {
        return FProgram.FOrdersModule ? FProgram.FOrdersModule->LeftOrders() : TLeftOrders();
    }
    void TakeLeftOrders(bool take) override {
        if (FProgram.FOrdersModule)
            FProgram.FOrdersModule->TakeLeftOrders(take);
    }
    void KeepOrdersForNextStart() override {
        if (FProgram.FOrdersModule)
            FProgram.FOrdersModule->KeepForNextStart();
    }
    // Example: no session running gives None; a running session whose orders the laboratory has
    // accepted gives Accepted; a running session not yet accepted gives Sending.
    TSendActivity SendActivity() const override {
        if (!FProgram.FSendModule || !FProgram.FSendModule->Session().Running())
            return TSendActivity::None;
        return FProgram.FSendModule->Session().OrdersAccepted() ? TSendActivity::Accepted
                                                                : TSendActivity::Sending;
    }
    void CancelSend() override {
        if (FProgram.FSendModule)
            FProgram.FSendModule->Session().Cancel();
    }
    void ConfirmRepeatedSend() override {
        if (FProgram.FSendModule)
            FProgram.FSendModule->Session().ConfirmRepeat();
    }

private:
    TProgram& FProgram;
};

// What the engine reaches in the modules above it.
class TProgram::TEnginePeers final : public TAppEngine::TPeers {
public:
    explicit TEnginePeers(TProgram& program) : FProgram(program) {}

    std::optional<std::int32_t> QueryDealerId() override {
        // exec runs a nested event loop until the dialog closes. The typed code is read before
        // deleteLater, while the dialog still exists. A dialog not accepted gives no code at all.
        auto* dialog = new TQueryDealerIdForm(FProgram.FMainForm.get());
        const bool confirmed = dialog->exec() == QDialog::Accepted;
        const std::int32_t typed = dialog->GetDealerId();
        // Released through the event queue, like every window closed from inside its own events.
        dialog->deleteLater();
        if (!confirmed)
            return std::nullopt;
        return typed;
    }
    // Unlike the main window's adapter, these calls dereference the modules without a check. The
    // engine must therefore call them only once the constructor has made every module.
    void SetCatalogueDealerId(std::int32_t dealerId) override {
        FProgram.FAppStoreModule->DealerId = dealerId;
    }
    void UpdateCatalogue() override { FProgram.FAppStoreModule->UpdateCatalogue(); }
    void BuildAppMenu() override { FProgram.FMainForm->BuildAppMenu(FProgram.FAppStoreModule->Apps); }
    void SetSendDealerId(std::int32_t dealerId) override { FProgram.FSendModule->DealerId = dealerId; }
    void RunApp(int index) override { FProgram.FAppStoreModule->RunApp(index); }
    void ClearOrders() override { FProgram.FOrdersModule->ClearOrders(); }

private:
    TProgram& FProgram;
};

// Where the catalogue module hands the order of an app that ended: the order module, which is
// made after it.
class TProgram::TOrderStore final : public TAppOutputStore {
public:
    explicit TOrderStore(TProgram& program) : FProgram(program) {}

    // The order module is made after the catalogue module that holds this store, so each call
    // checks that it exists. Until it does, notes and imports are dropped and HasAppOutput answers
    // false.
    void NoteAppOutput(std::int32_t appId) override {
        if (FProgram.FOrdersModule)
            FProgram.FOrdersModule->NoteAppOutput(appId);
    }
    bool HasAppOutput(std::int32_t appId) const override {
        return FProgram.FOrdersModule && FProgram.FOrdersModule->HasAppOutput(appId);
    }
    void ImportOrder(std::int32_t appId) override {
        if (FProgram.FOrdersModule)
            FProgram.FOrdersModule->ImportOrder(appId);
    }

private:
    TProgram& FProgram;
};

// The adapters are made before any module, because the main window, the engine and the catalogue
// module receive references to them when created.
TProgram::TProgram(TSingleInstance* instance)
    : FMainFormPeers(std::make_unique<TMainFormPeers>(*this)),
      FEnginePeers(std::make_unique<TEnginePeers>(*this)), FOrderStore(std::make_unique<TOrderStore>(*this)),
      FInstance(instance) {
    WatchForQuit();
    // The order is a dependency chain: the engine takes the settings, the order module takes the
    // catalogue's Apps, and the send module takes the order module. Moving a creation above what
    // it takes would pass a null or an unmade module.
    FMainForm = CreateModule(MainForm, "MainForm", *FMainFormPeers);
    // The main window replaces its wait window during the run; the program-wide name follows.
    QObject::connect(FMainForm.get(), &TMainForm::WaitFormChanged, FMainForm.get(),
                     [](TWaitForm* form) { WaitForm = form; });
    FUpdateModule = CreateModule(UpdateModule, "UpdateModule");
    // The settings file once for every module that reads it at the start.
    const TSettingsValues settings = TSettingsFile::ReadProgramSettings();
    FAppEngine = CreateModule(AppEngine, "AppEngine", *FEnginePeers, settings);
    FAppStoreModule = CreateModule(AppStoreModule, "AppStoreModule", *FOrderStore);
    FOrdersModule = CreateModule(OrdersModule, "OrdersModule", FAppStoreModule->Apps);
    // Parented to the main window and hidden until asked for. The destructor detaches and deletes
    // it explicitly, between the send module and the order module.
    auto* waitForm = new TWaitForm(FMainForm.get());
    waitForm->hide();
    FMainForm->SetWaitForm(waitForm);
    Report("create", "WaitForm");
    FSendModule = CreateModule(SendModule, "SendModule", *FOrdersModule, settings);
    // Wiring dereferences every module, so it runs only after all of them exist.
    Wire();
}

void TProgram::Wire() {
    FMainForm->OrdersFrame->OrdersModule = FOrdersModule.get();
    FMainForm->SendFrame->SendModule = FSendModule.get();
    FSendModule->ServerUrl = FAppEngine->ServerUrl;
    FAppStoreModule->ServerUrl = FAppEngine->ServerUrl;
    // The way to another dealer: this start asks for the code again.
    FAppEngine->AskDealerId = QCoreApplication::arguments().contains(TProgram::ChangeDealerOption);
    TMainForm* mainForm = FMainForm.get();
    FAppStoreModule->OnUpdateBegin = [mainForm](QObject* sender) { mainForm->ShowWaitForm(sender); };
    FAppStoreModule->OnUpdateEnd = [mainForm](QObject* sender) { mainForm->HideWaitForm(sender); };
    FAppStoreModule->OnProgress = [mainForm](int max, int position) {
        mainForm->UpdateWaitProgress(max, position);
    };

    // The send page hears every transfer of the send module.
    TSendFrame* sendFrame = FMainForm->SendFrame;
    // The send frame is reached through a captured pointer. The callback assumes the frame
    // outlives the send module, which holds true because the send module is destroyed first.
    FSendModule->OnTransferProgress = [sendFrame](TSendModule* sender, std::int32_t total,
                                                  std::int32_t done) {
        sendFrame->TransferProgress(sender, total, done);
    };
    QObject::connect(FSendModule.get(), &TSendModule::TransferRetrying, sendFrame,
                     &TSendFrame::TransferRetry);
    // ...and the send session's outcome.
    TSendSession* session = &FSendModule->Session();
    // Accepted and Finished each reach both the main window and the send page. The page's handlers
    // go through Guarded, and the connection drops by itself if the page is destroyed.
    QObject::connect(session, &TSendSession::Accepted, mainForm, &TMainForm::SendSettled);
    QObject::connect(session, &TSendSession::Finished, mainForm, &TMainForm::SendSettled);
    QObject::connect(session, &TSendSession::Accepted, sendFrame,
                     [sendFrame] { Guarded([sendFrame] { sendFrame->SendAccepted(); }); });
    QObject::connect(session, &TSendSession::Finished, sendFrame, [sendFrame](const TSendOutcome& outcome) {
        Guarded([&] { sendFrame->SendEnded(outcome); });
    });

    // Without a single-instance object, requests from later starts are never heard.
    if (FInstance)
        QObject::connect(FInstance, &TSingleInstance::RaiseRequested, mainForm,
                         [mainForm] { BringToFront(mainForm); });
}

TProgram::~TProgram() {
    // The send module goes first, so no transfer callback can reach the frame after the main
    // window is gone. The main window goes last, so the adapters' null checks keep every late call
    // harmless.
    DestroyModule(FSendModule, SendModule, "SendModule");
    if (FMainForm) {
        // Detached before deletion, so the main window never holds a pointer to a deleted wait
        // window.
        TWaitForm* waitForm = FMainForm->WaitForm();
        FMainForm->SetWaitForm(nullptr);
        delete waitForm;
    }
    Report("destroy", "WaitForm");
    DestroyModule(FOrdersModule, OrdersModule, "OrdersModule");
    DestroyModule(FAppStoreModule, AppStoreModule, "AppStoreModule");
    DestroyModule(FAppEngine, AppEngine, "AppEngine");
    DestroyModule(FUpdateModule, UpdateModule, "UpdateModule");
    DestroyModule(FMainForm, MainForm, "MainForm");
}

int TProgram::Run() {
    // Fill the screen first, so the window is full size even where no window manager maximises it.
    if (const QScreen* screen = FMainForm->screen())
        FMainForm->setGeometry(screen->availableGeometry());
    FMainForm->showMaximized();
    // Returns when the event loop quits; its status becomes the process's exit status after any
    // update restart.
    const int status = QApplication::exec();
    if (FUpdateModule && FUpdateModule->AppWebUpdate.RestartRequested()) {
        // The updated program is the running client from its start on.
        if (FInstance)
            FInstance->Release();
        FUpdateModule->AppWebUpdate.StartUpdatedProgram();
    }
    return status;
}
