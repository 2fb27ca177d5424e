// Host frames: cutting, request and reply decoding must take any bytes.
#include <cstdint>

#include "hostframe/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and shared by all later ones.
    static const kkt::Crc16Table table = kkt::makeCrc16Table();
    kkt::ByteView in(data, size);
    kkt::hostframe::decodeRequest(in);
    kkt::hostframe::decodeReply(in);
    std::size_t at = 0;
    while (at < size) {
        auto cut = kkt::hostframe::cutFrame(table, in.subspan(at));
        // No more bytes will come, so an unfinished tail ends the walk.
        if (cut.status == kkt::hostframe::Cut::NeedMore) break;
        if (cut.status == kkt::hostframe::Cut::Frame) kkt::hostframe::decodeRequest(cut.payload);
        // A cut that consumed nothing still moves on by one byte, so the loop ends.
        at += cut.consumed ? cut.consumed : 1;
    }
    return 0;
}
