// The order request: the request document and the order archive that carries it with the
// files of every order folder.

#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "orders/CabWriter.h"
#include "orders/OrdersModuleUnit.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#include <cstdint>
#include <vector>

namespace {

// The user name becomes part of the archive's file name (see UserNameFileProblem).
void CheckUserName(const QString& userName) {
    const QString problem = UserNameFileProblem(userName);
    if (!problem.isEmpty()) {
        qCWarning(lcOrders) << "order request refused: the user name" << userName << problem;
        throw EError(
            QStringLiteral("Il nome utente «%1» non può essere usato come nome di file").arg(userName));
    }
}

// The text in CDATA sections: a "]]>" inside it ends one section after "]]" and opens the next
// before ">", so the text reads back unchanged.
QByteArray CData(QByteArray text) {
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>";
}

// Far more than any order summary needs, as when the order was imported.
constexpr std::int64_t MaxInfoFileBytes = 16 << 20;

// What the worker knows of one order: plain copies, taken from the list on the window's thread.
struct TOrderCopy {
    std::int32_t AppId;
    int Number;       // of its folder
    QString InfoName; // its order-info document in that folder
};

// Reads the order's order-info document once: these very bytes are packed in the archive and
// written in the request document.
TCabWriter::THeldFile ReadInfoFile(const TFolder& folder, const QString& name) {
    try {
        const TFileHandle file = folder.OpenRegularFile(name);
        TCabWriter::THeldFile info;
        info.Identity = TFileIdentity::Of(file.Fd());
        info.Bytes = ReadWhole(file.Fd(), folder.Path() + name, MaxInfoFileBytes);
        return info;
    } catch (const EError& error) {
        throw EError(QStringLiteral("Impossibile leggere il documento dell'ordine %1: %2")
                         .arg(folder.Path() + name, error.Message()));
    }
}

// infos: the bytes of each order's order-info document, in the order of orders.
QByteArray RequestDocument(const QString& archiveName, const QString& note,
                           const std::vector<TOrderCopy>& orders, const std::vector<QByteArray>& infos) {
    QByteArray document;
    const auto line = [&document](const QByteArray& text) {
        document += text;
        document += "\r\n";
    };
    line(R"(<?xml version="1.0" encoding="iso-8859-1" standalone="yes"?>)");
    line("<content>");
    line("<testataOrdine nomeFile=\"" + EscapeXmlText(ToWindows1252(archiveName)) + "\" note=\"" +
         EscapeXmlText(ToWindows1252(note)) + "\">");
    for (std::size_t i = 0; i < orders.size(); ++i) {
        line("<dettaglioOrdine id='" + QByteArray::number(qsizetype(i) + 1) + "' idApplicazione='" +
             QByteArray::number(orders[i].AppId) + "'>");
        // Read as an order's InfoText is: Windows-1252 text whose lines all end in CR LF, so the
        // section closes at the start of a line of its own.
        const QString text = TOrderItem::NormaliseLineEnds(FromWindows1252(infos[i]));
        line("<scheda>" + CData(ToWindows1252(text)) + " </scheda>");
        line("</dettaglioOrdine>");
    }
    line("</testataOrdine>");
    line("</content>");
    return document;
}

// True when the text holds a character that XML 1.0 does not allow anywhere in a document.
bool HoldsForbiddenCharacter(const QByteArray& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
    });
}

// The laboratory refuses a request document that is not well-formed, after the archive has
// travelled: it is read back here first, and the message names the text that spoils it.
void CheckWellFormed(const QByteArray& document, const QString& note, const std::vector<QByteArray>& infos) {
    QXmlStreamReader reader(document);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return;
    qCWarning(lcOrders).noquote() << "the request document is not well-formed, line" << reader.lineNumber()
                                  << ":" << reader.errorString();
    if (HoldsForbiddenCharacter(ToWindows1252(note)))
        throw EError(QStringLiteral("la nota contiene caratteri che il laboratorio non può ricevere: "
                                    "correggerla e premere di nuovo Invia"));
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (HoldsForbiddenCharacter(infos[i]))
            throw EError(
                QStringLiteral("il riepilogo dell'ordine n. %1 contiene caratteri che il laboratorio non "
                               "può ricevere: eliminare l'ordine e comporlo di nuovo con l'applicazione")
                    .arg(i + 1));
    throw EError(QStringLiteral("il documento d'ordine non è valido (riga %1)").arg(reader.lineNumber()));
}

// Packs the order folders and the request document into the archive and writes the document
// beside it. Runs on a worker thread: it works only from its arguments. Both files are
// complete before either gets its name; when the archive cannot get its name, the document
// goes again.
TOrderRequestFiles WriteOrderRequest(const QString& ordersFolder, const std::vector<TOrderCopy>& copies,
                                     const QString& archiveName, const QString& documentName,
                                     const QString& note) {
    const TFolder orders = TFolder::Create(ordersFolder, TFolder::TAccess::OwnerOnly);
    // What a request killed in the middle of its writing left (an archive can take up to 2 GiB)
    // goes before a new one is written.
    RemoveStaleTemporaries(orders);
    TCabWriter archive(orders, archiveName);
    std::vector<QByteArray> infos;
    infos.reserve(copies.size());
    for (const TOrderCopy& order : copies) {
        const QString number = FormatNumber3(order.Number);
        if (orders.Kind(number) == TFolder::TKind::Missing)
            throw EError(
                QStringLiteral("La cartella dell'ordine %1 non esiste più").arg(ordersFolder + number));
        const TFolder folder = orders.Sub(number);
        TCabWriter::THeldFile info = ReadInfoFile(folder, order.InfoName);
        infos.push_back(info.Bytes);
        // The folder's marker is the order store's own: the laboratory gets the order's files only.
        archive.AddFolderFiles(folder, number + QLatin1Char('\\'), {{order.InfoName, std::move(info)}},
                               {TOrdersIndex::MarkerName()});
    }
    const QByteArray document = RequestDocument(archiveName, note, copies, infos);
    CheckWellFormed(document, note, infos);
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
    TOrderRequestFiles files;
    files.Archive = orders.Path() + archiveName;
    files.Document = orders.Path() + documentName;
    files.ArchiveIdentity = orders.IdentityOf(archiveName);
    files.DocumentIdentity = orders.IdentityOf(documentName);
    return files;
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

std::function<TOrderRequestFiles()> TOrdersModule::PrepareOrderRequest(const QString& userName,
                                                                       const QString& note,
                                                                       std::optional<QDateTime> at) {
    CheckUserName(userName);
    const QDateTime namedAt = at.value_or(Now());
    const QString baseName = userName + QLatin1Char('_') + namedAt.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString archiveName = baseName + QStringLiteral(".ord");
    const QString documentName = baseName + QStringLiteral(".xml");
    const QString folder = RequireOrdersFolder();
    // The writing gets copies: the list may change under events that run meanwhile.
    std::vector<TOrderCopy> orders;
    orders.reserve(std::size_t(Orders.Count()));
    for (int i = 0; i < Orders.Count(); ++i) {
        const TOrderItem& order = Orders.Items(i);
        orders.push_back({order.AppId, i + 1, QFileInfo(order.InfoFile).fileName()});
    }
    return [=] {
        try {
            TOrderRequestFiles files = WriteOrderRequest(folder, orders, archiveName, documentName, note);
            files.NamedAt = namedAt;
            qCInfo(lcOrders) << "order archive written:" << files.Archive << files.ArchiveIdentity.Size
                             << "bytes," << orders.size() << "orders";
            return files;
        } catch (const ECabTooLarge& error) {
            qCWarning(lcOrders) << "order request not built:" << error.Message();
            throw EError(QStringLiteral(
                "L'ordine è troppo grande per essere inviato: l'archivio supererebbe il limite di 2 GiB"));
        } catch (const ECancelled& error) {
            qCWarning(lcOrders) << "order request cancelled:" << error.Message();
            throw;
        } catch (const EError& error) {
            qCWarning(lcOrders) << "order request not built:" << error.Message();
            throw EError(
                QStringLiteral("Impossibile preparare l'ordine per l'invio: %1").arg(error.Message()));
        }
    };
}
