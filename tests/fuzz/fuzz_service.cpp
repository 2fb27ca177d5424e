// The FS service commands from arbitrary bytes, on a worker with neither a
// printer nor an FS link: byte 0 picks the code, bit 3 of it puts the service
// login in front, the rest is the command data. Every answer is a refusal.
#include <cstdint>
#include <cstdlib>

#include "core/core_worker.h"
#include "core/fs_service_worker.h"
#include "kkt/build_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint16_t kCodes[] = {64, 65, 67, 256, 261, 262, 418, 419, 420};
    static kkt::CoreWorker core;  // only the pass-through would use it
    kkt::ByteView in(data, size);
    if (in.empty()) return 0;
    kkt::ByteWriter w;
    if (in[0] & 0x08) w.u8(255).u32(kkt::build::kServiceAccessCode);
    w.bytes(in.subspan(1));
    const std::uint16_t code = kCodes[(in[0] & 0x07) + ((in[0] >> 4) & 1)];
    kkt::FsServiceWorker worker(nullptr, nullptr);
    const kkt::CoreApiResult r = worker.exec(core, kkt::CoreTransaction(code, 1, w.take()));
    if (r.code() == 0) std::abort();
    return 0;
}
