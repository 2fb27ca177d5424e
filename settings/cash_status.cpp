#include "settings/cash_status.h"

#include <algorithm>

#include "settings/eeprom.h"

namespace kkt {

std::optional<CashStatusData> CashStatusData::parse(ByteView b) {
    if (b.size() != kSize) return std::nullopt;
    CashStatusData c;
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; })) return c;
    ByteReader r(b);
    c.shiftCashInCount = *r.u16();
    c.shiftCashInSum = *r.u64();
    c.shiftCashOutCount = *r.u16();
    c.shiftCashOutSum = *r.u64();
    c.totalCashInCount = *r.u16();
    c.totalCashInSum = *r.u64();
    c.totalCashOutCount = *r.u16();
    c.totalCashOutSum = *r.u64();
    c.cashInDrawer = static_cast<std::int64_t>(*r.u64());
    return c;
}

Bytes CashStatusData::serialize() const {
    return ByteWriter()
        .u16(shiftCashInCount)
        .u64(shiftCashInSum)
        .u16(shiftCashOutCount)
        .u64(shiftCashOutSum)
        .u16(totalCashInCount)
        .u64(totalCashInSum)
        .u16(totalCashOutCount)
        .u64(totalCashOutSum)
        .u64(static_cast<std::uint64_t>(cashInDrawer))
        .take();
}

std::optional<CashStatusData> CashStatusData::readEeprom() {
    auto raw = eeprom::read(eeprom::kCashRecordOffset, kSize);
    if (!raw) return std::nullopt;
    return parse(*raw);
}

bool CashStatusData::writeEeprom() const {
    return eeprom::write(eeprom::kCashRecordOffset, serialize());
}

}  // namespace kkt
