// Printed forms of the archive records and of an OFD receipt.
#include <cstdio>

#include "archive/archive.h"
#include "base/cp866.h"
#include "platform/platform.h"
#include "printing/text_blocks.h"
#include "registration/regdata.h"

namespace kkt {

namespace {

// Builds the printed blocks of a decoded archive record and of a separate OFD receipt.
// FsArchiveReportBase::text drives a record's printout: it calls the class's own titleText and
// bodyText, then adds the fiscal sign and, if there is one to show, the receipt block. Simple
// records share plainBody, while registration records build a longer body from their layout code
// and work-mode bits. Nothing is read from the FS here, so parse must have filled the record, and
// attachOfdTicket must have run before text for the receipt block to appear.
constexpr int kTitleFont = 2;
constexpr int kBodyFont = 2;
constexpr int kSignFont = 3;
constexpr std::uint8_t kLeft = PrintFormat::kLeft;
constexpr std::uint8_t kRight = PrintFormat::kRight;
constexpr std::uint8_t kCentre = PrintFormat::kCentre;
constexpr std::uint8_t kCentreBold = PrintFormat::kCentre | PrintFormat::kEmphasised;

std::string receiptLine(bool received) {
    return std::string(received ? "КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866
                                : "КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА"_cp866);
}

std::string num(std::uint64_t n) {
    return std::to_string(n);
}

// The two- or three-line title block.
std::vector<PrintBlock> titleBlock(bool fromResults, std::string_view second,
                                   const std::string* inn = nullptr) {
    TextBlocks out;
    out.line(kTitleFont, kCentre,
             std::string(fromResults ? "ЗАПРОС ИТОГОВ ФИСКАЛИЗАЦИИ"_cp866
                                     : "ЗАПРОС ФД ПО НОМЕРУ"_cp866));
    out.line(kTitleFont, kCentre, std::string(second));
    // A null inn gives the two-line title; title() passes the address of userInn to get the third
    // line.
    if (inn) out.line(kTitleFont, kCentre, tabbed("ИНН"_cp866, *inn));
    return out.take();
}

void dateLine(TextBlocks& out, std::int64_t t) {
    out.line(kBodyFont, kLeft, tabbed("ДАТА"_cp866, docTimeText(t)));
}

void fdLine(TextBlocks& out, std::uint32_t fd) {
    out.line(kBodyFont, kLeft, tabbed("ФД"_cp866, num(fd)));
}

// The body most records have: receipt line, date, their own lines, FD number.
std::vector<PrintBlock> plainBody(const FsArchiveReportBase& rec,
                                  std::initializer_list<std::string> own) {
    TextBlocks out;
    out.line(kBodyFont, kLeft, receiptLine(rec.ofdReceived));
    dateLine(out, rec.dateTime);
    // The record's own lines go between the date and the FD number, in the order the caller lists
    // them.
    for (const std::string& l : own) out.line(kBodyFont, kLeft, l);
    fdLine(out, rec.fdNumber);
    return out.take();
}

}  // namespace

// ---- names ---------------------------------------------------------------------

std::vector<std::string> usageNames(std::uint32_t flags) {
    // The first value is a bit number, not a mask. Flags 0x24 have bits 2 and 5 set and give those
    // two names in table order; a set bit without an entry, such as 0 or 3, adds nothing.
    static constexpr std::pair<int, std::string_view> kNames[] = {
        {1, "ПРИНТЕР В АВТОМАТЕ"_cp866},
        {2, "АС БСО"_cp866},
        {5, "ККТ ДЛЯ ИНТЕРНЕТ"_cp866},
        {6, "ПОДАКЦИЗНЫЕ ТОВАРЫ"_cp866},
        {8, "ТМТ"_cp866},
        {9, "ККТ ДЛЯ УСЛУГ"_cp866},
        {10, "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"_cp866},
        {11, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
        {12, "ЛОМБАРД"_cp866},
        {13, "СТРАХОВАНИЕ"_cp866},
        // Bits 14 to 16 print as bits 11 to 13.
        {14, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
        {15, "ЛОМБАРД"_cp866},
        {16, "СТРАХОВАНИЕ"_cp866},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kNames)
        if (flags & (1u << bit)) names.emplace_back(name);
    return names;
}

// ---- common text ----------------------------------------------------------------

std::vector<PrintBlock> FsArchiveReportBase::text() const {
    TextBlocks out;
    // Both calls are virtual, so this one method serves all record classes.
    out.append(titleText()).append(bodyText());
    char sign[16];
    // Padded to ten digits, so 12345 prints as 0000012345. The largest 32-bit value also has ten
    // digits, which fits the buffer with its terminator.
    std::snprintf(sign, sizeof sign, "%010u", static_cast<unsigned>(fiscalSign));
    out.line(kSignFont, kCentreBold, std::string("ФП"_cp866) + " " + sign);
    // Both conditions are needed: the flag comes from the archive answer, the sign from a separate
    // 0x41 read that may not have been made.
    if (!ofdSignText.empty() && ofdReceived) {
        out.line(kSignFont, kCentre, std::string("КВИТАНЦИЯ"_cp866));
        out.line(kSignFont, kLeft, docTimeText(ofdReceiptTime));
        out.line(kSignFont, kLeft, tabbed("ФПО"_cp866, toHex(ofdSignText, false)));
    }
    return out.take();
}

std::vector<PrintBlock> ofdReceiptText(const FsArchiveOfdTicket& ticket,
                                       const std::vector<std::string>& headerLines) {
    TextBlocks out;
    for (const std::string& l : headerLines) out.line(kBodyFont, kCentre, l);
    out.line(kBodyFont, kLeft, tabbed("", docTimeText(ticket.dateTime)));
    out.line(kBodyFont, kLeft, tabbed("ФП"_cp866, num(ticket.fdNumber)));
    out.line(kBodyFont, kLeft, tabbed("ФПО"_cp866, toHex(ticket.ofdSign, false)));
    return out.take();
}

// ---- per class ------------------------------------------------------------------

std::vector<PrintBlock> FsArchiveReportCycleOpen::titleText() const {
    return titleBlock(false, "Отчет об откр. см."_cp866);
}

std::vector<PrintBlock> FsArchiveReportCycleClose::titleText() const {
    // Only the title differs from the opening report; the body with the shift number is inherited.
    return titleBlock(false, "Отч. о закр. см."_cp866);
}

std::vector<PrintBlock> FsArchiveReportCycleOpen::bodyText() const {
    return plainBody(*this, {tabbed("СМЕНА"_cp866, num(shift))});
}

std::vector<PrintBlock> FsArchiveReportCheck::titleText() const {
    std::string_view second;
    // makeRecord has set both flags from the document type, so type 41 gets the title for a form
    // that is also a correction.
    if (form)
        second = correction ? "БСО коррекции"_cp866 : "БСО"_cp866;
    else
        second = correction ? "Чек коррекции"_cp866 : "Кассовый чек"_cp866;
    return titleBlock(false, second);
}

std::vector<PrintBlock> FsArchiveReportCheck::bodyText() const {
    // total() wraps the kopeck sum as money, so a sum of 10000 stands for 100 roubles.
    return plainBody(*this, {tabbed("ИТОГ"_cp866, total().toString())});
}

std::vector<PrintBlock> FsArchiveReportCycleState::titleText() const {
    return titleBlock(false, "Отчет о расч."_cp866);
}

std::vector<PrintBlock> FsArchiveReportCycleState::bodyText() const {
    // Both lines are printed even when the count is 0.
    return plainBody(*this, {tabbed("НЕПЕРЕДАННЫХ ФД"_cp866, num(unsentCount)),
                             tabbed("ФД НЕ ПЕРЕДАНЫ С"_cp866,
                                    platform::formatLocal(firstUnsentDate, "%d.%m.%Y"))});
}

std::vector<PrintBlock> FsArchiveRegReport::title(std::string_view second) const {
    // Passes on fromResults, so the first title line tells a 0x43 query from a read by number.
    return titleBlock(fromResults, second, &userInn);
}

std::vector<PrintBlock> FsArchiveRegReport::titleText() const {
    return title("Отчет о рег."_cp866);
}

std::uint32_t FsArchiveRegReport::usageFlags() const {
    // Maps a bit number of the record to a flag value of the registration data. Work-mode bits 0
    // to 2 are absent because bodyText prints them itself. For example, workMode 0x18 and
    // extWorkMode 0x01 give 0x200 + 0x4 + 0x40 = 0x244, which usageNames prints as bits 2, 6 and
    // 9.
    static constexpr std::pair<int, std::uint32_t> kWorkMode[] = {{3, 0x200}, {4, 0x4}, {5, 0x20}};
    static constexpr std::pair<int, std::uint32_t> kExtended[] = {
        {0, 0x40}, {1, 0x400}, {2, 0x800}, {3, 0x2}, {4, 0x100}, {5, 0x1000}, {6, 0x2000}};
    std::uint32_t flags = 0;
    for (const auto& [bit, value] : kWorkMode)
        if (workMode & (1u << bit)) flags |= value;
    for (const auto& [bit, value] : kExtended)
        if (extWorkMode & (1u << bit)) flags |= value;
    return flags;
}

std::vector<PrintBlock> FsArchiveRegReport::bodyText() const {
    TextBlocks out;
    // Skipped for 0x43 records, where ofdReceived is a fixed true and not something the answer
    // said.
    if (!fromResults) out.line(kBodyFont, kLeft, receiptLine(ofdReceived));
    dateLine(out, dateTime);
    out.line(kBodyFont, kLeft, tabbed("РН ККТ"_cp866, regNumber));
    fdLine(out, fdNumber);
    out.line(kBodyFont, kLeft, tabbed("СНО"_cp866, taxSystemsText(taxation)));
    if (workMode & 0x02) out.line(kBodyFont, kRight, std::string("АВТОНОМНО"_cp866));
    if (workMode & 0x01) out.line(kBodyFont, kRight, std::string("ШФД"_cp866));
    if (workMode & 0x04) out.line(kBodyFont, kRight, std::string("АВТ.РЕЖ"_cp866));
    // The extended work mode and the OFD INN exist only in the long layout; a 47-byte record would
    // print empty values here.
    if (ffdCode == 4) {
        for (std::string& name : usageNames(usageFlags())) out.line(kBodyFont, kLeft, name);
        // Work-mode bit 0x02, printed above as standalone operation, also drops the OFD line.
        if (!(workMode & 0x02)) out.line(kBodyFont, kLeft, tabbed("ИНН ОФД"_cp866, ofdInn));
    }
    return out.take();
}

std::vector<PrintBlock> FsArchiveReRegReport::titleText() const {
    // A 60-byte record has no reason field, so both values stay 0 and it prints under the plain
    // registration title.
    const bool changed = reasonByte != 0 || reasonBits != 0;
    return title(changed ? "Отчет о перерег."_cp866 : "Отчет о рег."_cp866);
}

std::vector<PrintBlock> FsArchiveReRegReport::bodyText() const {
    TextBlocks out;
    // The qualified name calls the base version; an unqualified call would recurse into this
    // method.
    out.append(FsArchiveRegReport::bodyText());
    std::string reasons;
    // parse fills one reason field per layout: reasonBits for 64 bytes, reasonByte for 48. ffdCode
    // tells which one to use, and a record without a reason gets no line.
    if (ffdCode == 4 && reasonBits != 0)
        reasons = changeReasonsText(reasonBits);
    else if (ffdCode != 4 && reasonByte != 0)
        reasons = changeReasonsText(reasonByte);
    if (!reasons.empty()) out.line(kBodyFont, kCentre, tabbed("ИЗМ. СВЕД. О ККТ"_cp866, reasons));
    return out.take();
}

std::vector<PrintBlock> FsArchiveCloseReport::titleText() const {
    // Uses titleBlock directly and not title(), so there is no INN line.
    return titleBlock(false, "Отч. о закр. ФН"_cp866);
}

std::vector<PrintBlock> FsArchiveCloseReport::bodyText() const {
    return plainBody(*this, {tabbed("РН ККТ"_cp866, regNumber)});
}

}  // namespace kkt
