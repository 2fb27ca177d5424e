/*
 * Converts between text and bytes and moves little-endian numbers in and out of byte strings. The
 * load functions index without a length check; ByteReader checks the remaining length before it
 * calls them, and ByteWriter produces the same byte order.
 */
#pragma once
// Byte strings, a consuming little-endian reader and an appending writer.
// Every parser in the system reads through ByteReader: check, then take.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kkt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The view borrows the characters, so the string must outlive it.
inline ByteView asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string asText(ByteView b) {
    return {b.begin(), b.end()};
}
inline Bytes toBytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The caller must make sure that two bytes exist from at on. Bytes 34 12 give 0x1234.
inline std::uint16_t loadLe16(ByteView b, std::size_t at = 0) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t loadLe32(ByteView b, std::size_t at = 0) {
    // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more would
    // reach the sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t loadLe64(ByteView b, std::size_t at = 0) {
    return static_cast<std::uint64_t>(loadLe32(b, at)) |
           (static_cast<std::uint64_t>(loadLe32(b, at + 4)) << 32);
}

// Borrows its data, which must outlive the reader and the views it hands out. A read that finds
// too few bytes returns nothing and leaves the position alone, so a shorter read can still follow.
class ByteReader {
  public:
    explicit ByteReader(ByteView data) : data_(data) {}

    // Cannot wrap below zero, because pos_ never passes the end of the data.
    std::size_t remaining() const { return data_.size() - pos_; }
    bool empty() const { return remaining() == 0; }
    std::size_t position() const { return pos_; }

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return data_[pos_++];
    }
    std::optional<std::uint16_t> u16() {
        if (remaining() < 2) return std::nullopt;
        auto v = loadLe16(data_, pos_);
        pos_ += 2;
        return v;
    }
    std::optional<std::uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        auto v = loadLe32(data_, pos_);
        pos_ += 4;
        return v;
    }
    std::optional<std::uint64_t> u64() {
        if (remaining() < 8) return std::nullopt;
        auto v = loadLe64(data_, pos_);
        pos_ += 8;
        return v;
    }
    // A sub-view of n bytes, or nothing when fewer remain.
    std::optional<ByteView> take(std::size_t n) {
        // Comparing with what remains, instead of adding n to pos_, keeps a huge n from
        // overflowing.
        if (remaining() < n) return std::nullopt;
        auto v = data_.subspan(pos_, n);
        pos_ += n;
        return v;
    }
    // Leaves the reader empty; a second call gives an empty view.
    ByteView rest() {
        auto v = data_.subspan(pos_);
        pos_ = data_.size();
        return v;
    }

  private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// Owns the growing buffer; each append returns the writer so that calls can be chained.
class ByteWriter {
  public:
    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) {
        // Low byte first: 0x1234 is stored as 34 12.
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    ByteWriter& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& bytes(ByteView b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& text(std::string_view s) { return bytes(asBytes(s)); }

    const Bytes& data() const { return out_; }
    // Moves the buffer out without a copy, which leaves the writer empty.
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

// "0A 1B ..." hex text; parseHex accepts spaces and returns nothing on a bad digit.
std::string toHex(ByteView b, bool spaced = true);
std::optional<Bytes> parseHex(std::string_view text);

}  // namespace kkt
