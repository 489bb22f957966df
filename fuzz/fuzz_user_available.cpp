// The answer to the user-name check: `available` by the boolean rule and the call's result.

#include "FuzzSupport.h"
#include "server/XMLAnswer.h"
#include "server/XMLUserAvailableResponse.h"

#include <cstddef>
#include <cstdint>

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::Tolerate([&] {
        const auto content = XMLUserAvailableResponse::LoadUserAvailableResponse(AnswerText(body));
        fuzz::Tolerate([&] { (void)content.Available(); });
        const TXMLResultType result = content.Result();
        fuzz::Tolerate([&] { result.Check(); });
        (void)result.Message();
    });
    return 0;
}
