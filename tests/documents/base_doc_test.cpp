/*
 * Checks what the document base classes hold and lay out: titles, header and footer blocks, TLV
 * intake, print flags and the merging of registration data. Two small test classes fill in the
 * abstract parts, so the behaviour seen is that of BaseDoc and BaseWorkDoc themselves. Most tests
 * feed tags to a document and then compare its getters, or the font, attributes and lines of its
 * blocks, with fixed values. The fixture sets the time zone and paper width first, because printed
 * times and block formats depend on them. The factory's documents are checked for their kind only.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "documents/doc_factory.h"
#include "documents/documents.h"

namespace kkt {
namespace {

// The smallest concrete documents over each base.
class PlainDoc : public BaseDoc {
  public:
    // Any number is accepted, even one with no document type behind it, which the title test uses
    // with 0, 8 and -1.
    explicit PlainDoc(int type) : BaseDoc(type) {}
    // BaseDoc leaves the footer to its subclasses, so the footer tests run on WorkDoc, which
    // inherits one.
    DocText footerText() const override { return {}; }
    DocText bodyText() const override { return {}; }
    // Passes straight to the shared intake, so acceptance and refusal are decided by the base
    // class.
    Status addData(ByteView payload) override { return addTlvData(payload); }
};

// Overrides neither the header nor the footer, so both come from BaseWorkDoc as they are.
class WorkDoc : public BaseWorkDoc {
  public:
    // The default type decides the title line that many header checks expect.
    explicit WorkDoc(int type = doctype::kShiftClose) : BaseWorkDoc(type) {}
    DocText bodyText() const override { return {}; }
    Status addData(ByteView payload) override { return addTlvData(payload); }
};

// Gives an owning string, so that CP866 literals can be joined with + and compared with a block's
// lines.
std::string cp(std::string_view s) {
    return std::string(s);
}

// Stores the bytes as given, without trimming or padding, so stray spaces and tabs reach the
// document and its own clean-up can be tested.
Tlv text(std::uint16_t tag, std::string_view s) {
    return Tlv(tag, toBytes(s));
}

class DocTest : public ::testing::Test {
  protected:
    // UTC keeps the footer's date and time the same on any machine. The width of 58 is the one
    // expectBlock looks for, and documents pick it up without being told.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        setDefaultPaperWidth(58);
    }
};

// Checks one block: its font, attribute byte and lines.
void expectBlock(const PrintBlock& b, int font, std::uint8_t attributes,
                 const std::vector<std::string>& lines) {
    // Compares the block before rendering, so lines are matched as stored, with tabs and embedded
    // line breaks still in them.
    EXPECT_EQ(b.kind, PrintBlock::Kind::Text);
    EXPECT_EQ(b.format.font(), font);
    EXPECT_EQ(b.format.attributes(), attributes);
    EXPECT_EQ(b.format.paperWidth(), 58);
    EXPECT_EQ(b.lines, lines);
}

// ---- types and titles ------------------------------------------------------------

TEST_F(DocTest, TypeNamesAndShortTitles) {
    struct Case {
        int type;
        std::string_view name, title;
    } cases[] = {
        {1, "Отчет о регистрации"_cp866, "Отчет о рег."_cp866},
        {2, "Отчет об открытии смены"_cp866, "Отчет об откр. см."_cp866},
        {3, "Кассовый чек"_cp866, "Кассовый чек"_cp866},
        {4, "Бланк строгой отчетности"_cp866, "БСО"_cp866},
        {5, "Отчет о закрытии смены"_cp866, "Отч. о закр. см."_cp866},
        {6, "Отчет о закрытии фискального накопителя"_cp866, "Отч. о закр. ФН"_cp866},
        {7, "Подтверждение оператора"_cp866, "Подтверждение"_cp866},
        {11, "Отчет об изменении параметров регистрации"_cp866, "Отчет о перерег."_cp866},
        {21, "Отчет о текущем состоянии расчетов"_cp866, "Отчет о расч."_cp866},
        {31, "Кассовый чек коррекции"_cp866, "Чек коррекции"_cp866},
        {41, "Бланк строгой отчетности коррекции"_cp866, "БСО коррекции"_cp866},
        {81, "Запрос о коде маркировки"_cp866, "НЕ ДОКУМЕНТ"_cp866},
        {82, "Уведомление о реализации маркированноготовара"_cp866, "НЕ ДОКУМЕНТ"_cp866},
        {83, "Ответ на запрос"_cp866, "НЕ ДОКУМЕНТ"_cp866},
        {84, "Квитанция на уведомление"_cp866, "НЕ ДОКУМЕНТ"_cp866},
        {0, "", "НЕ ДОКУМЕНТ"_cp866},
        {8, "", "НЕ ДОКУМЕНТ"_cp866},
        {-1, "", "НЕ ДОКУМЕНТ"_cp866},
    };
    for (const Case& c : cases) {
        // The two lookups treat unknown types differently: the name is empty, but the short title
        // falls back to the text also used for 81 to 84, which do have names.
        EXPECT_EQ(docTypeName(c.type), c.name) << c.type;
        EXPECT_EQ(docShortTitle(c.type), c.title) << c.type;
        EXPECT_EQ(PlainDoc(c.type).shortTitle(), c.title) << c.type;
    }
}

// What each document of the factory answers the flows that finish it: its
// kind, and whether it is a receipt or a registration report.
TEST_F(DocTest, EachDocumentAnswersItsKind) {
    struct Case {
        int type;
        DocKind kind;
    };
    const Case cases[] = {
        {doctype::kRegistration, DocKind::Registration},
        {doctype::kReRegistration, DocKind::Registration},
        {doctype::kShiftOpen, DocKind::ShiftOpen},
        {doctype::kShiftClose, DocKind::ShiftClose},
        {doctype::kCalcReport, DocKind::CalcReport},
        {doctype::kFsClose, DocKind::FsClose},
        {doctype::kReceipt, DocKind::Settlement},
        {doctype::kStrictForm, DocKind::Settlement},
        {doctype::kCorrection, DocKind::Settlement},
        {doctype::kCorrectionForm, DocKind::Settlement},
    };
    for (const auto& c : cases) {
        // Tested for null before use, since the factory returns null for types it does not build.
        auto doc = makeDocument(c.type);
        ASSERT_NE(doc, nullptr) << c.type;
        EXPECT_EQ(doc->docType(), c.type);
        EXPECT_EQ(doc->kind(), c.kind) << c.type;
        // Kind, asReceipt and makeReceiptDocument must agree: a type that counts as a settlement
        // in one and not in another would break the flows that choose by them.
        const bool receipt = c.kind == DocKind::Settlement;
        EXPECT_EQ(doc->asReceipt() != nullptr, receipt) << c.type;
        EXPECT_EQ(makeReceiptDocument(c.type) != nullptr, receipt) << c.type;
        EXPECT_EQ(doc->asRegistration() != nullptr, c.kind == DocKind::Registration) << c.type;
    }
    // A mark request has a name and a short title but no document object.
    EXPECT_EQ(makeDocument(doctype::kMarkRequest), nullptr);
    // The kind belongs to the class and not to the type number: a PlainDoc with the receipt type
    // still answers Other.
    EXPECT_EQ(PlainDoc(doctype::kReceipt).kind(), DocKind::Other);
}

TEST_F(DocTest, CopyMarkFollowsTheTitleOnTheNextLine) {
    WorkDoc doc(doctype::kShiftClose);
    doc.setCopy(true);
    // In the title itself the mark is joined by a line break inside one string; splitting happens
    // at rendering.
    EXPECT_EQ(doc.shortTitle(), cp("Отч. о закр. см.\n(КОПИЯ)"_cp866));
    // Laid out, the mark is a line of its own.
    Bytes printed = renderText(doc.headerText());
    std::string s = asText(printed);
    EXPECT_NE(s.find(cp("Отч. о закр. см."_cp866) + "\n"), std::string::npos);
    EXPECT_NE(s.find(cp("(КОПИЯ)"_cp866) + "\n"), std::string::npos);
}

// ---- header --------------------------------------------------------------------

TEST_F(DocTest, FullHeaderHasThePlaceLineOnlyWhenThereIsAPlace) {
    WorkDoc doc;
    // Needed because a new document starts abridged and would print the short title alone.
    doc.setAbridged(false);
    // The false keeps what is already set. The INN and the address carry outer spaces on purpose;
    // the expected lines have none.
    doc.applyTlvList(
        {text(1048, "OOO Romashka"), text(1018, "7707083893  "), text(1009, " Moscow, Lenina 1 ")},
        false);
    DocText header = doc.headerText();
    ASSERT_EQ(header.size(), 1u);
    expectBlock(header[0], 2, 0x04,
                {"OOO Romashka", cp("ИНН 7707083893"_cp866), "Moscow, Lenina 1",
                 cp("Отч. о закр. см."_cp866)});

    // A single tag adds to the earlier ones, and its line goes between the address and the title.
    doc.applyTlv(text(1187, "Hall 2"));
    header = doc.headerText();
    ASSERT_EQ(header.size(), 1u);
    expectBlock(header[0], 2, 0x04,
                {"OOO Romashka", cp("ИНН 7707083893"_cp866), "Moscow, Lenina 1",
                 cp("МЕСТО РАСЧЕТОВ Hall 2"_cp866), cp("Отч. о закр. см."_cp866)});
}

TEST_F(DocTest, AbridgedHeaderIsTheShortTitleAlone) {
    // A new document is abridged (print flags 2).
    WorkDoc work(doctype::kShiftOpen);
    // The user name is set to show that the abridged header leaves it out.
    work.applyTlv(text(1048, "OOO Romashka"));
    work.setCopy(true);
    DocText header = work.headerText();
    ASSERT_EQ(header.size(), 1u);
    // One entry in lines, with the line break inside it, not two entries.
    expectBlock(header[0], 2, 0x0C, {cp("Отчет об откр. см.\n(КОПИЯ)"_cp866)});

    PlainDoc plain(doctype::kMarkRequest);
    header = plain.headerText();
    ASSERT_EQ(header.size(), 1u);
    expectBlock(header[0], 2, 0x0C, {cp("НЕ ДОКУМЕНТ"_cp866)});
    plain.setAbridged(false);
    // The plain base has no full header of its own, so with the abridged flag off nothing is left
    // to print.
    EXPECT_TRUE(plain.headerText().empty());
}

// ---- footer --------------------------------------------------------------------

TEST_F(DocTest, FooterFullAndAbridged) {
    WorkDoc doc;
    doc.setKktSerial("00106700000042");
    doc.applyTlvList(
        {text(1037, "0000000001012345"), Tlv().setU32(1040, 17), text(1041, "9999078900001234"),
         Tlv().setU32(1077, 12345), Tlv().setU32(1012, 1709474700)},  // 03.03.2024 14:05 UTC
        false);
    doc.setAbridged(false);
    DocText footer = doc.footerText();
    ASSERT_EQ(footer.size(), 2u);
    // The tab divides the left and right parts of a line and is kept as it is in the block.
    expectBlock(footer[0], 2, 0x01,
                {cp("РН ККТ\t0000000001012345"_cp866), cp("ФД 17\tФН 9999078900001234"_cp866)});
    expectBlock(footer[1], 3, 0x0C, {cp("ФП 0000012345"_cp866)});

    doc.setAbridged(true);
    footer = doc.footerText();
    ASSERT_EQ(footer.size(), 2u);
    // Abridged does not mean shorter here: the footer gains a third line with the serial number
    // and time. 1709474700 is 50700 seconds after midnight UTC, which gives 14:05.
    ASSERT_EQ(footer[0].lines.size(), 3u);
    EXPECT_EQ(footer[0].lines[2], cp("ЗН ККТ 00106700000042\t03.03.2024 14:05"_cp866));
}

TEST_F(DocTest, FiscalSignIsPaddedToTenDigits) {
    struct Case {
        std::uint32_t sign;
        std::string_view line;
    } cases[] = {
        {0, "ФП 0000000000"_cp866},
        {12345, "ФП 0000012345"_cp866},
        {1234567890, "ФП 1234567890"_cp866},
        {4294967295u, "ФП 4294967295"_cp866},
    };
    // The largest 32-bit value already has ten digits, so the field can be padded but never
    // overflows.
    for (const Case& c : cases) expectBlock(fiscalSignBlock(c.sign), 3, 0x0C, {cp(c.line)});
}

TEST_F(DocTest, RenderedTextIsEveryBlockThenTheCut) {
    WorkDoc doc;
    DocText footer = doc.footerText();
    Bytes expected = render(footer[0]);
    // The cut is asked for with the last block only; cutting after the first would part the footer
    // in two.
    Bytes last = render(footer[1], true);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(renderText(footer, true), expected);
    // With no blocks there is nothing to attach the cut to, so not even the cut is sent.
    EXPECT_TRUE(renderText({}, true).empty());
}

// ---- TLV data ------------------------------------------------------------------

TEST_F(DocTest, TagsOfBothLevels) {
    WorkDoc doc;
    doc.applyTlvList(
        {
            Tlv().setU32(1012, 1700000000),
            Tlv().setU32(1040, 7),
            text(1041, " 9999078900001234\0"),
            Tlv(1077, {0, 0, 1, 2, 3, 4}),  // 6-byte form
            text(1009, " Addr "),
            text(1018, " 7707083893"),
            text(1037, "123 "),
            Tlv().setU32(1038, 0x12345),
            text(1048, "\tName"),
            text(1187, "Place "),
            Tlv(1209, {3}),
        },
        false);
    // Text values come back without their outer blanks, for instance "\tName" as "Name" and " Addr
    // " as "Addr".
    EXPECT_EQ(doc.dateTime(), 1700000000u);
    EXPECT_EQ(doc.fdNumber(), 7u);
    EXPECT_EQ(doc.fsNumber(), "9999078900001234");
    // Of the six bytes 0, 0, 1, 2, 3, 4 the first two are dropped and the rest read high byte
    // first, giving 0x01020304.
    EXPECT_EQ(doc.fiscalSign(), 0x01020304u);
    EXPECT_EQ(doc.settlementAddress(), "Addr");
    EXPECT_EQ(doc.userInn(), "7707083893");
    EXPECT_EQ(doc.regNumber(), "123");
    // 0x12345 does not fit the field, so its upper part is lost and 0x2345 remains.
    EXPECT_EQ(doc.shiftNumber(), 0x2345);  // low 16 bits
    EXPECT_EQ(doc.userName(), "Name");
    EXPECT_EQ(doc.settlementPlace(), "Place");
    EXPECT_EQ(doc.ffdVersion(), 3);

    // A later 1038 replaces the shift number; unlisted tags change nothing.
    doc.applyTlvList({Tlv().setU32(1038, 9), text(1021, "Cashier"), Tlv(1157, {1})}, false);
    EXPECT_EQ(doc.shiftNumber(), 9);
    EXPECT_EQ(doc.userName(), "Name");

    // The plain base takes only its four tags.
    PlainDoc plain(doctype::kReceipt);
    // The 1048 comes first to show that a tag the base does not take is passed over without ending
    // the list.
    plain.applyTlvList({text(1048, "Name"), Tlv().setU32(1040, 8)}, false);
    EXPECT_EQ(plain.fdNumber(), 8u);
}

TEST_F(DocTest, ClearResetsTheFieldsButKeepsModelAndSerial) {
    WorkDoc doc;
    doc.setModelName("KORVANT TRM-57K");
    doc.setKktSerial("42");
    // Flags 1 differs from the initial 2, so the check after clearing can tell a reset from a
    // value never changed.
    doc.setPrintFlags(1);
    doc.setCopy(true);
    doc.applyTlvList({Tlv().setU32(1040, 7), Tlv().setU32(1077, 9), Tlv().setU32(1012, 5),
                      text(1041, "FS"), text(1009, "A"), text(1018, "B"), text(1037, "C"),
                      text(1048, "D"), text(1187, "E"), Tlv().setU32(1038, 3), Tlv(1209, {2})},
                     false);
    // The order matters: had the tags been applied before clearing, the name "New" would be lost
    // as well.
    doc.applyTlvList({text(1048, "New")}, true);  // clears first
    EXPECT_EQ(doc.fdNumber(), 0u);
    EXPECT_EQ(doc.fiscalSign(), 0u);
    EXPECT_EQ(doc.dateTime(), 0u);
    EXPECT_EQ(doc.fsNumber(), "");
    // Clearing restores the starting values, which are not all zero: print flags return to 2 and
    // the format version to 4.
    EXPECT_EQ(doc.printFlags(), 2u);
    EXPECT_EQ(doc.ffdVersion(), 4);
    EXPECT_EQ(doc.shiftNumber(), 0);
    EXPECT_EQ(doc.settlementAddress(), "");
    EXPECT_EQ(doc.userInn(), "");
    EXPECT_EQ(doc.regNumber(), "");
    EXPECT_EQ(doc.settlementPlace(), "");
    EXPECT_EQ(doc.userName(), "New");
    EXPECT_EQ(doc.modelName(), "KORVANT TRM-57K");
    EXPECT_EQ(doc.kktSerial(), "42");
    EXPECT_EQ(doc.docType(), doctype::kShiftClose);
}

TEST_F(DocTest, AddDataTakesOnlyANonEmptyTlvList) {
    WorkDoc doc;
    const ResultCode bad = ResultCode::BadData;
    EXPECT_EQ(doc.addData({}), bad);
    // The header announces tag 0x042E and five bytes of value, low byte first, but only one byte
    // follows.
    EXPECT_EQ(doc.addData(Bytes{0x2E, 0x04, 0x05, 0x00, 'S'}), bad);  // length runs past the end
    Bytes good = serializeTlvList({text(1048, "Shop"), Tlv().setU32(1038, 4)});
    Bytes trailing = good;
    trailing.push_back(0);  // a stray byte after the items
    EXPECT_EQ(doc.addData(trailing), bad);
    // The items before the stray byte were valid, yet none was taken: a list is checked whole
    // before it changes the document.
    EXPECT_EQ(doc.userName(), "");

    EXPECT_EQ(doc.addData(good), ResultCode::Ok);
    EXPECT_EQ(doc.userName(), "Shop");
    EXPECT_EQ(doc.shiftNumber(), 4);
    // A second call adds to the first, so a document's data may arrive in several portions.
    EXPECT_EQ(doc.addData(serializeTlvList({Tlv().setU32(1040, 3)})), ResultCode::Ok);
    EXPECT_EQ(doc.userName(), "Shop");  // not cleared
}

// ---- print flags and registration data -------------------------------------------

TEST_F(DocTest, PrintFlagBits) {
    PlainDoc doc(doctype::kReceipt);
    EXPECT_EQ(doc.printFlags(), 2u);
    EXPECT_FALSE(doc.isPrinted());
    EXPECT_TRUE(doc.isAbridged());
    // Bit 0 is printed and bit 1 abridged: starting from 2, setting one and clearing the other
    // leaves 1.
    doc.setPrinted(true);
    doc.setAbridged(false);
    EXPECT_EQ(doc.printFlags(), 1u);
    doc.setPrintFlags(0xF0);
    // The setter touches its own bit alone, so 0xF0 becomes 0xF2.
    doc.setAbridged(true);
    EXPECT_EQ(doc.printFlags(), 0xF2u);
}

TEST_F(DocTest, SetRegDataOverwritesOnlyWhenAskedOrEmpty) {
    auto reg = std::make_shared<RegData>();
    reg->ffdVersion = 4;
    reg->userInn = "7707083893";
    reg->regNumber = "0000000001012345";
    reg->settlementAddress = "Reg address";
    reg->userName = "Reg name";
    reg->settlementPlace = "Reg place";

    WorkDoc doc;
    doc.applyTlvList(
        {Tlv(1209, {3}), text(1018, "500100732259"), text(1037, "9"), text(1009, "Own address")},
        false);
    // Even without overwriting, the format version, INN and registration number are replaced by
    // the registered ones. The flag governs the address, which the document keeps if it has one;
    // the empty name and place are filled in.
    doc.setRegData(reg, false);
    EXPECT_EQ(doc.ffdVersion(), 4);
    EXPECT_EQ(doc.userInn(), "7707083893");
    EXPECT_EQ(doc.regNumber(), "0000000001012345");
    EXPECT_EQ(doc.settlementAddress(), "Own address");  // kept
    EXPECT_EQ(doc.userName(), "Reg name");              // was empty
    EXPECT_EQ(doc.settlementPlace(), "Reg place");

    doc.setRegData(reg, true);
    EXPECT_EQ(doc.settlementAddress(), "Reg address");

    // An empty handle changes nothing.
    WorkDoc untouched;
    untouched.applyTlv(text(1018, "500100732259"));
    untouched.setRegData(nullptr, true);
    EXPECT_EQ(untouched.userInn(), "500100732259");
    // 4 is also the version of a new document, so this shows that the null handle did not disturb
    // the default.
    EXPECT_EQ(untouched.ffdVersion(), 4);
}

}  // namespace
}  // namespace kkt
