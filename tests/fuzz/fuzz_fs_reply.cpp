// FS replies: any bytes as a frame, and any bytes wrapped into a frame with a
// good check sum, so that the answer decoders see arbitrary data too.
#include <cstdint>

#include "fs/fs.h"

namespace {

void decodeAll(const kkt::FsRep& rep) {
    (void)rep.fsError();
    (void)rep.fsResultCode();
    (void)kkt::makeApiResult(rep);
    kkt::FsStatus status;
    kkt::FsLifetime lifetime;
    kkt::FsMemoryResource memory;
    kkt::ShiftParams shift;
    kkt::ExchangeStatus exchange;
    kkt::LabelsExchangeStatus labels;
    (void)kkt::decodeFsStatus(rep, status);
    (void)kkt::decodeFsLifetime(rep, lifetime);
    (void)kkt::decodeFsMemoryResource(rep, memory);
    (void)kkt::decodeShiftParams(rep, shift);
    (void)kkt::decodeExchangeStatus(rep, exchange);
    (void)kkt::decodeLabelsExchangeStatus(rep, labels);
    (void)kkt::fromFsDateTime(rep.data());
    (void)kkt::fromFsDate(rep.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    kkt::FsRep raw(in);
    if (raw.parseStatus() > 4) __builtin_trap();
    decodeAll(raw);

    if (size == 0) return 0;
    kkt::Bytes body(in.begin() + 1, in.end());
    kkt::Bytes frame = kkt::FsReq(in[0], body).serialize();
    kkt::FsRep wrapped(frame);
    if (wrapped.parseStatus() != 0 || wrapped.data() != body) __builtin_trap();
    decodeAll(wrapped);
    (void)kkt::FsReq(in[0], body).isValid();
    return 0;
}
