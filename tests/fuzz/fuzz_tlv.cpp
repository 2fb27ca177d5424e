// TLV streams that lie about their lengths: the parsers, every reader on
// every item, and nested structures a few levels down.
#include <cstdint>

#include "fiscaldata/fiscaldata.h"

namespace {

void readAll(const kkt::Tlv& t, int depth) {
    bool ok = false;
    (void)t.asByte(&ok);
    (void)t.asBool(&ok);
    (void)t.asU16(&ok);
    (void)t.asU32(&ok);
    (void)t.asDateTime(&ok);
    (void)t.asVln(&ok);
    kkt::Decimal d = t.asFvln(&ok);
    (void)d.toString();
    (void)d.rescale(kkt::Decimal::kMoney);
    (void)kkt::itemSum(d, d);
    (void)(d < kkt::Decimal());
    (void)t.asText();
    if (depth == 0) return;
    for (const kkt::Tlv& child : kkt::parseTlvList(t)) readAll(child, depth - 1);
    (void)kkt::parseTlvMap(t);
    (void)kkt::parseTlvMultiMap(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    bool ok = false;
    kkt::TlvList list = kkt::parseTlvList(in, &ok);
    for (const kkt::Tlv& t : list) {
        if (!t.isValid()) __builtin_trap();
        readAll(t, 3);
    }
    // What parses re-serialises to a stream that parses to the same items.
    bool again = false;
    if (kkt::parseTlvList(kkt::serializeTlvList(list), &again) != list) __builtin_trap();
    if (again != !list.empty()) __builtin_trap();

    bool mapOk = false, multiOk = false;
    kkt::TlvMap map = kkt::parseTlvMap(in, &mapOk);
    kkt::TlvMultiMap multi = kkt::parseTlvMultiMap(in, &multiOk);
    if (mapOk != ok || multiOk != ok || multi.size() != list.size() || map.size() > list.size())
        __builtin_trap();

    kkt::Tlv one;
    if (one.parse(in) && one.serializedSize() != size) __builtin_trap();
    kkt::ByteView buf = in;
    while (one.takeFront(buf)) {
    }
    return 0;
}
