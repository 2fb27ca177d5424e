#pragma once
// Host frame codec, shared by the register's link and the host client:
//   04 | LEN (2, LE) | payload (LEN) | CRC-16 over LEN and payload (2, LE)
// Request payload: code (2) [id (4) data]; reply payload: code (2) id (4) data.
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/records.h"

namespace kkt::hostframe {

inline constexpr std::uint8_t kStart = 0x04;
inline constexpr std::uint8_t kResend = 0x05;
inline constexpr std::size_t kMaxRequestPayload = 2048;
inline constexpr std::size_t kMaxLengthField = 8192;
inline constexpr std::size_t kMaxReplyBody = 4096;  // id plus data

// A complete frame around a payload.
Bytes encodeFrame(const Crc16Table& table, ByteView payload);

// Request frame as the host sends it (id and data always included).
Bytes encodeRequest(const Crc16Table& table, std::uint16_t code, std::uint32_t id, ByteView data);

// Reply frame; an id plus data over 4096 bytes shrinks to the two code bytes
// with the low byte replaced by 11.
Bytes encodeReply(const Crc16Table& table, const CoreApiResult& result);

// Request payload to transaction (the id stays 0 when the payload has none).
CoreTransaction decodeRequest(ByteView payload);

// Reply payload to result; a two-byte payload gives id 0 and no data.
std::optional<CoreApiResult> decodeReply(ByteView payload);

// Outcome of cutting one frame from the front of a buffer (client side).
enum class Cut { Frame, NeedMore, BadLength, BadCrc };
struct CutResult {
    Cut status = Cut::NeedMore;
    std::size_t consumed = 0;  // bytes to drop from the front, noise included
    Bytes payload;
};
CutResult cutFrame(const Crc16Table& table, ByteView buffer);

}  // namespace kkt::hostframe
