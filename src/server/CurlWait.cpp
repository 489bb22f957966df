/*
 * Carries every libcurl transfer of the program through one wait loop. TWaitClock decides when the
 * program quitting, a deadline or a stall ends a transfer. RunCurlWait attaches the easy handle to
 * the multi handle and, on each turn, checks the clock, performs, reports completion, calls
 * Turned, and then polls for at most the owner's turn interval. The owner learns the result
 * through TCurlTransfer's callbacks. CurlErrorText, IsNetworkFailure and WaitStopMessage turn the
 * resulting stop reason and CURLcode into the classification and Italian message the caller
 * raises.
 */
#include "server/CurlWait.h"

#include <QScopeGuard>

#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"

#include <new>

void InitialiseCurl() {
    // The local static runs curl_global_init only on the first call. Its result is kept, so after
    // a failure every later call throws again without retrying.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw EError(QStringLiteral("Impossibile inizializzare la libreria di rete"));
}

void TCurlList::Add(const QByteArray& line) {
    curl_slist* list = curl_slist_append(FList, line.constData());
    if (!list)
        throw std::bad_alloc();
    // FList is replaced only on success, so when an append fails the object still owns the list it
    // already had and frees it.
    FList = list;
}

TWaitClock::TWaitClock(std::chrono::seconds stallTime, std::chrono::seconds deadline)
    : FStallTime(stallTime), FDeadline(deadline) {}

void TWaitClock::ConnectionStands() {
    if (FRunning)
        return;
    // Repeated calls are ignored, so the stall clock starts from the first call only.
    FRunning = true;
    FLastMove = TClock::now();
}

std::optional<TWaitStop> TWaitClock::Check(CURL* handle) {
    if (ProgramQuitting())
        return TWaitStop::Quitting;
    const auto now = TClock::now();
    // A deadline of zero seconds disables this check. Quitting is tested first and wins over an
    // expired deadline.
    if (FDeadline.count() > 0 && now - FStart >= FDeadline)
        return TWaitStop::Deadline;
    // A connection that stands but moves no byte for the whole stall time: the server accepted
    // the request and does not answer, or stopped taking or sending data.
    if (!FRunning)
        return std::nullopt;
    curl_off_t sent = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
    // Movement is the owner-counted bytes plus libcurl's upload counter. Any change from the last
    // seen total restarts the stall clock. For example, with a stall time of 60 s, if the total
    // stays at 4096 from t=10 s, Stall is returned at the first check at or after t=70 s.
    const std::int64_t moved = FMoved + sent;
    if (moved != FMovedSeen) {
        FMovedSeen = moved;
        FLastMove = now;
    } else if (now - FLastMove >= FStallTime) {
        return TWaitStop::Stall;
    }
    return std::nullopt;
}

void RunCurlWait(CURLM* multi, CURL* handle, TWaitClock& clock, TCurlTransfer& transfer) {
    if (OnWindowThread())
        qCWarning(lcServer) << "a transfer runs on the window's thread: the window waits for it";
    const auto multiFailed = [&](CURLMcode code) {
        transfer.Interrupted(TWaitStop::Library, CURLE_FAILED_INIT,
                             QString::fromLatin1(curl_multi_strerror(code)));
    };
    // The guard removes the handle on every return, whether the transfer completed, was
    // interrupted, or a multi call failed.
    const auto detach = qScopeGuard([multi, handle] { curl_multi_remove_handle(multi, handle); });
    if (const CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK)
        return multiFailed(added);
    for (;;) {
        if (const std::optional<TWaitStop> limit = clock.Check(handle))
            transfer.Interrupted(*limit, CURLE_OK, QString());
        if (transfer.Ended())
            return;
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK)
            return multiFailed(performed);
        int queued = 0;
        // Every queued message is drained, but only a DONE for this transfer's own handle is
        // passed on to Completed.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                transfer.Completed(message->data.result);
        transfer.Turned();
        // Ended is checked again before polling so a finished transfer does not sleep one more
        // interval.
        if (transfer.Ended())
            return;
        // Waits for the sockets, at most one turn interval (a wake-up ends it at once).
        if (const CURLMcode polled = curl_multi_poll(
                multi, nullptr, 0, static_cast<int>(transfer.NextTurnWithin().count()), nullptr);
            polled != CURLM_OK)
            return multiFailed(polled);
    }
}

std::chrono::milliseconds TCurlTransfer::NextTurnWithin() const {
    // The default is TurnInterval (20 ms); owners may return less.
    return TurnInterval;
}

QString CurlErrorText(CURLcode code, const char* errorBuffer) {
    // libcurl's error buffer is preferred. If it is empty or only whitespace, the code's generic
    // libcurl text is used instead.
    const QString text = QString::fromLocal8Bit(errorBuffer).trimmed();
    return text.isEmpty() ? QString::fromLatin1(curl_easy_strerror(code)) : text;
}

bool IsNetworkFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

QString WaitStopMessage(TWaitStop reason, CURLcode code, const QString& libraryText, const TWaitClock& clock,
                        const QString& server, const QString& address) {
    // Reasons that come from the clock are worded on their own and ignore the code; for example,
    // Stall with a 60 s stall time reports "nessun dato da 60 secondi". Library falls through to
    // wording by CURLcode.
    switch (reason) {
    case TWaitStop::Stall:
        return QStringLiteral("Il %1 non risponde, tempo di attesa scaduto: nessun dato da %2 secondi")
            .arg(server)
            .arg(clock.StallTime().count());
    case TWaitStop::Deadline:
        return QStringLiteral("Il trasferimento non si è concluso entro il tempo massimo di %1 secondi")
            .arg(clock.Deadline().count());
    case TWaitStop::Quitting:
        return QStringLiteral("Trasferimento interrotto: il programma si sta chiudendo");
    case TWaitStop::Library:
        break;
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Il %1 non risponde, tempo di attesa scaduto: %2").arg(server, libraryText);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Impossibile connettersi al %1: %2").arg(server, libraryText);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("Indirizzo del %1 non valido (%2): %3").arg(server, address, libraryText);
    default:
        return QStringLiteral("Errore di comunicazione con il %1: %2").arg(server, libraryText);
    }
}
