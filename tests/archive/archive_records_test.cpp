/*
 * Decodes hand-built archive documents, registration results and OFD tickets, with no FS exchange,
 * and checks both the fields and the printed lines. Small builders assemble the bytes: head()
 * gives the part shared by the archive documents, and archived() puts the type and the receipt
 * flag before it and calls the decoder. Registration bytes are written once in archive order and
 * rearranged by asResults() for the other layout. The document decoders go by exact length and
 * give a null record when it does not fit, so many cases add or drop a single byte. Printed output
 * is compared line by line, so the order of lines matters as much as their text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "base/cp866.h"
#include "registration/regdata.h"
#include "tests/archive/print_lines.h"

namespace kkt {
namespace {

using test::printedLines;
using ::testing::ElementsAre;

// 14.03.2025 10:30 as an FS date-time.
const Bytes kDateTime = {25, 3, 14, 10, 30};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Low byte first, n bytes, higher bytes dropped: le(12345, 5) is 39 30 00 00 00 in hex.
Bytes le(std::uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
// Pads with spaces to the fixed field width; a longer string would be cut to it.
Bytes text(std::string_view s, std::size_t width) {
    Bytes out(s.begin(), s.end());
    out.resize(width, ' ');
    return out;
}

// Date-time, FD number 17, FP 42: the head of every 0x40 document part.
Bytes head() {
    // 13 bytes: 5 of date-time, 4 of number, 4 of fiscal sign. asResults() depends on these sizes.
    return cat({kDateTime, le(17, 4), le(42, 4)});
}

// Gives what the decoder returns, null included, so callers assert on the pointer before reading
// fields.
std::shared_ptr<FsArchiveReportBase> archived(std::uint8_t type, const Bytes& part,
                                              std::uint8_t ofdFlag = 1) {
    return decodeArchiveDocument(cat({{type, ofdFlag}, part}));
}

TEST(ArchiveRecords, ShiftReportsByType) {
    // 13 + 2 = 15 bytes, 17 with the type and flag. Types 2 and 5 share this layout and differ
    // only in their titles.
    const Bytes part = cat({head(), le(9, 2)});  // shift 9
    auto open = archived(2, part);
    auto close = archived(5, part, 0);
    ASSERT_TRUE(open && close);
    EXPECT_EQ(open->docType, 2);
    EXPECT_TRUE(open->ofdReceived);
    EXPECT_EQ(open->shiftNumber(), 9);
    EXPECT_EQ(open->fdNumber, 17u);
    EXPECT_EQ(open->fiscalSign, 42u);
    EXPECT_EQ(open->dateTime, fromFsDateTime(kDateTime));
    EXPECT_EQ(printedLines(open->titleText())[1], "2/04 Отчет об откр. см.");
    EXPECT_FALSE(close->ofdReceived);
    // The flag 0 turns the receipt line into its negative form, and the fiscal sign 42 is padded
    // with zeros to ten digits.
    EXPECT_THAT(printedLines(close->text()),
                ElementsAre("2/04 ЗАПРОС ФД ПО НОМЕРУ", "2/04 Отч. о закр. см.",
                            "2/01 КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                            "2/01 СМЕНА | 9", "2/01 ФД | 17", "3/0C ФП 0000000042"));
    // One byte more or less does not decode.
    EXPECT_FALSE(archived(2, cat({part, {0}})));
    // The last byte of the shift number is missing.
    EXPECT_FALSE(archived(5, Bytes(part.begin(), part.end() - 1)));
}

TEST(ArchiveRecords, ChecksByType) {
    // One operation byte, then the sum in five bytes: 12345 kopecks is 123.45.
    const Bytes part = cat({head(), {1}, le(12345, 5)});
    const struct {
        std::uint8_t type;
        const char* title;
    } cases[] = {{3, "Кассовый чек"}, {4, "БСО"}, {31, "Чек коррекции"}, {41, "БСО коррекции"}};
    for (const auto& c : cases) {
        auto rec = archived(c.type, part);
        ASSERT_TRUE(rec) << int(c.type);
        EXPECT_EQ(printedLines(rec->titleText())[1], std::string("2/04 ") + c.title);
        EXPECT_EQ(rec->total().toString(), "123.45");
    }
    // The largest five-byte sum, 1099511627775 kopecks or 10995116277.75. Reading it as signed
    // would give a negative total.
    auto rec = archived(41, cat({head(), {1}, le(0xFFFFFFFFFFull, 5)}));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->total().mantissa(), 0xFFFFFFFFFFll);  // unsigned 5 bytes
    EXPECT_THAT(printedLines(rec->bodyText()),
                ElementsAre("2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                            "2/01 ИТОГ | 10995116277.75", "2/01 ФД | 17"));
    EXPECT_FALSE(archived(3, cat({head(), {1}, le(1, 4)})));
}

TEST(ArchiveRecords, SettlementStateReport) {
    // After the head come a 4-byte count of unsent documents and a 3-byte date without time,
    // printed as 01.02.2025.
    auto rec = archived(21, cat({head(), le(5, 4), {25, 2, 1}}));
    ASSERT_TRUE(rec);
    EXPECT_THAT(
        printedLines(rec->text()),
        ElementsAre("2/04 ЗАПРОС ФД ПО НОМЕРУ", "2/04 Отчет о расч.", "2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА",
                    "2/01 ДАТА | 14.03.2025 10:30", "2/01 НЕПЕРЕДАННЫХ ФД | 5",
                    "2/01 ФД НЕ ПЕРЕДАНЫ С | 01.02.2025", "2/01 ФД | 17", "3/0C ФП 0000000042"));
}

TEST(ArchiveRecords, UnknownTypeAndShortAnswers) {
    // The bytes would suit a shift report, so it is the type 7 alone that makes this fail.
    EXPECT_FALSE(archived(7, cat({head(), le(9, 2)})));
    EXPECT_FALSE(decodeArchiveDocument(Bytes{2, 1}));
    EXPECT_FALSE(decodeArchiveDocument(Bytes{}));
    // Cut off after the INN: 13 + 12 = 25 bytes where the short registration has 47.
    EXPECT_FALSE(archived(1, cat({head(), text("7701234567", 12)})));
}

// The registration document parts in 0x40 order.
Bytes regShort(std::uint8_t taxation, std::uint8_t workMode) {
    // 13 + 12 + 20 + 2 = 47 bytes, the short form.
    return cat(
        {head(), text("7701234567", 12), text("0000000001012345", 20), {taxation, workMode}});
}
// The short form plus an extended mode byte and a 12-byte OFD INN: 60 bytes.
Bytes regLong(std::uint8_t workMode, std::uint8_t ext, std::string_view ofdInn) {
    return cat({regShort(0x03, workMode), {ext}, text(ofdInn, 12)});
}
// The same fields in 0x43 order: FD number and FP moved to the end.
Bytes asResults(const Bytes& archiveOrder) {
    // Keeps the 5 bytes of date-time, takes everything from byte 13 on, then appends bytes 5 to
    // 12. The input must hold at least the 13 bytes of head().
    Bytes out(archiveOrder.begin(), archiveOrder.begin() + 5);
    out.insert(out.end(), archiveOrder.begin() + 13, archiveOrder.end());
    out.insert(out.end(), archiveOrder.begin() + 5, archiveOrder.begin() + 13);
    return out;
}

TEST(ArchiveRecords, RegistrationLongForm) {
    // Work mode: bit 0 (ШФД), bit 2 (АВТ.РЕЖ), bit 4 (АС БСО); extended: bit 3
    // (ПРИНТЕР В АВТОМАТЕ), bit 6 (СТРАХОВАНИЕ).
    auto rec = archived(1, regLong(0x15, 0x48, "000000000000"));
    ASSERT_TRUE(rec);
    // The pointer form of the cast gives null for a wrong record type, so the assertion can report
    // it; the reference form used further down throws.
    auto* reg = dynamic_cast<FsArchiveRegReport*>(rec.get());
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->ffdCode, 4);
    EXPECT_EQ(reg->userInn, "7701234567");
    EXPECT_EQ(reg->regNumber, "0000000001012345");
    EXPECT_EQ(reg->ofdInn, "");  // holds "00000"
    // The usage flags have a bit order of their own, so neither the work mode byte nor the
    // extended byte can be compared with them directly.
    EXPECT_EQ(reg->usageFlags(), 0x2u | 0x4u | 0x2000u);
    EXPECT_THAT(
        printedLines(rec->text()),
        ElementsAre("2/04 ЗАПРОС ФД ПО НОМЕРУ", "2/04 Отчет о рег.", "2/04 ИНН | 7701234567",
                    "2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                    "2/01 РН ККТ | 0000000001012345", "2/01 ФД | 17", "2/01 СНО | ОСН, УСН доход",
                    "2/02 ШФД", "2/02 АВТ.РЕЖ", "2/01 ПРИНТЕР В АВТОМАТЕ", "2/01 АС БСО",
                    "2/01 СТРАХОВАНИЕ", "2/01 ИНН ОФД | ", "3/0C ФП 0000000042"));

    // Offline: АВТОНОМНО first, and no OFD INN line.
    rec = archived(1, regLong(0x03, 0, "7704211201  "));
    ASSERT_TRUE(rec);
    // The INN is decoded without its padding even though the offline report does not print it.
    EXPECT_EQ(dynamic_cast<FsArchiveRegReport&>(*rec).ofdInn, "7704211201");
    const auto lines = printedLines(rec->bodyText());
    // Work mode 0x03 sets bits 0 and 1. АВТОНОМНО belongs to bit 1 yet is printed before ШФД of
    // bit 0, so the lines do not simply follow the bits. The user INN is missing because it
    // belongs to the title text.
    EXPECT_THAT(lines, ElementsAre("2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                                   "2/01 РН ККТ | 0000000001012345", "2/01 ФД | 17",
                                   "2/01 СНО | ОСН, УСН доход", "2/02 АВТОНОМНО", "2/02 ШФД"));
}

TEST(ArchiveRecords, RegistrationShortFormHasNoUsageLines) {
    auto rec = archived(1, regShort(0x3F, 0x30));  // work-mode bits 4, 5 would name usages
    ASSERT_TRUE(rec);
    // The code follows from the length: 2 for the 47-byte form, 4 for the 60-byte one.
    EXPECT_EQ(rec->ffdCode, 2);
    EXPECT_THAT(printedLines(rec->bodyText()),
                ElementsAre("2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                            "2/01 РН ККТ | 0000000001012345", "2/01 ФД | 17",
                            "2/01 СНО | ОСН, УСН доход, УСН доход-расход, ЕНВД, ЕСХН, ПАТЕНТ"));
    // The same 48 bytes are a valid re-registration, where the last byte holds the reasons.
    EXPECT_FALSE(archived(1, cat({regShort(1, 0), {0}})));  // 48 bytes is not a type-1 size
}

// Result answers carry no type byte, so the length alone picks the type and form: 47 and 60 bytes
// are registrations, 48 and 64 re-registrations.
TEST(ArchiveRecords, RegistrationResultsByLength) {
    const Bytes reasonByte = {0x05};
    const Bytes reasonBits = le(0x80000003u, 4);
    const struct {
        Bytes archiveOrder;  // the fields in 0x40 order
        // Offset of the reasons in results order, just before the document number. Without the
        // number and sign, the short form has 5 + 12 + 20 + 2 = 39 bytes before it, the long one
        // 39 + 1 + 12 = 52.
        std::size_t reasonAt;
        Bytes reason;
        std::uint8_t type;
        std::uint8_t ffdCode;
        std::uint8_t taxation;
    } cases[] = {
        {regShort(1, 0), 0, {}, 1, 2, 1},
        {regShort(1, 0), 39, reasonByte, 11, 2, 1},
        {regLong(0, 0, "7704211201"), 0, {}, 1, 4, 3},
        {regLong(0, 0, "7704211201"), 52, reasonBits, 11, 4, 3},
    };
    for (const auto& c : cases) {
        Bytes answer = asResults(c.archiveOrder);
        // Done after the reordering because the offsets count in results order. An empty reason at
        // 0 inserts nothing.
        answer.insert(answer.begin() + static_cast<long>(c.reasonAt), c.reason.begin(),
                      c.reason.end());
        auto rec = decodeRegistrationResults(answer);
        ASSERT_TRUE(rec) << answer.size();
        EXPECT_EQ(rec->docType, c.type) << answer.size();
        EXPECT_EQ(rec->ffdCode, c.ffdCode) << answer.size();
        EXPECT_TRUE(rec->fromResults);
        // The answer has no receipt flag; the decoder sets the field itself.
        EXPECT_TRUE(rec->ofdReceived);
        EXPECT_EQ(rec->fdNumber, 17u) << answer.size();
        EXPECT_EQ(rec->fiscalSign, 42u) << answer.size();
        EXPECT_EQ(rec->dateTime, fromFsDateTime(kDateTime));
        auto& reg = dynamic_cast<FsArchiveRegReport&>(*rec);
        EXPECT_EQ(reg.regNumber, "0000000001012345") << answer.size();
        EXPECT_EQ(reg.taxation, c.taxation) << answer.size();
        // Runs for the two re-registration cases only. One form of the reasons is filled and the
        // other must stay 0.
        if (auto* rereg = dynamic_cast<FsArchiveReRegReport*>(rec.get())) {
            EXPECT_EQ(rereg->reasonByte, c.reason.size() == 1 ? 5 : 0);
            EXPECT_EQ(rereg->reasonBits, c.reason.size() == 4 ? 0x80000003u : 0u);
        }
        // No receipt line, the results title.
        const auto lines = printedLines(rec->text());
        EXPECT_EQ(lines[0], "2/04 ЗАПРОС ИТОГОВ ФИСКАЛИЗАЦИИ");
        EXPECT_EQ(lines[3], "2/01 ДАТА | 14.03.2025 10:30");
    }
    // 50 bytes matches none of the four lengths.
    EXPECT_FALSE(decodeRegistrationResults(Bytes(50, '1')));
}

TEST(ArchiveRecords, ReRegistrationReasons) {
    // 0x40 order: 64 bytes, reason bits at the end: bits 0, 2 and 31.
    auto rec = archived(11, cat({regLong(0, 0, "7704211201"), le(0x80000005u, 4)}));
    ASSERT_TRUE(rec);
    auto lines = printedLines(rec->text());
    EXPECT_EQ(lines[1], "2/04 Отчет о перерег.");
    // Reasons are numbered from 1, so bits 0, 2 and 31 print as 1, 3, 32. Their line stands just
    // before the fiscal sign, which is last.
    EXPECT_EQ(lines[lines.size() - 2], "2/04 ИЗМ. СВЕД. О ККТ | 1, 3, 32");

    // 48 bytes: the reason byte, listed by its bits.
    rec = archived(11, cat({regShort(1, 0), {0x06}}));
    ASSERT_TRUE(rec);
    lines = printedLines(rec->text());
    EXPECT_EQ(lines[1], "2/04 Отчет о перерег.");
    // 0x06 has bits 1 and 2 set, giving 2 and 3. The byte is read as a mask, not as reason number
    // 6.
    EXPECT_EQ(lines[lines.size() - 2], "2/04 ИЗМ. СВЕД. О ККТ | 2, 3");

    // No reasons: titled as a registration, no reasons line.
    rec = archived(11, regLong(0, 0, "7704211201"));
    ASSERT_TRUE(rec);
    lines = printedLines(rec->text());
    // The record type is still 11; the title depends on whether there are reasons.
    EXPECT_EQ(lines[1], "2/04 Отчет о рег.");
    EXPECT_EQ(lines[lines.size() - 2], "2/01 ИНН ОФД | 7704211201");
    EXPECT_FALSE(archived(11, regShort(1, 0)));  // 47 bytes is not a type-11 size
}

TEST(ArchiveRecords, FsClosingReport) {
    // 13 + 12 + 20 = 45 bytes. The INN is part of the layout but is not among the printed lines.
    const Bytes part = cat({head(), text("7701234567", 12), text("0000000001012345", 20)});
    auto rec = archived(6, part);
    ASSERT_TRUE(rec);
    EXPECT_THAT(
        printedLines(rec->text()),
        ElementsAre("2/04 ЗАПРОС ФД ПО НОМЕРУ", "2/04 Отч. о закр. ФН",
                    "2/01 КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "2/01 ДАТА | 14.03.2025 10:30",
                    "2/01 РН ККТ | 0000000001012345", "2/01 ФД | 17", "3/0C ФП 0000000042"));
    EXPECT_FALSE(archived(6, cat({part, {0}})));
}

Bytes ticketAnswer() {
    // Eighteen different bytes, A0 to B1, so a swapped, lost or repeated byte shows in the printed
    // hex.
    Bytes sign(18);
    for (std::size_t i = 0; i < sign.size(); ++i) sign[i] = static_cast<std::uint8_t>(0xA0 + i);
    return cat({{25, 3, 15, 9, 5}, sign, le(17, 4)});
}

TEST(ArchiveRecords, OfdTicketAndReceiptBlock) {
    auto ticket = decodeOfdTicket(ticketAnswer());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->fdNumber, 17u);
    EXPECT_EQ(ticket->ofdSign.size(), 18u);
    EXPECT_THAT(printedLines(ofdReceiptText(
                    *ticket, {std::string("ООО Ромашка"_cp866), std::string("ФН 9999"_cp866)})),
                ElementsAre("2/04 ООО Ромашка", "2/04 ФН 9999", "2/01  | 15.03.2025 09:05",
                            "2/01 ФП | 17", "2/01 ФПО | A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1"));
    // Unlike the documents, a ticket may have extra bytes after its 27; only a shorter answer is
    // refused.
    Bytes longer = cat({ticketAnswer(), {1, 2, 3}});
    EXPECT_TRUE(decodeOfdTicket(longer));
    EXPECT_FALSE(decodeOfdTicket(ByteView(longer).first(26)));

    auto rec = archived(2, cat({head(), le(9, 2)}));
    ASSERT_TRUE(rec);
    // The ticket adds its lines after the fiscal sign, so the last four lines are enough to check.
    // Clearing ofdReceived hides them again though the ticket stays attached.
    rec->attachOfdTicket(*ticket);
    auto lines = printedLines(rec->text());
    EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
                ElementsAre("3/0C ФП 0000000042", "3/04 КВИТАНЦИЯ", "3/01 15.03.2025 09:05",
                            "3/01 ФПО | A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1"));
    // Not printed unless the document says the receipt came.
    rec->ofdReceived = false;
    EXPECT_EQ(printedLines(rec->text()).back(), "3/0C ФП 0000000042");
}

TEST(ArchiveRecords, FiscalSignPadding) {
    // The largest 32-bit sign already fills ten digits, so no zeros are added. A signed conversion
    // would print -1.
    auto rec = archived(2, cat({kDateTime, le(1, 4), le(4294967295u, 4), le(1, 2)}));
    ASSERT_TRUE(rec);
    EXPECT_EQ(printedLines(rec->text()).back(), "3/0C ФП 4294967295");
}

TEST(ArchiveNames, UsageAndReasonLists) {
    EXPECT_TRUE(usageNames(0).empty());
    // Bits 11 and 14 have the same name, and the list keeps both entries, one per set bit.
    EXPECT_THAT(usageNames(0x1C900),  // bits 8, 11, 14, 15, 16
                ElementsAre("ТМТ"_cp866, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866,
                            "ЛОМБАРД"_cp866, "СТРАХОВАНИЕ"_cp866));
    EXPECT_TRUE(usageNames(0x1 | 0x8 | 0x10 | 0x80).empty());  // bits without names
    EXPECT_EQ(changeReasonsText(0), "");
    EXPECT_EQ(changeReasonsText(0x3), "1, 2");
    // 0x24 sets bits 2 and 5, the third and sixth names in the tax system list.
    EXPECT_EQ(taxSystemsText(0x24), std::string("УСН доход-расход, ПАТЕНТ"_cp866));
}

}  // namespace
}  // namespace kkt
