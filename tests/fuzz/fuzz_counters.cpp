// Totals counters from TLV structures and from packed 0x36 answers, and
// their printouts.
#include <cstdint>

#include "archive/archive.h"

namespace {

void print(const kkt::FsTotals& t) {
    for (const kkt::PrintBlock& b : kkt::printTotals(t, t.receiptCount % 2 == 0))
        (void)kkt::render(b);
    (void)kkt::cashTotal(t).toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    for (const kkt::Tlv& item : kkt::parseTlvList(in)) {
        kkt::FsTotals t;
        if (t.load(item)) print(t);
        kkt::FsShortTotals s;
        if (s.load(item)) {
            for (const kkt::PrintBlock& b : kkt::printShortTotals(s, true, "--"))
                (void)kkt::render(b);
        }
    }
    // The same bytes as the value of each totals tag.
    for (int tag : {1157, 1194, 1158, 1133}) {
        kkt::Tlv item(static_cast<std::uint16_t>(tag), kkt::Bytes(in.begin(), in.end()));
        kkt::FsTotals t;
        if (t.load(item) != (tag == 1157 || tag == 1194)) __builtin_trap();
        if (tag == 1157) print(t);
    }
    // Packed: raw, and padded to the answer size.
    kkt::FsTotals t;
    if (t.parsePacked(in, 1) != (size == kkt::FsTotals::kPackedSize)) __builtin_trap();
    kkt::Bytes packed(in.begin(), in.end());
    packed.resize(kkt::FsTotals::kPackedSize);
    if (!t.parsePacked(packed, 0)) __builtin_trap();
    print(t);
    return 0;
}
