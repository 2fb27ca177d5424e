/*
 * Checks the base helpers against fixed inputs and expected values: checksums, transaction and
 * result records, CP866 text and the byte reader. Where a helper can refuse its input, the refusal
 * is tested as well.
 */
#include "base/records.h"

#include <gtest/gtest.h>

#include "base/cp866.h"
#include "base/crc.h"

namespace kkt {
namespace {

TEST(Crc, KnownCheckValues) {
    // The standard check input "123456789" for both sums.
    EXPECT_EQ(crc16(asBytes("123456789")), 0x29B1);
    EXPECT_EQ(crc32(asBytes("123456789")), 0xCBF43926u);
    // The initial all-ones value and the final inversion cancel out when there is no input.
    EXPECT_EQ(crc32({}), 0u);
}

TEST(CoreTransaction, GenerateIdOnlyWhenUnset) {
    CoreTransaction fresh(300, 0, {1, 2, 3});
    std::uint32_t id = fresh.generateId(1000);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(fresh.id(), id);
    EXPECT_EQ(fresh.generateId(1000), id);  // a set id stays

    CoreTransaction given(300, 77);
    EXPECT_EQ(given.generateId(1000), 77u);
}

TEST(CoreApiResult, DefaultsAndConstructors) {
    EXPECT_EQ(CoreApiResult().code(), 511);
    EXPECT_EQ(CoreApiResult().id(), 0u);
    CoreApiResult r(ResultCode::UnknownCommand, Bytes{9});
    EXPECT_EQ(r.code(), 266);
    EXPECT_EQ(r.data(), Bytes{9});
}

TEST(Cp866, CompileTimeCaptions) {
    constexpr std::string_view caption = "ИНН №ё"_cp866;
    const Bytes want = {0x88, 0x8D, 0x8D, 0x20, 0xFC, 0xF1};
    EXPECT_EQ(Bytes(caption.begin(), caption.end()), want);
    EXPECT_EQ(cp866ToUtf8(caption), "ИНН №ё");
    EXPECT_EQ(utf8ToCp866("СМЕНА"), std::string("СМЕНА"_cp866));
    EXPECT_EQ(utf8ToCp866("€"), "?");
}

// After one and two bytes, three of six remain. The failed four-byte read must leave the position
// alone, or take(3) would come up short. parseHex skips separators but refuses a non-hex digit and
// an odd digit count.
TEST(Bytes, ReaderChecksBeforeTaking) {
    const Bytes data = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34};
    ByteReader r(data);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_FALSE(r.u32().has_value());  // only three left: nothing taken
    EXPECT_EQ(r.remaining(), 3u);
    EXPECT_EQ(r.take(3)->size(), 3u);
    EXPECT_FALSE(r.u8().has_value());
    EXPECT_EQ(parseHex("0a 1B:ff"), (Bytes{0x0A, 0x1B, 0xFF}));
    EXPECT_FALSE(parseHex("0g").has_value());
    EXPECT_FALSE(parseHex("abc").has_value());
}

}  // namespace
}  // namespace kkt
