// The core worker's printer commands and the factory serial number with
// arbitrary data and in any order, with the printer ready, out of paper or
// silent: nothing may crash, hang or leak.
#include <cstdint>

#include "tests/fuzz/fuzz_rig.h"

namespace {
constexpr std::uint16_t kCodes[] = {319, 448, 451, 452, 453, 454, 455, 456};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::fuzz::WorkerRig::instance().run(kkt::ByteView(data, size), kCodes);
    return 0;
}
