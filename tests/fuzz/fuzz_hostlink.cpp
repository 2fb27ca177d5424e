// The host link's request reader on a byte stream: the input comes in
// length-prefixed chunks, each arriving before the next read, so frames may
// be split, run together or broken anywhere. Each read must give a request
// or one of the link's frame errors, and the reader must never wait for
// bytes that are not there.
#include <cstdint>

#include "base/result_codes.h"
#include "hostlink/hostlink.h"
#include "tests/fuzz/fake_devices.h"

namespace {

bool readResult(std::uint16_t rc) {
    using kkt::ResultCode;
    for (ResultCode c : {ResultCode::Ok, ResultCode::QueueFailed, ResultCode::FrameCrc,
                         ResultCode::FrameLength, ResultCode::FrameNoStart, ResultCode::NoFrame})
        if (rc == kkt::code(c)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& devices = kkt::fuzz::FakeDevices::instance();
    kkt::fuzz::FakePort& port = devices.serial.port("host");
    port.input.clear();
    kkt::HostLink link("host");
    kkt::fuzz::Pieces chunks(kkt::ByteView(data, size));
    // Bounded: every read takes at least one byte or ends the chunk.
    for (int reads = 0; reads < 4096; ++reads) {
        if (port.input.empty()) {
            if (chunks.empty()) break;
            port.send(chunks.piece());
        }
        if (!link.isOpen() && !link.open()) __builtin_trap();
        const std::uint16_t rc = kkt::code(link.readFrame());
        if (!readResult(rc)) __builtin_trap();
        if (rc != 0 && rc != kkt::code(kkt::ResultCode::NoFrame))
            link.writeReply(kkt::CoreApiResult(rc));
    }
    return 0;
}
