// The receipt JSON as kktctl turns it into host commands, read back with the
// register's own TLV reader: item fields, sums, payments, VAT sums and the
// batching of items.
#include <gtest/gtest.h>

#include <map>

#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "tools/kktctl/documents_json.h"

namespace kkt::test {
namespace {

using kktctl::planReceipt;
using kktctl::Step;

// Feeds receipt JSON to planReceipt and decodes the steps it returns, with no register or port
// involved. A step holds a command code and its data; byTag turns the data into a map by tag, and
// is called again on a group's value to go one level down. With this constant as the last argument
// the steps have fixed places (details, one per item, payments, VAT sums), so tests index them
// directly. The batching test leaves the argument out and compares the two plans. Sums are in
// hundredths: 50.00 is 5000.
constexpr std::size_t kOnePerCommand = 0;  // no batching: one TLV group per 7

const char* const kMixedReceipt = R"({
    "kind": "sale-refund", "buyer": "a@b.ru", "tax": "patent",
    "items": [
      {"name": "Хлеб", "price": "50.00", "quantity": "2", "vat": "20%"},
      {"name": "Сахар", "price": "78.00", "quantity": "1.5", "vat": "10%", "subject": "excise"},
      {"name": "Молоко", "price": "89.90", "quantity": "0.333", "vat": "10%"},
      {"name": "Вода", "price": "45.50", "vat": "20%", "marking": "04606203098187abc"}
    ],
    "payments": {"cash": "200.00", "cashless": "92.44"}})";

// Every item of a list by tag (the last one wins).
std::map<std::uint16_t, Tlv> byTag(ByteView bytes) {
    // The parser reports through ok, so it is checked only after the loop. A failed check does not
    // stop the test: the caller still gets the tags read so far.
    bool ok = false;
    std::map<std::uint16_t, Tlv> out;
    for (const Tlv& t : parseTlvList(bytes, &ok)) out[t.tag()] = t;
    EXPECT_TRUE(ok) << toHex(bytes);
    return out;
}

// Step 0 holds the details, steps 1 to 4 the items in JSON order, step 5 the payments and step 6
// the VAT sums. The size is asserted first because the code below indexes up to 6.
TEST(ReceiptPlan, ItemsSumsPaymentsAndVatReadBackByTheRegistersReader) {
    auto plan = planReceipt(nlohmann::json::parse(kMixedReceipt), false, kOnePerCommand);
    EXPECT_EQ(plan.beginCode, 21);
    EXPECT_EQ(plan.kind, 2);
    EXPECT_EQ(plan.total, 29244);  // 100.00 + 117.00 + 29.94 + 45.50
    // details, four items, payments, VAT sums
    ASSERT_EQ(plan.steps.size(), 7u);

    auto head = byTag(plan.steps[0].data);
    EXPECT_EQ(head[1055].asByte(), 32);
    EXPECT_EQ(head[1008].asText(), "a@b.ru");

    // The expected values per item. Decimal takes the divisor first, so 1.5 is Decimal(10, 15).
    // Subject 2 comes from "excise"; the items that name no subject get 1, and the one without a
    // quantity gets 1.
    struct Want {
        std::string name;
        std::uint16_t code;
        std::uint8_t subject, vat;
        std::int64_t price;
        Decimal quantity;
        std::uint64_t sum;
    } want[] = {
        {"Хлеб", 7, 1, 1, 5000, Decimal(1, 2), 10000},
        {"Сахар", 7, 2, 2, 7800, Decimal(10, 15), 11700},
        {"Молоко", 7, 1, 2, 8990, Decimal(1000, 333), 2994},  // 29.9367 rounds to 29.94
        {"Вода", 439, 1, 1, 4550, Decimal(1, 1), 4550},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].name);
        const Step& s = plan.steps[i + 1];
        ASSERT_EQ(s.code, want[i].code);
        auto top = byTag(s.data);
        // An item with a marking goes out under 439 instead of 7, with group 2007 beside the item
        // group. The whole value is compared, so nothing but tag 2000 may be in it.
        if (s.code == 439) {
            EXPECT_EQ(top[2007].value(), Tlv().setText(2000, "04606203098187abc").serialize());
        }
        auto item = byTag(top[1059].value());
        // The JSON is UTF-8 but the item name travels in CP866, so the expected name is converted
        // before comparing.
        EXPECT_EQ(item[1030].asText(), utf8ToCp866(want[i].name));
        EXPECT_EQ(item[1212].asByte(), want[i].subject);
        EXPECT_EQ(item[1214].asByte(), 4) << "full settlement by default";
        EXPECT_EQ(item[1199].asByte(), want[i].vat);
        EXPECT_EQ(item[1079].asVln(), static_cast<std::uint64_t>(want[i].price));
        // Cross-multiplied so that the scale does not matter: 1.5 sent as 15/10 or as 150/100
        // passes either way, since 150 * 10 = 15 * 100.
        EXPECT_EQ(item[1023].asFvln().mantissa() * want[i].quantity.divisor(),
                  want[i].quantity.mantissa() * item[1023].asFvln().divisor());
        EXPECT_EQ(item[1043].asVln(), want[i].sum);
    }

    auto payments = byTag(plan.steps[5].data);
    EXPECT_EQ(payments[1031].asVln(), 20000u);
    EXPECT_EQ(payments[1081].asVln(), 9244u);
    ASSERT_EQ(plan.steps[6].code, 183);
    ASSERT_EQ(plan.steps[6].data.at(0), 3) << "plain data of the marking command";
    // The leading 3 is not part of the TLV list, so it is skipped before parsing. The two sums
    // rest on the items grouped by rate: 100.00 + 45.50 at 20% and 117.00 + 29.94 at 10%.
    auto vat = byTag(ByteView(plan.steps[6].data).subspan(1));
    EXPECT_EQ(vat[1102].asVln(), 2425u);  // 145.50 * 20 / 120 = 24.25
    EXPECT_EQ(vat[1103].asVln(), 1336u);  // 146.94 * 10 / 110 = 13.358
}

// With no payments in the JSON, the whole total of 512.00 + 5.50 goes to cash. For these two rates
// the VAT step carries the full item sum, as there is no tax to work out.
TEST(ReceiptPlan, ZeroAndNoVatReportTheAmountAndPaymentDefaultsToCash) {
    auto plan = planReceipt(nlohmann::json::parse(R"({"kind": "expense", "abridged": true,
        "items": [{"name": "Книга", "price": "512", "vat": "0%"},
                  {"name": "Пакет", "price": "5.5", "vat": "none"}]})"),
                            false, kOnePerCommand);
    EXPECT_EQ(plan.printFlags, 3) << "printed, abridged";
    EXPECT_EQ(plan.total, 51750);
    auto payments = byTag(plan.steps[3].data);
    // One entry means that an unused kind of payment is left out, not sent as zero.
    EXPECT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[1031].asVln(), 51750u);
    auto vat = byTag(ByteView(plan.steps[4].data).subspan(1));
    EXPECT_EQ(vat[1104].asVln(), 51200u);
    EXPECT_EQ(vat[1105].asVln(), 550u);
}

// The second argument, true here, selects the correction plan, which begins with 23 where the
// mixed receipt has 21. The type stands directly in the details, while number and date are nested
// in group 1174.
TEST(ReceiptPlan, CorrectionCarriesItsBasis) {
    auto plan = planReceipt(nlohmann::json::parse(R"({"kind": "sale",
        "correction": {"type": "order", "date": "2026-12-01", "number": "12"},
        "items": [{"name": "Выручка", "price": "250.00", "vat": "20%"}]})"),
                            true, kOnePerCommand);
    EXPECT_EQ(plan.beginCode, 23);
    auto head = byTag(plan.steps[0].data);
    EXPECT_EQ(head[1173].asByte(), 1);
    auto basis = byTag(head[1174].value());
    EXPECT_EQ(basis[1179].asText(), "12");
    // Read as Unix seconds, the bound lies about a year before the JSON's date. The check tells a
    // converted date from a zero or unset one and does not depend on the time zone.
    EXPECT_GT(basis[1178].asU32(), 1764000000u);
}

TEST(ReceiptPlan, BatchedItemsShareOneCommandInTheirOrderAndAMarkedItemEndsTheBatch) {
    const auto json = nlohmann::json::parse(kMixedReceipt);
    auto single = planReceipt(json, false, kOnePerCommand);
    auto batched = planReceipt(json, false);
    // The fourth item is the marked one, so the first three join the details in one step and it
    // gets a step of its own.
    ASSERT_EQ(batched.steps.size(), 4u);  // details + three items, the marked item, payments, VAT
    EXPECT_EQ(batched.steps[0].code, 7);
    EXPECT_EQ(batched.steps[1].code, 439);
    EXPECT_EQ(batched.steps[2].code, 7);
    EXPECT_EQ(batched.steps[3].code, 183);
    // The register sees the same data in the same order.
    Bytes one, many;
    // Joining the data of all steps removes the boundaries between commands, so equal bytes mean
    // that batching moved only those boundaries and neither lost, repeated nor reordered a field.
    for (const Step& s : single.steps) one.insert(one.end(), s.data.begin(), s.data.end());
    for (const Step& s : batched.steps) many.insert(many.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(one, many);
    // A batch never passes what the register takes in one request.
    std::string wide = R"({"kind": "sale", "items": [)";
    // Forty names of 120 characters make at least 4800 bytes of item data.
    for (int i = 0; i < 40; ++i)
        wide += std::string(i ? "," : "") + R"({"name": ")" + std::string(120, 'x') +
                R"(", "price": "1.00", "vat": "22%"})";
    auto big = planReceipt(nlohmann::json::parse(wide + "]}"), false);
    // Three steps would be the plan with everything in one batch: details with items, payments,
    // VAT sums. More than three shows that the items were split.
    EXPECT_GT(big.steps.size(), 3u);
    for (const Step& s : big.steps) EXPECT_LE(s.data.size(), host::kMaxRequestData);
}

TEST(ReceiptPlan, NewerRatesSumIn1115AndTheUnitGoesWithTheItem) {
    auto plan = planReceipt(nlohmann::json::parse(R"({"kind": "sale", "items": [
        {"name": "Сыр", "price": "640.00", "quantity": "0.350", "unit": "кг", "vat": "22%"},
        {"name": "Кофе", "price": "350.00", "vat": "22%"},
        {"name": "Лекарство", "price": "105.00", "vat": "5/105"},
        {"name": "Хлеб", "price": "45.90", "vat": "20%"}]})"),
                            false, kOnePerCommand);
    auto item = byTag(byTag(plan.steps[1].data)[1059].value());
    EXPECT_EQ(item[2108].asByte(), 11) << "kg";
    // The trailing zero of 0.350 counts: cut down to 0.35 the divisor would be 100. The sum is
    // 640.00 * 0.350 = 224.00.
    EXPECT_EQ(item[1023].asFvln().divisor(), 1000u) << "three places as written";
    EXPECT_EQ(item[1043].asVln(), 22400u);
    auto vat = byTag(ByteView(plan.steps.back().data).subspan(1));
    EXPECT_EQ(vat[1102].asVln(), 765u);  // 45.90 * 20 / 120
    bool ok = false;
    // Group 1115 holds one 1119 group per rate, not per item: the two 22% items share one, so
    // three items give two groups. The 20% item stays outside, in 1102.
    auto newer = parseTlvList(vat[1115].value(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(newer.size(), 2u);
    // The groups come in order of rate code, 9 before 11, although the 22% items stand first in
    // the JSON. Tax is taken from the sum of a rate: item by item, 40.39 + 63.11 would give
    // 103.50, not 103.51.
    struct Want {
        std::uint8_t rate;
        std::uint64_t amount;
    } want[] = {{9, 500}, {11, 10351}};  // 105.00 * 5 / 105; 574.00 * 22 / 122 = 103.5082
    for (std::size_t i = 0; i < newer.size(); ++i) {
        EXPECT_EQ(newer[i].tag(), 1119);
        auto one = byTag(newer[i].value());
        EXPECT_EQ(one[1199].asByte(), want[i].rate);
        EXPECT_EQ(one[1120].asVln(), want[i].amount);
    }
}

}  // namespace
}  // namespace kkt::test
