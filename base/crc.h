#pragma once
// Check sums used on the wire and in identity records.
#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace kkt {

// CRC-16/CCITT-FALSE: poly 0x1021, init 0xFFFF, MSB first, no final XOR.
using Crc16Table = std::array<std::uint16_t, 256>;
Crc16Table makeCrc16Table();
std::uint16_t crc16(const Crc16Table& table, ByteView data, std::uint16_t crc = 0xFFFF);
std::uint16_t crc16(ByteView data);  // uses a table built once

// CRC-32 of IEEE 802.3 / zlib (reflected, init and final XOR 0xFFFFFFFF).
std::uint32_t crc32(ByteView data);

}  // namespace kkt
