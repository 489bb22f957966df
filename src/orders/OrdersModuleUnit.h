#pragma once
// The order module: the pending orders of this program run, each in its numbered folder.

#include "catalogue/CommonClasses.h"
#include "orders/OrdersIndex.h"
#include "orders/XMLOrderInfo.h"
#include "server/OrderFiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// Escapes 8-bit (Windows-1252) text for an attribute value of the order request document:
// the double quote, "&", "<", ">" and the backslash become references, and so does every byte
// from 160 to 255 ("&#232;"); every other byte, line breaks included, is copied as it is.
QByteArray EscapeXmlText(const QByteArray& text);

class TOrderItem {
public:
    // Reads InfoText and OrderInfo from infoFile; raises EError when the file is missing,
    // unreadable or not well-formed XML.
    TOrderItem(std::int32_t appId, QString infoFile, QString dataFile);

    const std::int32_t AppId;
    // Full paths of the order's copies. They change only when the order store renumbers the
    // order folders after a deletion.
    QString InfoFile;
    QString DataFile;
    // The document's lines as Windows-1252 text, each ending in CR LF.
    const QString InfoText;
    const TXMLOrderInfo OrderInfo;

    // Points InfoFile and DataFile into another folder (ending in "/"), same file names.
    void MoveToFolder(const QString& folder);

    // Text lines joined with CR LF after each one; CR, LF and CR LF all end a line.
    static QString NormaliseLineEnds(const QString& text);

private:
    TOrderItem(std::int32_t appId, QString infoFile, QString dataFile, const QByteArray& content);
};

class TOrderList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // The order at a position counted from 0; a position out of range raises EError.
    TOrderItem& Items(int index) const;
    TOrderItem& Add(std::unique_ptr<TOrderItem> item);
    void Delete(int index);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TOrderItem>> FItems;
};

// Orders an earlier run left in the orders folder.
struct TLeftOrders {
    // Orders that come back when taken (all those the index lists when the laboratory has them).
    int Count = 0;
    bool Kept = false; // the customer chose to keep them (else that run did not end normally)
    // How far the send of those very orders got, when one began.
    std::optional<TSendPhase> SendPhase;
    QDateTime RegisteringAt; // when its registration went out
    // Orders whose folder is there but cannot be read, for the customer ("003 (Stampe)"): taking
    // the left orders back or deleting them sets these aside in SetAsideFolder, kept.
    QStringList Unreadable;
    QString SetAsideFolder;
};

class TOrdersModule : public QObject, public TOrderFiles {
    Q_OBJECT
public:
    // apps: the catalogue's list, where an order's app is looked up by its number.
    explicit TOrdersModule(const TAppList& apps, QObject* owner = nullptr);
    // Deletes the whole orders folder, write-protected files included, unless the orders are
    // kept for the next start; the folder of what was set aside stays.
    ~TOrdersModule() override;

    TOrderList Orders;
    QString OrdersFolder; // UserDataFolder() + "Orders/"; created with the first order

    // The orders an earlier run left (from the index in the orders folder); none at a first
    // start or after a run that ended with no orders. When the index is missing or damaged, the orders are
    // read back from the order folders, by the marker each holds. Folders beyond those the index lists are
    // orders it never heard of (a run ended in the middle of an import) and are read the same way.
    TLeftOrders LeftOrders() const;
    // Takes the left orders into the list as they were (true), or deletes them as the end of a
    // run does (false); orders the laboratory registered are always deleted. An order whose
    // folder is missing is left out and logged; one whose folder is half-written or damaged is
    // set aside in SetAsideFolder(), whatever the answer, and never deleted. The others keep
    // their order and are numbered 1, 2, ... again. Their send goes on only when all of them
    // are back.
    void TakeLeftOrders(bool take);
    // Keeps the pending orders for the next start, which lists them without asking.
    void KeepForNextStart();

    // Notes which order-info document the app's folder holds before the app starts.
    void NoteAppOutput(std::int32_t appId);
    // True when the app left its order-info document in its per-user data folder, new or
    // changed since NoteAppOutput (an unchanged one is the order of an earlier run).
    bool HasAppOutput(std::int32_t appId) const;
    // Copies the app's order-info document and data file into order folder Count + 1, with the
    // folder's marker, and appends the order. The order at position i, and only it, lives in
    // folder i + 1; a folder found under that number is set aside, never written over. The files
    // are copied and read on a worker thread while the window waits.
    void ImportOrder(std::int32_t appId);
    int OrderCount() const { return Orders.Count(); }
    // Removes the order and its folder; the folders of the later orders move down by one.
    void DeleteOrder(int index);
    // Removes every order and empties the orders folder (on a worker thread: a folder of photos
    // may take a while). A part of their archive that lies in the drop box stays in the journal,
    // to be removed at the next send.
    void ClearOrders();

    // OrdersFolder + number as "%.3d" + "/".
    QString OrderFolder(int number) const;
    // Where folders that no order of the list may use are kept for the customer, out of the
    // numbering: orders that could not be read, a folder found under a new order's number.
    // Neither the end of a run nor clearing the orders deletes it.
    QString SetAsideFolder() const;

    // The local time an order request is named after; tests set a clock of their own.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // The writing of the order archive OrdersFolder + userName + "_" + at (Now() when not
    // given) as yyyymmddHHnnss + ".ord" (a cabinet of every order folder's files and the request
    // document) and of the request document beside it (same name, ".xml"), replacing an earlier
    // pair of those names; it returns both paths with the identities of the files written.
    // Raises EError at once, before anything is written, for a user name that cannot be a file
    // name; the writing raises EError for an archive that would exceed 2 GiB. On any failure
    // neither new file is left behind, nor a partial one (ECancelled when the program is
    // quitting).
    std::function<TOrderRequestFiles()> PrepareOrderRequest(const QString& userName, const QString& note,
                                                            std::optional<QDateTime> at) override;
    using TOrderFiles::BuildOrderRequest;
    QString FilesFolder() const override { return OrdersFolder; }
    int PendingOrderCount() const override { return Orders.Count(); }

    TSendJournal Journal() const override;
    std::function<void()> RecordJournal(const TSendJournal& journal) override;
    void OrdersSent() override;

private:
    struct TIndexWriter;
    struct TRemoval {
        std::thread Worker;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    void DataModuleCreate();
    void DataModuleDestroy();
    // The list changed: the send of the orders as they were no longer applies, and the index is
    // written again.
    void Changed();
    // The write of the index as the module holds it now, for any thread; afterwards it deletes
    // the files named (of the orders folder). Raises EError when the index cannot be written.
    std::function<void()> IndexWrite(QStringList obsoleteFiles = {});
    // Writes the index; a failure is only logged.
    void WriteIndex();
    std::optional<TOrdersIndex> ReadIndex() const;
    // Deletes everything in the orders folder but, when asked, the index: moved aside at once,
    // deleted on a worker thread that the window waits for, or not.
    void EmptyOrdersFolder(bool keepIndex, bool wait);
    // Deletes the orders folder but the set-aside folder in it.
    void RemoveOrdersFolder();
    // Archives that lie, whole or in part, in the drop box without being registered.
    QStringList UnregisteredUploads() const;
    const QString& RequireOrdersFolder();
    const TApp& RequireApp(std::int32_t appId) const;
    // A name aside in the orders folder for what is being deleted, this deletion's own.
    QString DiscardedName();

    const TAppList& FApps;
    int FDeletions = 0;
    std::int64_t FRevision = 0;
    bool FKept = false;
    std::optional<TSendRecord> FSend; // its files by their full paths
    std::int64_t FSendRevision = 0;   // the revision of the orders it was made of
    QStringList FLeftovers;
    std::shared_ptr<TIndexWriter> FIndexWriter;
    std::int64_t FIndexSequence = 0;
    std::vector<TRemoval> FRemovals;
    std::map<std::int32_t, TFileIdentity> FNotedOutput;
    // Where a run of the app leaves its order: UserAppDataFolder() + CommonAppData + "/".
    static QString AppOutputFolder(const TApp& app);
};
