// The bench's reading of fiscal data items: each kind of value as people
// read it, and what a host can send that must not bring the bench down.
#include "tools/bench/fiscal_items.h"

#include <gtest/gtest.h>

#include "base/cp866.h"

namespace kkt::bench {
namespace {

Tlv item(std::uint16_t tag, Bytes value) {
    return Tlv(tag, std::move(value));
}

TEST(FiscalItems, ValuesReadAsTheirKind) {
    const std::string name = utf8ToCp866("Хлеб");
    struct Case {
        Tlv tlv;
        nlohmann::json value;
    } cases[] = {
        {item(1030, Bytes(name.begin(), name.end())), "Хлеб"},
        {item(1020, {0xBC, 0x52}), "211.80"},       // kopecks as a VLN
        {item(1023, {0x03, 0xD0, 0x07}), "2.000"},  // three places, as the FVLN has them
        {item(1040, {0x05, 0x00, 0x00, 0x00}), 5},  // a number
        {item(1077, {0x00, 0x00, 0x01, 0x02, 0x03, 0x04}), 0x01020304},  // 6-byte sign
        {item(1030, {0x41, 0x01}), "41 01"},                // a text with a control byte
        {item(1020, Bytes(7, 1)), "01 01 01 01 01 01 01"},  // too long for an amount
        {item(9999, {0xAB}), "AB"},                         // a tag the table lacks
    };
    for (const auto& c : cases) {
        const auto j = describeItems({c.tlv});
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["value"], c.value) << c.tlv.tag();
    }
    EXPECT_EQ(describeItems({item(1020, {1})})[0]["name"], "total");
    EXPECT_EQ(describeItems({item(9999, {1})})[0]["name"], "");
}

TEST(FiscalItems, CodesShowTheNamesTheReceiptPrints) {
    // tag, value, the name beside the number ("" for none)
    const struct {
        std::uint16_t tag;
        std::uint8_t code;
        const char* name;
    } cases[] = {{1199, 2, "НДС 10%"}, {1199, 6, "БЕЗ НДС"}, {1214, 4, "ПОЛНЫЙ РАСЧЕТ"},
                 {1212, 1, "Т"},       {1199, 99, ""},       {1040, 2, ""}};
    for (const auto& c : cases) {
        const auto j = describeItems({item(c.tag, {c.code})})[0];
        EXPECT_EQ(j["value"], c.code) << c.tag;
        EXPECT_EQ(j.value("value_name", ""), c.name) << c.tag;
    }
}

TEST(FiscalItems, StructuresOpenItemByItemUpToAFixedDepth) {
    const std::string name = utf8ToCp866("Сыр");
    Tlv inner = item(1030, Bytes(name.begin(), name.end()));
    const auto one = describeItems({item(1059, inner.serialize())});
    EXPECT_EQ(one[0]["items"][0]["value"], "Сыр");

    // An item nested in itself thousands of times (a host can send that)
    // ends in hex after a few levels instead of a deep recursion.
    Tlv deep = inner;
    for (int i = 0; i < 5000; ++i) deep = item(1059, deep.serialize());
    const auto j = describeItems({deep});
    int depth = 0;
    const nlohmann::json* at = &j[0];
    while (at->contains("items")) {
        at = &(*at)["items"][0];
        ++depth;
    }
    EXPECT_LT(depth, 16);
    EXPECT_TRUE((*at)["value"].is_string());

    // A structure whose inside is no item list shows as hex.
    EXPECT_EQ(describeItems({item(1059, {0x01, 0x02})})[0]["value"], "01 02");
}

}  // namespace
}  // namespace kkt::bench
