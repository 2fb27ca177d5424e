#pragma once
// Fiscal tag-length-value items: 16-bit tag, 16-bit length, value, all
// little-endian. A structure's value is the concatenation of its children.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "fiscaldata/decimal.h"

namespace kkt {

class Tlv;
using TlvList = std::vector<Tlv>;

class Tlv {
  public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kMaxValue = 65534;
    static constexpr std::uint16_t kFiscalSignTag = 1077;

    Tlv() = default;
    Tlv(std::uint16_t tag, Bytes value) : tag_(tag), value_(std::move(value)) {}

    std::uint16_t tag() const { return tag_; }
    const Bytes& value() const { return value_; }
    // Tag not 0 and a value of at most 65534 bytes.
    bool isValid() const { return tag_ != 0 && value_.size() <= kMaxValue; }
    bool operator==(const Tlv&) const = default;

    // Empty for an invalid item.
    Bytes serialize() const;
    std::size_t serializedSize() const { return value_.size() + kHeaderSize; }

    // Typed readers: 0 and a clear flag unless the value has the right size.
    std::uint8_t asByte(bool* ok = nullptr) const;
    bool asBool(bool* ok = nullptr) const;
    std::uint16_t asU16(bool* ok = nullptr) const;
    // 4 bytes; also the 6-byte fiscal sign, whose last four bytes are big-endian.
    std::uint32_t asU32(bool* ok = nullptr) const;
    // Seconds since 1970 from 4 bytes, or the low half of 8.
    std::uint32_t asDateTime(bool* ok = nullptr) const;
    // Zero-padded to 8 bytes; extra bytes are ignored. The flag stays clear.
    std::uint64_t asVln(bool* ok = nullptr) const;
    // Point byte P, then a VLN mantissa: mantissa / 10^P. A P above 9 reads
    // as 0 with divisor 1. The flag stays clear.
    Decimal asFvln(bool* ok = nullptr) const;
    // A sum: the VLN as signed kopecks.
    Decimal asMoney() const { return Decimal(Decimal::kMoney, static_cast<std::int64_t>(asVln())); }
    std::string asText() const { return kkt::asText(value_); }

    // Builders: each sets the tag and replaces the value.
    Tlv& setByte(std::uint16_t tag, std::uint8_t v);
    Tlv& setText(std::uint16_t tag, std::string_view text);
    Tlv& setU32(std::uint16_t tag, std::uint32_t v);
    // Little-endian without high-order zero bytes; 0 is one byte 0x00.
    Tlv& setVln(std::uint16_t tag, std::int64_t v);
    Tlv& setFvln(std::uint16_t tag, const Decimal& d);
    // The serialised items in order; invalid ones add nothing.
    Tlv& setStruct(std::uint16_t tag, const TlvList& items);
    // Twelve bytes: a valid INN (ten digits padded with two spaces), or
    // twelve zeros for anything else. The text is normalised first.
    Tlv& setInn(std::uint16_t tag, std::string_view text);

    // Exactly one item filling all of bytes; otherwise false and an empty item.
    bool parse(ByteView bytes);
    // One item from the front of buf; on success buf loses its bytes, on
    // failure buf and the item are unchanged.
    bool takeFront(ByteView& buf);

  private:
    std::uint16_t tag_ = 0;
    Bytes value_;
};

// The lookups shared by the two keyed containers.
template <typename ItemsT>
class BasicTlvIndex {
  public:
    using Items = ItemsT;

    bool contains(std::uint16_t tag) const { return items_.count(tag) != 0; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    typename Items::const_iterator begin() const { return items_.begin(); }
    typename Items::const_iterator end() const { return items_.end(); }

  protected:
    Items items_;
};

// Items by tag, at most one per tag.
class TlvMap : public BasicTlvIndex<std::map<std::uint16_t, Tlv>> {
  public:
    // The stored item; an empty one with the tag is inserted when missing.
    Tlv& get(std::uint16_t tag);
    // Keeps the first item of a tag: false when the tag is already stored.
    bool insert(Tlv item);
};

// Items by tag; items of one tag stay in the order of arrival.
class TlvMultiMap : public BasicTlvIndex<std::multimap<std::uint16_t, Tlv>> {
  public:
    using Range = std::pair<Items::const_iterator, Items::const_iterator>;

    std::size_t count(std::uint16_t tag) const { return items_.count(tag); }
    Range range(std::uint16_t tag) const { return items_.equal_range(tag); }
    void insert(Tlv item);
};

// Stream parsers. Invalid items (tag 0, oversize) are skipped; parsing stops
// at the first item whose length runs past the end, keeping the items taken
// so far. The flag is set only when every byte was consumed and at least one
// item was kept. The structure forms give nothing for an invalid item.
TlvList parseTlvList(ByteView bytes, bool* ok = nullptr);
TlvList parseTlvList(const Tlv& structure, bool* ok = nullptr);
TlvMap parseTlvMap(ByteView bytes, bool* ok = nullptr);
TlvMap parseTlvMap(const Tlv& structure, bool* ok = nullptr);
TlvMultiMap parseTlvMultiMap(ByteView bytes, bool* ok = nullptr);
TlvMultiMap parseTlvMultiMap(const Tlv& structure, bool* ok = nullptr);

// The concatenated serialisations of the valid items.
Bytes serializeTlvList(const TlvList& items);

}  // namespace kkt
