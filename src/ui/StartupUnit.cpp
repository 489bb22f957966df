#include "StartupUnit.h"

#include "AppEngineUnit.h"
#include "AppStoreModuleUnit.h"
#include "KeepAlive.h"
#include "MainFormUnit.h"
#include "OrdersFrameUnit.h"
#include "OrdersModuleUnit.h"
#include "QueryDealerIdFormUnit.h"
#include "SendFrameUnit.h"
#include "SendModuleUnit.h"
#include "UpdateModuleUnit.h"
#include "WaitFormUnit.h"

#include <QApplication>
#include <QScreen>

std::function<void(const QString&)> TProgram::OnLifecycle;

namespace {
void Report(const char* event, const char* module) {
    if (TProgram::OnLifecycle)
        TProgram::OnLifecycle(QLatin1String(event) + QLatin1Char(' ') + QLatin1String(module));
}

// Creates one module, publishes its program-wide reference, and reports it.
template <class T, class... Args>
std::unique_ptr<T> CreateModule(T*& global, const char* name, Args&&... args) {
    auto module = std::make_unique<T>(std::forward<Args>(args)...);
    global = module.get();
    Report("create", name);
    return module;
}

template <class T> void DestroyModule(std::unique_ptr<T>& module, T*& global, const char* name) {
    module.reset();
    global = nullptr;
    Report("destroy", name);
}
} // namespace

TProgram::TProgram() {
    WatchForQuit();
    FMainForm = CreateModule(MainForm, "MainForm");
    FUpdateModule = CreateModule(UpdateModule, "UpdateModule");
    FAppEngine = CreateModule(AppEngine, "AppEngine");
    FAppStoreModule = CreateModule(AppStoreModule, "AppStoreModule");
    FOrdersModule = CreateModule(OrdersModule, "OrdersModule");
    FWaitForm = WaitForm = new TWaitForm(MainForm);
    WaitForm->hide();
    Report("create", "WaitForm");
    FSendModule = CreateModule(SendModule, "SendModule");
    Wire();
}

void TProgram::Wire() {
    MainForm->OrdersFrame->OrdersModule = OrdersModule;
    MainForm->SendFrame->SendModule = SendModule;
    SendModule->ServerUrl = AppEngine->ServerUrl;
    AppStoreModule->ServerUrl = AppEngine->ServerUrl;
    AppStoreModule->OnUpdateBegin = [](QObject* sender) { MainForm->ShowWaitForm(sender); };
    AppStoreModule->OnUpdateEnd = [](QObject* sender) { MainForm->HideWaitForm(sender); };
    AppStoreModule->OnProgress = [](int max, int position) { MainForm->UpdateWaitProgress(max, position); };

    // The catalogue and the order store reach each other through these calls.
    AppStoreModule->OrderStore.HasAppOutput = [](std::int32_t appId) {
        return OrdersModule->HasAppOutput(appId);
    };
    AppStoreModule->OrderStore.ImportOrder = [](std::int32_t appId) { OrdersModule->ImportOrder(appId); };
    OrdersModule->FindApp = [](std::int32_t appId) -> const TApp* {
        return AppStoreModule->Apps.FindById(appId);
    };
    // The send module has the order module write the files it sends.
    SendModule->BuildOrderRequest = [](const QString& username, const QString& note) {
        return OrdersModule->BuildOrderRequest(username, note);
    };

    // What the engine reaches in the other modules.
    TAppEngine::THooks& hooks = AppEngine->Hooks;
    hooks.QueryDealerId = []() -> std::optional<std::int32_t> {
        auto* dialog = new TQueryDealerIdForm(MainForm);
        const bool confirmed = dialog->exec() == QDialog::Accepted;
        const std::int32_t typed = dialog->GetDealerId();
        dialog->deleteLater();
        if (!confirmed)
            return std::nullopt;
        return typed;
    };
    hooks.SetCatalogueDealerId = [](std::int32_t id) { AppStoreModule->DealerId = id; };
    hooks.UpdateCatalogue = [] { AppStoreModule->UpdateCatalogue(); };
    hooks.BuildAppMenu = [] { MainForm->BuildAppMenu(AppStoreModule->Apps); };
    hooks.SetSendDealerId = [](std::int32_t id) { SendModule->DealerId = id; };
    hooks.RunApp = [](int index) { AppStoreModule->RunApp(index); };
    hooks.ClearOrders = [] { OrdersModule->ClearOrders(); };
}

TProgram::~TProgram() {
    DestroyModule(FSendModule, SendModule, "SendModule");
    delete FWaitForm.data();
    WaitForm = nullptr;
    Report("destroy", "WaitForm");
    DestroyModule(FOrdersModule, OrdersModule, "OrdersModule");
    DestroyModule(FAppStoreModule, AppStoreModule, "AppStoreModule");
    DestroyModule(FAppEngine, AppEngine, "AppEngine");
    DestroyModule(FUpdateModule, UpdateModule, "UpdateModule");
    DestroyModule(FMainForm, MainForm, "MainForm");
}

int TProgram::Run() {
    // Fill the screen first, so the window is full size even where no window manager maximises it.
    if (const QScreen* screen = MainForm->screen())
        MainForm->setGeometry(screen->availableGeometry());
    MainForm->showMaximized();
    const int status = QApplication::exec();
    if (UpdateModule && UpdateModule->AppWebUpdate.RestartRequested())
        UpdateModule->AppWebUpdate.StartUpdatedProgram();
    return status;
}
