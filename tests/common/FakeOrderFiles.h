#pragma once
// Order files for a send module tested on its own: each build runs the test's function, which
// writes the archive and the document beside it (".xml") and answers the archive's path; none:
// the module is not expected to build. A send whose outcome is unknown is kept as it is given.

#include "Errors.h"
#include "OrderFiles.h"
#include "SafeFiles.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <utility>

class TFakeOrderFiles : public TOrderFiles {
public:
    TFakeOrderFiles() = default;
    explicit TFakeOrderFiles(std::function<QString(const QString&, const QString&)> build)
        : Build(std::move(build)) {}

    std::function<QString(const QString& username, const QString& note)> Build;
    QString Folder;  // where the orders are
    int Pending = 1; // the number of orders the files hold
    std::optional<TUncertainSend> Uncertain;

    TOrderRequestFiles BuildOrderRequest(const QString& username, const QString& note,
                                         std::optional<QDateTime> at) override {
        if (!Build)
            throw EError(QStringLiteral("no order files in this test"));
        TOrderRequestFiles files;
        files.Archive = Build(username, note);
        files.Document = files.Archive.chopped(4) + QStringLiteral(".xml");
        files.ArchiveIdentity = ::IdentityOf(files.Archive);
        files.DocumentIdentity = ::IdentityOf(files.Document);
        files.NamedAt = at.value_or(QDateTime::currentDateTime());
        return files;
    }
    QString FilesFolder() const override { return Folder; }
    int PendingOrderCount() const override { return Pending; }
    void KeepUncertainSend(const TUncertainSend& send) override { Uncertain = send; }
    std::optional<TUncertainSend> UncertainSend() const override { return Uncertain; }
    void ForgetUncertainSend() override { Uncertain.reset(); }
};
