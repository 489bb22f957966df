#include "orders/OrdersModuleUnit.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "orders/LeftOrders.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <utility>

namespace {

// The hidden folder in the orders folder where an order is copied before it gets its number.
const QString ImportFolder = QStringLiteral(".importazione");

// Far more than any order summary needs; a larger file is not read into memory.
constexpr qint64 MaxInfoFileBytes = 16 << 20;

QByteArray ReadInfoFile(const QString& fileName) {
    try {
        return ReadRegularFile(fileName, MaxInfoFileBytes);
    } catch (const EError& error) {
        throw EError(QStringLiteral("Impossibile leggere il documento dell'ordine %1: %2")
                         .arg(fileName, error.Message()));
    }
}

} // namespace

// --- TOrderItem

TOrderItem::TOrderItem(std::int32_t appId, QString infoFile, QString dataFile)
    : TOrderItem(appId, infoFile, std::move(dataFile), ReadInfoFile(infoFile)) {}

TOrderItem::TOrderItem(std::int32_t appId, QString infoFile, QString dataFile, const QByteArray& content)
    : AppId(appId), InfoFile(std::move(infoFile)), DataFile(std::move(dataFile)),
      InfoText(NormaliseLineEnds(FromWindows1252(content))), OrderInfo(content) {}

void TOrderItem::MoveToFolder(const QString& folder) {
    InfoFile = folder + QFileInfo(InfoFile).fileName();
    DataFile = folder + QFileInfo(DataFile).fileName();
}

QString TOrderItem::NormaliseLineEnds(const QString& text) {
    QString result;
    result.reserve(text.size() + text.size() / 16 + 2);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        result += QStringView(text).mid(lineStart, i - lineStart);
        result += QLatin1String("\r\n");
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < text.size()) {
        result += QStringView(text).mid(lineStart);
        result += QLatin1String("\r\n");
    }
    return result;
}

// --- TOrderList

TOrderItem& TOrderList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EError(QStringLiteral("Indice dell'ordine fuori dall'intervallo (%1)").arg(index));
    return *FItems[static_cast<std::size_t>(index)];
}

TOrderItem& TOrderList::Add(std::unique_ptr<TOrderItem> item) {
    FItems.push_back(std::move(item));
    return *FItems.back();
}

void TOrderList::Delete(int index) {
    Items(index);
    FItems.erase(FItems.begin() + index);
}

// --- TOrdersModule

TOrdersModule::TOrdersModule(const TAppList& apps, QObject* owner)
    : QObject(owner), FApps(apps), FIndexWriter(std::make_shared<TIndexWriter>()) {
    setObjectName(QStringLiteral("OrdersModule"));
    Guarded([this] { DataModuleCreate(); });
    // Archives an earlier run left in the drop box are removed at the next send, whatever
    // becomes of its orders.
    if (const std::optional<TOrdersIndex> index = ReadIndex())
        FLeftovers = index->Leftovers;
}

TOrdersModule::~TOrdersModule() {
    DataModuleDestroy();
}

void TOrdersModule::DataModuleCreate() {
    OrdersFolder = UserDataFolder() + QStringLiteral("Orders/");
}

void TOrdersModule::DataModuleDestroy() {
    for (TRemoval& removal : FRemovals)
        removal.Worker.join();
    // Orders kept for the next start stay with their index.
    if (FKept) {
        Orders.Clear();
        qCInfo(lcOrders) << "the pending orders are kept for the next start in" << OrdersFolder;
        return;
    }
    const QStringList leftovers = UnregisteredUploads();
    Orders.Clear();
    // Pending orders last one run. Nothing is reported: what cannot be deleted stays.
    RemoveOrdersFolder();
    // What lies in the drop box without being registered is removed at the next send, whenever
    // that is.
    if (!leftovers.isEmpty() && !OrdersFolder.isEmpty()) {
        FSend.reset();
        FLeftovers = leftovers;
        try {
            IndexWrite()();
        } catch (const EError& error) {
            qCWarning(lcOrders) << "archives left in the drop box are forgotten:" << leftovers
                                << error.Message();
        }
    }
}

const QString& TOrdersModule::RequireOrdersFolder() {
    // Empty only when the data folder could not be found at creation: ask again (and fail
    // with the folder's own error) rather than work below the current folder.
    if (OrdersFolder.isEmpty())
        DataModuleCreate();
    return OrdersFolder;
}

QString TOrdersModule::OrderFolder(int number) const {
    return OrdersFolder + FormatNumber3(number) + QLatin1Char('/');
}

QString TOrdersModule::SetAsideFolder() const {
    return OrdersFolder + SetAsideFolderName + QLatin1Char('/');
}

void TOrdersModule::RemoveOrdersFolder() {
    if (OrdersFolder.isEmpty())
        return;
    std::optional<TFolder> orders;
    try {
        orders = TFolder::OpenIfExists(OrdersFolder);
    } catch (const EError& error) {
        // Not a folder of its own (a link): it goes as a whole, and nothing it leads to.
        qCInfo(lcOrders) << "the orders folder is removed as it is:" << error.Message();
    }
    if (!orders || orders->Kind(SetAsideFolderName) != TFolder::TKind::Folder) {
        RemoveTree(OrdersFolder);
        return;
    }
    // What was set aside is the customer's only copy of those orders.
    for (const QString& name : orders->Entries())
        if (name != SetAsideFolderName)
            orders->Remove(name);
    qCInfo(lcOrders) << "what was set aside stays in" << SetAsideFolder();
}

const TApp& TOrdersModule::RequireApp(std::int32_t appId) const {
    const TApp* app = FApps.FindById(appId);
    if (!app)
        throw EError(QStringLiteral("L'applicazione %1 non è presente nel catalogo").arg(appId));
    // Names that would lead out of the app's data folder are never used to read or copy.
    if (!app->HasPlainNames())
        throw EError(
            QStringLiteral(
                "L'ordine dell'applicazione «%1» non può essere importato: il catalogo ne riporta nomi "
                "di file non validi")
                .arg(app->Name));
    return *app;
}

void TOrdersModule::NoteAppOutput(std::int32_t appId) {
    const TApp* app = FApps.FindById(appId);
    if (!app || !app->HasPlainNames())
        return;
    try {
        const std::optional<TFolder> output = TFolder::OpenIfExists(AppOutputFolder(*app));
        FNotedOutput[appId] = output ? output->IdentityOf(app->InfoFileName) : TFileIdentity();
    } catch (const EError& error) {
        qCWarning(lcOrders) << "output of app" << appId << "not noted:" << error.Message();
        FNotedOutput[appId] = TFileIdentity();
    }
}

bool TOrdersModule::HasAppOutput(std::int32_t appId) const {
    const TApp* app = FApps.FindById(appId);
    if (!app || !app->HasPlainNames())
        return false;
    try {
        const std::optional<TFolder> output = TFolder::OpenIfExists(AppOutputFolder(*app));
        const TFolder::TKind kind = output ? output->Kind(app->InfoFileName) : TFolder::TKind::Missing;
        // Anything but a folder counts: a link or a FIFO there is refused, with a message, by the import.
        if (kind == TFolder::TKind::Missing || kind == TFolder::TKind::Folder)
            return false;
        // The document of an earlier run, left where it was: the app ended without a new order.
        const auto noted = FNotedOutput.find(appId);
        if (kind == TFolder::TKind::File && noted != FNotedOutput.end() && noted->second.IsKnown() &&
            output->IdentityOf(app->InfoFileName) == noted->second) {
            qCInfo(lcOrders) << "app" << appId << "left no new order: its order document is unchanged";
            return false;
        }
        return true;
    } catch (const EError& error) {
        qCWarning(lcOrders) << "output of app" << appId << "not readable:" << error.Message();
        return true;
    }
}

QString TOrdersModule::AppOutputFolder(const TApp& app) {
    return UserAppDataFolder() + app.CommonAppData + QLatin1Char('/');
}

void TOrdersModule::ImportOrder(std::int32_t appId) {
    const TApp& app = RequireApp(appId);
    // The marker's name is the order store's own: an app's file of that name would be lost.
    if (app.InfoFileName == TOrdersIndex::MarkerName() || app.DataFileName == TOrdersIndex::MarkerName())
        throw EError(
            QStringLiteral("L'ordine dell'applicazione «%1» non può essere importato: il catalogo ne "
                           "riporta un nome di file riservato (%2)")
                .arg(app.Name, TOrdersIndex::MarkerName()));
    RequireOrdersFolder();
    const QString ordersFolder = OrdersFolder;
    const QString number = FormatNumber3(Orders.Count() + 1);
    const QString output = AppOutputFolder(app);
    const QString infoName = app.InfoFileName;
    const QString dataName = app.DataFileName;
    const QByteArray marker = TOrdersIndex::MarkerBytes({{appId, infoName, dataName}, app.Name});
    // Copied and read beside the window, which stays alive however large the data file is. The
    // worker gets copies: the list may change under events that run meanwhile.
    std::unique_ptr<TOrderItem> order;
    try {
        order = RunOffWindowThread([=] {
            const TFolder orders = TFolder::Create(ordersFolder, TFolder::TAccess::OwnerOnly);
            // The hidden folder where an order is put together holds none yet: whatever an
            // earlier failure, or a run killed in the middle of a copy, left there goes first.
            if (!orders.Remove(ImportFolder))
                throw EError(QStringLiteral("Impossibile preparare la cartella dell'ordine %1%2")
                                 .arg(ordersFolder, number));
            // A folder under the new order's number is no order of the list, but may be one the
            // index lost: it is set aside, never written over.
            if (orders.Kind(number) != TFolder::TKind::Missing) {
                const QString aside = SetAside(orders, number);
                qCWarning(lcOrders) << "the folder" << ordersFolder + number
                                    << "was in the way of a new order and is set aside as" << aside;
            }
            try {
                std::unique_ptr<TOrderItem> item;
                {
                    const TFolder folder = orders.Sub(ImportFolder, true);
                    const TFolder source = TFolder::Open(output);
                    CopyRegularFile(source, infoName, folder, infoName);
                    // A data file the app did not write is allowed: the order goes on without it.
                    // One that is there is copied whole, or the order is not imported.
                    if (source.Kind(dataName) != TFolder::TKind::Missing)
                        CopyRegularFile(source, dataName, folder, dataName);
                    // The folder says on its own what it holds, for a start that finds no index.
                    TSafeSink sink(folder, TOrdersIndex::MarkerName());
                    if (sink.write(marker) != marker.size())
                        throw EError(sink.errorString());
                    sink.Commit();
                    item = std::make_unique<TOrderItem>(appId, folder.Path() + infoName,
                                                        folder.Path() + dataName);
                }
                // The order gets its number only once every file of it is complete and read.
                orders.Rename(ImportFolder, orders, number);
                item->MoveToFolder(orders.Path() + number + QLatin1Char('/'));
                return item;
            } catch (const EError&) {
                orders.Remove(ImportFolder);
                throw;
            }
        });
    } catch (const EError& error) {
        throw EError(QStringLiteral("L'ordine dell'applicazione «%1» non è stato importato: %2")
                         .arg(app.Name, error.Message()));
    }
    Orders.Add(std::move(order));
    // Imported once: the same document is no new order after the next run.
    FNotedOutput.erase(appId);
    Changed();
}

void TOrdersModule::DeleteOrder(int index) {
    Orders.Items(index);
    const TFolder orders = TFolder::Create(OrdersFolder, TFolder::TAccess::OwnerOnly);
    const QString removed = FormatNumber3(index + 1);
    // The folder is moved aside before anything else changes: when that fails, the order
    // stays where it was, with its files. The name aside is this deletion's own, so that a
    // deletion still under way never meets another one.
    const QString discarded = DiscardedName();
    if (orders.Kind(removed) != TFolder::TKind::Missing)
        orders.Rename(removed, orders, discarded);
    Orders.Delete(index);
    for (int i = index; i < Orders.Count(); ++i) {
        const QString from = FormatNumber3(i + 2);
        if (orders.Kind(from) != TFolder::TKind::Missing)
            orders.Rename(from, orders, FormatNumber3(i + 1));
        Orders.Items(i).MoveToFolder(OrderFolder(i + 1));
    }
    Changed();
    // The list and the folders agree again before the files go, which may take a while.
    RunOffWindowThread([&orders, &discarded] { orders.Remove(discarded); });
}

void TOrdersModule::ClearOrders() {
    // A part of their archive in the drop box goes at the next connection.
    FLeftovers = UnregisteredUploads();
    Orders.Clear();
    ++FRevision;
    FSend.reset();
    FKept = false;
    EmptyOrdersFolder(false, true);
    if (!FLeftovers.isEmpty())
        WriteIndex();
}

void TOrdersModule::OrdersSent() {
    Orders.Clear();
    ++FRevision;
    FSend.reset();
    FKept = false;
    // The index stays as the send left it (the laboratory has the orders) until the next change
    // writes it again: a start in between finds them registered and offers nothing.
    EmptyOrdersFolder(true, false);
}

void TOrdersModule::EmptyOrdersFolder(bool keepIndex, bool wait) {
    // Nothing is reported: what cannot be deleted stays, and the log says why.
    std::optional<TFolder> orders;
    try {
        orders = OrdersFolder.isEmpty() ? std::nullopt : TFolder::OpenIfExists(OrdersFolder);
    } catch (const EError& error) {
        qCWarning(lcOrders) << "orders not cleared:" << error.Message();
        return;
    }
    if (!orders)
        return;
    // Everything moves into one folder aside at once; the files go from there on a worker
    // thread, while a new order may already take folder 001.
    const QString discarded = DiscardedName();
    try {
        const TFolder aside = orders->Sub(discarded, true);
        for (const QString& name : orders->Entries()) {
            // What was set aside is no pending order: it stays for the customer.
            if (name == discarded || name == SetAsideFolderName ||
                (keepIndex && name == TOrdersIndex::FileName()))
                continue;
            try {
                orders->Rename(name, aside, name);
            } catch (const EError& error) {
                qCWarning(lcOrders) << "not moved aside:" << error.Message();
                orders->Remove(name);
            }
        }
    } catch (const EError& error) {
        qCWarning(lcOrders) << "orders not moved aside:" << error.Message();
    }
    if (wait) {
        RunOffWindowThread([&orders, &discarded] { orders->Remove(discarded); });
        return;
    }
    // The files go while the send goes on: the orders are gone from their names already.
    std::erase_if(FRemovals, [](TRemoval& removal) {
        if (!removal.Done->load())
            return false;
        removal.Worker.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    FRemovals.push_back({std::thread([folder = *std::move(orders), discarded, done] {
                             folder.Remove(discarded);
                             done->store(true);
                         }),
                         done});
}

// --- what outlives the run

// Index writes come from the window's thread and from the workers of a send; a write made
// after another one has taken a newer state never puts the older one back.
struct TOrdersModule::TIndexWriter {
    std::mutex Mutex;
    std::int64_t Written = 0; // the sequence number of the state on disk
};

void TOrdersModule::Changed() {
    ++FRevision;
    WriteIndex();
}

std::function<void()> TOrdersModule::IndexWrite(QStringList obsoleteFiles) {
    if (OrdersFolder.isEmpty())
        return [] {};
    TOrdersIndex index;
    index.Kept = FKept;
    index.Revision = FRevision;
    for (int i = 0; i < Orders.Count(); ++i) {
        const TOrderItem& order = Orders.Items(i);
        index.Orders.append(
            {order.AppId, QFileInfo(order.InfoFile).fileName(), QFileInfo(order.DataFile).fileName()});
    }
    if (FSend) {
        index.Send = FSend;
        index.Send->Files.Archive = QFileInfo(FSend->Files.Archive).fileName();
        index.Send->Files.Document = QFileInfo(FSend->Files.Document).fileName();
        index.SendRevision = FSendRevision;
    }
    index.Leftovers = FLeftovers;
    const bool empty = index.Orders.isEmpty() && !index.Send && index.Leftovers.isEmpty();
    return [writer = FIndexWriter, folder = OrdersFolder, bytes = index.ToBytes(), empty,
            sequence = ++FIndexSequence, obsoleteFiles] {
        {
            const std::lock_guard lock(writer->Mutex);
            if (sequence < writer->Written)
                return; // a newer state is on disk already
            if (empty) {
                if (const std::optional<TFolder> orders = TFolder::OpenIfExists(folder))
                    orders->Remove(TOrdersIndex::FileName());
            } else {
                MakeFolders(folder, TFolder::TAccess::OwnerOnly);
                AtomicWrite(folder + TOrdersIndex::FileName(), bytes);
            }
            writer->Written = sequence;
        }
        if (obsoleteFiles.isEmpty())
            return;
        const std::optional<TFolder> orders = TFolder::OpenIfExists(folder);
        for (const QString& name : obsoleteFiles)
            if (orders && !orders->Remove(name))
                qCWarning(lcOrders) << "the file of an earlier send stays:" << folder + name;
    };
}

void TOrdersModule::WriteIndex() {
    try {
        RunOffWindowThread(IndexWrite());
    } catch (const EError& error) {
        // The orders are there all the same; only a crash would now lose track of them.
        qCWarning(lcOrders) << "the index of the orders was not written:" << error.Message();
    }
}

std::optional<TOrdersIndex> TOrdersModule::ReadIndex() const {
    if (OrdersFolder.isEmpty())
        return std::nullopt;
    const QString path = OrdersFolder + TOrdersIndex::FileName();
    try {
        const std::optional<TFolder> orders = TFolder::OpenIfExists(OrdersFolder);
        if (!orders || orders->Kind(TOrdersIndex::FileName()) == TFolder::TKind::Missing)
            return std::nullopt;
        std::optional<TOrdersIndex> index = TOrdersIndex::FromBytes(ReadRegularFile(path, 1 << 20));
        if (!index)
            qCWarning(lcOrders) << "the index of the orders is damaged and is not used:" << path;
        return index;
    } catch (const EError& error) {
        qCWarning(lcOrders) << "the index of the orders is not readable:" << error.Message();
        return std::nullopt;
    }
}

TLeftOrders TOrdersModule::LeftOrders() const {
    if (OrdersFolder.isEmpty())
        return {};
    const std::optional<TOrdersIndex> index = ReadIndex();
    TLeftOrders left;
    std::optional<QList<TOrdersIndex::TEntry>> listed;
    if (index) {
        left.Kept = index->Kept;
        // A send counts only for the orders it was made of.
        if (index->Send && index->SendRevision == index->Revision) {
            left.SendPhase = index->Send->Phase;
            left.RegisteringAt = index->Send->RegisteringAt;
        }
        // The laboratory has them: they are deleted unread.
        if (left.SendPhase == TSendPhase::Registered) {
            left.Count = int(index->Orders.size());
            return left;
        }
        listed = index->Orders;
    }
    try {
        const std::vector<TLeftOrder> found =
            RunOffWindowThread([folder = OrdersFolder, listed, apps = AppNamesOf(FApps)] {
                return FindLeftOrders(folder, listed, apps);
            });
        for (const TLeftOrder& order : found) {
            if (order.Item)
                ++left.Count;
            else
                left.Unreadable << order.Description();
        }
    } catch (const EError& error) {
        qCWarning(lcOrders) << "the orders of the earlier run cannot be looked for:" << error.Message();
        return {};
    }
    if (!left.Unreadable.isEmpty())
        left.SetAsideFolder = SetAsideFolder();
    return left;
}

void TOrdersModule::TakeLeftOrders(bool take) {
    RequireOrdersFolder();
    const std::optional<TOrdersIndex> index = ReadIndex();
    if (index) {
        FLeftovers = index->Leftovers;
        if (index->Send) {
            FSend = index->Send;
            FSend->Files.Archive = OrdersFolder + FSend->Files.Archive;
            FSend->Files.Document = OrdersFolder + FSend->Files.Document;
            // Not the orders' own send until the orders are back as they were.
            FSendRevision = index->SendRevision == index->Revision ? -1 : -2;
        }
    }
    // Orders the laboratory has registered are never offered again.
    if (index && index->Send && index->Send->Phase == TSendPhase::Registered &&
        index->SendRevision == index->Revision) {
        qCInfo(lcOrders).noquote() << "the laboratory registered the orders of the earlier run (archive"
                                   << QFileInfo(index->Send->Files.Archive).fileName()
                                   << "): they are not offered again";
        FSend.reset();
        qCInfo(lcOrders) << index->Orders.size() << "orders of an earlier run are deleted";
        ClearOrders();
        return;
    }
    const QString ordersFolder = OrdersFolder;
    std::optional<QList<TOrdersIndex::TEntry>> listed;
    if (index)
        listed = index->Orders;
    // Read and checked beside the window. An order that cannot be read is the customer's only
    // copy of it: its folder is set aside whatever the answer. When taken, the others close up,
    // so that order i lives in folder i + 1 again.
    std::vector<TLeftOrder> found =
        RunOffWindowThread([ordersFolder, listed, apps = AppNamesOf(FApps), take] {
            std::vector<TLeftOrder> orders = FindLeftOrders(ordersFolder, listed, apps);
            if (orders.empty())
                return orders;
            const TFolder folder = TFolder::Open(ordersFolder);
            for (const TLeftOrder& order : orders) {
                if (order.Item)
                    continue;
                const QString aside = SetAside(folder, FormatNumber3(order.Number));
                qCWarning(lcOrders).noquote()
                    << "an order of the earlier run cannot be read and is set aside as" << aside << "-"
                    << order.Problem;
            }
            if (!take)
                return orders;
            int taken = 0;
            for (TLeftOrder& order : orders) {
                if (!order.Item)
                    continue;
                const QString from = FormatNumber3(order.Number);
                const QString to = FormatNumber3(++taken);
                // Every folder below this one has been moved down or aside: the number is free.
                if (from != to) {
                    folder.Rename(from, folder, to);
                    order.Item->MoveToFolder(folder.Path() + to + QLatin1Char('/'));
                }
            }
            return orders;
        });
    if (!index && !found.empty())
        qCWarning(lcOrders) << "the index of the orders is missing or damaged: rebuilt from" << found.size()
                            << "order folders";
    if (!take || (!index && found.empty())) {
        if (index || !found.empty())
            qCInfo(lcOrders) << found.size() << "orders of an earlier run are deleted";
        ClearOrders();
        return;
    }
    Orders.Clear();
    // The send goes on only with every one of its orders, and no other.
    qsizetype listedBack = 0;
    bool othersBack = false;
    for (TLeftOrder& order : found) {
        if (!order.Item)
            continue;
        if (order.Listed)
            ++listedBack;
        else
            othersBack = true;
        Orders.Add(std::move(order.Item));
    }
    qCInfo(lcOrders) << Orders.Count() << "orders of an earlier run are pending again";
    FKept = false;
    if (index)
        FRevision = index->Revision;
    if (FSend && FSendRevision == -1 && index && listedBack == index->Orders.size() && !othersBack) {
        FSendRevision = FRevision;
        WriteIndex();
    } else {
        Changed();
    }
}

void TOrdersModule::KeepForNextStart() {
    FKept = true;
    WriteIndex();
}

TSendJournal TOrdersModule::Journal() const {
    TSendJournal journal{FSend, FLeftovers};
    if (!journal.Send)
        return journal;
    TSendRecord& send = *journal.Send;
    send.Current = FSendRevision == FRevision;
    // Its files, as they were written, or it cannot go on.
    if (send.Current && send.Phase != TSendPhase::Registered) {
        try {
            const TFolder orders = TFolder::Open(OrdersFolder);
            send.Current =
                orders.IdentityOf(QFileInfo(send.Files.Archive).fileName()) == send.Files.ArchiveIdentity &&
                orders.IdentityOf(QFileInfo(send.Files.Document).fileName()) == send.Files.DocumentIdentity;
        } catch (const EError& error) {
            qCWarning(lcOrders) << "the files of the send are not readable:" << error.Message();
            send.Current = false;
        }
    }
    return journal;
}

std::function<void()> TOrdersModule::RecordJournal(const TSendJournal& journal) {
    RequireOrdersFolder();
    // The files of the record it replaces, unless this one names them too.
    QStringList obsolete;
    if (FSend) {
        for (const QString& file : {FSend->Files.Archive, FSend->Files.Document})
            if (!journal.Send ||
                (file != journal.Send->Files.Archive && file != journal.Send->Files.Document))
                obsolete << QFileInfo(file).fileName();
    }
    FSend = journal.Send;
    if (FSend) {
        FSend->Current = false;
        FSendRevision = FRevision;
    }
    FLeftovers = journal.Leftovers;
    FLeftovers.removeDuplicates();
    return IndexWrite(obsolete);
}

QStringList TOrdersModule::UnregisteredUploads() const {
    QStringList names = FLeftovers;
    if (FSend && FSend->Stored &&
        (FSend->Phase == TSendPhase::Uploading || FSend->Phase == TSendPhase::Uploaded)) {
        const QString archive = QFileInfo(FSend->Files.Archive).fileName();
        if (!names.contains(archive))
            names << archive;
    }
    return names;
}

QString TOrdersModule::DiscardedName() {
    return QStringLiteral(".eliminato-%1-%2").arg(QCoreApplication::applicationPid()).arg(++FDeletions);
}
