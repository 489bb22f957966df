// The generic server answer (login, logout, register, regOrder): the bytes as they come off the
// wire, read as Windows-1252 text, parsed, and every value the client reads taken out of it.

#include "FuzzSupport.h"
#include "server/XMLAnswer.h"
#include "server/XMLResponse.h"

#include <cstddef>
#include <cstdint>

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::Tolerate([&] {
        const auto content = XMLResponse::LoadResponse(AnswerText(body));
        const TXMLResultType result = content.Result();
        fuzz::Tolerate([&] { (void)result.Passed(); });
        (void)result.Message();
        (void)result.Errno();
        (void)result.Errlevel();
        fuzz::Tolerate([&] { result.Check(); });
    });
    return 0;
}
