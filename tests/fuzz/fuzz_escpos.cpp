// The printer emulator's decoder and renderers on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tools/printer-sim/escpos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kkt::tools::escpos;
    const kkt::ByteView bytes(data, size);
    for (const Document& d : decode(bytes, size % 2 ? 58 : 80)) {
        (void)d.text(58);
        if (size % 2 == 0) (void)d.json();
        // Pictures for one small input in sixteen only: drawing dot by dot
        // costs more than all the rest.
        if (size < 512 && size % 16 == 0) (void)renderBitmap(d, 80);
    }
    return 0;
}
