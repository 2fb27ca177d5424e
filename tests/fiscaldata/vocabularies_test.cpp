/*
 * Checks tax amounts, code lists and captions with tables of inputs and expected outputs. The tax
 * tests pass Decimal sums to vatAmount and compare both divisor and mantissa, because a mantissa
 * means nothing without its scale. The vocabulary tests run all 256 byte values through the
 * validity functions, then compare captions as CP866 bytes and check how unit and agent codes are
 * mapped. The tests share no state, so they can run in any order.
 */
#include "fiscaldata/vocabularies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "base/cp866.h"

namespace kkt {
namespace {

using Codes = std::vector<std::uint8_t>;

// The divisor comes first and the mantissa second, so money(10000) is 100.00.
Decimal money(std::int64_t kopecks) {
    return Decimal(Decimal::kMoney, kopecks);
}

// The sum already contains the tax, so the tax is a fraction of the whole: code 1 gives 10000 * 20
// / 120 = 1666.67, rounded to 1667. A result of -1 marks an unknown code or a negative sum. Zero
// gives 0 even for code 13, so an empty sum never reports an unknown code.
TEST(Vat, AmountOfSum) {
    struct Case {
        std::int64_t sum;
        std::uint8_t rate;
        std::int64_t vat;
    } cases[] = {
        {10000, 1, 1667},  {10000, 2, 909},   {10000, 3, 1667},  {10000, 4, 909},
        {10000, 7, 476},   {10000, 8, 654},   {10000, 9, 476},   {10000, 10, 654},
        {10000, 11, 1803}, {10000, 12, 1803}, {12000, 1, 2000},  {100, 1, 17},
        {5, 1, 1},         {5000, 5, 5000},   {5000, 6, 5000},  // the sum itself
        {5000, 0, -1},     {5000, 13, -1},    {-100, 1, -1},    // not computable
        {0, 1, 0},         {0, 13, 0},                          // nothing to tax
        {10700, 8, 700},   {12200, 11, 2200}, {12200, 12, 2200},
    };
    for (const Case& c : cases) {
        Decimal v = vatAmount(money(c.sum), c.rate);
        // The cast to int prints the code as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(v.divisor(), Decimal::kMoney) << c.sum << " at " << int(c.rate);
        EXPECT_EQ(v.mantissa(), c.vat) << c.sum << " at " << int(c.rate);
    }
}

// 100 * 7 / 107 is 6.54 kopecks. Rounded first to 6.5 and then half to even it would become 6, but
// one rounding gives 7. For INT64_MAX the product with 22 does not fit in 64 bits, so the
// multiplication must not be done in plain int64_t.
TEST(Vat, RoundsOnceToTheNearestKopeck) {
    struct Case {
        Decimal sum;
        std::uint8_t rate;
        std::int64_t vat;
    } cases[] = {
        // Exactly 0.0654... and 0.14545...: rounding to a digit more first lost a kopeck.
        {money(100), 10, 7},
        {money(160), 4, 15},
        {money(100), 8, 7},
        // Only the 20% rates have exact halves (a sixth of the sum): even wins.
        {money(3), 3, 0},
        {money(9), 3, 2},
        {money(15), 1, 2},
        {money(21), 1, 4},
        // Sums at other scales, and the largest sum, without overflow.
        {Decimal(1000, 100005), 1, 1667},
        {Decimal(10, 5), 3, 8},
        {money(INT64_MAX), 12, 1663231023039385801},
        {money(INT64_MAX), 9, 439208192231179800},
    };
    for (const Case& c : cases) {
        Decimal v = vatAmount(c.sum, c.rate);
        EXPECT_EQ(v.divisor(), Decimal::kMoney);
        EXPECT_EQ(v.mantissa(), c.vat) << c.sum.toString() << " at " << int(c.rate);
    }
}

// Codes 5 and 6 return the sum unchanged, so 12.345 keeps its divisor of 1000 and loses no digit
// to kopeck rounding.
TEST(Vat, ExemptRatesKeepTheSumsOwnScale) {
    Decimal v = vatAmount(Decimal(1000, 12345), 6);
    EXPECT_EQ(v.divisor(), 1000u);
    EXPECT_EQ(v.mantissa(), 12345);
    // A sum at another scale is still converted by its value.
    EXPECT_EQ(vatAmount(Decimal(1000, 100000), 1).mantissa(), 1667);
}

TEST(Vocabulary, ValidCodes) {
    struct Case {
        const char* name;
        std::function<bool(std::uint8_t)> valid;
        std::vector<int> codes;
    } cases[] = {
        {"vat", isValidVatRate, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"payment", isValidPaymentMethod, {1, 2, 3, 4, 5, 6, 7}},
        {"subject", isValidSubjectType, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 30, 31, 32, 33}},
        {"unit", isValidUnit, {0,  10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41,
                               42, 50, 51, 70, 71, 72, 73, 80, 81, 82, 83, 255}},
        {"agent", isValidAgentType, {1, 2, 4, 8, 16, 32, 64}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
        // Codes are gathered in ascending order, so the expected lists must be ascending too.
        for (int code = 0; code < 256; ++code)
            if (c.valid(static_cast<std::uint8_t>(code))) got.push_back(code);
        EXPECT_EQ(got, c.codes) << c.name;
    }
}

// A code without a caption gives an empty view, not an error. Unit 255 shows that validity and
// caption are separate: it is a valid code, yet its name is empty.
TEST(Vocabulary, PrintedNames) {
    using namespace std::literals;
    struct Case {
        std::function<std::string_view(std::uint8_t)> name;
        std::uint8_t code;
        std::string_view text;
    } cases[] = {
        {vatRateName, 1, "НДС 20%"_cp866},
        {vatRateName, 6, "БЕЗ НДС"_cp866},
        {vatRateName, 12, "НДС 22/122"_cp866},
        {vatRateName, 0, ""},
        {vatRateName, 13, ""},
        {paymentMethodName, 4, "ПОЛНЫЙ РАСЧЕТ"_cp866},
        {paymentMethodName, 5, "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ"_cp866},
        {paymentMethodName, 0, ""},
        {paymentMethodName, 8, ""},
        {subjectTypeName, 1, "Т"_cp866},
        {subjectTypeName, 15, "ВНЕРЕЛИЗАЦИОННЫЙ ДОХОД"_cp866},
        {subjectTypeName, 27, "ВЫДАЧА ДС"_cp866},
        {subjectTypeName, 28, ""},
        {subjectTypeName, 29, ""},
        {subjectTypeName, 33, "ТМ"_cp866},
        {unitName, 0, "шт."_cp866},
        {unitName, 50, "кВт*ч"_cp866},
        {unitName, 83, "Тбайт"_cp866},
        {unitName, 255, ""},
        {unitName, 13, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.name(c.code), c.text) << int(c.code);
    // Captions are CP866 bytes: one byte per letter.
    EXPECT_EQ(paymentMethodName(3), "\x80\x82\x80\x8D\x91"sv);
}

// Valid codes pass through, 255 included. Codes outside the vocabulary, such as 13, become 0, the
// code of the piece unit.
TEST(Vocabulary, UnitsForTheFs) {
    EXPECT_EQ(unitForFs(255), 255);
    EXPECT_EQ(unitForFs(11), 11);
    EXPECT_EQ(unitForFs(13), 0);
    EXPECT_EQ(unitForFs(254), 0);
}

// A valid agent code need not have a data form: 16, 32 and 64 are valid but give None. The
// argument is one code and not a mask, so 3 is not read as 1 and 2 together.
TEST(Vocabulary, AgentDataForms) {
    for (std::uint8_t t : Codes{1, 2}) EXPECT_EQ(agentDataForm(t), AgentDataForm::Full);
    for (std::uint8_t t : Codes{4, 8}) EXPECT_EQ(agentDataForm(t), AgentDataForm::Short);
    for (std::uint8_t t : Codes{0, 3, 16, 32, 64, 128})
        EXPECT_EQ(agentDataForm(t), AgentDataForm::None) << int(t);
}

}  // namespace
}  // namespace kkt
