#include "settings/eeprom.h"

#include <atomic>

#include "platform/platform.h"

namespace kkt::eeprom {
namespace {
std::string file() {
    return platform::path(platform::kEepromFile);
}

// On the board each byte is an I2C transfer: what the reads cost.
std::atomic<std::uint64_t> readSoFar{0};

std::optional<Bytes> readChip(long offset, std::size_t n) {
    auto b = platform::readAt(file(), offset, n);
    if (b) readSoFar += b->size();
    return b;
}
}  // namespace

std::uint64_t bytesRead() {
    return readSoFar;
}

std::optional<Bytes> read(long offset, std::size_t n) {
    auto b = readChip(offset, n);
    if (!b || b->size() != n) return std::nullopt;
    return b;
}

bool write(long offset, ByteView data) {
    return platform::writeAt(file(), offset, data, false);
}

bool erase() {
    const Bytes chunk(512, 0xFF);
    for (long i = 0; i < 8; ++i)
        if (!platform::writeAt(file(), i * 512, chunk, false)) return false;
    return true;
}

bool dump(std::FILE* out) {
    // One read of the whole chip; what a short file lacks reads as erased.
    auto got = readChip(0, platform::kEepromSize);
    if (!got) return false;
    Bytes all(platform::kEepromSize, 0xFF);
    std::copy(got->begin(), got->end(), all.begin());
    for (std::size_t row = 0; row < all.size(); row += 64) {
        std::string line;
        for (std::size_t group = row; group < row + 64; group += 8) {
            if (group != row) line += "  ";
            line += toHex(ByteView(all).subspan(group, 8), false);
        }
        line.push_back('\n');
        std::fputs(line.c_str(), out);
    }
    std::fflush(out);
    return true;
}

}  // namespace kkt::eeprom
