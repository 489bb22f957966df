#pragma once
// Order files for a send module tested on its own: each build runs the test's function, which
// writes the archive and the document beside it (".xml") and answers the archive's path; none:
// the module is not expected to build. The journal of the send is kept in memory.

#include "core/Errors.h"
#include "core/SafeFiles.h"
#include "server/OrderFiles.h"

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
    TSendJournal Recorded;
    int SentTimes = 0;

    std::function<TOrderRequestFiles()> PrepareOrderRequest(const QString& username, const QString& note,
                                                            std::optional<QDateTime> at) override {
        if (!Build)
            throw EError(QStringLiteral("no order files in this test"));
        return [this, username, note, at] {
            TOrderRequestFiles files;
            files.Archive = Build(username, note);
            files.Document = files.Archive.chopped(4) + QStringLiteral(".xml");
            files.ArchiveIdentity = ::IdentityOf(files.Archive);
            files.DocumentIdentity = ::IdentityOf(files.Document);
            files.NamedAt = at.value_or(QDateTime::currentDateTime());
            return files;
        };
    }
    QString FilesFolder() const override { return Folder; }
    int PendingOrderCount() const override { return Pending; }
    // A record is the orders' own while they are pending and its files are those written.
    TSendJournal Journal() const override {
        TSendJournal journal = Recorded;
        if (journal.Send)
            journal.Send->Current =
                Pending > 0 &&
                ::IdentityOf(journal.Send->Files.Archive) == journal.Send->Files.ArchiveIdentity &&
                ::IdentityOf(journal.Send->Files.Document) == journal.Send->Files.DocumentIdentity;
        return journal;
    }
    std::function<void()> RecordJournal(const TSendJournal& journal) override {
        Recorded = journal;
        return [] {};
    }
    void OrdersSent() override {
        ++SentTimes;
        Pending = 0;
        Recorded.Send.reset();
    }
};
