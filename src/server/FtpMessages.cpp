/*
 * Turns the facts of a stopped FTP upload into the exception that is raised. RaiseFtpStop chooses
 * by reason: it raises its own messages for a cancel, a refusal, a size mismatch, a taken name, an
 * unreadable file or a missing data connection. Stalls, quitting and libcurl failures go through
 * RaiseWaitStop, which builds its text with WaitStopMessage around Cause and then picks
 * ETransportError or EError. Cause puts the server's standing objection ahead of libcurl's code.
 */
#include "server/FtpMessages.h"

#include "core/Errors.h"
#include "server/FtpUpload.h"

namespace {

QString RefusalMessage(const TFtpStopFacts& f) {
    if (f.RefusedVerb == "CWD")
        return f.Refusal.Text; // the server's own words, exactly
    // Login refusals name the server but not the file.
    if (f.RefusedVerb == "USER" || f.RefusedVerb == "PASS")
        return QStringLiteral("Accesso al %1 rifiutato: %2").arg(f.Server, ReplyLine(f.Refusal));
    return QStringLiteral("Il %1 ha rifiutato il file %2: %3").arg(f.Server, f.Name, ReplyLine(f.Refusal));
}

QString Cause(const TFtpStopFacts& f) {
    // A standing objection is what the server actually said, so it wins over whatever code libcurl
    // gave.
    if (f.Objection)
        return ReplyLine(*f.Objection);
    switch (f.Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("nome del server sconosciuto");
    case CURLE_COULDNT_CONNECT:
        // Once the server has greeted, a failed connect is taken to be the passive data port.
        // Before the greeting it is the control connection itself.
        return f.Connected ? QStringLiteral("la porta dati indicata dal server non è raggiungibile")
                           : QStringLiteral("connessione rifiutata o server irraggiungibile");
    case CURLE_OPERATION_TIMEDOUT:
        // The time-out named follows the same split. With Connected and ReplyTimeoutSeconds 20 the
        // text reads "nessuna risposta entro 20 secondi"; before the greeting it is
        // ConnectTimeoutSeconds.
        return QStringLiteral("nessuna risposta entro %1 secondi")
            .arg(f.Connected ? f.ReplyTimeoutSeconds : f.ConnectTimeoutSeconds);
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return QStringLiteral("il server non riesce a collegarsi a questo computer");
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        return QStringLiteral("il server non ha indicato una porta dati utilizzabile");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("la connessione si è interrotta");
    case CURLE_UPLOAD_FAILED:
        return QStringLiteral("il server non ha accettato il file");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("risposta del server non valida");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("indirizzo non valido");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("il server non ha concluso la sessione in tempo");
    default:
        // A code with no sentence of its own keeps its number in the text, so the log and the
        // message can be matched.
        return QStringLiteral("errore imprevisto del trasferimento (codice %1)")
            .arg(static_cast<int>(f.Code));
    }
}

[[noreturn]] void RaiseWaitStop(const TFtpStopFacts& f, TWaitStop reason) {
    // libcurl reports a 421 reply ("service not available") as its own time-out, but the server
    // did answer: the message says what it answered, not that it was silent.
    const CURLcode shape = f.Objection && f.Code == CURLE_OPERATION_TIMEDOUT ? CURLE_RECV_ERROR : f.Code;
    const QString message = WaitStopMessage(reason, shape, Cause(f), *f.Clock, f.Server, f.Host);
    // A server that could not be reached, or a connection that broke or went silent, without a
    // word from the server; or the server's own word that the data connection broke (426): which
    // of the two ends sees the break first is a matter of timing.
    const bool dataConnectionBroke = f.Objection && f.Objection->Code == 426;
    // ETransportError comes from a 426 objection, or with no objection at all from a stall or a
    // library failure that IsNetworkFailure accepts. Any other objection, such as 421 after a
    // time-out, gives EError.
    if (dataConnectionBroke || (!f.Objection && (reason == TWaitStop::Stall ||
                                                 (reason == TWaitStop::Library && IsNetworkFailure(shape)))))
        throw ETransportError(message);
    throw EError(message);
}

} // namespace

const char* FtpStopName(TFtpStop reason) {
    switch (reason) {
    case TFtpStop::None:
        return "none";
    case TFtpStop::Library:
        return "transport failure";
    case TFtpStop::Refused:
        return "refused";
    case TFtpStop::Mismatch:
        return "size mismatch";
    case TFtpStop::NoData:
        return "no data connection";
    case TFtpStop::NameTaken:
        return "name taken";
    case TFtpStop::Device:
        return "local read failure";
    case TFtpStop::Stall:
        return "stall time-out";
    case TFtpStop::Quitting:
        return "program quitting";
    case TFtpStop::Cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the listed reasons.
    return "?";
}

void RaiseFtpStop(const TFtpStopFacts& f) {
    switch (f.Reason) {
    case TFtpStop::Cancelled:
        throw ECancelled(QStringLiteral("Invio annullato dall'utente"));
    case TFtpStop::Refused:
        throw EError(RefusalMessage(f));
    case TFtpStop::Mismatch:
        // When the server gave no size, the message shows -1 byte.
        throw EError(QStringLiteral("Il file ricevuto dal server (%1 byte) non corrisponde all'archivio "
                                    "inviato (%2 byte)")
                         .arg(f.RemoteSize.value_or(-1))
                         .arg(f.Total));
    case TFtpStop::NameTaken:
        throw ENameTaken(
            QStringLiteral("Il %1 contiene già un file di nome %2: l'archivio non è stato inviato")
                .arg(f.Server, f.Name));
    case TFtpStop::Device:
        throw EError(QStringLiteral("Impossibile leggere l'archivio %1: %2").arg(f.LocalFile, f.FileError));
    case TFtpStop::NoData:
        throw EError(
            QStringLiteral("Impossibile aprire la connessione dati con il %1: %2").arg(f.Server, Cause(f)));
    case TFtpStop::Stall:
        // RaiseWaitStop never returns, so this case does not run on into Quitting.
        RaiseWaitStop(f, TWaitStop::Stall);
    case TFtpStop::Quitting:
        RaiseWaitStop(f, TWaitStop::Quitting);
    case TFtpStop::Library:
    // None and Library both leave the switch and get the library message below.
    case TFtpStop::None:
        break;
    }
    RaiseWaitStop(f, TWaitStop::Library);
}
