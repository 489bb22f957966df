// The answer to the package request: every attribute of `pacchetto` and the call's result.

#include "FuzzSupport.h"
#include "server/XMLAnswer.h"
#include "server/XMLGetPacchettoResponse.h"

#include <cstddef>
#include <cstdint>

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::Tolerate([&] {
        const auto content = XMLGetPacchettoResponse::LoadPackageResponse(AnswerText(body));
        fuzz::Tolerate([&] { content.Result().Check(); });
        const auto package = content.Pacchetto();
        (void)package.Id();
        (void)package.IdDitta();
        (void)package.IdProduttore();
        (void)package.TipoPacchetto();
        // The FTP values go into a URL and a login later on: squeeze them the way the send does.
        for (const QString& text :
             {package.DataAttivazione(), package.ServizioSpedizione(), package.SpeseSpedizione(),
              package.FtpHost(), package.FtpPath(), package.FtpUser(), package.FtpPass()})
            (void)To8BitText(text);
    });
    return 0;
}
