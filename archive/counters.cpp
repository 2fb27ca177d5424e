// FS totals counters: decoding from TLV structures and from the packed 0x36
// answer, the cash total, and the printed counters blocks.
#include <algorithm>

#include "archive/archive.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "printing/text_blocks.h"

namespace kkt {

namespace {

// Fills the FS totals from either of two sources and prints them. The load methods take a TLV
// structure and look fields up by tag, so missing tags become 0; the parsePacked methods take the
// fixed 0x36 layout, where position alone gives a value its meaning. Both ways end in the same
// FsTotals, with four operation kinds and a nested corrections record, which cashTotal and the
// print functions then read. The top-level records are cleared before they are filled, so a failed
// decode leaves zeros and not old figures.
constexpr int kFont = 2;
constexpr std::uint8_t kLeft = PrintFormat::kLeft;
constexpr std::uint8_t kCentre = PrintFormat::kCentre;

// Returns the first entry with the tag, or null. The pointer leads into items and is valid only as
// long as that map is.
const Tlv* findTag(const TlvMap& items, std::uint16_t tag) {
    auto it = std::find_if(items.begin(), items.end(),
                           [tag](const auto& entry) { return entry.first == tag; });
    return it == items.end() ? nullptr : &it->second;
}

// Counts are 4-byte integers; any other length reads as 0.
std::uint32_t countOf(const TlvMap& items, std::uint16_t tag) {
    const Tlv* t = findTag(items, tag);
    return t && t->value().size() == 4 ? loadLe32(t->value()) : 0;
}

// Sums are VLN kopecks.
Decimal sumOf(const TlvMap& items, std::uint16_t tag) {
    const Tlv* t = findTag(items, tag);
    // An absent tag gives a zero that already has the money divisor, so it can be added to and
    // compared with other sums.
    return t ? t->asMoney() : Decimal(Decimal::kMoney, 0);
}

TlvMap structOf(const TlvMap& items, std::uint16_t tag) {
    const Tlv* t = findTag(items, tag);
    // An absent structure becomes an empty map, from which the counters load as zeros.
    return t ? parseTlvMap(*t) : TlvMap{};
}

// A 6-byte little-endian sum of kopecks.
Decimal packedSum(ByteReader& r) {
    ByteView b = r.take(6).value_or(ByteView{});
    std::int64_t v = 0;
    // Goes from the highest byte down: E8 03 00 00 00 00 becomes 0x03, then 0x03E8, which is 1000
    // kopecks. Six bytes never reach the sign bit of the 64-bit value.
    for (std::size_t i = b.size(); i > 0; --i) v = (v << 8) | b[i - 1];
    return Decimal(Decimal::kMoney, v);
}

std::string amount(const Decimal& d) {
    return d.toString();
}

std::string number(std::uint32_t n) {
    return std::to_string(n);
}

// The operation lines of one kind.
void operationLines(TextBlocks& out, const FsShortOperationCounters& c, std::string_view title,
                    bool formFlag) {
    const std::string t(title);
    const std::string countCaption =
        std::string(formFlag ? "КОЛ. БСО"_cp866 : "КОЛ. ЧЕКОВ"_cp866) + " " + t;
    const std::string sumCaption = std::string("СУММА"_cp866) + " " + t;
    out.line(kFont, kLeft, tabbed(countCaption, number(c.count)));
    out.line(kFont, kLeft, tabbed(sumCaption + std::string("ВСЕГО"_cp866), amount(c.total)));
    // Without a positive total the payment split is left out, and just the count and total lines
    // are printed.
    if (!(c.total > Decimal(Decimal::kMoney))) return;
    out.line(kFont, kLeft, tabbed(sumCaption + " " + std::string("НАЛ."_cp866), amount(c.cash)));
    out.line(kFont, kLeft,
             tabbed(sumCaption + " " + std::string("БЕЗНАЛ."_cp866), amount(c.electronic)));
    out.line(kFont, kLeft,
             tabbed("СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ (АВАНСОВ)"_cp866, amount(c.prepayment)));
    out.line(kFont, kLeft, tabbed("СУММА ПОСЛЕДУЮЩИХ ОПЛАТ (КРЕДИТОВ)"_cp866, amount(c.credit)));
    out.line(kFont, kLeft, tabbed("СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cp866, amount(c.counterOffer)));
}

void vatLines(TextBlocks& out, const FsOperationCounters& c, std::string_view title) {
    // Tested here again because the early return in operationLines ends only that function, and
    // printTotals calls both.
    if (c.total == Decimal(Decimal::kMoney)) return;
    const struct {
        std::string_view label;
        const Decimal& value;
    } lines[] = {
        {"СУММА НДС 20%"_cp866, c.vat20},
        {"СУММА НДС 10%"_cp866, c.vat10},
        {"СУМ. НДС РАСЧ. 20/120"_cp866, c.vat20of120},
        {"СУМ. НДС РАСЧ. 10/110"_cp866, c.vat10of110},
        {"ОБОРОТ С НДС 0%"_cp866, c.turnoverVat0},
        {"ОБОРОТ БЕЗ НДС"_cp866, c.turnoverNoVat},
    };
    for (const auto& l : lines)
        out.line(kFont, kLeft,
                 tabbed(std::string(l.label) + " " + std::string(title), amount(l.value)));
}

constexpr std::string_view kSaleTitle = "ПРИХ."_cp866;
constexpr std::string_view kSaleReturnTitle = "ВОЗВР. ПРИХ."_cp866;
constexpr std::string_view kExpenseTitle = "РАСХ."_cp866;
constexpr std::string_view kExpenseReturnTitle = "ВОЗВР. РАСХ."_cp866;
constexpr std::string_view kSeparator = "------------------------";

}  // namespace

// ---- records ------------------------------------------------------------------

void FsShortOperationCounters::clear() {
    count = 0;
    // Assigns a money zero and not a default Decimal, so the divisor is right from the start.
    for (Decimal* d : {&total, &cash, &electronic, &prepayment, &credit, &counterOffer})
        *d = Decimal(Decimal::kMoney);
}

bool FsShortOperationCounters::load(const TlvMap& items) {
    // clear() is virtual: on an FsOperationCounters object this call resets the VAT sums as well.
    clear();
    count = countOf(items, 1135);
    total = sumOf(items, 1201);
    cash = sumOf(items, 1136);
    electronic = sumOf(items, 1138);
    prepayment = sumOf(items, 1218);
    credit = sumOf(items, 1219);
    counterOffer = sumOf(items, 1220);
    return true;
}

void FsOperationCounters::clear() {
    FsShortOperationCounters::clear();
    for (Decimal* d : {&vat20, &vat10, &turnoverVat0, &turnoverNoVat, &vat20of120, &vat10of110})
        *d = Decimal(Decimal::kMoney);
}

bool FsOperationCounters::load(const TlvMap& items) {
    FsShortOperationCounters::load(items);
    vat20 = sumOf(items, 1139);
    vat10 = sumOf(items, 1140);
    turnoverVat0 = sumOf(items, 1143);
    turnoverNoVat = sumOf(items, 1183);
    vat20of120 = sumOf(items, 1141);
    vat10of110 = sumOf(items, 1142);
    return true;
}

bool FsOperationCounters::parsePacked(ByteView block) {
    // Tested before the first write, so a block of the wrong length leaves the old values in
    // place.
    if (block.size() != kPackedSize) return false;
    ByteReader r(block);
    count = r.u32().value_or(0);
    // The list is the byte order of the answer and must not be rearranged. After the 4-byte count,
    // total is at offset 4, cash at 10 and vat20 at 40; the last sum starts at 70, which makes 76
    // bytes in all.
    for (Decimal* d : {&total, &cash, &electronic, &prepayment, &credit, &counterOffer, &vat20,
                       &vat10, &turnoverVat0, &turnoverNoVat, &vat20of120, &vat10of110})
        *d = packedSum(r);
    return true;
}

void FsShortTotals::clear() {
    kind = kNone;
    count = 0;
    for (FsShortOperationCounters* c : {&sale, &saleReturn, &expense, &expenseReturn}) c->clear();
}

bool FsShortTotals::load(const Tlv& item) {
    // Clearing first leaves kind at kNone when the tag is refused below.
    clear();
    if (item.tag() == 1158)
        kind = kUnsent;
    else if (item.tag() == 1133)
        kind = kCorrections;
    else
        return false;
    const TlvMap items = parseTlvMap(item);
    count = countOf(items, 1144);
    // The four operation kinds are nested structures, so their tags are looked up one level down,
    // apart from the count above.
    sale.load(structOf(items, 1145));
    saleReturn.load(structOf(items, 1232));
    expense.load(structOf(items, 1146));
    expenseReturn.load(structOf(items, 1233));
    return true;
}

void FsTotals::clear() {
    kind = kShift;
    number = 0;
    receiptCount = 0;
    for (FsOperationCounters* c : {&sale, &saleReturn, &expense, &expenseReturn}) c->clear();
    corrections.clear();
}

bool FsTotals::load(const Tlv& item) {
    // number has no tag in this form and keeps the 0 set here.
    clear();
    if (item.tag() == 1157)
        kind = kFs;
    else if (item.tag() == 1194)
        kind = kShift;
    else
        return false;
    const TlvMap items = parseTlvMap(item);
    receiptCount = countOf(items, 1134);
    sale.load(structOf(items, 1129));
    saleReturn.load(structOf(items, 1130));
    expense.load(structOf(items, 1131));
    expenseReturn.load(structOf(items, 1132));
    // The item is passed on whole because FsShortTotals::load checks its tag itself. Without tag
    // 1133 the corrections stay cleared, with kind kNone.
    if (const Tlv* c = findTag(items, 1133)) corrections.load(*c);
    return true;
}

bool FsTotals::parsePacked(ByteView answer, std::uint8_t requestedKind) {
    // Cleared before the length test, so a refused answer leaves zeros, unlike
    // FsOperationCounters::parsePacked.
    clear();
    if (answer.size() != kPackedSize) return false;
    kind = requestedKind;
    ByteReader r(answer);
    // The fields add up to the full answer: 2 + 4, four blocks of 76, a count of 4 and four
    // correction entries of 10, which is 6 + 304 + 4 + 40 = 354. The reads must follow this order.
    number = r.u16().value_or(0);
    receiptCount = r.u32().value_or(0);
    for (FsOperationCounters* c : {&sale, &saleReturn, &expense, &expenseReturn})
        c->parsePacked(r.take(FsOperationCounters::kPackedSize).value_or(ByteView{}));
    // The packed answer has no tag to set the kind from, and without it the printed block would
    // have an empty title.
    corrections.kind = FsShortTotals::kCorrections;
    corrections.count = r.u32().value_or(0);
    for (FsShortOperationCounters* c : {&corrections.sale, &corrections.saleReturn,
                                        &corrections.expense, &corrections.expenseReturn}) {
        // A correction entry has only a count and a total here; its payment split stays at the
        // zeros from clear().
        c->count = r.u32().value_or(0);
        c->total = packedSum(r);
    }
    return true;
}

Result<FsTotals> readCounters(FsLink& fs, std::uint8_t kind, FsRep* reply) {
    FsRep rep;
    const Status rc = fs.readCounters(kind, rep);
    // Done before KKT_TRY can return, so the caller sees the reply of a failed exchange too.
    if (reply) *reply = rep;
    KKT_TRY(rc);
    FsTotals out;
    if (!out.parsePacked(rep.data(), kind)) return ResultCode::FsBadAnswer;
    return out;
}

Decimal cashTotal(const FsTotals& t) {
    // Money in minus money out. With cash of 1000 for sales, 50 for expense returns, 200 for
    // expenses and 100 for sale returns the result is 750. Corrections are not part of it.
    return t.sale.cash + t.expenseReturn.cash - t.expense.cash - t.saleReturn.cash;
}

// ---- printouts ----------------------------------------------------------------

std::vector<PrintBlock> printShortTotals(const FsShortTotals& totals, bool formFlag,
                                         std::string_view separator) {
    TextBlocks out;
    std::string title;
    if (totals.kind == FsShortTotals::kUnsent)
        title = "НЕПЕРЕДАНО"_cp866;
    else if (totals.kind == FsShortTotals::kCorrections)
        title = "ЧЕКИ (БСО) КОРРЕКЦИИ"_cp866;
    out.line(kFont, kCentre, title);
    out.line(kFont, kCentre, tabbed("ЧЕКОВ(БСО)"_cp866, number(totals.count)));
    const std::pair<const FsShortOperationCounters*, std::string_view> ops[] = {
        {&totals.sale, kSaleTitle},
        {&totals.saleReturn, kSaleReturnTitle},
        {&totals.expense, kExpenseTitle},
        {&totals.expenseReturn, kExpenseReturnTitle},
    };
    // Operation kinds without documents are skipped here, while printTotals prints all four.
    for (const auto& [c, t] : ops)
        if (c->count != 0) operationLines(out, *c, t, formFlag);
    // An empty separator means no closing line, for a caller that adds its own.
    if (!separator.empty()) out.line(kFont, kCentre, std::string(separator));
    return out.take();
}

std::vector<PrintBlock> printTotals(const FsTotals& totals, bool formFlag) {
    TextBlocks out;
    out.line(
        kFont, kCentre,
        std::string(totals.kind != 0 ? "Счетчики итогов ФН"_cp866 : "Счетчики итогов смены"_cp866));
    out.line(
        kFont, kLeft,
        tabbed(formFlag ? "ВСЕГО БСО"_cp866 : "ВСЕГО ЧЕКОВ"_cp866, number(totals.receiptCount)));
    const std::pair<const FsOperationCounters*, std::string_view> ops[] = {
        {&totals.sale, kSaleTitle},
        {&totals.saleReturn, kSaleReturnTitle},
        {&totals.expense, kExpenseTitle},
        {&totals.expenseReturn, kExpenseReturnTitle},
    };
    // The VAT lines follow their operation directly, so the split stays next to the total it
    // belongs to.
    for (const auto& [c, t] : ops) {
        operationLines(out, *c, t, formFlag);
        vatLines(out, *c, t);
    }
    // Called with an empty separator because the closing line is added just below; passing one
    // would print two.
    out.append(printShortTotals(totals.corrections, formFlag, {}));
    out.line(kFont, kCentre, std::string(kSeparator));
    return out.take();
}

}  // namespace kkt
