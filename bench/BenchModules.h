#pragma once
// Stand-ins for the peers of a module that a benchmark runs on its own.

#include "AppStoreModuleUnit.h"
#include "SafeFiles.h"
#include "SendModuleUnit.h"

#include <QDateTime>
#include <QString>

#include <optional>

#include <utility>

namespace bench {

// No app is run: no order is ever asked for.
class TNoOrders : public TAppOutputStore {
public:
    void NoteAppOutput(std::int32_t) override {}
    bool HasAppOutput(std::int32_t) const override { return false; }
    void ImportOrder(std::int32_t) override {}
};

// The order files of a send: one archive and its document written beforehand, sent again each
// time (the identities are taken anew, so a benchmark may rewrite them between sends).
class TFixedOrderFiles : public TOrderFiles {
public:
    explicit TFixedOrderFiles(QString archive, QString folder = QString())
        : FArchive(std::move(archive)), FFolder(std::move(folder)) {}
    TOrderRequestFiles BuildOrderRequest(const QString&, const QString&,
                                         std::optional<QDateTime> at) override {
        TOrderRequestFiles files;
        files.Archive = FArchive;
        files.Document = FArchive.chopped(4) + QStringLiteral(".xml");
        files.ArchiveIdentity = IdentityOf(files.Archive);
        files.DocumentIdentity = IdentityOf(files.Document);
        files.NamedAt = at.value_or(QDateTime::currentDateTime());
        return files;
    }
    QString FilesFolder() const override { return FFolder; }
    int PendingOrderCount() const override { return 1; }
    void KeepUncertainSend(const TUncertainSend&) override {}
    std::optional<TUncertainSend> UncertainSend() const override { return std::nullopt; }
    void ForgetUncertainSend() override {}

private:
    QString FArchive;
    QString FFolder;
};

} // namespace bench
