#pragma once
// The catalogue module: the dealer package's apps, their installation and their launch.

#include "CommonClasses.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class TAppStoreModule : public QObject {
    Q_OBJECT
public:
    explicit TAppStoreModule(QObject* owner = nullptr);

    QString ServerUrl;
    std::int32_t DealerId = -1;
    TAppList Apps;
    QString AppStoreFolder;
    std::int32_t ProgressMax = 0;

    std::function<void(QObject* sender)> OnUpdateBegin;
    std::function<void(QObject* sender)> OnUpdateEnd;
    std::function<void(std::int32_t max, std::int32_t position)> OnProgress;

    void UpdateCatalogue();
    void RunApp(int index);
};

extern TAppStoreModule* AppStoreModule;
