/*
 * Keeps one print journal entry as a checksummed 32-byte record, with a process-wide copy in
 * memory. save() serializes an entry, replaces the file and only then updates the copy. current()
 * fills an absent copy through parse(), and clear() saves an empty entry. The copy has no lock, so
 * all callers must share one thread.
 */
#include "settings/print_journal.h"

#include <string>

#include "base/crc.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt {
namespace {

constexpr std::uint8_t kMagic0 = 'P';
constexpr std::uint8_t kMagic1 = 'J';
constexpr std::size_t kCrcAt = PrintJournal::kSize - 4;

std::optional<PrintJournal>& kept() {
    static std::optional<PrintJournal> entry;
    return entry;
}

}  // namespace

Bytes PrintJournal::serialize() const {
    ByteWriter w;
    // The fields take 4 + 4 + 8 + 2 + 2 + 8 = 28 bytes, which puts the CRC at kCrcAt; parse()
    // reads by these same offsets.
    w.u8(kMagic0).u8(kMagic1).u8(static_cast<std::uint8_t>(kind)).u8(docType);
    w.u32(fdBefore).u64(static_cast<std::uint64_t>(amount));
    w.u16(countBefore).u16(shift).u64(static_cast<std::uint64_t>(time));
    Bytes b = w.take();
    const std::uint32_t crc = crc32(b);
    return ByteWriter().bytes(b).u32(crc).take();
}

std::optional<PrintJournal> PrintJournal::parse(ByteView b) {
    if (b.size() != kSize || b[0] != kMagic0 || b[1] != kMagic1) return std::nullopt;
    if (crc32(b.first(kCrcAt)) != loadLe32(b, kCrcAt)) return std::nullopt;
    // A good CRC does not make the kind valid, so values above 3 are refused before the cast.
    if (b[2] > static_cast<std::uint8_t>(Kind::CashOut)) return std::nullopt;
    PrintJournal j;
    j.kind = static_cast<Kind>(b[2]);
    j.docType = b[3];
    j.fdBefore = loadLe32(b, 4);
    j.amount = static_cast<std::int64_t>(loadLe64(b, 8));
    j.countBefore = loadLe16(b, 16);
    j.shift = loadLe16(b, 18);
    j.time = static_cast<std::int64_t>(loadLe64(b, 20));
    return j;
}

PrintJournal PrintJournal::current() {
    if (!kept()) {
        PrintJournal entry;
        const std::string path = platform::path(kPrintJournalFile);
        if (platform::fileExists(path)) {
            // One byte more than a record is asked for, so a longer file fails parse()'s size
            // check.
            const auto raw = platform::readAt(path, 0, kSize + 1);
            if (auto parsed = raw ? parse(*raw) : std::nullopt)
                entry = *parsed;
            else
                KKT_LOG_WARN("print journal %s unreadable or damaged: ignored", path.c_str());
        }
        // An empty result is kept too, so a damaged file is read and logged once.
        kept() = entry;
    }
    return *kept();
}

bool PrintJournal::save(const PrintJournal& entry) {
    const std::string path = platform::path(kPrintJournalFile);
    if (!platform::replaceAt(path, 0, entry.serialize(), true)) {
        KKT_LOG_WARN("print journal %s not written: %s", path.c_str(),
                     platform::lastError().text().c_str());
        // What is on the file is not known: read it again when asked.
        kept().reset();
        return false;
    }
    kept() = entry;
    return true;
}

bool PrintJournal::clear() {
    // Skips the write only when the slot is known to be empty; with nothing kept, the file is
    // written.
    if (kept() && kept()->empty()) return true;
    return save(PrintJournal{});
}

void PrintJournal::forget() {
    kept().reset();
}

}  // namespace kkt
