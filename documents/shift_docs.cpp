/*
 * Fills and lays out the printed shift-opening, shift-closing, calculation-state and FS-closing
 * reports. TLV items reach a document through applyTlv, which keeps the tags of that report and
 * hands the others to BaseWorkDoc; some values come instead from registration data or straight
 * from an FS reply. bodyText and countersText then only read those fields and build text blocks,
 * so the fields must be filled first. An item changes only its own field, so a document used again
 * needs clear() before the next set of items. The helpers at the top hold the line layouts and the
 * warning-bit handling the reports share.
 */
#include "documents/shift_docs.h"

#include <string_view>

#include "base/cp866.h"
#include "fiscaldata/decimal.h"
#include "fs/fs_frames.h"
#include "platform/platform.h"
#include "registration/registration.h"

namespace kkt {
namespace {

constexpr int kBodyFont = 2;
constexpr std::uint8_t kLeft = PrintFormat::kLeft;
constexpr std::uint8_t kRight = PrintFormat::kRight;

std::string trimmed(const Tlv& item) {
    return trimField(item.asText());
}

std::string number(std::uint64_t v) {
    return std::to_string(v);
}

std::string dateText(std::int64_t instant) {
    return platform::formatLocal(instant, "%d.%m.%Y");
}

std::string money(std::int64_t kopecks) {
    return Decimal(Decimal::kMoney, kopecks).toString();
}

// "СМЕНА n", TAB, the document's date-time.
std::string shiftLine(const BaseWorkDoc& d) {
    return tabbed(std::string("СМЕНА"_cp866) + " " + number(d.shiftNumber()),
                  docTimeText(d.dateTime()));
}

// Two counters blocks, one after the other.
DocText bothCounters(DocText first, const DocText& second) {
    // The first list is taken by value, so it can be extended and returned without touching a
    // caller's object.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Appends one block when it has lines.
void addBlock(DocText& out, std::uint8_t attributes, std::vector<std::string> lines) {
    // Callers pass warning lists without testing them, and a report with no warnings gets no blank
    // block.
    if (!lines.empty()) out.push_back(textBlock(kBodyFont, attributes, std::move(lines)));
}

// The warning tags: 1051, 1050, 1052 and 1053 give bits 0 to 3; a one-byte
// 1 sets the bit, anything else clears it. False for any other tag.
bool applyFsWarning(const Tlv& item, std::uint8_t& bits) {
    std::uint8_t bit = 0;
    switch (item.tag()) {
        case 1051:
            bit = fswarn::kUrgentReplacement;
            break;
        case 1050:
            bit = fswarn::kResourceLow;
            break;
        case 1052:
            bit = fswarn::kMemoryFull;
            break;
        case 1053:
            bit = fswarn::kOfdTimeout;
            break;
        default:
            return false;
    }
    // The length flag counts as well as the value: an item that does not read as one byte clears
    // its bit, even if the returned value happens to be 1.
    bool ok = false;
    const bool on = item.asByte(&ok) == 1 && ok;
    // Only the tag's own bit changes, so the four tags may come in any order. With bits 0x05, a 1
    // for bit 1 gives 0x07, and a 0 for bit 2 gives 0x01. The cast is needed because ~ and | work
    // on int.
    bits = static_cast<std::uint8_t>(on ? (bits | bit) : (bits & ~bit));
    // True means the tag is consumed, also when the bit was cleared; the caller then skips its own
    // switch.
    return true;
}

// The unsent documents: their count and, when there are any, since when.
void addUnsentLines(std::vector<std::string>& lines, std::uint32_t count, std::int64_t since) {
    lines.push_back(tabbed("НЕПЕРЕДАННЫХ ФД"_cp866, number(count)));
    // The date means something only while documents are waiting, so a count of 0 prints the count
    // line alone and the since value is not looked at.
    if (count != 0) lines.push_back(tabbed("ФД НЕ ПЕРЕДАНЫ С"_cp866, dateText(since)));
}

void addNoticeLine(std::vector<std::string>& lines, std::uint32_t unsentNotices) {
    if (unsentNotices != 0)
        lines.push_back(tabbed("НЕПЕРЕДАНО УВЕДОМЛЕНИЙ"_cp866, number(unsentNotices)));
}

// With no registration data the answer is false, and the report uses the receipt wording.
bool formsUsage(const RegDataHandle& reg) {
    return reg && reg->hasUsage(usage::kStrictForms);
}

}  // namespace

std::vector<std::string> fsWarningLines(std::uint8_t bits) {
    // The OFD answer time-out has no text of its own; it is left unprinted
    // rather than passed off as a resource warning.
    static constexpr std::string_view kTexts[] = {
        "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cp866,
        "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cp866,
        "ПАМЯТЬ ФН ЗАПОЛНЕНА"_cp866,
    };
    // The index in kTexts is the bit number, so the order of the texts must follow the fswarn
    // bits. For example 0x05 gives the first and third texts, while 0x08 gives an empty list.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        if (bits & (1u << i)) out.emplace_back(kTexts[i]);
    return out;
}

std::string ofdWarningText(std::uint8_t bits) {
    // Indexed by bit number: the blank entries for bits 0 and 5 hold the places of the later texts
    // and must not be removed.
    static constexpr std::string_view kTexts[8] = {
        {},
        "ОШИБКА ФЛК"_cp866,
        "ПРОВЕРЬ КАБИНЕТ ККТ"_cp866,
        "ТРЕБ. ОБНОВ. ФФД ККТ"_cp866,
        "ККТ ВКЛ. В ПЛАН НО"_cp866,
        {},
        "ТРЕБ. НАСТР. ККТ"_cp866,
        "ОФД АННУЛИРОВАН"_cp866,
    };
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // Bits without a text are skipped before the separator is added, so they leave no stray
        // comma. 0x07 gives the texts of bits 1 and 2 joined by one ", "; 0x21 gives an empty
        // string, for which the reports print no line.
        if (!(bits & (1u << i)) || kTexts[i].empty()) continue;
        if (!out.empty()) out += ", ";
        out += kTexts[i];
    }
    return trimField(out);
}

// ---- CycleOpenDoc ----------------------------------------------------------------

void CycleOpenDoc::clear() {
    BaseWorkDoc::clear();
    fsWarnings = 0;
    // Starts at 4 rather than 0, so the version line names a format even when neither tag 1189 nor
    // registration data has been applied.
    kktFfdVersion = 4;
    ofdWarnings = 0;
    cashierName.clear();
    kktVersion.clear();
    cashierInn.clear();
    extraAttribute.clear();
    extraData.clear();
}

void CycleOpenDoc::applyTlv(const Tlv& item) {
    // The four FS warning tags are tried first and end here; they do not reach the switch or
    // BaseWorkDoc.
    if (applyFsWarning(item, fsWarnings)) return;
    // clang-format off
    switch (item.tag()) {
        case 1189: kktFfdVersion = item.asByte(); break;
        case 1206: ofdWarnings = item.asByte(); break;
        case 1021: cashierName = trimmed(item); break;
        case 1188: kktVersion = trimmed(item); break;
        case 1203: cashierInn = trimmed(item); break;
        // Each report has its own tag pair for the extra attribute and extra data: 1276 and 1277
        // here, 1278 and 1279 for the shift closing, 1280 and 1281 for the calculation report,
        // 1282 and 1283 for the FS closing. The attribute is trimmed text; the data is kept as raw
        // bytes, because trimming could damage it.
        case 1276: extraAttribute = trimmed(item); break;
        case 1277: extraData = item.value(); break;
        default: BaseWorkDoc::applyTlv(item); break;
    }
    // clang-format on
}

void CycleOpenDoc::setRegData(const RegDataHandle& reg, bool overwrite) {
    BaseWorkDoc::setRegData(reg, overwrite);
    // The base class is called even for a null handle; this class's own fields then stay as they
    // were.
    if (!reg) return;
    // Without overwrite, a version text already set, for instance by tag 1188, is kept.
    if (overwrite || kktVersion.empty()) kktVersion = reg->kktVersion;
    kktFfdVersion = reg->kktFfdVersion;
}

DocText CycleOpenDoc::bodyText() const {
    DocText out;
    if (auto line = cashierLine(cashierName, CashierLayout::Tabbed); !line.empty())
        addBlock(out, kLeft, {line});
    addBlock(out, kLeft, {shiftLine(*this)});
    addBlock(out, kRight, fsWarningLines(fsWarnings));
    std::vector<std::string> last;
    if (auto text = ofdWarningText(ofdWarnings); !text.empty()) last.push_back(text);
    // This line is added whatever the warnings are, so the closing block is never empty; an OFD
    // warning text goes above it.
    last.push_back(
        tabbed(std::string("ВЕР.ККТ"_cp866) + " " + kktVersion,
               std::string("ФФД ККТ"_cp866) + " " + std::string(ffdVersionName(kktFfdVersion))));
    addBlock(out, kLeft, std::move(last));
    return out;
}

// ---- CycleCloseDoc ---------------------------------------------------------------

void CycleCloseDoc::clear() {
    BaseWorkDoc::clear();
    fsWarnings = 0;
    ofdWarnings = 0;
    markWarnings = 0;
    requestWarnings = 0;
    fdCount = 0;
    receiptCount = 0;
    unsentCount = 0;
    unsentNoticeCount = 0;
    keyResourceDays = 0;
    firstUnsentTime = 0;
    cashierName.clear();
    cashierInn.clear();
    extraAttribute.clear();
    extraData.clear();
    fsTotals.clear();
    // The kind is set after clear(), so it holds whatever clear() does to it.
    fsTotals.kind = FsTotals::kFs;
    shiftTotals.clear();
    cashStatus = CashStatusData{};
}

void CycleCloseDoc::applyTlv(const Tlv& item) {
    if (applyFsWarning(item, fsWarnings)) return;
    // clang-format off
    switch (item.tag()) {
        case 1206: ofdWarnings = item.asByte(); break;
        case 2112: markWarnings = item.asByte(); break;
        case 2113: requestWarnings = item.asByte(); break;
        case 1111: fdCount = item.asU32(); break;
        case 1118: receiptCount = item.asU32(); break;
        case 1097: unsentCount = item.asU32(); break;
        case 2104: unsentNoticeCount = item.asU32(); break;
        case 1213: keyResourceDays = item.asU16(); break;
        case 1098: firstUnsentTime = item.asDateTime(); break;
        case 1021: cashierName = trimmed(item); break;
        case 1203: cashierInn = trimmed(item); break;
        case 1278: extraAttribute = trimmed(item); break;
        case 1279: extraData = item.value(); break;
        case 1157: fsTotals.load(item); break;
        case 1194: shiftTotals.load(item); break;
        default: BaseWorkDoc::applyTlv(item); break;
    }
    // clang-format on
}

void CycleCloseDoc::setRegData(const RegDataHandle& reg, bool overwrite) {
    BaseWorkDoc::setRegData(reg, overwrite);
    // Worked out afresh on each call, whatever overwrite says. bodyText uses it to choose the
    // caption of the receipt count, while countersText is told the mode by its caller.
    formsMode_ = formsUsage(reg);
}

DocText CycleCloseDoc::bodyText() const {
    DocText out;
    if (auto line = cashierLine(cashierName, CashierLayout::Tabbed); !line.empty())
        addBlock(out, kLeft, {line});

    std::vector<std::string> shift = {shiftLine(*this)};
    // The cash record is the register's, not the FS's: a copy read back from
    // the archive has none and would print zeros.
    if (!isCopy()) {
        const std::string sumCaption = std::string("НА СУММУ"_cp866) + " ";
        shift.push_back(
            tabbed(std::string("ВНЕСЕНИЙ"_cp866) + " " + number(cashStatus.shiftCashInCount),
                   sumCaption + money(static_cast<std::int64_t>(cashStatus.shiftCashInSum))));
        shift.push_back(
            tabbed(std::string("ВЫПЛАТ"_cp866) + " " + number(cashStatus.shiftCashOutCount),
                   sumCaption + money(static_cast<std::int64_t>(cashStatus.shiftCashOutSum))));
        shift.push_back(tabbed("НАЛИЧНОСТЬ В КАССЕ"_cp866, money(cashStatus.cashInDrawer)));
    }
    addBlock(out, kLeft, std::move(shift));

    std::vector<std::string> counts = {
        tabbed("ФД ЗА СМЕНУ"_cp866, number(fdCount)),
        tabbed(formsMode_ ? "БСО ЗА СМЕНУ"_cp866 : "ЧЕКОВ ЗА СМЕНУ"_cp866, number(receiptCount)),
        tabbed("РЕСУРС КЛЮЧЕЙ"_cp866, number(keyResourceDays)),
    };
    addUnsentLines(counts, unsentCount, firstUnsentTime);
    addNoticeLine(counts, unsentNoticeCount);
    addBlock(out, kLeft, std::move(counts));

    // FS, marking and request warnings share one right-aligned block, in that order. The masks are
    // independent: markWarnings 0x06 prints both of its lines, 0x01 neither.
    std::vector<std::string> warnings = fsWarningLines(fsWarnings);
    if (markWarnings & 0x02) warnings.emplace_back("ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cp866);
    if (markWarnings & 0x04) warnings.emplace_back("ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cp866);
    if (requestWarnings & 0x01) warnings.emplace_back("НЕКОРРЕКТНЫЙ ЗАПРОС"_cp866);
    if (requestWarnings & 0x02) warnings.emplace_back("НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cp866);
    addBlock(out, kRight, std::move(warnings));

    if (auto text = ofdWarningText(ofdWarnings); !text.empty()) addBlock(out, kLeft, {text});
    return out;
}

DocText CycleCloseDoc::countersText(bool forms) const {
    return bothCounters(printTotals(fsTotals, forms), printTotals(shiftTotals, forms));
}

// Takes the warnings straight from the FS reply instead of from TLV items. The byte at offset 10
// replaces all of fsWarnings at once, where applyFsWarning changes one bit at a time. A reply of
// 10 bytes or fewer leaves the field unchanged.
void CycleCloseDoc::takeReplyWithoutCopy(ByteView fields) {
    constexpr std::size_t kWarningsAt = 10;
    if (fields.size() > kWarningsAt) fsWarnings = fields[kWarningsAt];
}

// ---- CalcReportDoc ---------------------------------------------------------------

DocText CalcReportDoc::countersText(bool forms) const {
    return bothCounters(printTotals(fsTotals, forms),
                        printShortTotals(unsentTotals, forms, std::string(24, '-')));
}

// Reads the reply at fixed offsets: takeFdFp from 0, the unsent count as four little-endian bytes
// from 8, the date as three bytes from 12. Count bytes 05 00 00 00 mean 5 documents. The
// three-byte date is enough, since the report prints this value without a time of day.
void CalcReportDoc::takeFinishReply(ByteView fields) {
    takeFdFp(fields, 0);
    unsentCount = loadLe32(fields, 8);
    firstUnsentTime = static_cast<std::uint32_t>(fromFsDate(fields.subspan(12, 3)));
}

void CalcReportDoc::clear() {
    BaseWorkDoc::clear();
    offlineMode = false;
    unsentCount = 0;
    firstUnsentNumber = 0;
    unsentNoticeCount = 0;
    keyResourceDays = 0;
    firstUnsentTime = 0;
    extraAttribute.clear();
    extraData.clear();
    fsTotals.clear();
    // Both kinds are set again after their totals are cleared, as in the shift closing, so the two
    // blocks stay distinct: FS totals and unsent totals.
    fsTotals.kind = FsTotals::kFs;
    unsentTotals.clear();
    unsentTotals.kind = FsShortTotals::kUnsent;
}

void CalcReportDoc::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1002: {
            bool ok = false;
            // Only a readable one-byte 1 switches the mode on; any other value, or a wrong length,
            // switches it off.
            offlineMode = item.asByte(&ok) == 1 && ok;
            break;
        }
        case 1097: unsentCount = item.asU32(); break;
        case 1116: firstUnsentNumber = item.asU32(); break;
        case 2104: unsentNoticeCount = item.asU32(); break;
        case 1213: keyResourceDays = item.asU16(); break;
        case 1098: firstUnsentTime = item.asDateTime(); break;
        case 1280: extraAttribute = trimmed(item); break;
        case 1281: extraData = item.value(); break;
        case 1157: fsTotals.load(item); break;
        case 1158: unsentTotals.load(item); break;
        default: BaseWorkDoc::applyTlv(item); break;
    }
    // clang-format on
}

DocText CalcReportDoc::bodyText() const {
    DocText out;
    // Shift number 0 means there is no shift to name, so the date-time stands alone,
    // right-aligned.
    if (shiftNumber() != 0)
        addBlock(out, kLeft, {shiftLine(*this)});
    else
        addBlock(out, kRight, {docTimeText(dateTime())});

    // The offline caption takes the place of the unsent-document lines, so a count or date that
    // was loaded is not printed. The notice line further down does not depend on the mode and
    // appears whenever its count is above 0.
    if (offlineMode) {
        addBlock(out, kRight, {std::string("АВТОНОМНО"_cp866)});
    } else {
        std::vector<std::string> unsent;
        addUnsentLines(unsent, unsentCount, firstUnsentTime);
        addBlock(out, kLeft, std::move(unsent));
    }

    std::vector<std::string> keys = {tabbed("РЕСУРС КЛЮЧЕЙ"_cp866, number(keyResourceDays))};
    addNoticeLine(keys, unsentNoticeCount);
    addBlock(out, kLeft, std::move(keys));
    return out;
}

// ---- FsCloseDoc ------------------------------------------------------------------

DocText FsCloseDoc::countersText(bool forms) const {
    return printTotals(fsTotals, forms);
}

void FsCloseDoc::clear() {
    BaseWorkDoc::clear();
    cashierName.clear();
    cashierInn.clear();
    extraAttribute.clear();
    extraData.clear();
    fsTotals.clear();
    fsTotals.kind = FsTotals::kFs;
}

void FsCloseDoc::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1021: cashierName = trimmed(item); break;
        case 1203: cashierInn = trimmed(item); break;
        case 1282: extraAttribute = trimmed(item); break;
        case 1283: extraData = item.value(); break;
        case 1157: fsTotals.load(item); break;
        default: BaseWorkDoc::applyTlv(item); break;
    }
    // clang-format on
}

DocText FsCloseDoc::bodyText() const {
    DocText out;
    if (auto line = cashierLine(cashierName, CashierLayout::Tabbed); !line.empty())
        addBlock(out, kLeft, {line});
    // The empty left half puts the date-time after the TAB, in the same column as in the shift
    // line of the other reports.
    addBlock(out, kLeft, {tabbed("", docTimeText(dateTime()))});
    return out;
}

}  // namespace kkt
