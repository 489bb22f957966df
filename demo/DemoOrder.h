// The demo order composer's model: its start options, the price list it reads, the order it
// composes and the two files it leaves for the client.
#pragma once

#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace demo {

// A failure with an Italian message for the person using the app.
class DemoError : public std::runtime_error {
public:
    explicit DemoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

enum class Mode { Prints = 1, Gadgets = 2, Book = 3 };

struct Setup {
    Mode mode = Mode::Prints;
    QString folder;            // the app's data folder name below both data roots
    QString infoFile;          // order-info document
    QString dataFile;          // order data file
    QString photoDir;          // where photos are picked from; the shared data folder unless given
    int autoCount = 0;         // above 0: compose an order of that many photos without asking
    QString sharedDir() const; // shared data root + folder + "/"
    QString userDir() const;   // per-user data root + folder + "/"
};

// Reads the command line (without the program name) and VANTOMIR_DEMOAPP_AUTO.
Setup parseSetup(const QStringList& args);

QString modeTitle(Mode mode);

struct Article {
    QString code;
    QString descr;
    double price = 0;
    QMap<QString, QString> attributes; // every attribute of the price list row
    double number(const QString& name) const;
};

struct PriceList {
    QString currency;
    QList<Article> articles;
};

// Reads Catalog.xml (Windows-1252, whatever its declaration says).
PriceList readPriceList(const QString& path);

QString money(double value, const QString& currency);

struct Row {
    QString descr;
    int qta = 0;
};

struct Order {
    QString descr;
    int count = 0;
    int qta = 0;
    double total = 0;
    QList<Row> rows;
    QStringList photos; // full paths, in order
};

// copies[i]: prints of each photo in format i.
Order composePrints(const PriceList& list, const QStringList& photos, const QList<int>& copies);
// quantities[i]: pieces of object i.
Order composeGadgets(const PriceList& list, const QStringList& photos, const QList<int>& quantities);
Order composeBook(const PriceList& list, int model, bool cover, int pages, const QStringList& photos);
// The order --auto composes from the first photos of the folder.
Order composeAuto(Mode mode, const PriceList& list, const QStringList& photos);

int minimumPages(int photoCount);
QStringList photosIn(const QString& folder);
// Photo n of an automatic order of count photos: the folder's photos over and over.
QStringList pickPhotos(const QStringList& available, int count);

QByteArray orderInfoDocument(const Order& order);
// A ustar archive: the manifest as ordine.txt, then each photo as foto/NNN_name.
void writePhotoArchive(QIODevice& out, const Order& order, const QString& manifestText);
QString manifest(const Order& order, const PriceList& list);

// Writes the data file, then the order-info document, into the per-user data folder.
void writeOrder(const Setup& setup, const Order& order, const PriceList& list);

} // namespace demo
