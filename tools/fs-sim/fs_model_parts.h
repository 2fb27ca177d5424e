#pragma once
// What the files of the FS emulator's model share: document types, answers,
// date-times, items, the fiscal sign, the registration block and the checks
// and totals the finishes call on.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools::fs_model {

inline constexpr std::int64_t kDay = 86400;
inline constexpr std::size_t kMaxDocumentData = 32768;  // TLV bytes one document may collect
inline constexpr std::uint8_t kFfdVersion = 4;          // format 1.2

// Document types.
inline constexpr std::uint8_t kRegistration = 1, kShiftOpen = 2, kReceipt = 3, kForm = 4,
                              kShiftClose = 5, kFsClose = 6, kReRegistration = 11, kCalcReport = 21,
                              kCorrection = 31, kCorrectionForm = 41;

inline bool isReceipt(std::uint8_t type) {
    return type == kReceipt || type == kForm || type == kCorrection || type == kCorrectionForm;
}
inline bool isCorrection(std::uint8_t type) {
    return type == kCorrection || type == kCorrectionForm;
}
inline bool isRegistration(std::uint8_t type) {
    return type == kRegistration || type == kReRegistration;
}

inline FsAnswer ok(Bytes data = {}) {
    return {0, std::move(data)};
}
inline FsAnswer fail(std::uint8_t e, Bytes data = {}) {
    return {e, std::move(data)};
}

// A 5-byte FS date-time with sane fields, as an instant. The time is local:
// the zone's own rule says whether summer time applies, so a document dated
// in July is kept at the instant the register meant.
std::optional<std::int64_t> dateTimeOf(ByteView b);
Bytes dateOf(std::int64_t t);  // the 3-byte date

void putUnsigned(ByteWriter& w, std::uint64_t v, int bytes);  // little-endian, `bytes` long

Tlv byteItem(std::uint16_t tag, std::uint8_t v);
Tlv u32Item(std::uint16_t tag, std::uint32_t v);
Tlv u16Item(std::uint16_t tag, std::uint16_t v);
Tlv vlnItem(std::uint16_t tag, std::uint64_t v);
const Tlv* findItem(const TlvList& items, std::uint16_t tag);

// SipHash-2-4: the keyed function behind fiscal signs.
std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, ByteView m);
// Two 64-bit key halves from the key text (FNV-1a with two offsets).
std::pair<std::uint64_t, std::uint64_t> keyHalves(std::string_view key);

// Registration block fields (after the date-time of 0xA3).
struct Block {
    ByteView inn, regNumber, ofdInn;
    std::uint8_t tax = 0, mode = 0, ext = 0;
    std::optional<std::uint32_t> reasons;
};
Block readBlock(ByteView b);

// ---- totals (fs_totals.cpp)
// One operation's counters as the counters answer lays them out.
void putCounters(ByteWriter& w, const FsOpCounters& c);
// The receipt's sums from its items: payments and receipt-level VAT.
FsOpCounters receiptSums(const TlvList& items, std::uint64_t total);
void addReceipt(FsTotalsSet& t, const FsArchivedDocument& d);
void addTotals(FsTotalsSet& to, const FsTotalsSet& from);

// ---- what the FS checks before it signs (fs_checks.cpp)
// A refusal names the requisite in its answer (2 bytes, the tag).
struct Refusal {
    std::uint8_t error;
    std::uint16_t tag;
};
FsAnswer refuse(const Refusal& r);
// Data (0x07, 0xB7) as it comes: the tags its document may carry, the
// length of every text and the items' VAT rates.
std::optional<Refusal> dataRefusal(std::uint8_t type, const TlvList& items);
// A receipt whole, when it is finished.
std::optional<Refusal> receiptRefusal(const TlvList& sent, std::uint64_t total);

}  // namespace kkt::tools::fs_model
