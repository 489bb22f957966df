#pragma once
// The order module: the pending orders of this program run, each in its numbered folder.

#include "CommonClasses.h"
#include "SendModuleUnit.h"
#include "XMLOrderInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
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

class TOrdersModule : public QObject, public TOrderFiles {
    Q_OBJECT
public:
    // apps: the catalogue's list, where an order's app is looked up by its number.
    explicit TOrdersModule(const TAppList& apps, QObject* owner = nullptr);
    // Deletes the whole orders folder, write-protected files included.
    ~TOrdersModule() override;

    TOrderList Orders;
    QString OrdersFolder; // UserDataFolder() + "Orders/"; created with the first order

    // True when the app left its order-info document in its per-user data folder.
    bool HasAppOutput(std::int32_t appId) const;
    // Copies the app's order-info document and data file into order folder Count + 1 and
    // appends the order. The order at position i, and only it, lives in folder i + 1. The files
    // are copied and read on a worker thread while the window waits.
    void ImportOrder(std::int32_t appId);
    int OrderCount() const { return Orders.Count(); }
    // Removes the order and its folder; the folders of the later orders move down by one.
    void DeleteOrder(int index);
    // Removes every order and empties the orders folder (on a worker thread: a folder of
    // photos may take a while).
    void ClearOrders();

    // OrdersFolder + number as "%.3d" + "/".
    QString OrderFolder(int number) const;

    // The local time an order request is named after; tests set a clock of their own.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // Writes the order archive OrdersFolder + userName + "_" + Now() as yyyymmddHHnnss + ".ord"
    // (a cabinet of every order folder's files and the request document) and the request
    // document beside it (same name, ".xml"), replacing an earlier pair of those names, and
    // returns the archive's path. The archive is packed on a worker thread while the window
    // stays alive. Raises EError, before anything is written, for a user name that cannot be
    // a file name and for an archive that would exceed 2 GiB. On any failure neither new file
    // is left behind, nor a partial one (ECancelled when the program is quitting).
    QString BuildOrderRequest(const QString& userName, const QString& note) override;

private:
    void DataModuleCreate();
    void DataModuleDestroy();
    const QString& RequireOrdersFolder();
    const TApp& RequireApp(std::int32_t appId) const;
    // A name aside in the orders folder for what is being deleted, this deletion's own.
    QString DiscardedName();

    const TAppList& FApps;
    int FDeletions = 0;
    // Where a run of the app leaves its order: UserAppDataFolder() + CommonAppData + "/".
    static QString AppOutputFolder(const TApp& app);
};
