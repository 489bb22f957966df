#include "core/Errors.h"

#include "core/Logging.h"
#include "core/WindowThread.h"

#include <QtGlobal>

#include <new>
#include <utility>

EError::EError(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}

namespace {
TErrorDisplay& Display() {
    static TErrorDisplay display;
    return display;
}
} // namespace

void SetErrorDisplay(TErrorDisplay display) {
    Display() = std::move(display);
}

void ShowError(const EError& error) {
    // A program that is quitting shows no more boxes (they could not run): the log keeps it.
    if (ProgramQuitting()) {
        qCWarning(lcCore) << "error while quitting:" << error.Message();
        return;
    }
    if (Display())
        Display()(error);
    else
        qWarning("%s", error.what());
}

void Guarded(const std::function<void()>& body) noexcept {
    try {
        try {
            body();
        } catch (const EError& error) {
            ShowError(error);
        } catch (const std::bad_alloc&) {
            ShowError(EError(QStringLiteral("Memoria insufficiente")));
        } catch (const std::exception& error) {
            ShowError(EError(QString::fromLocal8Bit(error.what())));
        } catch (...) {
            ShowError(EError(QStringLiteral("Errore imprevisto")));
        }
    } catch (...) {
        // The display itself failed: there is nobody left to tell, and the program goes on.
        qWarning("error display failed");
    }
}
