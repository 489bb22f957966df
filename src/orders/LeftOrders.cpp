#include "orders/LeftOrders.h"

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"

#include <algorithm>

QString SetAside(const TFolder& orders, const QString& name) {
    try {
        const TFolder aside = orders.Sub(SetAsideFolderName, true);
        QString target = name;
        for (int n = 2; aside.Kind(target) != TFolder::TKind::Missing; ++n)
            target = QStringLiteral("%1-%2").arg(name).arg(n);
        orders.Rename(name, aside, target);
        return aside.Path() + target;
    } catch (const EError& error) {
        throw EError(QStringLiteral("Impossibile mettere da parte la cartella %1: %2")
                         .arg(orders.Path() + name, error.Message()));
    }
}

std::vector<TAppNames> AppNamesOf(const TAppList& apps) {
    std::vector<TAppNames> names;
    for (int i = 0; i < apps.Count(); ++i) {
        const TApp& app = apps.Items(i);
        names.push_back({app.Id, app.Name, app.InfoFileName, app.DataFileName, app.HasPlainNames()});
    }
    return names;
}

QString TLeftOrder::Description() const {
    const QString folder = FormatNumber3(Number);
    return AppName.isEmpty() ? folder : QStringLiteral("%1 (%2)").arg(folder, AppName);
}

namespace {

// A marker holds an app number and three short names.
constexpr qint64 MaxMarkerBytes = 64 << 10;

// The number of an order folder's name ("003"), or 0 for any other name.
int OrderNumber(const QString& name) {
    bool number = false;
    const int n = name.toInt(&number);
    return number && n > 0 && FormatNumber3(n) == name ? n : 0;
}

// Reads and checks the order of the folder; raises EError saying why it cannot be read.
std::unique_ptr<TOrderItem> ReadOrderFolder(const TFolder& orders, const QString& name,
                                            const TOrdersIndex::TEntry& entry) {
    if (orders.Kind(name) != TFolder::TKind::Folder)
        throw EError(QStringLiteral("%1 non è una cartella").arg(orders.Path() + name));
    const TFolder order = orders.Sub(name);
    const TFolder::TKind data = order.Kind(entry.DataName);
    if (data != TFolder::TKind::Missing && data != TFolder::TKind::File)
        throw EError(QStringLiteral("il file dei dati %1 non è un file").arg(order.Path() + entry.DataName));
    // Reads and checks the order document; a damaged one raises.
    return std::make_unique<TOrderItem>(entry.AppId, order.Path() + entry.InfoName,
                                        order.Path() + entry.DataName);
}

// What an order folder says of its own order: its marker or, in a folder of a version that
// wrote none, the one app of the catalogue whose files it holds, and nothing else. Raises
// EError when it says nothing certain.
TOrdersIndex::TMarker MarkerOf(const TFolder& orders, const QString& name,
                               const std::vector<TAppNames>& apps) {
    if (orders.Kind(name) != TFolder::TKind::Folder)
        throw EError(QStringLiteral("%1 non è una cartella").arg(orders.Path() + name));
    const TFolder order = orders.Sub(name);
    const QString markerName = TOrdersIndex::MarkerName();
    if (order.Kind(markerName) != TFolder::TKind::Missing) {
        const TFileHandle file = order.OpenRegularFile(markerName);
        const std::optional<TOrdersIndex::TMarker> marker =
            TOrdersIndex::MarkerFrom(ReadWhole(file.Fd(), order.Path() + markerName, MaxMarkerBytes));
        if (!marker)
            throw EError(QStringLiteral("il contrassegno %1 è danneggiato").arg(order.Path() + markerName));
        return *marker;
    }
    const QStringList files = order.Entries();
    const TAppNames* found = nullptr;
    int matches = 0;
    for (const TAppNames& app : apps) {
        if (!app.Plain || order.Kind(app.InfoName) != TFolder::TKind::File)
            continue;
        if (std::all_of(files.begin(), files.end(), [&app](const QString& file) {
                return file == app.InfoName || file == app.DataName;
            })) {
            found = &app;
            ++matches;
        }
    }
    if (matches != 1)
        throw EError(
            QStringLiteral("la cartella %1 non dice di quale applicazione sia l'ordine").arg(order.Path()));
    return {{found->Id, found->InfoName, found->DataName}, found->Name};
}

} // namespace

// The orders an earlier run left: those the index lists (listed, in its order), or, without an
// index, every order folder found; then the folders beyond those listed. A listed order whose
// folder is missing is left out and logged: nothing of it is left to keep.
std::vector<TLeftOrder> FindLeftOrders(const QString& ordersFolder,
                                       const std::optional<QList<TOrdersIndex::TEntry>>& listed,
                                       const std::vector<TAppNames>& apps) {
    std::vector<TLeftOrder> found;
    const std::optional<TFolder> orders = TFolder::OpenIfExists(ordersFolder);
    if (!orders)
        return found;
    const auto appName = [&apps](std::int32_t id) {
        const auto app =
            std::find_if(apps.begin(), apps.end(), [id](const TAppNames& a) { return a.Id == id; });
        return app == apps.end() ? QString() : app->Name;
    };
    const int listedCount = listed ? int(listed->size()) : 0;
    for (int i = 0; i < listedCount; ++i) {
        const TOrdersIndex::TEntry& entry = listed->at(i);
        const QString name = FormatNumber3(i + 1);
        if (orders->Kind(name) == TFolder::TKind::Missing) {
            qCWarning(lcOrders) << "an order of the earlier run is left out: the folder"
                                << orders->Path() + name << "is missing";
            continue;
        }
        TLeftOrder order{i + 1, appName(entry.AppId), true, nullptr, QString()};
        try {
            order.Item = ReadOrderFolder(*orders, name, entry);
        } catch (const EError& error) {
            order.Problem = error.Message();
        }
        found.push_back(std::move(order));
    }
    std::vector<int> numbers;
    for (const QString& name : orders->Entries())
        if (const int number = OrderNumber(name); number > listedCount)
            numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    for (const int number : numbers) {
        const QString name = FormatNumber3(number);
        TLeftOrder order{number, QString(), false, nullptr, QString()};
        try {
            const TOrdersIndex::TMarker marker = MarkerOf(*orders, name, apps);
            order.AppName = appName(marker.Entry.AppId);
            if (order.AppName.isEmpty())
                order.AppName = marker.AppName;
            order.Item = ReadOrderFolder(*orders, name, marker.Entry);
        } catch (const EError& error) {
            order.Problem = error.Message();
        }
        found.push_back(std::move(order));
    }
    return found;
}
