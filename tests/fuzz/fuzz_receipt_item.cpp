// Receipt items from arbitrary bytes, read one of two ways: as a TLV stream,
// or as items whose tags are picked from the tags an item knows (so that nested
// item, marking and fraction structures come up often). Both kinds of item
// load, check, build their FS structure and print; a plain item's structure
// must load back to an item that writes the same structure.
#include <cstdint>
#include <iterator>

#include "fiscaldata/fiscaldata.h"
#include "printing/printing.h"

namespace {

using namespace kkt;

constexpr std::uint16_t kTags[] = {
    1023, 1030, 1043, 1059, 1079, 1163, 1191, 1198, 1199, 1200, 1212, 1214, 1222, 1223, 1224, 1226,
    1229, 1230, 1231, 1260, 2108, 1291, 1292, 1293, 1294, 2000, 2005, 2007, 2100, 2101, 2105, 2106,
    2109, 2110, 2114, 2115, 1301, 1302, 1305, 1225, 1171, 1073, 1262, 1263, 1264, 1265,
};
constexpr std::uint16_t kStructures[] = {1059, 1163, 1223, 1224, 1260, 1291, 1292, 2007};
constexpr int kMaxDepth = 4;

bool isStructure(std::uint16_t tag) {
    for (std::uint16_t s : kStructures)
        if (s == tag) return true;
    return false;
}

// Each item: a tag selector byte, a length byte, then the value; the value
// of a structure tag is read the same way, a few levels down.
TlvList guided(ByteView bytes, int depth) {
    TlvList out;
    ByteReader r(bytes);
    while (!r.empty()) {
        const std::uint8_t pick = r.u8().value_or(0);
        const std::size_t length = r.u8().value_or(0);
        const ByteView value = r.take(length).value_or(r.rest());
        const std::uint16_t tag = kTags[pick % std::size(kTags)];
        if (isStructure(tag) && depth < kMaxDepth)
            out.push_back(Tlv().setStruct(tag, guided(value, depth + 1)));
        else
            out.emplace_back(tag, Bytes(value.begin(), value.end()));
    }
    return out;
}

// The item's FS structure, after every other operation on it.
Tlv exercise(SimpleReceiptOperation& op, const TlvList& items) {
    op.load(items);
    (void)op.validate();
    (void)op.checkAmounts(op.subjectType - 1);
    (void)op.itemSum();
    (void)op.vatPerUnit();
    (void)op.itemVat();
    (void)render(op.printBlock());
    op.incrementQuantity();
    op.decrementQuantity();
    Tlv out = op.toTlv();
    if (out.tag() != SimpleReceiptOperation::kTag) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);
    // Odd sizes are read as guided items, even ones as a plain stream.
    setDefaultPaperWidth(size % 4 < 2 ? 57 : 80);
    const TlvList items = size % 2 ? guided(in, 0) : parseTlvList(in);

    SimpleReceiptOperation plain;
    const Tlv out = exercise(plain, items);
    SimpleReceiptOperation again;
    again.load(parseTlvList(out));
    if (!(again.toTlv() == out)) __builtin_trap();

    // Marked: the items as they come, then as one item structure.
    ReceiptOperation marked;
    (void)exercise(marked, items);
    marked.loadOne(Tlv().setStruct(SimpleReceiptOperation::kTag, items));
    (void)marked.validate();
    return 0;
}
