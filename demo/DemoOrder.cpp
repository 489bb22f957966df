/*
 * Turns start options, a price list and chosen photos into an order, then writes that order to
 * disk for the client. parseSetup reads the command line and environment into a Setup whose data
 * folders come from environment variables or HOME. readPriceList decodes the Windows-1252 catalog
 * into articles. composePrints, composeGadgets, composeBook or composeAuto build an Order whose
 * rows and total depend on the mode, and writeOrder saves a ustar photo archive followed by an XML
 * order-info document. An article's position in the price list is the index of its entry in the
 * quantity lists the composers take, and every refusal is a DemoError with an Italian message.
 */
#include "DemoOrder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace demo {

namespace {

// Looks first at the app's own variable, then at the XDG one, then at HOME plus underHome, and
// throws only when all three are empty. For example, with neither override set and HOME=/home/u,
// the data root becomes "/home/u/.local/share/".
QString dataRoot(const char* own, const char* xdg, const char* underHome) {
    QString root = qEnvironmentVariable(own);
    if (root.isEmpty())
        root = qEnvironmentVariable(xdg);
    if (root.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            throw DemoError(QStringLiteral("Impossibile trovare la cartella dei dati (%1).").arg(own));
        root = home + QLatin1String(underHome);
    }
    // The trailing slash lets callers append a folder or file name directly.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

struct ModeNames {
    const char* folder; // default data folder name
    const char* title;
};

// Mode starts at 1, so mode 1 reads entry 0; only the three Mode values have an entry.
const ModeNames& namesOf(Mode mode) {
    static const ModeNames names[] = {{"VantomirStampe", "Stampe fotografiche"},
                                      {"VantomirGadget", "Gadget personalizzati"},
                                      {"VantomirFotolibro", "Fotolibro"}};
    return names[static_cast<int>(mode) - 1];
}

// A name that becomes part of a path must stay a plain name.
QString plainName(const QString& option, const QString& value) {
    // Refuses an empty name, "." and "..", and any name with a slash or backslash in it.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..") ||
        value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\')))
        throw DemoError(QStringLiteral("Valore non valido per %1: \"%2\"").arg(option, value));
    return value;
}

// toInt fails on text that is not a number and on values beyond int, so "abc", "0" and "-3" are
// refused, while "12" gives 12.
int positiveNumber(const QString& option, const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        throw DemoError(QStringLiteral("Valore non valido per %1: \"%2\"").arg(option, value));
    return n;
}

// Line breaks and tabs become numeric references, such as "\n" to "&#10;". Without this, a
// reader's attribute normalisation would turn them into spaces.
QString xmlAttribute(const QString& value) {
    QString out = value.toHtmlEscaped(); // & < > "
    for (const char c : {'\r', '\n', '\t'})
        out.replace(QLatin1Char(c), QStringLiteral("&#%1;").arg(int(c)));
    return out;
}

// A short write counts as a failure, just like an error.
void writeAll(QIODevice& out, const QByteArray& bytes) {
    if (out.write(bytes) != bytes.size())
        throw DemoError(QStringLiteral("Scrittura non riuscita: %1").arg(out.errorString()));
}

// One member of a ustar archive: header block, data, padding to the block size.
void writeTarMember(QIODevice& out, const QByteArray& name, const QByteArray& data) {
    // Field offsets follow the ustar header: name at 0, mode at 100, uid and gid at 108 and 116,
    // size at 124, mtime at 136, checksum at 148, type at 156, magic at 257 and version at 263.
    // The file name is cut at 99 bytes.
    QByteArray header(512, '\0');
    // Copies at most length bytes and never a terminator; the zero fill of the header ends every
    // shorter value.
    const auto put = [&header](int offset, int length, const QByteArray& value) {
        std::memcpy(header.data() + offset, value.constData(), std::min<qsizetype>(length, value.size()));
    };
    // Pads the number on the left, so a size of 1000 bytes becomes octal "1750" and then
    // "00000001750".
    const auto octal = [](qint64 value, int digits) {
        return QByteArray::number(value, 8).rightJustified(digits, '0');
    };
    put(0, 99, name);
    put(100, 7, "0000644");
    put(108, 7, "0000000");
    put(116, 7, "0000000");
    put(124, 11, octal(data.size(), 11));
    put(136, 11, octal(QDateTime::currentSecsSinceEpoch(), 11));
    // The checksum is summed while its own field holds eight spaces, as tar requires.
    std::memset(header.data() + 148, ' ', 8);
    header[156] = '0';
    put(257, 6, QByteArray("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (const char c : std::as_const(header))
        sum += static_cast<unsigned char>(c);
    put(148, 6, octal(sum, 6));
    // Six octal digits, a NUL and the space left over from the memset fill the eight checksum
    // bytes.
    header[154] = '\0';
    writeAll(out, header);
    writeAll(out, data);
    // Pads the data to whole 512-byte blocks: 1000 bytes need (512 - 488) % 512 = 24 zero bytes,
    // and the outer modulo gives 0 for 1024 bytes.
    writeAll(out, QByteArray((512 - data.size() % 512) % 512, '\0'));
}

} // namespace

// With no overrides, HOME=/home/u and folder "VantomirStampe", this gives
// "/home/u/.local/share/VantomirStampe/".
QString Setup::sharedDir() const {
    return dataRoot("VANTOMIR_COMMON_APPDATA", "XDG_DATA_HOME", "/.local/share/") + folder + QLatin1Char('/');
}

QString Setup::userDir() const {
    return dataRoot("VANTOMIR_USER_APPDATA", "XDG_CONFIG_HOME", "/.config/") + folder + QLatin1Char('/');
}

// Options are read in pairs, and a later repeat of an option overrides an earlier one. The folder
// and photo directory are settled only after the loop, so options can come in any order.
Setup parseSetup(const QStringList& args) {
    Setup setup;
    bool modeGiven = false;
    QString folder, photoDir;
    setup.infoFile = QStringLiteral("ordine.xml");
    setup.dataFile = QStringLiteral("ordine.dat");
    for (int i = 0; i < args.size(); ++i) {
        const QString& option = args[i];
        // Checked before the value is taken, so a last option with no value is refused even when
        // its name is unknown.
        if (i + 1 >= args.size())
            throw DemoError(QStringLiteral("Opzione senza valore o sconosciuta: %1").arg(option));
        const QString value = args[++i];
        if (option == QLatin1String("--mode")) {
            const int mode = positiveNumber(option, value);
            // positiveNumber has already refused anything below 1, so only values above 3 are left
            // to reject here.
            if (mode > 3)
                throw DemoError(QStringLiteral("Modalità sconosciuta: %1").arg(value));
            setup.mode = static_cast<Mode>(mode);
            modeGiven = true;
        } else if (option == QLatin1String("--cartella")) {
            folder = plainName(option, value);
        } else if (option == QLatin1String("--info")) {
            setup.infoFile = plainName(option, value);
        } else if (option == QLatin1String("--dati")) {
            setup.dataFile = plainName(option, value);
        } else if (option == QLatin1String("--foto")) {
            photoDir = value;
        } else if (option == QLatin1String("--auto")) {
            setup.autoCount = positiveNumber(option, value);
        } else {
            throw DemoError(QStringLiteral("Opzione sconosciuta: %1").arg(option));
        }
    }
    if (!modeGiven)
        throw DemoError(QStringLiteral("Manca l'opzione --mode (1, 2 o 3)."));
    const QString autoCount = qEnvironmentVariable("VANTOMIR_DEMOAPP_AUTO");
    // The environment variable applies only when --auto did not set a count.
    if (setup.autoCount == 0 && !autoCount.isEmpty())
        setup.autoCount = positiveNumber(QStringLiteral("VANTOMIR_DEMOAPP_AUTO"), autoCount);
    setup.folder = folder.isEmpty() ? QString::fromUtf8(namesOf(setup.mode).folder) : folder;
    // This must follow the folder assignment, because sharedDir appends setup.folder.
    setup.photoDir = photoDir.isEmpty() ? setup.sharedDir() : photoDir;
    return setup;
}

QString modeTitle(Mode mode) {
    return QString::fromUtf8(namesOf(mode).title);
}

// A decimal comma is accepted, so "12,50" gives 12.5. A missing attribute or a non-number gives 0.
double Article::number(const QString& name) const {
    return attributes.value(name).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

PriceList readPriceList(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DemoError(QStringLiteral("Listino prezzi non disponibile (%1).").arg(path));
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder("windows-1252");
    // If the Windows-1252 decoder is unavailable, Latin-1 is used instead; it differs only in
    // bytes 0x80 to 0x9F.
    QString text = decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
    // The declaration is dropped so that only the decoding above decides the characters, whatever
    // encoding the declaration names.
    text.remove(QRegularExpression(QStringLiteral("^\\s*<\\?xml[^>]*\\?>")));

    PriceList list;
    bool listFound = false;
    QString failure;
    QXmlStreamReader xml(text);
    // With any root other than content, the loop is skipped, and the empty list is refused further
    // down unless the parser reported an error.
    if (xml.readNextStartElement() && xml.name() == QLatin1String("content")) {
        while (xml.readNextStartElement()) {
            // A failed result only records its message; the message is raised only when no listino
            // follows.
            if (xml.name() == QLatin1String("result")) {
                const QString passed = xml.attributes().value(QLatin1String("passed")).toString().toLower();
                if (passed == QLatin1String("false") || passed == QLatin1String("0"))
                    failure = xml.attributes().value(QLatin1String("message")).toString();
                xml.skipCurrentElement();
            } else if (xml.name() == QLatin1String("listino")) {
                listFound = true;
                list.currency = xml.attributes().value(QLatin1String("valuta")).toString();
                while (xml.readNextStartElement()) {
                    if (xml.name() == QLatin1String("articolo")) {
                        Article article;
                        for (const QXmlStreamAttribute& a : xml.attributes())
                            article.attributes.insert(a.name().toString(), a.value().toString());
                        // A missing codice, descr or prezzo leaves an empty string or a price of
                        // 0.
                        article.code = article.attributes.value(QStringLiteral("codice"));
                        article.descr = article.attributes.value(QStringLiteral("descr"));
                        article.price = article.number(QStringLiteral("prezzo"));
                        list.articles.append(article);
                    }
                    // Every child of listino is stepped over, articolo or not, once its attributes
                    // are taken.
                    xml.skipCurrentElement();
                }
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // Parse errors are reported first, then a server refusal, then an empty list.
    if (xml.hasError())
        throw DemoError(QStringLiteral("Listino prezzi non leggibile: %1").arg(xml.errorString()));
    if (!failure.isEmpty() && !listFound)
        throw DemoError(QStringLiteral("Listino prezzi non disponibile: %1").arg(failure));
    if (list.articles.isEmpty())
        throw DemoError(QStringLiteral("Il listino prezzi non contiene articoli."));
    return list;
}

// Uses Italian grouping and a decimal comma, so 1234.5 with "EUR" gives "EUR 1.234,50".
QString money(double value, const QString& currency) {
    return currency + QLatin1Char(' ') + QLocale(QLocale::Italian, QLocale::Italy).toString(value, 'f', 2);
}

namespace {

Order startOrder(const QString& descr, const QStringList& photos) {
    if (photos.isEmpty())
        throw DemoError(QStringLiteral("Scegliere almeno una foto."));
    Order order;
    order.descr = descr;
    order.photos = photos;
    // For every mode, qta in the order-info document is the number of photos.
    order.qta = int(photos.size());
    return order;
}

// Prints and gadgets: one row per article with a quantity above 0. A print quantity is per
// photo, so the row counts the prints of all photos.
Order composeRows(Mode mode, const PriceList& list, const QStringList& photos, const QList<int>& quantities) {
    const bool prints = mode == Mode::Prints;
    Order order = startOrder(modeTitle(mode), photos);
    // Quantity i belongs to article i, and any entries beyond the shorter of the two lists are
    // ignored.
    for (int i = 0; i < list.articles.size() && i < quantities.size(); ++i) {
        if (quantities[i] <= 0)
            continue;
        const Article& article = list.articles[i];
        // With 3 photos and 2 copies of a format priced 0.30, the row holds 6 prints and the total
        // grows by 1.80.
        const int qta = prints ? quantities[i] * int(photos.size()) : quantities[i];
        // Print rows are named by article code, gadget rows by description.
        order.rows.append({prints ? article.code : article.descr, qta});
        order.total += qta * article.price;
    }
    if (order.rows.isEmpty())
        throw DemoError(prints ? QStringLiteral("Indicare le copie di almeno un formato.")
                               : QStringLiteral("Indicare la quantità di almeno un oggetto."));
    order.count = int(order.rows.size());
    return order;
}

} // namespace

Order composePrints(const PriceList& list, const QStringList& photos, const QList<int>& copies) {
    return composeRows(Mode::Prints, list, photos, copies);
}

Order composeGadgets(const PriceList& list, const QStringList& photos, const QList<int>& quantities) {
    return composeRows(Mode::Gadgets, list, photos, quantities);
}

// The result is at least 20 pages, otherwise the photo count rounded up to even: 25 photos need 26
// pages, 10 photos need 20.
int minimumPages(int photoCount) {
    return std::max(20, photoCount + photoCount % 2);
}

Order composeBook(const PriceList& list, int model, bool cover, int pages, const QStringList& photos) {
    if (model < 0 || model >= list.articles.size())
        throw DemoError(QStringLiteral("Scegliere un modello di fotolibro."));
    if (pages < minimumPages(int(photos.size())))
        throw DemoError(
            QStringLiteral("Il fotolibro richiede almeno %1 pagine.").arg(minimumPages(int(photos.size()))));
    const Article& article = list.articles[model];
    Order order = startOrder(article.descr, photos);
    order.count = pages;
    // The rows carry the book's parameters in a fixed order: model, width, height, cover flag and
    // page thickness. A qta of -1 keeps the quantity out of the info document and the manifest.
    order.rows = {{article.descr, -1},
                  {article.attributes.value(QStringLiteral("larghezza")), -1},
                  {article.attributes.value(QStringLiteral("altezza")), -1},
                  {cover ? QStringLiteral("true") : QStringLiteral("false"), -1},
                  {article.attributes.value(QStringLiteral("spessorePagina")), -1}};
    // A model price of 20, 26 pages at 0.50 and a cover at 5 give 20 + 13 + 5 = 38.
    order.total = article.price + pages * article.number(QStringLiteral("prezzoPagina")) +
                  (cover ? article.number(QStringLiteral("prezzoCopertina")) : 0.0);
    return order;
}

Order composeAuto(Mode mode, const PriceList& list, const QStringList& photos) {
    // choice[0] needs at least one article; readPriceList refuses a list with none.
    QList<int> choice(list.articles.size(), 0);
    switch (mode) {
    case Mode::Prints:
        choice[0] = 1;
        return composePrints(list, photos, choice);
    case Mode::Gadgets:
        // Photos are spread over the objects in turn, so 5 photos and 3 objects give quantities 2,
        // 2 and 1.
        for (int i = 0; i < photos.size(); ++i)
            ++choice[i % choice.size()];
        return composeGadgets(list, photos, choice);
    case Mode::Book:
        break;
    }
    // Chooses the first model, with a cover and the fewest pages allowed.
    return composeBook(list, 0, true, minimumPages(int(photos.size())), photos);
}

// Returns full paths of readable png, jpg and jpeg files, sorted by name without regard to case.
QStringList photosIn(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                      QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    QStringList paths;
    for (const QString& name : names)
        paths.append(dir.filePath(name));
    return paths;
}

// Cycles through the folder, so photos a and b with a count of 5 give a, b, a, b, a. A count of 0
// gives an empty list, which startOrder then refuses.
QStringList pickPhotos(const QStringList& available, int count) {
    if (available.isEmpty())
        throw DemoError(QStringLiteral("Nessuna foto nella cartella scelta."));
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(available[i % available.size()]);
    return picked;
}

QByteArray orderInfoDocument(const Order& order) {
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<content>\r\n");
    // The plain %N placeholders format the total with a dot and two decimals whatever the locale,
    // so 38 becomes "38.00".
    text += QStringLiteral("  <item descr=\"%1\" count=\"%2\" qta=\"%3\" totale=\"%4\">\r\n")
                .arg(xmlAttribute(order.descr))
                .arg(order.count)
                .arg(order.qta)
                .arg(order.total, 0, 'f', 2);
    for (const Row& row : order.rows) {
        text += QStringLiteral("    <subitem descr=\"%1\"").arg(xmlAttribute(row.descr));
        if (row.qta >= 0)
            text += QStringLiteral(" qta=\"%1\"").arg(row.qta);
        text += QStringLiteral("/>\r\n");
    }
    text += QStringLiteral("  </item>\r\n</content>\r\n");
    return text.toLatin1();
}

// Lists the order and each row, the total in Italian money format, then each photo's file name
// numbered from "001".
QString manifest(const Order& order, const PriceList& list) {
    QString text = QStringLiteral("Ordine: %1\r\nFoto: %2\r\n").arg(order.descr).arg(order.photos.size());
    for (const Row& row : order.rows)
        text += row.qta >= 0 ? QStringLiteral("%1: %2\r\n").arg(row.descr).arg(row.qta)
                             : row.descr + QStringLiteral("\r\n");
    text += QStringLiteral("Totale: %1\r\n").arg(money(order.total, list.currency));
    for (int i = 0; i < order.photos.size(); ++i)
        text += QStringLiteral("%1 %2\r\n")
                    .arg(i + 1, 3, 10, QLatin1Char('0'))
                    .arg(QFileInfo(order.photos[i]).fileName());
    return text;
}

void writePhotoArchive(QIODevice& out, const Order& order, const QString& manifestText) {
    writeTarMember(out, "ordine.txt", manifestText.toUtf8());
    for (int i = 0; i < order.photos.size(); ++i) {
        QFile photo(order.photos[i]);
        if (!photo.open(QIODevice::ReadOnly))
            throw DemoError(QStringLiteral("Impossibile leggere la foto %1.").arg(order.photos[i]));
        // Cutting the name at 80 characters keeps "foto/NNN_" plus the name well under the 99-byte
        // tar name field for plain ASCII names.
        const QByteArray name = QStringLiteral("foto/%1_%2")
                                    .arg(i + 1, 3, 10, QLatin1Char('0'))
                                    .arg(QFileInfo(order.photos[i]).fileName().left(80))
                                    .toUtf8();
        writeTarMember(out, name, photo.readAll());
    }
    // Two zero blocks mark the end of a tar archive.
    writeAll(out, QByteArray(1024, '\0'));
}

void writeOrder(const Setup& setup, const Order& order, const PriceList& list) {
    const QString folder = setup.userDir();
    if (!QDir().mkpath(folder))
        throw DemoError(QStringLiteral("Impossibile creare la cartella %1.").arg(folder));
    // QSaveFile writes to a temporary file and renames it only on commit. If an exception skips
    // the commit, the partial file is discarded and never appears under its final name.
    QSaveFile data(folder + setup.dataFile);
    if (!data.open(QIODevice::WriteOnly))
        throw DemoError(
            QStringLiteral("Impossibile scrivere %1: %2").arg(data.fileName(), data.errorString()));
    writePhotoArchive(data, order, manifest(order, list));
    if (!data.commit())
        throw DemoError(
            QStringLiteral("Impossibile scrivere %1: %2").arg(data.fileName(), data.errorString()));
    // The order-info document comes last: its presence tells the client an order is ready.
    QSaveFile info(folder + setup.infoFile);
    if (!info.open(QIODevice::WriteOnly) || info.write(orderInfoDocument(order)) < 0 || !info.commit())
        throw DemoError(
            QStringLiteral("Impossibile scrivere %1: %2").arg(info.fileName(), info.errorString()));
}

} // namespace demo
