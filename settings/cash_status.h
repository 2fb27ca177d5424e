#pragma once
// The cash record kept in the EEPROM at offset 70: cash-in and cash-out
// counts and sums for the shift and for all time, and the cash in the
// drawer. 48 bytes, little-endian, amounts in kopecks. A plain value; the
// shared device state publishes it through a shared handle.
//
// In the chip the record at 70 keeps its layout and is followed by its
// CRC-32 (118, 4 bytes LE); a second copy with its own CRC-32 sits at 128
// (176 for its CRC). A write puts the copy first, then the record, so a
// write cut short leaves one of the two whole: the record when it checks,
// else the copy. A record without a check (all 0xFF at 118, as a chip
// written before the check existed) is taken as it is.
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

    static constexpr long kCopyOffset = 128;
    static constexpr std::size_t kSlotSize = kSize + 4;  // the record and its CRC
    static constexpr std::size_t kImageSize = 110;       // 70..179: both slots

    // The record in force: the last whole one the EEPROM holds (a torn one
    // is never taken; with no whole one at all the record starts again from
    // zero, in the log). Nothing when the EEPROM cannot be read. The chip is
    // read once; after that the record last read or written is answered
    // from memory (the register is the chip's only writer), and the chip is
    // read again only after a write that may have left it unknown.
    static std::optional<CashStatusData> readEeprom();
    // Drops what memory holds, as a restart does: the next read goes to the
    // chip. For a chip changed by someone else (tests, a wiped chip).
    static void forget();
    // True when the record is the one in force afterwards: a write reported
    // failed is read back, and counts as done when the chip holds it.
    bool writeEeprom() const;
    // For a change already made elsewhere (a signed document): when the write
    // fails the record stays in force in memory, in the log, and each later
    // read tries the write again until it holds.
    bool writeEepromOrKeep() const;
    // Both slots as the EEPROM holds them from offset 70 (kImageSize bytes).
    Bytes storedImage() const;

    bool operator==(const CashStatusData&) const = default;
};

using CashStatusPtr = std::shared_ptr<const CashStatusData>;

}  // namespace kkt
