/*
 * Computes the 16-bit and 32-bit check sums byte by byte, with tables that replace the eight bit
 * steps per byte.
 */
#include "base/crc.h"

namespace kkt {

// Each entry is the result of shifting one byte through the register; entry 1 is 0x1021.
Crc16Table makeCrc16Table() {
    Crc16Table t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t w = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            w = static_cast<std::uint16_t>((w & 0x8000) ? (w << 1) ^ 0x1021 : (w << 1));
        t[i] = w;
    }
    return t;
}

// Without a final XOR, a result can be passed back as crc to continue over the next piece.
std::uint16_t crc16(const Crc16Table& table, ByteView data, std::uint16_t crc) {
    for (std::uint8_t b : data)
        crc = static_cast<std::uint16_t>(table[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
    return crc;
}

std::uint16_t crc16(ByteView data) {
    static const Crc16Table table = makeCrc16Table();
    return crc16(table, data);
}

std::uint32_t crc32(ByteView data) {
    // The table is built per call, as the id rule asks; it is 1 KiB of work.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // Empty data gives 0, since the two inversions cancel out.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace kkt
