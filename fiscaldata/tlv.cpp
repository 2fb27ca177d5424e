/*
 * Converts between raw bytes and tagged items, in both directions. Reading starts in
 * Tlv::takeFront, which cuts one item off the front of a view; parseStream repeats it until the
 * view is empty, and the parseTlv functions differ only in the container that collects the items.
 * Nesting is not followed on its own: a child structure stays as bytes until its item is passed to
 * a structure form. Writing runs the other way, with setStruct joining serialised children into
 * the value of a parent, so children must be complete before the parent is built.
 */
#include "fiscaldata/tlv.h"

#include <algorithm>
#include <array>

#include "fiscaldata/numbers.h"

namespace kkt {
namespace {

// Every reader and parser reports through here, so a caller may pass null when it does not need
// the flag.
void setFlag(bool* ok, bool v) {
    if (ok) *ok = v;
}

// The first n bytes of v, zero-padded when shorter.
template <std::size_t N>
std::array<std::uint8_t, N> padded(ByteView v) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(v.begin(), std::min(v.size(), N), out.begin());
    return out;
}

// Low byte first, stopping once only zeros remain: 300 gives 2C 01. The test comes after the push
// so that 0 still yields one byte. A negative number cast to unsigned has its top bit set and so
// takes all eight bytes.
Bytes vlnBytes(std::uint64_t v) {
    Bytes out;
    do {
        out.push_back(static_cast<std::uint8_t>(v));
        v >>= 8;
    } while (v != 0);
    return out;
}

// The common loop of the stream parsers; add() receives each valid item.
template <typename Add>
bool parseStream(ByteView bytes, Add add) {
    bool any = false;
    while (!bytes.empty()) {
        Tlv item;
        if (!item.takeFront(bytes)) return false;
        // takeFront has already moved the view past this item, so skipping it cannot loop forever.
        if (!item.isValid()) continue;
        add(std::move(item));
        any = true;
    }
    return any;
}

template <typename Container, typename Add>
Container parseInto(ByteView bytes, bool* ok, Add add) {
    Container c;
    setFlag(ok, parseStream(bytes, [&](Tlv&& t) { add(c, std::move(t)); }));
    return c;
}

template <typename Parse>
auto parseStructure(const Tlv& structure, bool* ok, Parse parse) {
    if (!structure.isValid()) {
        setFlag(ok, false);
        // The parse call inside decltype is never run; it only names the container type, so that
        // an empty one can be returned.
        return decltype(parse(ByteView{}, ok)){};
    }
    return parse(ByteView(structure.value()), ok);
}

}  // namespace

Bytes Tlv::serialize() const {
    if (!isValid()) return {};
    ByteWriter w;
    // The length cast cannot lose bits, because isValid has capped the size at 65534.
    w.u16(tag_).u16(static_cast<std::uint16_t>(value_.size())).bytes(value_);
    return w.take();
}

std::uint8_t Tlv::asByte(bool* ok) const {
    bool good = value_.size() == 1;
    setFlag(ok, good);
    return good ? value_[0] : 0;
}

bool Tlv::asBool(bool* ok) const {
    bool good = value_.size() == 1;
    setFlag(ok, good);
    // Any single byte sets the flag, but only 1 reads as true; a byte of 2 gives false with the
    // flag set.
    return good && value_[0] == 1;
}

std::uint16_t Tlv::asU16(bool* ok) const {
    bool good = value_.size() == 2;
    setFlag(ok, good);
    return good ? loadLe16(value_) : 0;
}

std::uint32_t Tlv::asU32(bool* ok) const {
    if (value_.size() == 4) {
        setFlag(ok, true);
        return loadLe32(value_);
    }
    // The first two bytes are passed over: AA BB 12 34 56 78 reads as 0x12345678.
    if (tag_ == kFiscalSignTag && value_.size() == 6) {
        setFlag(ok, true);
        return static_cast<std::uint32_t>(value_[2]) << 24 |
               static_cast<std::uint32_t>(value_[3]) << 16 |
               static_cast<std::uint32_t>(value_[4]) << 8 | value_[5];
    }
    setFlag(ok, false);
    return 0;
}

std::uint32_t Tlv::asDateTime(bool* ok) const {
    if (value_.size() == 4 || value_.size() == 8) {
        setFlag(ok, true);
        return loadLe32(value_);  // the low half of an 8-byte value
    }
    setFlag(ok, false);
    return 0;
}

std::uint64_t Tlv::asVln(bool* ok) const {
    setFlag(ok, false);
    return loadLe64(padded<8>(value_));
}

Decimal Tlv::asFvln(bool* ok) const {
    setFlag(ok, false);
    // Byte 0 is the point and bytes 1 to 8 the mantissa, so 02 39 30 gives 12345 with two places,
    // 123.45. An empty value reads as 0 with no places.
    auto raw = padded<9>(value_);
    // More places than a 32-bit divisor holds: no value can be made of it,
    // and a wrapped divisor would print and multiply as garbage.
    if (raw[0] > Decimal::kMaxPlaces) return Decimal(1, 0);
    Decimal d;
    d.setPlaces(raw[0]);
    // Short mantissas are filled with zeros, not the sign: a lone FF is 255, and a negative number
    // needs all eight bytes, as vlnBytes writes it.
    d.setMantissa(static_cast<std::int64_t>(loadLe64(ByteView(raw).subspan(1))));
    return d;
}

Tlv& Tlv::setByte(std::uint16_t tag, std::uint8_t v) {
    tag_ = tag;
    value_ = {v};
    return *this;
}

Tlv& Tlv::setText(std::uint16_t tag, std::string_view text) {
    tag_ = tag;
    value_ = toBytes(text);
    return *this;
}

Tlv& Tlv::setU32(std::uint16_t tag, std::uint32_t v) {
    tag_ = tag;
    value_ = ByteWriter().u32(v).take();
    return *this;
}

Tlv& Tlv::setVln(std::uint16_t tag, std::int64_t v) {
    tag_ = tag;
    value_ = vlnBytes(static_cast<std::uint64_t>(v));
    return *this;
}

Tlv& Tlv::setFvln(std::uint16_t tag, const Decimal& d) {
    tag_ = tag;
    value_ = vlnBytes(static_cast<std::uint64_t>(d.mantissa()));
    value_.insert(value_.begin(), static_cast<std::uint8_t>(d.places()));
    return *this;
}

Tlv& Tlv::setStruct(std::uint16_t tag, const TlvList& items) {
    tag_ = tag;
    // The joined size is not limited here. Above 65534 bytes the item becomes invalid, and
    // serialize then returns nothing for the whole structure.
    value_ = serializeTlvList(items);
    return *this;
}

Tlv& Tlv::setInn(std::uint16_t tag, std::string_view text) {
    static constexpr std::string_view kNoInn = "000000000000";
    std::string inn = normalizeInn(text);
    if (!isValidInn(inn))
        inn = kNoInn;
    else if (inn.size() == 10)
        inn += "  ";
    return setText(tag, inn);
}

bool Tlv::parse(ByteView bytes) {
    ByteView rest = bytes;
    // takeFront may have filled this item even though bytes are left over, hence the reset below
    // on either failure.
    if (takeFront(rest) && rest.empty()) return true;
    *this = Tlv();
    return false;
}

bool Tlv::takeFront(ByteView& buf) {
    // Reads through a separate reader, so a short header or value returns before the item or buf
    // is touched.
    ByteReader r(buf);
    auto tag = r.u16();
    auto length = r.u16();
    if (!tag || !length) return false;
    auto value = r.take(*length);
    if (!value) return false;
    tag_ = *tag;
    value_.assign(value->begin(), value->end());
    buf = r.rest();
    return true;
}

Tlv& TlvMap::get(std::uint16_t tag) {
    auto it = items_.find(tag);
    // The key is fixed at insertion. A caller that uses a builder with another tag on the returned
    // reference leaves the item stored under the old key.
    if (it == items_.end()) it = items_.emplace(tag, Tlv(tag, {})).first;
    return it->second;
}

bool TlvMap::insert(Tlv item) {
    std::uint16_t tag = item.tag();
    return items_.emplace(tag, std::move(item)).second;
}

void TlvMultiMap::insert(Tlv item) {
    std::uint16_t tag = item.tag();
    items_.emplace(tag, std::move(item));  // after the items of equal tag
}

TlvList parseTlvList(ByteView bytes, bool* ok) {
    return parseInto<TlvList>(bytes, ok, [](TlvList& c, Tlv&& t) { c.push_back(std::move(t)); });
}

TlvMap parseTlvMap(ByteView bytes, bool* ok) {
    // The result of insert is dropped, so a repeated tag is lost without clearing the flag.
    return parseInto<TlvMap>(bytes, ok, [](TlvMap& c, Tlv&& t) { c.insert(std::move(t)); });
}

TlvMultiMap parseTlvMultiMap(ByteView bytes, bool* ok) {
    return parseInto<TlvMultiMap>(bytes, ok,
                                  [](TlvMultiMap& c, Tlv&& t) { c.insert(std::move(t)); });
}

TlvList parseTlvList(const Tlv& structure, bool* ok) {
    // The lambda selects the byte-view overload, since an overloaded name cannot be deduced as a
    // template argument.
    return parseStructure(structure, ok, [](ByteView b, bool* f) { return parseTlvList(b, f); });
}

TlvMap parseTlvMap(const Tlv& structure, bool* ok) {
    return parseStructure(structure, ok, [](ByteView b, bool* f) { return parseTlvMap(b, f); });
}

TlvMultiMap parseTlvMultiMap(const Tlv& structure, bool* ok) {
    return parseStructure(structure, ok,
                          [](ByteView b, bool* f) { return parseTlvMultiMap(b, f); });
}

Bytes serializeTlvList(const TlvList& items) {
    ByteWriter w;
    for (const Tlv& t : items) w.bytes(t.serialize());
    return w.take();
}

}  // namespace kkt
