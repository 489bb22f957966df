// The order-info document an app leaves beside its order: the item, its subitems and their
// numbers as the order store reads them.

#include "FuzzSupport.h"
#include "orders/XMLOrderInfo.h"

#include <cstddef>
#include <cstdint>

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::Tolerate([&] {
        const TXMLOrderInfo info(bytes);
        if (!info.HasItem && (!info.Descr.isEmpty() || !info.Subitems.isEmpty()))
            fuzz::Finding("an order-info document without an item has item values");
        fuzz::Tolerate([&] { (void)info.Count(); });
        fuzz::Tolerate([&] { (void)info.Qta(); });
        for (const TXMLOrderInfoSubitem& subitem : info.Subitems)
            fuzz::Tolerate([&] { (void)subitem.Qta(); });
    });
    return 0;
}
