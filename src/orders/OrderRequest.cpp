// The order request: the request document and the order archive that carries it with the
// files of every order folder.

#include "CabWriter.h"
#include "Common.h"
#include "Errors.h"
#include "Logging.h"
#include "OrdersModuleUnit.h"
#include "SafeFiles.h"
#include "WindowThread.h"

#include <QFile>

namespace {

// Room for "_" + yyyymmddHHnnss + ".ord" in a file name of at most 255 bytes.
constexpr qsizetype MaxUserNameBytes = 255 - 19;

// The user name becomes part of the archive's file name, and the document names that file in
// Windows-1252: it must be a plain name that Windows-1252 can write.
void CheckUserName(const QString& userName) {
    const bool fits = IsPlainName(userName) && !userName.contains(QChar(127)) &&
                      FromWindows1252(ToWindows1252(userName)) == userName &&
                      QFile::encodeName(userName).size() <= MaxUserNameBytes;
    if (!fits) {
        qCWarning(lcOrders) << "order request refused: the user name is not a file name:" << userName;
        throw EError(
            QStringLiteral("Il nome utente «%1» non può essere usato come nome di file").arg(userName));
    }
}

// The text in CDATA sections: a "]]>" inside it ends one section after "]]" and opens the next
// before ">", so the text reads back unchanged.
QByteArray CData(QByteArray text) {
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>";
}

QByteArray RequestDocument(const QString& archiveName, const QString& note, const TOrderList& orders) {
    QByteArray document;
    const auto line = [&document](const QByteArray& text) {
        document += text;
        document += "\r\n";
    };
    line(R"(<?xml version="1.0" encoding="iso-8859-1" standalone="yes"?>)");
    line("<content>");
    line("<testataOrdine nomeFile=\"" + EscapeXmlText(ToWindows1252(archiveName)) + "\" note=\"" +
         EscapeXmlText(ToWindows1252(note)) + "\">");
    for (int i = 0; i < orders.Count(); ++i) {
        const TOrderItem& order = orders.Items(i);
        line("<dettaglioOrdine id='" + QByteArray::number(i + 1) + "' idApplicazione='" +
             QByteArray::number(order.AppId) + "'>");
        // InfoText ends in CR LF, so the section closes at the start of a line of its own.
        line("<scheda>" + CData(ToWindows1252(order.InfoText)) + " </scheda>");
        line("</dettaglioOrdine>");
    }
    line("</testataOrdine>");
    line("</content>");
    return document;
}

// Packs order folders 1 to orderCount and the document into the archive and writes the
// document beside it. Runs on a worker thread: it works only from its arguments. Both files
// are complete before either gets its name; when the archive cannot get its name, the
// document goes again.
std::int64_t WriteOrderRequest(const QString& ordersFolder, int orderCount, const QString& archiveName,
                               const QString& documentName, const QByteArray& document) {
    const TFolder orders = TFolder::Create(ordersFolder);
    // What a request killed in the middle of its writing left (an archive can take up to 2 GiB)
    // goes before a new one is written.
    RemoveStaleTemporaries(orders);
    TCabWriter archive(orders, archiveName);
    for (int n = 1; n <= orderCount; ++n) {
        const QString number = FormatNumber3(n);
        if (orders.Kind(number) == TFolder::TKind::Missing)
            throw EError(
                QStringLiteral("La cartella dell'ordine %1 non esiste più").arg(ordersFolder + number));
        archive.AddFolderFiles(orders.Sub(number), number + QLatin1Char('\\'));
    }
    archive.AddData(documentName, document);

    archive.Write();
    TSafeSink request(orders, documentName);
    if (request.write(document) != document.size()) {
        if (ProgramQuitting())
            throw ECancelled(request.errorString());
        throw EError(request.errorString());
    }
    request.Commit();
    try {
        archive.Commit();
    } catch (const EError&) {
        orders.Remove(documentName);
        throw;
    }
    return archive.ArchiveSize();
}

} // namespace

QByteArray EscapeXmlText(const QByteArray& text) {
    QByteArray escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            escaped += "&quot;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '\\':
            escaped += "&#92;";
            break;
        default:
            if (byte >= 160)
                escaped += "&#" + QByteArray::number(byte) + ';';
            else
                escaped += c;
        }
    }
    return escaped;
}

QString TOrdersModule::BuildOrderRequest(const QString& userName, const QString& note) {
    CheckUserName(userName);
    const QString baseName = userName + QLatin1Char('_') + Now().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString archiveName = baseName + QStringLiteral(".ord");
    const QString documentName = baseName + QStringLiteral(".xml");
    const QString folder = RequireOrdersFolder();
    const QByteArray document = RequestDocument(archiveName, note, Orders);
    const int orderCount = Orders.Count();
    try {
        // The worker gets copies: the list may change under events that run meanwhile.
        const std::int64_t size = RunOffWindowThread(
            [=] { return WriteOrderRequest(folder, orderCount, archiveName, documentName, document); });
        qCInfo(lcOrders) << "order archive written:" << folder + archiveName << size << "bytes," << orderCount
                         << "orders";
        return folder + archiveName;
    } catch (const ECabTooLarge& error) {
        qCWarning(lcOrders) << "order request not built:" << error.Message();
        throw EError(QStringLiteral(
            "L'ordine è troppo grande per essere inviato: l'archivio supererebbe il limite di 2 GiB"));
    } catch (const ECancelled& error) {
        qCWarning(lcOrders) << "order request cancelled:" << error.Message();
        throw;
    } catch (const EError& error) {
        qCWarning(lcOrders) << "order request not built:" << error.Message();
        throw EError(QStringLiteral("Impossibile preparare l'ordine per l'invio: %1").arg(error.Message()));
    }
}
