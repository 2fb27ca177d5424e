// The configuration commands (cashier records, the clock, device and printer
// settings) with arbitrary data and in any order, against the FS model and
// the printer stand-in: nothing may crash, hang or leak.
#include <cstdint>

#include "tests/fuzz/fuzz_rig.h"

namespace {
constexpr std::uint16_t kCodes[] = {257, 258, 259, 260, 320, 321, 449, 450};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::fuzz::WorkerRig::instance().run(kkt::ByteView(data, size), kCodes);
    return 0;
}
