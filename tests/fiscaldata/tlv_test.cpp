/*
 * Pins down the byte format and edge cases of the tag-length-value code with GoogleTest. Builders
 * and hand-written bytes feed the serializer, the single-item parsers, the typed readers and the
 * three stream parsers, and results are compared with literal values. An item is a two-byte tag, a
 * two-byte length and the value, with both header numbers low byte first. Most tests are tables
 * whose rows carry a name that is printed on failure. The tests share no state, so they can run in
 * any order.
 */
#include "fiscaldata/tlv.h"

#include <gtest/gtest.h>

#include <functional>

namespace kkt {
namespace {

// Joins byte strings in argument order. It adds no header or separator, so each part must already
// be in wire form or be a deliberately broken fragment.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- wire form -------------------------------------------------------------------

TEST(Tlv, WireForm) {
    // Tag 1072 is 0x0430, so its low byte 0x30 comes first. The length counts only the three value
    // bytes, which is why the whole item takes 4 + 3 = 7.
    const Bytes expected = {
        0x30, 0x04,  // tag 1072
        0x03, 0x00,  // length 3
        0x41, 0x42, 0x43,
    };
    Tlv t = Tlv().setText(1072, "ABC");
    EXPECT_EQ(t.serialize(), expected);
    EXPECT_EQ(t.serializedSize(), 7u);

    Tlv back;
    ASSERT_TRUE(back.parse(expected));
    EXPECT_EQ(back, t);
    EXPECT_NE(back, Tlv(1072, toBytes("ABD")));
}

TEST(Tlv, ValidityAndSize) {
    // The longest valid value is 65534 bytes, one less than a two-byte length could express. With
    // the four header bytes it serializes to 65538. An invalid item, whether too long or with tag
    // 0, serializes to nothing instead of a partial item.
    EXPECT_TRUE(Tlv(1, Bytes(65534)).isValid());
    EXPECT_EQ(Tlv(1, Bytes(65534)).serialize().size(), 65538u);
    EXPECT_FALSE(Tlv(1, Bytes(65535)).isValid());
    EXPECT_TRUE(Tlv(1, Bytes(65535)).serialize().empty());
    EXPECT_FALSE(Tlv(0, {1}).isValid());
    EXPECT_TRUE(Tlv(0, {1}).serialize().empty());
    EXPECT_TRUE(Tlv(7, {}).isValid());  // an empty value is a value
}

// parse() accepts a buffer only if one item fills it completely. A bare four-byte header passes
// because a length of 0 is legal, while a single byte too many or too few fails.
TEST(Tlv, ParseExactlyOne) {
    const Bytes one = Tlv(5, {1, 2}).serialize();
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"exact", one, true},
        {"trailing byte", cat({one, {0}}), false},
        {"value cut short", Bytes(one.begin(), one.end() - 1), false},
        {"header only", {5, 0, 0, 0}, true},
        {"three bytes", {5, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        // Starts with content so that a failed parse has something to clear: the object must end
        // up equal to a default one, not keep tag 9.
        Tlv t(9, {9});
        EXPECT_EQ(t.parse(c.bytes), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(t, Tlv()) << c.name;
        }
    }
}

// takeFront() consumes one item from the view and leaves the rest for the next call. Unlike
// parse(), it accepts trailing bytes, and on failure it leaves both the view and the target as
// they were.
TEST(Tlv, TakeFront) {
    const Bytes stream = cat({Tlv(1, {7}).serialize(), {2, 0, 5, 0, 1}});
    ByteView buf(stream);
    Tlv t;
    ASSERT_TRUE(t.takeFront(buf));
    EXPECT_EQ(t, Tlv(1, {7}));
    // The first item used 4 + 1 bytes, which leaves the four-byte header and single value byte of
    // the second.
    EXPECT_EQ(buf.size(), 5u);
    // The second item claims 5 bytes but 1 remains: nothing moves.
    EXPECT_FALSE(t.takeFront(buf));
    EXPECT_EQ(buf.size(), 5u);
    EXPECT_EQ(t, Tlv(1, {7}));
}

// ---- readers -----------------------------------------------------------------------

TEST(Tlv, FixedWidthReaders) {
    // Selects the reader for a row, so that readers with different return types can share one
    // table and be compared as 64-bit numbers.
    enum Reader { Byte, Bool, U16, U32, DateTime };
    // Integers are little-endian and need their exact width; on a mismatch the result is 0 and the
    // flag false. Tag 1077 also accepts six bytes: the first two are dropped and the last four
    // read high byte first, so 00 00 12 34 56 78 gives 0x12345678. The same bytes under tag 1078
    // fail. A date-time takes four bytes, or eight with the last four ignored: 80 51 01 00 is
    // 0x00015180, or 86400.
    struct Case {
        const char* name;
        Reader reader;
        std::uint16_t tag;
        Bytes value;
        std::uint64_t expected;
        bool ok;
    } cases[] = {
        {"byte", Byte, 1, {0xAB}, 0xAB, true},
        {"byte of two", Byte, 1, {1, 2}, 0, false},
        {"bool 1", Bool, 1, {1}, 1, true},
        {"bool 2 is false", Bool, 1, {2}, 0, true},
        {"bool empty", Bool, 1, {}, 0, false},
        {"u16", U16, 1, {0x34, 0x12}, 0x1234, true},
        {"u16 of three", U16, 1, {1, 2, 3}, 0, false},
        {"u32", U32, 1, {0x78, 0x56, 0x34, 0x12}, 0x12345678, true},
        {"u32 of three", U32, 1, {1, 2, 3}, 0, false},
        {"fiscal sign of six", U32, 1077, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78}, 0x12345678, true},
        {"fiscal sign of four", U32, 1077, {0x78, 0x56, 0x34, 0x12}, 0x12345678, true},
        {"six bytes elsewhere", U32, 1078, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78}, 0, false},
        {"fiscal sign of five", U32, 1077, {0, 0x12, 0x34, 0x56, 0x78}, 0, false},
        {"date-time 4", DateTime, 1012, {0x80, 0x51, 0x01, 0x00}, 86400, true},
        {"date-time 8", DateTime, 1012, {0x80, 0x51, 0x01, 0x00, 9, 9, 9, 9}, 86400, true},
        {"date-time 5", DateTime, 1012, {1, 2, 3, 4, 5}, 0, false},
    };
    for (const Case& c : cases) {
        Tlv t(c.tag, c.value);
        bool ok = !c.ok;  // the reader must overwrite it
        std::uint64_t got = 0;
        switch (c.reader) {
            case Byte:
                got = t.asByte(&ok);
                break;
            case Bool:
                got = t.asBool(&ok);
                break;
            case U16:
                got = t.asU16(&ok);
                break;
            case U32:
                got = t.asU32(&ok);
                break;
            case DateTime:
                got = t.asDateTime(&ok);
                break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    EXPECT_EQ(Tlv(1, {5}).asByte(), 5);  // the flag is optional
}

TEST(Tlv, VlnAndFvlnReaders) {
    // A VLN is little-endian with a variable length: 00 01 is 0 + 1 * 256 = 256, and no bytes at
    // all read as 0.
    struct Case {
        Bytes value;
        std::uint64_t vln;
    } vlns[] = {
        {{}, 0},
        {{0x00, 0x01}, 256},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 0x0102030405060708},
        {{8, 7, 6, 5, 4, 3, 2, 1, 0xFF}, 0x0102030405060708},  // the ninth byte is ignored
    };
    for (const Case& c : vlns) {
        bool ok = true;
        EXPECT_EQ(Tlv(1, c.value).asVln(&ok), c.vln);
        EXPECT_FALSE(ok);  // these readers never claim success
    }

    bool ok = true;
    // The first byte gives the decimal places and the rest is a VLN. Here 3 places give divisor
    // 1000, and E8 03 is 0x03E8 = 1000, so the value is 1.000.
    Decimal d = Tlv(1023, {0x03, 0xE8, 0x03}).asFvln(&ok);
    EXPECT_EQ(d.divisor(), 1000u);
    EXPECT_EQ(d.mantissa(), 1000);
    EXPECT_FALSE(ok);
    Decimal empty = Tlv(1023, {}).asFvln();
    EXPECT_EQ(empty.divisor(), 1u);
    EXPECT_EQ(empty.mantissa(), 0);
    // Two places give divisor 100. Eight mantissa bytes follow, worth 1, and the closing 0xFF is a
    // ninth that must not count.
    Decimal longer = Tlv(1023, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF}).asFvln();
    EXPECT_EQ(longer.divisor(), 100u);
    EXPECT_EQ(longer.mantissa(), 1);
}

TEST(Tlv, FvlnPlacesBeyondThirtyTwoBits) {
    struct Case {
        std::uint8_t places;
        std::uint32_t divisor;
        std::int64_t mantissa;
    } cases[] = {
        {9, 1000000000, 1000000000},
        {10, 1, 0},  // 10^10 has no 32-bit divisor: nothing is read
        {255, 1, 0},
    };
    for (const Case& c : cases) {
        // Point byte, then 10^9 as a VLN.
        Decimal d = Tlv(1023, {c.places, 0x00, 0xCA, 0x9A, 0x3B}).asFvln();
        // The cast makes the failure message show a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(d.divisor(), c.divisor) << int(c.places);
        EXPECT_EQ(d.mantissa(), c.mantissa) << int(c.places);
    }
}

// ---- builders ----------------------------------------------------------------------

TEST(Tlv, Builders) {
    // VLNs use as few bytes as possible but at least one, so 0 becomes 00 and 256 becomes 00 01. A
    // negative number takes all eight bytes. An FVLN puts the decimal places first, so divisor 100
    // becomes 02. setInn() drops blanks and pads ten digits with two spaces to twelve; changing
    // only the last digit of an accepted number from 3 to 4 yields twelve zeros.
    struct Case {
        const char* name;
        Tlv built;
        Bytes value;
    } cases[] = {
        {"byte", Tlv().setByte(1, 0x7E), {0x7E}},
        {"text", Tlv().setText(1, "AB"), {0x41, 0x42}},
        {"u32", Tlv().setU32(1, 0x01020304), {4, 3, 2, 1}},
        {"vln 0", Tlv().setVln(1, 0), {0x00}},
        {"vln 255", Tlv().setVln(1, 255), {0xFF}},
        {"vln 256", Tlv().setVln(1, 256), {0x00, 0x01}},
        {"vln 8 bytes", Tlv().setVln(1, 0x0102030405060708), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"vln -1", Tlv().setVln(1, -1), Bytes(8, 0xFF)},
        {"fvln 1.000", Tlv().setFvln(1, Decimal(1000, 1000)), {0x03, 0xE8, 0x03}},
        {"fvln 0.00", Tlv().setFvln(1, Decimal(100, 0)), {0x02, 0x00}},
        {"fvln whole", Tlv().setFvln(1, Decimal(1, 5)), {0x00, 0x05}},
        {"inn 10", Tlv().setInn(1018, "7707083893"), toBytes("7707083893  ")},
        {"inn 12", Tlv().setInn(1018, "500100732259"), toBytes("500100732259")},
        {"inn with blanks", Tlv().setInn(1018, " 77 0708 3893 "), toBytes("7707083893  ")},
        {"inn wrong digit", Tlv().setInn(1018, "7707083894"), toBytes("000000000000")},
        {"inn empty", Tlv().setInn(1018, ""), toBytes("000000000000")},
        {"inn zeros", Tlv().setInn(1018, "0000000000"), toBytes("000000000000")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built.value(), c.value) << c.name;
    }
    Tlv replaced = Tlv().setText(5, "long text");
    // A setter replaces the tag as well as the value, so nothing of the longer text may remain.
    replaced.setByte(6, 1);
    EXPECT_EQ(replaced, Tlv(6, {1}));
}

TEST(Tlv, StructureRoundTrip) {
    // The default item in the middle is invalid and serializes to nothing, so parsing the
    // structure returns only the first and third children.
    TlvList children = {Tlv().setByte(1199, 6), Tlv(), Tlv().setText(1030, "X")};
    Tlv s = Tlv().setStruct(1059, children);
    const Bytes expected = {
        0xAF, 0x04, 0x01, 0x00, 0x06,  // 1199 = 6; the empty child adds nothing
        0x06, 0x04, 0x01, 0x00, 0x58,  // 1030 = "X"
    };
    EXPECT_EQ(s.value(), expected);
    bool ok = false;
    TlvList back = parseTlvList(s, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, (TlvList{children[0], children[2]}));
}

// ---- stream parsing ------------------------------------------------------------------

// Every container seen as a list of (tag, first value byte) in its order.
using Flat = std::vector<std::pair<std::uint16_t, std::uint8_t>>;
// Reduces a container to comparable pairs. List elements are items themselves, while map elements
// are key and item pairs, hence the compile-time branch. The tag comes from the item, not the key.
// Each item needs at least one value byte, because element 0 is read.
template <typename C>
Flat flat(const C& c) {
    Flat f;
    for (const auto& e : c) {
        if constexpr (std::is_same_v<C, TlvList>)
            f.emplace_back(e.tag(), e.value().at(0));
        else
            f.emplace_back(e.second.tag(), e.second.value().at(0));
    }
    return f;
}

TEST(TlvStream, AllContainers) {
    const Bytes a1 = Tlv(20, {1}).serialize();
    const Bytes a2 = Tlv(20, {2}).serialize();
    const Bytes b = Tlv(10, {3}).serialize();
    const Bytes zero = Tlv(0, {4}).serialize();
    // Written by hand because serializing an item with tag 0 gives no bytes, as the assertion
    // below confirms.
    const Bytes tagZero = {0x00, 0x00, 0x01, 0x00, 0x04};    // tag 0: skipped
    const Bytes truncated = {0x1E, 0x00, 0x05, 0x00, 0x01};  // claims 5, has 1
    // The length FF FF is 65535, one over the limit, yet all the bytes are present. The parser can
    // therefore step over the item and still find the one behind it.
    const Bytes oversize = cat({{0x1E, 0x00, 0xFF, 0xFF}, Bytes(65535, 7)});
    ASSERT_TRUE(zero.empty());
    // The list keeps stream order, the map sorts by tag and keeps the first of two duplicates, and
    // the multimap sorts by tag with duplicates in stream order. Success needs at least one kept
    // item and no broken tail. Items read before a broken tail are still returned, so a false flag
    // does not imply an empty result.
    struct Case {
        const char* name;
        Bytes stream;
        bool ok;
        Flat list, map, multi;
    } cases[] = {
        {"all good",
         cat({a1, b}),
         true,
         {{20, 1}, {10, 3}},
         {{10, 3}, {20, 1}},
         {{10, 3}, {20, 1}}},
        {"same tag twice",
         cat({a1, b, a2}),
         true,
         {{20, 1}, {10, 3}, {20, 2}},
         {{10, 3}, {20, 1}},
         {{10, 3}, {20, 1}, {20, 2}}},
        {"last item truncated", cat({a1, truncated}), false, {{20, 1}}, {{20, 1}}, {{20, 1}}},
        {"three stray bytes", cat({b, {1, 2, 3}}), false, {{10, 3}}, {{10, 3}}, {{10, 3}}},
        {"tag 0 skipped", cat({tagZero, b}), true, {{10, 3}}, {{10, 3}}, {{10, 3}}},
        {"only tag 0", tagZero, false, {}, {}, {}},
        {"65535-byte value skipped", cat({oversize, b}), true, {{10, 3}}, {{10, 3}}, {{10, 3}}},
        {"empty", {}, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the first parser call has to write it.
        bool ok = !c.ok;
        EXPECT_EQ(flat(parseTlvList(c.stream, &ok)), c.list) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(flat(parseTlvMap(c.stream, &ok)), c.map) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(flat(parseTlvMultiMap(c.stream, &ok)), c.multi) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;

        // A stream longer than the value limit cannot be wrapped in a valid structure. This drops
        // the oversize row, which has 4 + 65535 + 5 = 65544 bytes.
        if (c.stream.size() > Tlv::kMaxValue) continue;
        Tlv s(1000, c.stream);  // the structure forms read the value
        EXPECT_EQ(flat(parseTlvList(s, &ok)), c.list) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(flat(parseTlvMap(s, &ok)), c.map) << c.name;
        EXPECT_EQ(flat(parseTlvMultiMap(s, &ok)), c.multi) << c.name;
    }
}

TEST(TlvStream, InvalidStructureGivesNothing) {
    const Bytes good = Tlv(10, {3}).serialize();
    // Both values begin with a readable item, so an empty result can only come from rejecting the
    // outer item: one has tag 0, the other is padded to exactly 65535 bytes.
    for (const Tlv& s : {Tlv(0, good), Tlv(1, cat({good, Bytes(65535 - good.size())}))}) {
        bool ok = true;
        EXPECT_TRUE(parseTlvList(s, &ok).empty());
        EXPECT_FALSE(ok);
        // Set back to true before each call, so that each parser must clear the flag itself.
        ok = true;
        EXPECT_TRUE(parseTlvMap(s, &ok).empty());
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_TRUE(parseTlvMultiMap(s, &ok).empty());
        EXPECT_FALSE(ok);
    }
}

TEST(TlvStream, Lookups) {
    const Bytes stream = cat({Tlv(20, {1}).serialize(), Tlv(20, {2}).serialize()});
    TlvMap map = parseTlvMap(stream);
    EXPECT_TRUE(map.contains(20));
    EXPECT_FALSE(map.contains(21));
    // The stream holds tag 20 twice, with values 1 and 2, and the map kept the first.
    EXPECT_EQ(map.get(20).value(), Bytes{1});
    Tlv& added = map.get(21);  // a missing tag is added empty
    EXPECT_EQ(added, Tlv(21, {}));
    EXPECT_TRUE(map.contains(21));
    // Inserting a tag that is already present is refused and reported as false.
    EXPECT_FALSE(map.insert(Tlv(20, {9})));

    TlvMultiMap multi = parseTlvMultiMap(stream);
    EXPECT_EQ(multi.count(20), 2u);
    auto [first, last] = multi.range(20);
    // Collects the values in iteration order, to show that items with equal tags keep their order
    // from the stream.
    Bytes order;
    for (auto it = first; it != last; ++it) order.push_back(it->second.value()[0]);
    EXPECT_EQ(order, (Bytes{1, 2}));
    EXPECT_FALSE(multi.contains(21));
}

}  // namespace
}  // namespace kkt
