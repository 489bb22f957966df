#pragma once
// Catalogue app records and their owning, ordered list.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TApp {
public:
    TApp(std::int32_t id, QString name, QString fileName, QString params, QString commonAppData,
         QString dataFileName, QString infoFileName);

    const std::int32_t Id;
    const QString Name;
    bool Installed = false;
    const QString FileName;
    const QString Params;
    const QString CommonAppData;
    const QString InfoFileName;
    const QString DataFileName;

    // The app's number as its folder and archive are named: "%.3d" (7 gives "007").
    QString FolderName() const;
    // True when FileName, CommonAppData, InfoFileName and DataFileName are all plain names
    // (and CommonAppData is not the program's own folder name).
    // An app without them is kept in the list but never installed, run or imported: its
    // names would lead out of the folders they belong to.
    bool HasPlainNames() const;
    // Installed := the executable FileName is a file in appStoreFolder + FolderName() + "/".
    void CheckInstalled(const QString& appStoreFolder);
};

class TAppList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // The record at a position counted from 0; a position out of range raises EError.
    TApp& Items(int index) const;
    // The first record with that number, or nullptr.
    TApp* FindById(std::int32_t id) const;
    TApp& Add(std::unique_ptr<TApp> app);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TApp>> FItems;
};
