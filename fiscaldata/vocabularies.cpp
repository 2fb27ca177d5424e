/*
 * Answers questions about one-byte item codes from constant tables and works out the VAT contained
 * in a sum. The VAT rate table has no gaps and is indexed by code - 1, while the other tables are
 * scanned, since their codes may jump. A code that is not found gives nullptr inside and an empty
 * name, false or a fallback value outside. vatAmount settles the special sums and rates first and
 * passes only positive sums at taxed rates to the integer arithmetic in includedVat.
 */
#include "fiscaldata/vocabularies.h"

#include <algorithm>
#include <array>

#include "base/cp866.h"

namespace kkt {
namespace {

struct Named {
    std::uint8_t code;
    std::string_view name;
};

// A linear scan, because codes need not match positions: subject types jump from 27 to 30 and
// units from 0 to 10. The pointer leads into a table of static lifetime, so it stays good after
// the call.
template <std::size_t N>
const Named* find(const std::array<Named, N>& table, std::uint8_t code) {
    auto it =
        std::find_if(table.begin(), table.end(), [code](const Named& n) { return n.code == code; });
    return it == table.end() ? nullptr : &*it;
}

// An empty name does not prove that a code is unknown: unit 255 is listed with an empty name, so
// only the isValid functions tell the two cases apart.
template <std::size_t N>
std::string_view nameIn(const std::array<Named, N>& table, std::uint8_t code) {
    const Named* n = find(table, code);
    return n ? n->name : std::string_view{};
}

// Every taxed rate takes its VAT out of a gross sum as p/(100 + p): the
// "1 - 1/(1 + r)" rates are the same fraction. Rates 0% and "no VAT" give the
// sum itself.
enum class VatRule : std::uint8_t { Whole, Included };

struct VatRate {
    std::uint8_t code;
    std::string_view name;
    VatRule rule;
    std::uint8_t percent;
};

// Row order matters: findRate takes row code - 1 and isValidVatRate compares with the table size,
// so a new rate goes at the end with the next code and no gap.
constexpr std::array<VatRate, 12> kVatRates{{
    {1, "НДС 20%"_cp866, VatRule::Included, 20},
    {2, "НДС 10%"_cp866, VatRule::Included, 10},
    {3, "НДС 20/120"_cp866, VatRule::Included, 20},
    {4, "НДС 10/110"_cp866, VatRule::Included, 10},
    {5, "НДС 0%"_cp866, VatRule::Whole, 0},
    {6, "БЕЗ НДС"_cp866, VatRule::Whole, 0},
    {7, "НДС 5%"_cp866, VatRule::Included, 5},
    {8, "НДС 7%"_cp866, VatRule::Included, 7},
    {9, "НДС 5/105"_cp866, VatRule::Included, 5},
    {10, "НДС 7/107"_cp866, VatRule::Included, 7},
    {11, "НДС 22%"_cp866, VatRule::Included, 22},
    {12, "НДС 22/122"_cp866, VatRule::Included, 22},
}};

constexpr std::array<Named, 7> kPaymentMethods{{
    {1, "ПРЕДОПЛАТА 100%"_cp866},
    {2, "ПРЕДОПЛАТА"_cp866},
    {3, "АВАНС"_cp866},
    {4, "ПОЛНЫЙ РАСЧЕТ"_cp866},
    {5, "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ"_cp866},
    {6, "ПЕРЕДАЧА В КРЕДИТ"_cp866},
    {7, "ОПЛАТА КРЕДИТА"_cp866},
}};

constexpr std::array<Named, 31> kSubjectTypes{{
    {1, "Т"_cp866},
    {2, "АТ"_cp866},
    {3, "Р"_cp866},
    {4, "У"_cp866},
    {5, "СА"_cp866},
    {6, "ВА"_cp866},
    {7, "СЛ"_cp866},
    {8, "ВЛ"_cp866},
    {9, "РИД"_cp866},
    {10, "П"_cp866},
    {11, "АВ"_cp866},
    {12, "В"_cp866},
    {13, "ИПР"_cp866},
    {14, "ИМУЩЕСТВЕННОЕ ПРАВО"_cp866},
    {15, "ВНЕРЕЛИЗАЦИОННЫЙ ДОХОД"_cp866},
    {16, "ИНЫЕ ПЛАТЕЖИ И ВЗНОСЫ"_cp866},
    {17, "ТОРГОВЫЙ СБОР"_cp866},
    {18, "КУРОРТНЫЙ СБОР"_cp866},
    {19, "ЗАЛОГ"_cp866},
    {20, "РАСХОД"_cp866},
    {21, "ВЗНОСЫ НА ОПС ИП"_cp866},
    {22, "ВЗНОСЫ НА ОПС"_cp866},
    {23, "ВЗНОСЫ НА ОМС ИП"_cp866},
    {24, "ВЗНОСЫ НА ОМС"_cp866},
    {25, "ВЗНОСЫ НА ОСС"_cp866},
    {26, "ПК"_cp866},
    {27, "ВЫДАЧА ДС"_cp866},
    {30, "АТНМ"_cp866},
    {31, "АТМ"_cp866},
    {32, "ТНМ"_cp866},
    {33, "ТМ"_cp866},
}};

constexpr std::array<Named, 24> kUnits{{
    {0, "шт."_cp866},    {10, "г"_cp866},     {11, "кг"_cp866},    {12, "т"_cp866},
    {20, "см"_cp866},    {21, "дм"_cp866},    {22, "м"_cp866},     {30, "кв.см"_cp866},
    {31, "кв.дм"_cp866}, {32, "кв.м"_cp866},  {40, "мл"_cp866},    {41, "л"_cp866},
    {42, "куб.м"_cp866}, {50, "кВт*ч"_cp866}, {51, "ГКал"_cp866},  {70, "сутки"_cp866},
    {71, "час"_cp866},   {72, "мин"_cp866},   {73, "с"_cp866},     {80, "Кбайт"_cp866},
    {81, "Мбайт"_cp866}, {82, "Гбайт"_cp866}, {83, "Тбайт"_cp866}, {255, ""},
}};

// The kopecks of p/(100 + p) of a positive sum, worked out in integers and
// rounded once: up past a half, half to even on an exact tie. A double here
// rounds twice (to a digit more, then on that digit) and can lose a kopeck.
std::int64_t includedVat(const Decimal& sum, std::uint64_t percent) {
    // The cast keeps the value because vatAmount lets only positive sums through to here.
    const auto mantissa = static_cast<std::uint64_t>(sum.mantissa());
    const std::uint64_t divisor = sum.divisor() == 0 ? 1 : sum.divisor();
    // vat = mantissa * scale * p / den, kept below 64 bits by dividing first.
    std::uint64_t scaled = mantissa;
    // For 100.00 at 20% the mantissa is 10000 and den is 120: q = 83 and r = 40, so vat = 1660 + 6
    // = 1666 with rest 80. Twice 80 is more than 120, and the result becomes 1667, that is 16.67.
    std::uint64_t den = 100 + percent;
    if (divisor <= Decimal::kMoney)
        scaled *= Decimal::kMoney / divisor;  // wraps only beyond any real sum
    else
        den *= divisor / Decimal::kMoney;
    // With scaled = q * den + r, the wanted scaled * percent / den equals q * percent + r *
    // percent / den. Only the small r is multiplied before its division, which keeps the products
    // far from 64 bits.
    const std::uint64_t q = scaled / den;
    const std::uint64_t r = scaled % den;
    std::uint64_t vat = q * percent + r * percent / den;
    const std::uint64_t rest = r * percent % den;
    // Ties at 20%: 0.03 holds exactly 0.5 kopeck and stays at 0, while 0.09 holds 1.5 and goes up
    // to 2.
    if (2 * rest > den || (2 * rest == den && (vat & 1) != 0)) ++vat;
    return static_cast<std::int64_t>(vat);
}

// The range check has to come before the indexing, as code 0 would otherwise point in front of the
// table.
const VatRate* findRate(std::uint8_t code) {
    return isValidVatRate(code) ? &kVatRates[code - 1] : nullptr;
}

}  // namespace

bool isValidVatRate(std::uint8_t code) {
    return code >= 1 && code <= kVatRates.size();
}

std::string_view vatRateName(std::uint8_t code) {
    const VatRate* rate = findRate(code);
    return rate ? rate->name : std::string_view{};
}

Decimal vatAmount(const Decimal& sum, std::uint8_t code) {
    // Tested before the rate is looked up, so a zero sum gives 0.00 whatever the code.
    if (sum.mantissa() == 0) return Decimal(Decimal::kMoney, 0);
    const VatRate* rate = findRate(code);
    if (sum.mantissa() < 0 || !rate) return Decimal(Decimal::kMoney, -1);
    if (rate->rule == VatRule::Whole) return sum;
    return Decimal(Decimal::kMoney, includedVat(sum, rate->percent));
}

bool isValidPaymentMethod(std::uint8_t code) {
    return find(kPaymentMethods, code) != nullptr;
}

std::string_view paymentMethodName(std::uint8_t code) {
    return nameIn(kPaymentMethods, code);
}

bool isValidSubjectType(std::uint8_t code) {
    return find(kSubjectTypes, code) != nullptr;
}

std::string_view subjectTypeName(std::uint8_t code) {
    return nameIn(kSubjectTypes, code);
}

bool isValidUnit(std::uint8_t code) {
    return find(kUnits, code) != nullptr;
}

std::string_view unitName(std::uint8_t code) {
    return nameIn(kUnits, code);
}

std::uint8_t unitForFs(std::uint8_t code) {
    return isValidUnit(code) ? code : 0;
}

// code & (code - 1) clears the lowest set bit, so it is 0 only for a single bit: 6 & 5 leaves 4
// and is refused, 64 & 63 leaves 0 and passes. Zero would pass too, hence its own test.
bool isValidAgentType(std::uint8_t code) {
    return code != 0 && code <= 64 && (code & (code - 1)) == 0;
}

// None is also the answer for codes that are no agent type at all, such as 0 or 3, so it does not
// replace isValidAgentType.
AgentDataForm agentDataForm(std::uint8_t agentType) {
    switch (agentType) {
        case 1:
        case 2:
            return AgentDataForm::Full;
        case 4:
        case 8:
            return AgentDataForm::Short;
        default:
            return AgentDataForm::None;
    }
}

}  // namespace kkt
