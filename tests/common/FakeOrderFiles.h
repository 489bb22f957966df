#pragma once
// Order files for a send module tested on its own: each build runs the test's function (none:
// the module is not expected to send).

#include "Errors.h"
#include "SendModuleUnit.h"

#include <functional>
#include <utility>

class TFakeOrderFiles : public TOrderFiles {
public:
    TFakeOrderFiles() = default;
    explicit TFakeOrderFiles(std::function<QString(const QString&, const QString&)> build)
        : Build(std::move(build)) {}

    std::function<QString(const QString& username, const QString& note)> Build;

    QString BuildOrderRequest(const QString& username, const QString& note) override {
        if (!Build)
            throw EError(QStringLiteral("no order files in this test"));
        return Build(username, note);
    }
};
