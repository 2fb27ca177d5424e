// Receipt requisites from arbitrary structures: the input is taken as the
// children of every requisite structure, and each of its items as a child
// too. Whatever a record writes must read back to a record that writes the
// same bytes.
#include <cstdint>

#include "fiscaldata/fiscaldata.h"

namespace {

// The input itself is not compared with the output: the first write is the reference, and a record
// read from it must write an equal structure. The caller passes the writer because some toTlv
// calls take a tag or a type.
template <typename Record, typename Write>
void roundTrip(const kkt::Tlv& in, Write write) {
    Record r = Record::fromTlv(in);
    kkt::Tlv out = write(r);
    // A first write that is not a valid TLV ends the trip here, with nothing read back.
    if (!out.isValid()) return;
    if (!(write(Record::fromTlv(out)) == out)) __builtin_trap();
}

// Only the value of t is used: each structure's own tag replaces the tag of t, so the same bytes
// reach every reader.
void readAll(const kkt::Tlv& t) {
    using namespace kkt;
    const auto lenient = CheckForm::Lenient;
    roundTrip<UserRequisite>(Tlv(UserRequisite::kTag, t.value()),
                             [](const auto& r) { return r.toTlv(); });
    roundTrip<OperationalRequisite>(Tlv(OperationalRequisite::kTag, t.value()), [&](const auto& r) {
        (void)r.check(lenient);
        return r.toTlv();
    });
    for (std::uint16_t tag : {IndustryRequisite::kItemTag, IndustryRequisite::kReceiptTag})
        roundTrip<IndustryRequisite>(Tlv(tag, t.value()), [&](const auto& r) {
            (void)r.check(lenient);
            return r.toTlv(tag);
        });
    roundTrip<SupplierData>(Tlv(SupplierData::kTag, t.value()), [&](const auto& r) {
        (void)r.check(lenient);
        return r.toTlv();
    });
    // The type goes to both the check and the write, so each value from 0 to 16 gets its own round
    // trip.
    for (std::uint8_t type = 0; type <= 16; ++type)
        roundTrip<AgentData>(Tlv(AgentData::kTag, t.value()), [&](const auto& r) {
            (void)r.check(type);
            return r.toTlv(type);
        });
    roundTrip<CorrectionBasis>(Tlv(CorrectionBasis::kTag, t.value()),
                               [](const auto& r) { return r.toTlv(); });
    roundTrip<CustomerData>(Tlv(CustomerData::kTag, t.value()), [&](const auto& r) {
        (void)r.check(lenient);
        return r.toTlv();
    });
    roundTrip<VatAmountByRate>(Tlv(VatAmountByRate::kTag, t.value()),
                               [](const auto& r) { return r.toTlv(); });
    roundTrip<VatAmountsByRate>(Tlv(VatAmountsByRate::kTag, t.value()), [](const auto& r) {
        for (std::uint8_t rate = 0; rate < 14; ++rate) (void)r.amount(rate);
        return r.toTlv();
    });
    roundTrip<CashlessPayments>(Tlv(CashlessPayments::kTag, t.value()), [](const auto& r) {
        (void)r.check();
        return r.toTlv();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    // Tag 1 is a mere carrier, as readAll takes the value alone. Input longer than kMaxValue skips
    // this pass but is still parsed as a list below.
    if (size <= kkt::Tlv::kMaxValue) readAll(kkt::Tlv(1, kkt::Bytes(in.begin(), in.end())));
    for (const kkt::Tlv& item : kkt::parseTlvList(in)) readAll(item);
    return 0;
}
