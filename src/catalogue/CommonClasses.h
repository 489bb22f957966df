#pragma once
// Catalogue app records and their owning, ordered list.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TApp {
public:
    TApp(std::int32_t id, QString name, QString fileName, QString params, QString commonAppData,
         QString infoFileName, QString dataFileName);

    const std::int32_t Id;
    const QString Name;
    bool Installed = false;
    const QString FileName;
    const QString Params;
    const QString CommonAppData;
    const QString InfoFileName;
    const QString DataFileName;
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
