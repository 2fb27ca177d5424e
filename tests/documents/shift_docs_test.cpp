// Shift and state documents: their TLV tags, registration data and bodies.
#include "documents/shift_docs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "printing/text_blocks.h"

namespace kkt {
namespace {

using Lines = std::vector<std::string>;

// Gives an owned std::string, so expected texts can be joined with + and put into Lines. The bytes
// are copied as they stand; any recoding to CP866 is left to the _cp866 literal.
std::string cp(std::string_view s) {
    return std::string(s);
}

// 2026-03-05 14:07 UTC.
constexpr std::uint32_t kTime = 1772719620;

class ShiftDocs : public ::testing::Test {
  protected:
    // The expected lines hold fixed clock times, such as 14:07 for kTime, so the zone is pinned
    // before each test. On a machine set to another zone the printed hour, and near midnight the
    // date, would differ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Builds the expected form of a two-part line: left text, one tab, right text. The bodies are
// compared before any padding to the paper width, so the tests need not know that width.
std::string tab(std::string_view caption, std::string_view value) {
    return std::string(caption) + "\t" + std::string(value);
}

// FS warnings come back as a list, one line per bit that has a text, while OFD warnings are joined
// into one string. In 0x05 the bits 0x01 and 0x04 give two lines, the lower bit first.
TEST_F(ShiftDocs, WarningTexts) {
    EXPECT_EQ(fsWarningLines(0x05),
              (Lines{cp("РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cp866), cp("ПАМЯТЬ ФН ЗАПОЛНЕНА"_cp866)}));
    EXPECT_EQ(fsWarningLines(0x02), Lines{cp("РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cp866)});
    EXPECT_TRUE(fsWarningLines(0x08).empty()) << "the OFD time-out has no text";
    // 0x82 is 0x02 plus 0x80; the phrase of the lower bit leads.
    EXPECT_EQ(ofdWarningText(0x82), cp("ОШИБКА ФЛК, ОФД АННУЛИРОВАН"_cp866));
    // Neither 0x01 nor 0x20 has a phrase, so the result is empty, with no stray separator.
    EXPECT_EQ(ofdWarningText(0x21), "");
    // 0x5C is 0x04 + 0x08 + 0x10 + 0x40, hence four phrases with ", " between them.
    EXPECT_EQ(ofdWarningText(0x5C), cp("ПРОВЕРЬ КАБИНЕТ ККТ, ТРЕБ. ОБНОВ. ФФД ККТ, "
                                       "ККТ ВКЛ. В ПЛАН НО, ТРЕБ. НАСТР. ККТ"_cp866));
}

// Receipts and shift reports tab the line, registration reports space it;
// each keeps the line it printed before the rules shared one home.
TEST_F(ShiftDocs, CashierLine) {
    struct Case {
        std::string name;      // the cashier's name as stored
        CashierLayout layout;  // the document's layout
        std::string line;      // the printed line
    };
    const std::string ivanov = cp("Иванов И.И."_cp866);
    // Has the caption word in lower case and past the start, the one place where the two layouts
    // disagree.
    const std::string senior = cp("старший кассир Петров"_cp866);
    const std::string leading = cp("Кассир Петров"_cp866);
    // An empty name gives an empty line, never a caption alone. The last row writes its control
    // byte as octal \033, which ends after three digits; a hex escape would swallow the B that
    // follows.
    const Case cases[] = {
        {"", CashierLayout::Tabbed, ""},
        {"", CashierLayout::Spaced, ""},
        {ivanov, CashierLayout::Tabbed, tab("КАССИР"_cp866, ivanov)},
        {ivanov, CashierLayout::Spaced, cp("КАССИР "_cp866) + ivanov},
        // Already says it, in any case: anywhere for the tabbed line...
        {senior, CashierLayout::Tabbed, senior},
        {leading, CashierLayout::Tabbed, leading},
        // ...only at the start for the spaced one.
        {senior, CashierLayout::Spaced, cp("КАССИР "_cp866) + senior},
        {leading, CashierLayout::Spaced, " " + leading},
        // A control byte from outside is not printed as one.
        {"A\033B", CashierLayout::Tabbed, tab("КАССИР"_cp866, printable("A\033B"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cashierLine(c.name, c.layout), c.line);
    }
}

// The four counters get different values (7, 3, 2 and 1), so two tags wired to each other's fields
// would show up.
TEST_F(ShiftDocs, TagsReachTheirFields) {
    CycleCloseDoc d;
    TlvList items{
        Tlv(1051, {1}),
        Tlv(1052, {1}),
        Tlv(1053, {0}),
        Tlv(1206, {0x02}),
        Tlv(2112, {0x06}),
        Tlv(2113, {0x01}),
        Tlv().setU32(1111, 7),
        Tlv().setU32(1118, 3),
        Tlv().setU32(1097, 2),
        Tlv().setU32(2104, 1),
        Tlv(1213, {0x10, 0x01}),
        Tlv().setU32(1098, kTime),
        Tlv().setText(1021, " Кассир "),
        Tlv().setText(1203, "500100732259"),
        Tlv(1279, {0, 1, 2}),
        Tlv().setU32(1038, 0x10005),
    };
    d.applyTlvList(items, false);
    // 1051 and 1052 carry 1 and set their bits; 1053 carries 0 and adds nothing.
    EXPECT_EQ(d.fsWarnings, fswarn::kUrgentReplacement | fswarn::kMemoryFull);
    EXPECT_EQ(d.ofdWarnings, 0x02);
    EXPECT_EQ(d.markWarnings, 0x06);
    EXPECT_EQ(d.requestWarnings, 0x01);
    EXPECT_EQ(d.fdCount, 7u);
    EXPECT_EQ(d.receiptCount, 3u);
    EXPECT_EQ(d.unsentCount, 2u);
    EXPECT_EQ(d.unsentNoticeCount, 1u);
    // The two bytes are read low byte first: 0x10 + 0x01 * 256 = 0x110, or 272.
    EXPECT_EQ(d.keyResourceDays, 0x110);
    EXPECT_EQ(d.firstUnsentTime, kTime);
    // The spaces at both ends of the received name are cut off.
    EXPECT_EQ(d.cashierName, "Кассир");
    EXPECT_EQ(d.cashierInn, "500100732259");
    // Raw bytes are kept whole, the leading zero included.
    EXPECT_EQ(d.extraData, (Bytes{0, 1, 2}));
    EXPECT_EQ(d.shiftNumber(), 5) << "1038 keeps the low 16 bits";

    // A warning tag with any value but 1 clears its bit again.
    d.applyTlv(Tlv(1051, {2}));
    // Only the bit of 1051 goes. The bit set earlier by 1052 must survive, so applying one tag may
    // not rewrite the whole mask.
    EXPECT_EQ(d.fsWarnings, fswarn::kMemoryFull);

    d.clear();
    EXPECT_EQ(d.fdCount, 0u);
    EXPECT_EQ(d.fsWarnings, 0);
    EXPECT_EQ(d.fsTotals.kind, FsTotals::kFs);

    // This report takes its extra attribute from tag 1280, the shift opening from 1276. Tag 1002
    // works both ways: a later 0 switches the offline mode off.
    CalcReportDoc c;
    c.applyTlvList({Tlv(1002, {1}), Tlv().setU32(1116, 9), Tlv().setText(1280, "доп"_cp866)},
                   false);
    EXPECT_TRUE(c.offlineMode);
    EXPECT_EQ(c.firstUnsentNumber, 9u);
    EXPECT_EQ(c.extraAttribute, cp("доп"_cp866));
    c.applyTlv(Tlv(1002, {0}));
    EXPECT_FALSE(c.offlineMode);
}

// addData gets serialized bytes and reports trouble by its result code. Empty input is refused
// like malformed input, not taken as a list without items.
TEST_F(ShiftDocs, AddDataTakesOnlyATlvList) {
    CycleOpenDoc d;
    EXPECT_EQ(d.addData(Bytes{1, 2, 3}), ResultCode::BadData);
    EXPECT_EQ(d.addData({}), ResultCode::BadData);
    EXPECT_EQ(d.addData(Tlv().setText(1276, "x").serialize()), ResultCode::Ok);
    EXPECT_EQ(d.extraAttribute, "x");
}

// The flag decides whether a version text already in the document gives way. With false "own"
// stays, though the FFD version is still taken over; with true "3.1" replaces it. A null
// registration changes nothing, even with true.
TEST_F(ShiftDocs, OpeningTakesVersionsFromTheRegistration) {
    auto reg = std::make_shared<RegData>();
    reg->kktVersion = "3.1";
    reg->kktFfdVersion = 3;
    CycleOpenDoc d;
    d.kktVersion = "own";
    d.setRegData(reg, false);
    EXPECT_EQ(d.kktVersion, "own");
    EXPECT_EQ(d.kktFfdVersion, 3);
    d.setRegData(reg, true);
    EXPECT_EQ(d.kktVersion, "3.1");
    d.setRegData(nullptr, true);
    EXPECT_EQ(d.kktVersion, "3.1");
}

// Every line of the body, and the attribute byte of each block.
struct Body {
    // The two vectors run in parallel: attributes[i] belongs to blocks[i].
    std::vector<Lines> blocks;
    std::vector<std::uint8_t> attributes;
};
Body body(const BaseDoc& d) {
    Body b;
    for (const PrintBlock& p : d.bodyText()) {
        b.blocks.push_back(p.lines);
        b.attributes.push_back(p.format.attributes());
    }
    return b;
}

TEST_F(ShiftDocs, OpeningBody) {
    CycleOpenDoc d;
    d.setShiftNumber(12);
    d.setDateTime(kTime);
    d.cashierName = "Иванов"_cp866;
    d.fsWarnings = 0x02;
    d.ofdWarnings = 0x80;
    d.kktVersion = "3.1";
    Body b = body(d);
    ASSERT_EQ(b.blocks.size(), 4u);
    EXPECT_EQ(b.blocks[0], Lines{tab("КАССИР"_cp866, "Иванов"_cp866)});
    EXPECT_EQ(b.blocks[1], Lines{tab("СМЕНА 12"_cp866, "05.03.2026 14:07")});
    EXPECT_EQ(b.blocks[2], Lines{cp("РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cp866)});
    EXPECT_EQ(b.attributes[2], PrintFormat::kRight);
    // The OFD warning shares a block with the versions instead of joining the right-aligned FS
    // warnings. The 1.2 comes from the default kktFfdVersion, which this test leaves alone.
    EXPECT_EQ(b.blocks[3],
              (Lines{cp("ОФД АННУЛИРОВАН"_cp866), tab("ВЕР.ККТ 3.1"_cp866, "ФФД ККТ 1.2"_cp866)}));

    CycleOpenDoc bare;
    bare.kktFfdVersion = 2;
    // Blocks without content are left out, so the versions move from index 3 to index 1. Their
    // captions stay even when no value follows, as here for the unset kktVersion and for FFD
    // version 2.
    Body plain = body(bare);
    ASSERT_EQ(plain.blocks.size(), 2u) << "no cashier, no warnings";
    EXPECT_EQ(plain.blocks[1], Lines{tab("ВЕР.ККТ "_cp866, "ФФД ККТ "_cp866)});
}

TEST_F(ShiftDocs, ClosingBody) {
    CycleCloseDoc d;
    d.setShiftNumber(3);
    d.setDateTime(kTime);
    // Sums are held in kopecks and printed in roubles: 150050 becomes 1500.50, and the drawer
    // holds 150050 - 500 = 149550.
    d.cashStatus.shiftCashInCount = 2;
    d.cashStatus.shiftCashInSum = 150050;
    d.cashStatus.shiftCashOutCount = 1;
    d.cashStatus.shiftCashOutSum = 500;
    d.cashStatus.cashInDrawer = 149550;
    d.fdCount = 5;
    d.receiptCount = 3;
    d.keyResourceDays = 400;
    Body b = body(d);
    ASSERT_EQ(b.blocks.size(), 2u) << "no cashier, no warnings, no operator messages";
    EXPECT_EQ(b.blocks[0], (Lines{tab("СМЕНА 3"_cp866, "05.03.2026 14:07"),
                                  tab("ВНЕСЕНИЙ 2"_cp866, "НА СУММУ 1500.50"_cp866),
                                  tab("ВЫПЛАТ 1"_cp866, "НА СУММУ 5.00"_cp866),
                                  tab("НАЛИЧНОСТЬ В КАССЕ"_cp866, "1495.50")}));
    // The unsent count is printed even at zero, but the date and notice lines appear only once
    // there is something to report.
    EXPECT_EQ(b.blocks[1],
              (Lines{tab("ФД ЗА СМЕНУ"_cp866, "5"), tab("ЧЕКОВ ЗА СМЕНУ"_cp866, "3"),
                     tab("РЕСУРС КЛЮЧЕЙ"_cp866, "400"), tab("НЕПЕРЕДАННЫХ ФД"_cp866, "0")}));

    // The same document is printed again with more fields set; the strict-forms flag swaps the
    // caption of the receipt count and leaves its value.
    auto forms = std::make_shared<RegData>();
    forms->usageFlags = usage::kStrictForms;
    d.setRegData(forms, false);
    d.unsentCount = 2;
    d.firstUnsentTime = kTime;
    d.unsentNoticeCount = 4;
    d.fsWarnings = 0x04;
    d.markWarnings = 0x02;
    d.requestWarnings = 0x03;
    d.ofdWarnings = 0x02;
    b = body(d);
    ASSERT_EQ(b.blocks.size(), 4u);
    EXPECT_EQ(b.blocks[1][1], tab("БСО ЗА СМЕНУ"_cp866, "3"));
    EXPECT_EQ(b.blocks[1][4], tab("ФД НЕ ПЕРЕДАНЫ С"_cp866, "05.03.2026"));
    EXPECT_EQ(b.blocks[1][5], tab("НЕПЕРЕДАНО УВЕДОМЛЕНИЙ"_cp866, "4"));
    // FS, marking and request warnings share one block in that order; 0x03 in requestWarnings
    // gives two lines.
    EXPECT_EQ(b.blocks[2],
              (Lines{cp("ПАМЯТЬ ФН ЗАПОЛНЕНА"_cp866), cp("ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cp866),
                     cp("НЕКОРРЕКТНЫЙ ЗАПРОС"_cp866), cp("НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cp866)}));
    EXPECT_EQ(b.attributes[2], PrintFormat::kRight);
    EXPECT_EQ(b.blocks[3], Lines{cp("ОШИБКА ФЛК"_cp866)});
}

// The first block depends on the shift number: without one the time stands alone at the right,
// with one it becomes a tabbed line set left.
TEST_F(ShiftDocs, SettlementStateBody) {
    CalcReportDoc d;
    d.setDateTime(kTime);
    d.keyResourceDays = 7;
    Body b = body(d);
    ASSERT_EQ(b.blocks.size(), 3u);
    EXPECT_EQ(b.blocks[0], Lines{"05.03.2026 14:07"}) << "outside a shift: the time alone";
    EXPECT_EQ(b.attributes[0], PrintFormat::kRight);
    EXPECT_EQ(b.blocks[1], Lines{tab("НЕПЕРЕДАННЫХ ФД"_cp866, "0")});
    EXPECT_EQ(b.blocks[2], Lines{tab("РЕСУРС КЛЮЧЕЙ"_cp866, "7")});

    d.setShiftNumber(4);
    d.unsentCount = 1;
    d.firstUnsentTime = kTime;
    b = body(d);
    EXPECT_EQ(b.blocks[0], Lines{tab("СМЕНА 4"_cp866, "05.03.2026 14:07")});
    EXPECT_EQ(b.attributes[0], PrintFormat::kLeft);
    // The date of the oldest unsent document joins the block of the count, without the time of
    // day.
    EXPECT_EQ(b.blocks[1], (Lines{tab("НЕПЕРЕДАННЫХ ФД"_cp866, "1"),
                                  tab("ФД НЕ ПЕРЕДАНЫ С"_cp866, "05.03.2026")}));

    d.offlineMode = true;
    b = body(d);
    // The offline mark takes index 1, ahead of anything said about unsent documents.
    EXPECT_EQ(b.blocks[1], Lines{cp("АВТОНОМНО"_cp866)});
    EXPECT_EQ(b.attributes[1], PrintFormat::kRight);
}

TEST_F(ShiftDocs, FsClosingBody) {
    FsCloseDoc d;
    d.setDateTime(kTime);
    // With no shift number the left part is empty but the tab stays, unlike the settlement report,
    // which drops it and aligns right.
    EXPECT_EQ(body(d).blocks, std::vector<Lines>{Lines{"\t05.03.2026 14:07"}});
    d.applyTlv(Tlv().setText(1021, "Петров"_cp866));
    // A cashier name received as a tag adds a block of its own.
    EXPECT_EQ(body(d).blocks.size(), 2u);
}

}  // namespace
}  // namespace kkt
