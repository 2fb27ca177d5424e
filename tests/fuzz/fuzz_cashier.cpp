// Cashier records from arbitrary bytes: decoding never reads past the record
// and a decoded record encodes back to the same texts.
#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    kkt::Bytes fixed(in.begin(), in.end());
    fixed.resize(kkt::Cashier::kRecordSize, 0xFF);
    for (kkt::ByteView raw : {in, kkt::ByteView(fixed)}) {
        (void)kkt::Cashier::fromHostBytes(raw);
        auto c = kkt::Cashier::decode(raw);
        if (!c) continue;
        (void)c->isActive();
        (void)c->effectiveRights();
        if (c->name.size() > 255 || c->shortName.size() > 31 || c->passwordText.size() > 31 ||
            c->inn.size() > 12)
            __builtin_trap();
        auto again = kkt::Cashier::decode(c->encode());
        if (!again || !(*again == *c)) __builtin_trap();
    }
    return 0;
}
