#pragma once
// The cash record kept in the EEPROM at offset 70: cash-in and cash-out
// counts and sums for the shift and for all time, and the cash in the
// drawer. 48 bytes, little-endian, amounts in kopecks. A plain value; the
// shared device state publishes it through a shared handle.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"

namespace kkt {

struct CashStatusData {
    static constexpr std::size_t kSize = 48;

    // Counts wrap at 16 bits, sums at 64.
    std::uint16_t shiftCashInCount = 0;
    std::uint64_t shiftCashInSum = 0;
    std::uint16_t shiftCashOutCount = 0;
    std::uint64_t shiftCashOutSum = 0;
    std::uint16_t totalCashInCount = 0;
    std::uint64_t totalCashInSum = 0;
    std::uint16_t totalCashOutCount = 0;
    std::uint64_t totalCashOutSum = 0;
    std::int64_t cashInDrawer = 0;

    // Exactly 48 bytes; an erased record (all 0xFF) reads as all zeros.
    static std::optional<CashStatusData> parse(ByteView b);
    Bytes serialize() const;

    // The record in the EEPROM; nothing when it cannot be read.
    static std::optional<CashStatusData> readEeprom();
    bool writeEeprom() const;

    bool operator==(const CashStatusData&) const = default;
};

using CashStatusPtr = std::shared_ptr<const CashStatusData>;

}  // namespace kkt
