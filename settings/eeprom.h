#pragma once
// The EEPROM as a 4096-byte file: model data at 0, cash record at 70,
// device id at 4080. Every access reads or writes just its own bytes.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/bytes.h"

namespace kkt::eeprom {

inline constexpr long kModelDataOffset = 0;
inline constexpr long kCashRecordOffset = 70;
inline constexpr long kDeviceIdOffset = 4080;
inline constexpr std::size_t kDeviceIdSize = 16;

// Exactly n bytes, or nothing.
std::optional<Bytes> read(long offset, std::size_t n);
bool write(long offset, ByteView data);
// 4096 bytes of 0xFF in eight flushed writes; false when the file cannot be opened.
bool erase();
// 64 lines of 128 hex digits in groups of 16 separated by two spaces; rows
// past the end of a short file read as FF. Nothing when the file cannot be opened.
bool dump(std::FILE* out);
// Bytes read from the chip so far in this process, by read() and dump().
std::uint64_t bytesRead();

}  // namespace kkt::eeprom
