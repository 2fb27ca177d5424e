/*
 * Checks the FS counters along their two ways in, TLV structures and the packed 0x36 answer, and
 * then the cash sum and the printed report made from them. Both ways fill the same FsTotals, which
 * holds four operation blocks and a short block for corrections. Test values mostly differ from
 * field to field, so that two swapped fields show up. A refused load or parse also clears what the
 * object held before, and the tests reuse one object on purpose to prove it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "tests/archive/print_lines.h"

namespace kkt {
namespace {

using test::printedLines;
using ::testing::ElementsAre;

Tlv vln(std::uint16_t tag, std::int64_t v) {
    return Tlv().setVln(tag, v);
}
Tlv u32(std::uint16_t tag, std::uint32_t v) {
    return Tlv().setU32(tag, v);
}
Tlv structure(std::uint16_t tag, const TlvList& items) {
    return Tlv().setStruct(tag, items);
}
// Takes kopecks: money(15000) prints as 150.00.
Decimal money(std::int64_t kopecks) {
    return Decimal(Decimal::kMoney, kopecks);
}

TEST(Counters, TotalsFromTlvStructure) {
    // Each sum in the sale block has its own value, so a tag stored in the wrong field breaks one
    // of the checks below.
    const Tlv item = structure(
        1157, {
                  u32(1134, 42),
                  structure(1129, {u32(1135, 7), vln(1201, 150000), vln(1136, 100000),
                                   vln(1138, 50000), vln(1218, 1), vln(1219, 2), vln(1220, 3),
                                   vln(1139, 25000), vln(1140, 11), vln(1143, 12), vln(1183, 13),
                                   vln(1141, 14), vln(1142, 15)}),
                  // Sale return with only a total: the other fields stay 0.
                  structure(1130, {vln(1201, 999)}),
                  structure(1132, {u32(1135, 1), vln(1136, 5000)}),
                  structure(1133, {u32(1144, 3), structure(1145, {u32(1135, 2), vln(1201, 700)}),
                                   structure(1233, {u32(1135, 1)})}),
              });
    FsTotals t;
    ASSERT_TRUE(t.load(item));
    EXPECT_EQ(t.kind, FsTotals::kFs);
    EXPECT_EQ(t.receiptCount, 42u);
    EXPECT_EQ(t.sale.count, 7u);
    EXPECT_EQ(t.sale.total, money(150000));
    EXPECT_EQ(t.sale.cash, money(100000));
    EXPECT_EQ(t.sale.electronic, money(50000));
    EXPECT_EQ(t.sale.prepayment, money(1));
    EXPECT_EQ(t.sale.credit, money(2));
    EXPECT_EQ(t.sale.counterOffer, money(3));
    EXPECT_EQ(t.sale.vat20, money(25000));
    EXPECT_EQ(t.sale.vat10, money(11));
    EXPECT_EQ(t.sale.turnoverVat0, money(12));
    EXPECT_EQ(t.sale.turnoverNoVat, money(13));
    EXPECT_EQ(t.sale.vat20of120, money(14));
    EXPECT_EQ(t.sale.vat10of110, money(15));
    // A block with only a total leaves its count at 0; nothing is worked out from the other
    // fields.
    EXPECT_EQ(t.saleReturn.total, money(999));
    EXPECT_EQ(t.saleReturn.count, 0u);
    // The structure has no expense block at all, which reads as zeros and is not an error.
    EXPECT_EQ(t.expense.total, money(0));
    EXPECT_EQ(t.expenseReturn.cash, money(5000));
    // Corrections arrive as a nested structure 1133, and its tag sets their kind.
    EXPECT_EQ(t.corrections.kind, FsShortTotals::kCorrections);
    EXPECT_EQ(t.corrections.count, 3u);
    EXPECT_EQ(t.corrections.sale.total, money(700));
    EXPECT_EQ(t.corrections.expenseReturn.count, 1u);
    EXPECT_EQ(t.corrections.saleReturn.count, 0u);

    // Shift totals; a reload clears what the previous load left.
    ASSERT_TRUE(t.load(structure(1194, {u32(1134, 1)})));
    EXPECT_EQ(t.kind, FsTotals::kShift);
    EXPECT_EQ(t.receiptCount, 1u);
    EXPECT_EQ(t.sale.total, money(0));
    // The new structure has no corrections, so the kind from the first load must not stay behind.
    EXPECT_EQ(t.corrections.kind, FsShortTotals::kNone);

    // 1158 is a tag for short totals, not for these. The load fails without taking the 5 and also
    // drops the count of 1 from before.
    EXPECT_FALSE(t.load(structure(1158, {u32(1134, 5)})));
    EXPECT_EQ(t.receiptCount, 0u);
}

// Gives the four operations the counts 1 to 4, so each tag can be traced to its field. The same
// body under 1158 and 1133 shows that only the outer tag decides the kind.
TEST(Counters, ShortTotalsTagsAndKinds) {
    // The operation tags are not in order of the fields: 1145 sale,
    // 1232 sale return, 1146 expense, 1233 expense return.
    const TlvList body = {u32(1144, 10), structure(1145, {u32(1135, 1)}),
                          structure(1232, {u32(1135, 2)}), structure(1146, {u32(1135, 3)}),
                          structure(1233, {u32(1135, 4)})};
    FsShortTotals s;
    ASSERT_TRUE(s.load(structure(1158, body)));
    EXPECT_EQ(s.kind, FsShortTotals::kUnsent);
    EXPECT_EQ(s.count, 10u);
    EXPECT_EQ(s.sale.count, 1u);
    EXPECT_EQ(s.saleReturn.count, 2u);
    EXPECT_EQ(s.expense.count, 3u);
    EXPECT_EQ(s.expenseReturn.count, 4u);
    ASSERT_TRUE(s.load(structure(1133, body)));
    EXPECT_EQ(s.kind, FsShortTotals::kCorrections);
    // The body is valid but the outer tag is not one of the two accepted, so the object ends up
    // empty with no kind.
    EXPECT_FALSE(s.load(structure(1157, body)));
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.kind, FsShortTotals::kNone);
}

TEST(Counters, CountOfWrongSizeReadsAsZero) {
    FsShortOperationCounters c;
    TlvMap items;
    // The count needs four bytes. A wrong size zeroes this one field and the rest of the block
    // still loads.
    items.insert(Tlv(1135, Bytes{5, 0}));  // two bytes
    // Five different bytes, so a sum cut to 32 bits or read in the wrong byte order would not
    // match.
    items.insert(vln(1201, 0x0102030405LL));
    c.load(items);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.total, money(0x0102030405LL));
}

// A 354-byte 0x36 answer where every field holds a value of its own.
Bytes packedAnswer() {
    // Sizes add up to the packed size: 2 + 4 for the head, 4 * (4 + 12 * 6) = 304 for the
    // operations, 4 for the correction count and 4 * (4 + 6) = 40 for the corrections, 354 in all.
    ByteWriter w;
    w.u16(0x0102);  // number
    w.u32(500);     // receipt count
    for (std::uint32_t op = 0; op < 4; ++op) {
        w.u32(10 + op);  // count
        // twelve 6-byte sums: op * 1000 + index, the high byte set on the last
        for (std::uint64_t i = 0; i < 12; ++i) {
            // Operation 2, index 3 gives 2003. Bit 40 falls in the sixth byte of the last sum, so
            // a reader that takes fewer than six bytes fails there.
            const std::uint64_t v = op * 1000 + i + (i == 11 ? (1ull << 40) : 0);
            for (int b = 0; b < 6; ++b) w.u8(static_cast<std::uint8_t>(v >> (8 * b)));
        }
    }
    w.u32(77);  // correction count
    for (std::uint32_t op = 0; op < 4; ++op) {
        w.u32(20 + op);
        // Corrections have one sum per operation, 9000 to 9003, with no split by payment or VAT.
        const std::uint64_t v = 9000 + op;
        for (int b = 0; b < 6; ++b) w.u8(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return w.take();
}

TEST(Counters, PackedAnswer) {
    const Bytes answer = packedAnswer();
    ASSERT_EQ(answer.size(), FsTotals::kPackedSize);
    FsTotals t;
    // The second argument is not in the bytes; it becomes the kind of the totals.
    ASSERT_TRUE(t.parsePacked(answer, 1));
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.number, 0x0102);
    EXPECT_EQ(t.receiptCount, 500u);
    const FsOperationCounters* ops[] = {&t.sale, &t.saleReturn, &t.expense, &t.expenseReturn};
    for (std::int64_t op = 0; op < 4; ++op) {
        const FsOperationCounters& c = *ops[op];
        EXPECT_EQ(c.count, static_cast<std::uint32_t>(10 + op));
        // The fields in the order the packed answer holds them. The VAT sums come before the
        // turnovers, and the 20/120 and 10/110 sums are last.
        const Decimal* sums[] = {&c.total,        &c.cash,          &c.electronic, &c.prepayment,
                                 &c.credit,       &c.counterOffer,  &c.vat20,      &c.vat10,
                                 &c.turnoverVat0, &c.turnoverNoVat, &c.vat20of120, &c.vat10of110};
        for (std::int64_t i = 0; i < 12; ++i)
            EXPECT_EQ(*sums[i], money(op * 1000 + i + (i == 11 ? (1ll << 40) : 0)))
                << "block " << op << " sum " << i;
    }
    EXPECT_EQ(t.corrections.kind, FsShortTotals::kCorrections);
    EXPECT_EQ(t.corrections.count, 77u);
    EXPECT_EQ(t.corrections.sale.count, 20u);
    EXPECT_EQ(t.corrections.expenseReturn.count, 23u);
    EXPECT_EQ(t.corrections.saleReturn.total, money(9001));

    // Empty, one byte short and one byte long. The first round meets totals filled by the good
    // parse above, so it proves that a failure clears them.
    for (std::size_t size : {0u, 353u, 355u}) {
        Bytes other = answer;
        other.resize(size, 0xFF);
        EXPECT_FALSE(t.parsePacked(other, 1)) << size;
        EXPECT_EQ(t.receiptCount, 0u);
        EXPECT_EQ(t.sale.count, 0u);
        EXPECT_EQ(t.kind, 0);
    }
    FsOperationCounters block;
    // The sale block starts at 6, after the number and the receipt count, and takes 4 + 72 = 76
    // bytes; 75 is one short.
    EXPECT_FALSE(block.parsePacked(ByteView(answer).subspan(6, 75)));
}

TEST(Counters, CashTotal) {
    FsTotals t;
    t.sale.cash = money(100000);
    t.expenseReturn.cash = money(5000);
    t.expense.cash = money(30000);
    t.saleReturn.cash = money(2000);
    t.sale.electronic = money(123456);  // not cash
    // Sales and expense returns add, expenses and sale returns subtract: 1000.00 + 50.00 - 300.00
    // - 20.00 = 730.00.
    EXPECT_EQ(cashTotal(t).toString(), "730.00");
    t.sale.cash = money(0);
    // Without the sale cash the result is 50.00 - 300.00 - 20.00 = -270.00. It goes below zero and
    // is not held at 0.
    EXPECT_EQ(cashTotal(t).toString(), "-270.00");
}

TEST(CountersPrint, TotalsLayout) {
    FsTotals t;
    t.kind = FsTotals::kFs;
    t.receiptCount = 3;
    t.sale.count = 2;  // total 0: count and ВСЕГО lines only
    // The one operation with a total above 0, so the one that prints its payment, VAT and turnover
    // lines, zeros included.
    t.saleReturn.count = 1;
    t.saleReturn.total = money(15000);
    t.saleReturn.cash = money(15000);
    t.saleReturn.vat20 = money(2500);
    t.corrections.kind = FsShortTotals::kCorrections;
    t.corrections.count = 1;
    // In the corrections block, operations with a zero count are left out entirely, whereas the
    // main block prints the count and total of all four. Corrections have payment lines but no VAT
    // lines.
    t.corrections.expense.count = 1;
    t.corrections.expense.total = money(100);
    EXPECT_THAT(
        printedLines(printTotals(t, false)),
        ElementsAre(
            "2/04 Счетчики итогов ФН", "2/01 ВСЕГО ЧЕКОВ | 3", "2/01 КОЛ. ЧЕКОВ ПРИХ. | 2",
            "2/01 СУММА ПРИХ.ВСЕГО | 0.00", "2/01 КОЛ. ЧЕКОВ ВОЗВР. ПРИХ. | 1",
            "2/01 СУММА ВОЗВР. ПРИХ.ВСЕГО | 150.00", "2/01 СУММА ВОЗВР. ПРИХ. НАЛ. | 150.00",
            "2/01 СУММА ВОЗВР. ПРИХ. БЕЗНАЛ. | 0.00",
            "2/01 СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ (АВАНСОВ) | 0.00",
            "2/01 СУММА ПОСЛЕДУЮЩИХ ОПЛАТ (КРЕДИТОВ) | 0.00",
            "2/01 СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ | 0.00", "2/01 СУММА НДС 20% ВОЗВР. ПРИХ. | 25.00",
            "2/01 СУММА НДС 10% ВОЗВР. ПРИХ. | 0.00",
            "2/01 СУМ. НДС РАСЧ. 20/120 ВОЗВР. ПРИХ. | 0.00",
            "2/01 СУМ. НДС РАСЧ. 10/110 ВОЗВР. ПРИХ. | 0.00",
            "2/01 ОБОРОТ С НДС 0% ВОЗВР. ПРИХ. | 0.00", "2/01 ОБОРОТ БЕЗ НДС ВОЗВР. ПРИХ. | 0.00",
            "2/01 КОЛ. ЧЕКОВ РАСХ. | 0", "2/01 СУММА РАСХ.ВСЕГО | 0.00",
            "2/01 КОЛ. ЧЕКОВ ВОЗВР. РАСХ. | 0", "2/01 СУММА ВОЗВР. РАСХ.ВСЕГО | 0.00",
            // corrections: only the expense has a count
            "2/04 ЧЕКИ (БСО) КОРРЕКЦИИ", "2/04 ЧЕКОВ(БСО) | 1", "2/01 КОЛ. ЧЕКОВ РАСХ. | 1",
            "2/01 СУММА РАСХ.ВСЕГО | 1.00", "2/01 СУММА РАСХ. НАЛ. | 0.00",
            "2/01 СУММА РАСХ. БЕЗНАЛ. | 0.00", "2/01 СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ (АВАНСОВ) | 0.00",
            "2/01 СУММА ПОСЛЕДУЮЩИХ ОПЛАТ (КРЕДИТОВ) | 0.00",
            "2/01 СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ | 0.00", "2/04 ------------------------"));
}

TEST(CountersPrint, FormFlagShiftTitleAndNegativeTotal) {
    FsTotals t;  // shift totals
    t.sale.count = 1;
    // Payment lines need a total above 0 while VAT lines need one that is not 0, so a negative
    // total separates the two conditions.
    t.sale.total = money(-5);  // below 0: no payment lines, but VAT lines
    // The flag changes the word ЧЕКОВ to БСО in the count lines; the sums are not affected.
    const auto lines = printedLines(printTotals(t, true));
    EXPECT_EQ(lines[0], "2/04 Счетчики итогов смены");
    EXPECT_EQ(lines[1], "2/01 ВСЕГО БСО | 0");
    EXPECT_EQ(lines[2], "2/01 КОЛ. БСО ПРИХ. | 1");
    EXPECT_EQ(lines[3], "2/01 СУММА ПРИХ.ВСЕГО | -0.05");
    EXPECT_EQ(lines[4], "2/01 СУММА НДС 20% ПРИХ. | 0.00");
}

TEST(CountersPrint, ShortTotals) {
    FsShortTotals s;
    s.kind = FsShortTotals::kUnsent;
    s.count = 4;
    // No operation has a count, so only the title, the overall count and the given closing line
    // are printed.
    EXPECT_THAT(
        printedLines(printShortTotals(s, false, "------------------------")),
        ElementsAre("2/04 НЕПЕРЕДАНО", "2/04 ЧЕКОВ(БСО) | 4", "2/04 ------------------------"));
    s.kind = FsShortTotals::kNone;
    s.saleReturn.count = 1;
    // Count 4 is left from the first half. Without a kind the title is blank, the overall count
    // line ignores the form flag, and an empty closing text adds no line.
    EXPECT_THAT(printedLines(printShortTotals(s, true, {})),
                ElementsAre("2/04 ", "2/04 ЧЕКОВ(БСО) | 4", "2/01 КОЛ. БСО ВОЗВР. ПРИХ. | 1",
                            "2/01 СУММА ВОЗВР. ПРИХ.ВСЕГО | 0.00"));
}

}  // namespace
}  // namespace kkt
