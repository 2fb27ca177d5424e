// Registration parameters from arbitrary TLV streams: every field reader, the
// checks and the printed names must cope with any value size and content.
#include <cstdint>

#include "registration/regdata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    kkt::TlvList items = kkt::parseTlvList(in);
    kkt::RegData reg = kkt::regDataFromParams(items);
    (void)reg.isValid();

    // Applying the same list again on top changes nothing.
    kkt::RegData again = reg;
    again.applyTlvList(items, false);
    if (!(again == reg)) __builtin_trap();

    // Each tag of the list, whatever its size, as every level sees it.
    for (const kkt::Tlv& item : items) {
        kkt::CoreRegData core;
        core.applyTlv(item);
        (void)core.isValid();
    }
    (void)kkt::taxSystemsText(reg.taxSystems);
    (void)kkt::usageFlagNames(reg.usageFlags);
    (void)kkt::changeReasonsText(reg.changeReasons);
    (void)kkt::ffdVersionName(reg.ffdVersion);
    if (size >= 2) (void)kkt::usageFlagsFromModes(data[0], data[1]);
    return 0;
}
