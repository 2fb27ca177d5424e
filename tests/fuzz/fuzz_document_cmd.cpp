// The document commands (shift, report, registration and closing documents,
// receipts and corrections with their data, marking data and marked items,
// cancellation) with arbitrary data and in any order, against the FS model
// and the printer stand-in: nothing may crash, hang or leak.
#include <cstdint>

#include "tests/fuzz/fuzz_rig.h"

namespace {
constexpr std::uint16_t kCodes[] = {4,  5,  6,  7,  17,  18,  19,  20, 21,
                                    22, 23, 24, 25, 162, 163, 183, 439};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::fuzz::WorkerRig::instance().run(kkt::ByteView(data, size), kCodes);
    return 0;
}
