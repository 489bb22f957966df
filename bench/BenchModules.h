#pragma once
// Stand-ins for the peers of a module that a benchmark runs on its own.

#include "catalogue/AppStoreModuleUnit.h"
#include "core/SafeFiles.h"
#include "server/SendModuleUnit.h"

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
    std::function<TOrderRequestFiles()> PrepareOrderRequest(const QString&, const QString&,
                                                            std::optional<QDateTime> at) override {
        return [archive = FArchive, at] {
            TOrderRequestFiles files;
            files.Archive = archive;
            files.Document = archive.chopped(4) + QStringLiteral(".xml");
            files.ArchiveIdentity = IdentityOf(files.Archive);
            files.DocumentIdentity = IdentityOf(files.Document);
            files.NamedAt = at.value_or(QDateTime::currentDateTime());
            return files;
        };
    }
    QString FilesFolder() const override { return FFolder; }
    int PendingOrderCount() const override { return 1; }
    // Every send starts afresh: nothing is remembered between them.
    TSendJournal Journal() const override { return {}; }
    std::function<void()> RecordJournal(const TSendJournal&) override {
        return [] {};
    }
    void OrdersSent() override {}

private:
    QString FArchive;
    QString FFolder;
};

} // namespace bench
