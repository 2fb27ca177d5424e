/*
 * Reads, writes, erases and dumps a byte store kept in one platform file and addressed by offset.
 * Nothing is cached here, so each call goes to the file.
 */
#include "core/eeprom.h"

#include "platform/platform.h"

namespace kkt::eeprom {
namespace {
std::string file() {
    return platform::path(platform::kEepromFile);
}
}  // namespace

std::optional<Bytes> read(long offset, std::size_t n) {
    auto b = platform::readAt(file(), offset, n);
    // A short read counts as a failure: the caller gets exactly n bytes or nothing.
    if (!b || b->size() != n) return std::nullopt;
    return b;
}

bool write(long offset, ByteView data) {
    return platform::writeAt(file(), offset, data, false);
}

bool erase() {
    const Bytes chunk(512, 0xFF);
    // Eight chunks of 512 bytes cover offsets 0 to 4095; a failed write leaves the earlier chunks
    // erased.
    for (long i = 0; i < 8; ++i)
        if (!platform::writeAt(file(), i * 512, chunk, false)) return false;
    return true;
}

bool dump(std::FILE* out) {
    if (!platform::fileExists(file())) return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (long offset = 0; offset <= 4032; offset += 64) {
        auto got = platform::readAt(file(), offset, 64);
        if (!got) return false;
        // Bytes the read did not return show as FF in the row.
        Bytes row(64, 0xFF);
        std::copy(got->begin(), got->end(), row.begin());
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i && i % 8 == 0) line += "  ";
            line.push_back(kDigits[row[i] >> 4]);
            line.push_back(kDigits[row[i] & 15]);
        }
        line.push_back('\n');
        std::fputs(line.c_str(), out);
    }
    std::fflush(out);
    return true;
}

}  // namespace kkt::eeprom
