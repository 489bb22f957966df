#pragma once
// The application engine: owns the dealer code and the server address, runs the start
// sequence once the main window is on screen, and forwards app runs and order clearing.

#include "core/SettingsFile.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

class TAppEngine : public QObject {
    Q_OBJECT
public:
    // What the engine reaches in the other modules (the catalogue, the order and send modules,
    // the main window and its dealer code dialog), which all sit above it; the start-up code
    // provides it.
    class TPeers {
    public:
        // Shows the dealer code dialog modally: the typed code (or -1) on confirm, nothing on cancel.
        virtual std::optional<std::int32_t> QueryDealerId() = 0;
        virtual void SetCatalogueDealerId(std::int32_t dealerId) = 0;
        virtual void UpdateCatalogue() = 0;
        virtual void BuildAppMenu() = 0;
        virtual void SetSendDealerId(std::int32_t dealerId) = 0;
        virtual void RunApp(int index) = 0;
        virtual void ClearOrders() = 0;

    protected:
        ~TPeers() = default;
    };

    // settings: the settings file as the start read it (read here when not given).
    explicit TAppEngine(TPeers& peers, QObject* owner = nullptr);
    TAppEngine(TPeers& peers, const TSettingsValues& settings, QObject* owner = nullptr);

    QTimer* StartTimer; // 500 ms, one shot, disabled until Start
    std::int32_t DealerId = -1;
    QString ServerUrl;
    // Asks for the dealer code at the start even when one is stored (cancel keeps that one).
    bool AskDealerId = false;

    void DataModuleCreate(const TSettingsValues& settings);
    void LoadSettings(const TSettingsValues& settings);
    void SaveDealerId();
    void Start();
    void RunApp(int index);
    void ClearOrders();
    void StartTimerTimer();
    // Shows the dealer code dialog; a confirmed code becomes DealerId and is saved. False when
    // the customer cancelled.
    bool QueryDealerId();

    static constexpr std::int32_t NoDealerId = -1;
    static const QString DefaultServerUrl;

private:
    TPeers& FPeers;
};
