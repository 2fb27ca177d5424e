/*
 * Converts between the wire form of FS data and the values the model works with, and computes the
 * hash behind fiscal signs. Date-times and the registration block are decoded here, and small
 * builders turn numbers into items. Signing takes two steps: the key text is spread into two
 * halves, which then key the hash. None of these functions keeps state between calls.
 */
#include "tools/fs-sim/fs_model_parts.h"

#include <ctime>

#include "fs/fs_frames.h"

namespace kkt::tools::fs_model {
namespace {

// b must lie between 1 and 63, as a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

}  // namespace

std::optional<std::int64_t> dateTimeOf(ByteView b) {
    if (b.size() != 5) return std::nullopt;
    if (b[1] < 1 || b[1] > 12 || b[2] < 1 || b[2] > 31 || b[3] > 23 || b[4] > 59)
        return std::nullopt;
    std::tm tm{};
    // tm_year counts from 1900, so a year byte of 25 gives 125.
    tm.tm_year = 2000 + b[0] - 1900;
    tm.tm_mon = b[1] - 1;
    tm.tm_mday = b[2];
    tm.tm_hour = b[3];
    tm.tm_min = b[4];
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t <= 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

Bytes dateOf(std::int64_t t) {
    Bytes dt = fsDateTime(t);
    dt.resize(3);
    return dt;
}

void putUnsigned(ByteWriter& w, std::uint64_t v, int bytes) {
    // Lowest byte first: 10000 in five bytes is 10 27 00 00 00 (hex), which loadUnsigned() reads
    // back.
    for (int i = 0; i < bytes; ++i) w.u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

Tlv byteItem(std::uint16_t tag, std::uint8_t v) {
    return Tlv().setByte(tag, v);
}
Tlv u32Item(std::uint16_t tag, std::uint32_t v) {
    return Tlv().setU32(tag, v);
}
Tlv u16Item(std::uint16_t tag, std::uint16_t v) {
    return Tlv(tag, Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
Tlv vlnItem(std::uint16_t tag, std::uint64_t v) {
    return Tlv().setVln(tag, static_cast<std::int64_t>(v));
}

const Tlv* findItem(const TlvList& items, std::uint16_t tag) {
    for (const Tlv& t : items)
        if (t.tag() == tag) return &t;
    return nullptr;
}

std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, ByteView m) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
                  v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    const std::size_t full = m.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t w = loadLe64(m, i);
        v3 ^= w;
        round(), round();
        v0 ^= w;
    }
    // The last word holds the leftover bytes, with the length in its top byte. For 19 bytes, 16
    // are hashed above and 3 remain; there are at most 7, so they never reach the top byte.
    std::uint64_t last = std::uint64_t{m.size() & 0xFF} << 56;
    for (std::size_t i = full; i < m.size(); ++i) last |= std::uint64_t{m[i]} << (8 * (i - full));
    v3 ^= last;
    round(), round();
    v0 ^= last;
    v2 ^= 0xFF;
    round(), round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::pair<std::uint64_t, std::uint64_t> keyHalves(std::string_view key) {
    auto fnv = [&](std::uint64_t h) {
        // The cast keeps characters above 127 from being sign-extended into the upper bits.
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return h;
    };
    return {fnv(0xcbf29ce484222325ULL), fnv(0x84222325cbf29ce4ULL)};
}

// The block must have at least 47 bytes. The text fields are views into it, so its bytes must
// outlive the result.
Block readBlock(ByteView b) {
    Block k;
    k.inn = b.subspan(0, 12);
    k.regNumber = b.subspan(12, 20);
    k.tax = b[32];
    k.mode = b[33];
    k.ext = b[34];
    k.ofdInn = b.subspan(35, 12);
    // The four reason bytes follow the 47 fixed ones; a shorter block leaves reasons empty, which
    // differs from a stored 0.
    if (b.size() >= 51) k.reasons = loadLe32(b, 47);
    return k;
}

}  // namespace kkt::tools::fs_model
