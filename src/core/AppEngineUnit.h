#pragma once
// The application engine: owns the dealer code and the server address, runs the start
// sequence once the main window is on screen, and forwards app runs and order clearing.

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class TAppEngine : public QObject {
    Q_OBJECT
public:
    // What the engine reaches in the other modules; set while the program wires its modules.
    struct THooks {
        // Shows the dealer code dialog modally: the typed code (or -1) on confirm, nothing on cancel.
        std::function<std::optional<std::int32_t>()> QueryDealerId;
        std::function<void(std::int32_t)> SetCatalogueDealerId;
        std::function<void()> UpdateCatalogue;
        std::function<void()> BuildAppMenu;
        std::function<void(std::int32_t)> SetSendDealerId;
        std::function<void(int)> RunApp;
        std::function<void()> ClearOrders;
    };

    explicit TAppEngine(QObject* owner = nullptr);

    QTimer* StartTimer; // 500 ms, one shot, disabled until Start
    std::int32_t DealerId = -1;
    QString ServerUrl;
    THooks Hooks;

    void DataModuleCreate();
    void LoadSettings();
    void SaveDealerId();
    void Start();
    void RunApp(int index);
    void ClearOrders();
    void StartTimerTimer();

    static constexpr std::int32_t NoDealerId = -1;
    static const QString DefaultServerUrl;
};

extern TAppEngine* AppEngine;
