// The cash record and the cached FS status fed with arbitrary bytes: the
// record parses only at 48 bytes and writes back what it read (an erased
// record reads as zeros); decoded FS answers merge into the cached status
// without breaking its queries.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "archive/fs_status.h"
#include "fs/fs.h"
#include "settings/cash_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kkt::ByteView in(data, size);
    if (auto c = kkt::CashStatusData::parse(in)) {
        if (size != kkt::CashStatusData::kSize) std::abort();
        const kkt::Bytes back = c->serialize();
        const bool erased = back == kkt::Bytes(kkt::CashStatusData::kSize, 0) && in.front() == 0xFF;
        if (!erased && !std::equal(back.begin(), back.end(), in.begin())) std::abort();
    } else if (size == kkt::CashStatusData::kSize) {
        std::abort();
    }

    kkt::FsRep rep(kkt::FsReq(0, kkt::Bytes(in.begin(), in.end())).serialize());
    kkt::FsFullStatus s;
    kkt::FsStatus status;
    if (kkt::decodeFsStatus(rep, status) == 0) s.status = status;
    kkt::FsLifetime lifetime;
    if (kkt::decodeFsLifetime(rep, lifetime) == 0) s.storeLifetime(lifetime);
    if (s.lifetime && (s.lifetime->expiryDate <= 0 || s.lifetime->regsLeft == 0)) std::abort();
    kkt::ShiftParams shift;
    if (kkt::decodeShiftParams(rep, shift) == 0) s.shift = shift;
    (void)s.isRegistered();
    (void)s.isShiftOpen();
    if (s.status && s.fsNumber() != s.status->fsNumber) std::abort();
    return 0;
}
