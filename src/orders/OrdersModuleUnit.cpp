#include "OrdersModuleUnit.h"

#include "Common.h"
#include "Errors.h"
#include "SafeFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <utility>

TOrdersModule* OrdersModule = nullptr;

namespace {

// Far more than any order summary needs; a larger file is not read into memory.
constexpr qint64 MaxInfoFileBytes = 16 << 20;

QByteArray ReadInfoFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Impossibile leggere il documento dell'ordine %1: %2")
                         .arg(fileName, file.errorString()));
    const QByteArray bytes = file.read(MaxInfoFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw EError(QStringLiteral("Impossibile leggere il documento dell'ordine %1: %2")
                         .arg(fileName, file.errorString()));
    if (bytes.size() > MaxInfoFileBytes)
        throw EError(QStringLiteral("Il documento dell'ordine %1 è troppo grande").arg(fileName));
    return bytes;
}

bool RenamePath(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString WithoutSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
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

TOrdersModule::TOrdersModule(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("OrdersModule"));
    Guarded([this] { DataModuleCreate(); });
}

TOrdersModule::~TOrdersModule() {
    DataModuleDestroy();
}

void TOrdersModule::DataModuleCreate() {
    OrdersFolder = UserDataFolder() + QStringLiteral("Orders/");
}

void TOrdersModule::DataModuleDestroy() {
    Orders.Clear();
    // Pending orders last one run. Nothing is reported: what cannot be deleted stays.
    RemoveTree(OrdersFolder);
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

const TApp& TOrdersModule::RequireApp(std::int32_t appId) const {
    const TApp* app = FindApp ? FindApp(appId) : nullptr;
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

bool TOrdersModule::HasAppOutput(std::int32_t appId) const {
    const TApp* app = FindApp ? FindApp(appId) : nullptr;
    if (!app || !app->HasPlainNames())
        return false;
    return QFileInfo(UserAppDataFolder() + app->CommonAppData + QLatin1Char('/') + app->InfoFileName)
        .isFile();
}

void TOrdersModule::ImportOrder(std::int32_t appId) {
    const TApp& app = RequireApp(appId);
    RequireOrdersFolder();
    const QString folder = OrderFolder(Orders.Count() + 1);
    // A folder numbered beyond the list belongs to no order; whatever an earlier failure or
    // an earlier run left there goes before the new order moves in.
    RemoveTree(folder);
    if (!ForceDirectories(folder) || !IsFolderEmpty(folder))
        throw EError(QStringLiteral("Impossibile preparare la cartella dell'ordine %1").arg(folder));

    const QString output = UserAppDataFolder() + app.CommonAppData + QLatin1Char('/');
    // A missing data file is not an error: the order goes on without it.
    QFile::copy(output + app.InfoFileName, folder + app.InfoFileName);
    QFile::copy(output + app.DataFileName, folder + app.DataFileName);
    Orders.Add(std::make_unique<TOrderItem>(appId, folder + app.InfoFileName, folder + app.DataFileName));
}

void TOrdersModule::DeleteOrder(int index) {
    Orders.Items(index);
    const QString removed = WithoutSlash(OrderFolder(index + 1));
    // The folder is moved aside before anything else changes: when that fails, the order
    // stays where it was, with its files.
    const QString discarded = OrdersFolder + QStringLiteral(".eliminato-%1").arg(FormatNumber3(index + 1));
    RemoveTree(discarded);
    if (QFileInfo::exists(removed) && !RenamePath(removed, discarded))
        throw EError(QStringLiteral("Impossibile eliminare la cartella dell'ordine %1").arg(removed));
    Orders.Delete(index);
    RemoveTree(discarded);

    for (int i = index; i < Orders.Count(); ++i) {
        const QString from = OrderFolder(i + 2);
        const QString to = OrderFolder(i + 1);
        if (QFileInfo::exists(WithoutSlash(from)) && !RenamePath(WithoutSlash(from), WithoutSlash(to)))
            throw EError(QStringLiteral("Impossibile rinumerare la cartella dell'ordine %1").arg(from));
        Orders.Items(i).MoveToFolder(to);
    }
}

void TOrdersModule::ClearOrders() {
    Orders.Clear();
    RemoveFolderContents(OrdersFolder);
}
