#pragma once
// What the register still owes the paper, in one slot under /nv: a document
// the FS may have signed whose printout is not yet out in full, or a cash
// move whose voucher is not. Written before the step that makes it owed and
// cleared once the paper is out, so a power cut in between leaves it for the
// next start. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace kkt {

inline constexpr std::string_view kPrintJournalFile = "/nv/PRINT_JOURNAL";

struct PrintJournal {
    static constexpr std::size_t kSize = 32;

    enum class Kind : std::uint8_t { None = 0, Document = 1, CashIn = 2, CashOut = 3 };
    Kind kind = Kind::None;
    // A document: the FS's last number before its finish and its FS type.
    std::uint32_t fdBefore = 0;
    std::uint8_t docType = 0;
    // A cash move: the sum, the all-time count of its kind before it, the
    // shift and the moment of the move.
    std::int64_t amount = 0;
    std::uint16_t countBefore = 0;
    std::uint16_t shift = 0;
    std::int64_t time = 0;

    bool empty() const { return kind == Kind::None; }

    // 32 bytes, the last four a CRC-32 of the rest; anything else (a torn or
    // foreign file) does not parse.
    Bytes serialize() const;
    static std::optional<PrintJournal> parse(ByteView b);

    // The slot as stored: empty when the file is missing or does not parse
    // (the latter logged). Read from the file once, then kept.
    static PrintJournal current();
    // Replaces the slot so that a power cut leaves the old or the new one.
    static bool save(const PrintJournal& entry);
    static bool clear();
    // Forgets the kept copy (tests; a process reads the file once).
    static void forget();

    bool operator==(const PrintJournal&) const = default;
};

}  // namespace kkt
