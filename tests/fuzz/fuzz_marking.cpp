// Marking codes of any bytes: recognition always ends in an accepted kind,
// an unknown code keeps what was sent, and the product code and fraction
// survive their TLV round trips.
#include <cstdint>
#include <string>
#include <string_view>

#include "fiscaldata/marking.h"
#include "registration/registration.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string_view sent = !in.empty() && in.front() == '\x1D' ? in.substr(1) : in;

    kkt::MarkingRecord rec;
    rec.recognise(in);
    const kkt::ProductCode& pc = rec.productCode;
    check(rec.recognised == !sent.empty());
    check(kkt::isAcceptedCodeKind(pc.kind));
    if (pc.kind == kkt::codekind::kUnknown) {
        check(rec.code == sent);
        check(pc.value == sent.substr(0, 32));
    } else {
        check(rec.code == kkt::trimField(sent));
    }
    if (pc.kind == kkt::codekind::kGs1 || pc.kind == kkt::codekind::kGs1Checked)
        check(pc.value.starts_with("01") && pc.value.size() <= 38);
    if (pc.kind != kkt::codekind::kGs1Checked)
        check(rec.element91.empty() && rec.element92.empty() && rec.element93.empty());
    check(rec.element91.empty() || rec.element91.size() == 4);
    check(rec.element93.empty() || rec.element93.size() == 4);
    if (rec.isValid()) check(rec.recognised);

    if (kkt::trimField(pc.value) == pc.value) check(kkt::ProductCode::fromTlv(pc.toTlv()) == pc);

    // The same bytes as a fraction structure.
    kkt::Tlv t;
    if (t.parse(kkt::ByteView(data, size))) {
        const kkt::Fraction f = kkt::Fraction::fromTlv(t);
        (void)f.text();
        if (f.isValid()) check(kkt::Fraction::fromTlv(f.toTlv()) == f);
        (void)kkt::ProductCode::fromTlv(t);
    }
    return 0;
}
