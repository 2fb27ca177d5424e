// The host client's reply reader on arbitrary bytes, fed in pieces: every
// byte comes out exactly once, as noise, a bad frame or a reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/hostclient/hostclient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    kkt::tools::ReplyDecoder d;
    std::size_t out = 0;
    // The first byte picks the piece size, so frames get split everywhere.
    std::size_t step = size ? (data[0] % 16) + 1 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        d.feed(in.subspan(at, std::min(step, size - at)));
        while (auto item = d.next()) {
            if (item->bytes.empty()) __builtin_trap();
            if (item->kind == kkt::tools::ReplyDecoder::Kind::Reply &&
                (item->reply.frame != item->bytes ||
                 item->reply.data.size() + 7 > item->bytes.size()))
                __builtin_trap();
            out += item->bytes.size();
        }
    }
    if (out + d.buffered().size() != size) __builtin_trap();
    return 0;
}
