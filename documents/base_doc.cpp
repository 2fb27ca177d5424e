/*
 * Collects a fiscal document's fields from TLV items and finish replies and turns them into the
 * header and footer to print. Host data enters through addTlvData and the FS's signed copy through
 * applySignedTlvList; both end in the virtual applyTlv, where BaseWorkDoc takes its own tags and
 * hands the rest to BaseDoc. Numbers the FS assigns at the finish arrive through takeFdFp or
 * takeShiftReply instead. The abridged print flag then picks the short or long layout, and the
 * recorded host tags keep cashierRequisites from repeating what the host has sent.
 */
#include "documents/base_doc.h"

#include <algorithm>
#include <cstdio>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "fiscaldata/numbers.h"
#include "fiscaldata/requisites.h"
#include "platform/platform.h"
#include "registration/registration.h"

namespace kkt {
namespace {

struct DocTypeInfo {
    int type;
    std::string_view name;
    std::string_view shortTitle;
};

// Serves both the marking types 81 to 84 and unknown numbers, so the short title cannot tell them
// apart; docTypeName can, being empty only for the unknown.
constexpr std::string_view kNotDocument = "НЕ ДОКУМЕНТ"_cp866;

// The name of type 82 is the FS's own text, run-together word included.
constexpr DocTypeInfo kDocTypes[] = {
    {doctype::kRegistration, "Отчет о регистрации"_cp866, "Отчет о рег."_cp866},
    {doctype::kShiftOpen, "Отчет об открытии смены"_cp866, "Отчет об откр. см."_cp866},
    {doctype::kReceipt, "Кассовый чек"_cp866, "Кассовый чек"_cp866},
    {doctype::kStrictForm, "Бланк строгой отчетности"_cp866, "БСО"_cp866},
    {doctype::kShiftClose, "Отчет о закрытии смены"_cp866, "Отч. о закр. см."_cp866},
    {doctype::kFsClose, "Отчет о закрытии фискального накопителя"_cp866, "Отч. о закр. ФН"_cp866},
    {doctype::kOperatorConfirmation, "Подтверждение оператора"_cp866, "Подтверждение"_cp866},
    {doctype::kReRegistration, "Отчет об изменении параметров регистрации"_cp866,
     "Отчет о перерег."_cp866},
    {doctype::kCalcReport, "Отчет о текущем состоянии расчетов"_cp866, "Отчет о расч."_cp866},
    {doctype::kCorrection, "Кассовый чек коррекции"_cp866, "Чек коррекции"_cp866},
    {doctype::kCorrectionForm, "Бланк строгой отчетности коррекции"_cp866, "БСО коррекции"_cp866},
    {doctype::kMarkRequest, "Запрос о коде маркировки"_cp866, kNotDocument},
    {doctype::kMarkNotice, "Уведомление о реализации маркированноготовара"_cp866, kNotDocument},
    {doctype::kMarkAnswer, "Ответ на запрос"_cp866, kNotDocument},
    {doctype::kMarkTicket, "Квитанция на уведомление"_cp866, kNotDocument},
};

// Null means an unknown type, and both title functions replace it with their own fallback.
const DocTypeInfo* findType(int type) {
    for (const auto& t : kDocTypes)
        if (t.type == type) return &t;
    return nullptr;
}

constexpr int kHeaderFont = 2;
constexpr int kFooterFont = 2;
constexpr std::uint8_t kCentreBold = PrintFormat::kCentre | PrintFormat::kEmphasised;

std::string trimmed(const Tlv& item) {
    return trimField(item.asText());
}

}  // namespace

std::string_view docTypeName(int type) {
    const DocTypeInfo* t = findType(type);
    return t ? t->name : std::string_view{};
}

std::string_view docShortTitle(int type) {
    const DocTypeInfo* t = findType(type);
    return t ? t->shortTitle : kNotDocument;
}

// ---- BaseDoc -------------------------------------------------------------------

BaseDoc::~BaseDoc() = default;

// Items go in list order, so when a tag is repeated the last one wins.
void BaseDoc::applyTlvList(const TlvList& items, bool clearFirst) {
    if (clearFirst) clear();
    for (const Tlv& item : items) applyTlv(item);
}

// The flag is up during the clearing too and comes down after the last item, so an applyTlv
// override can ask applyingSignedCopy to tell the FS's data from the host's.
void BaseDoc::applySignedTlvList(const TlvList& items, bool clearFirst) {
    applyingSigned_ = true;
    applyTlvList(items, clearFirst);
    applyingSigned_ = false;
}

// The copy mark and the recorded host tags are not reset here: hostSent still answers for payloads
// taken before a clear.
void BaseDoc::clear() {
    fdNumber_ = 0;
    fiscalSign_ = 0;
    dateTime_ = 0;
    fsNumber_.clear();
    printFlags_ = kInitialPrintFlags;
}

DocText BaseDoc::headerText() const {
    if (!isAbridged()) return {};
    return {textBlock(kHeaderFont, kCentreBold, {shortTitle()})};
}

void BaseDoc::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1012: dateTime_ = item.asDateTime(); break;
        case 1040: fdNumber_ = item.asU32(); break;
        case 1041: fsNumber_ = trimmed(item); break;
        case 1077: fiscalSign_ = item.asU32(); break;  // also the 6-byte form
        default: break;
    }
    // clang-format on
}

// Only addTlvData records tags, so items applied straight through applyTlvList do not count as
// sent by the host.
bool BaseDoc::hostSent(std::uint16_t tag) const {
    return std::find(hostTags_.begin(), hostTags_.end(), tag) != hostTags_.end();
}

// Name and INN are decided separately: if the host sent only 1021, a valid INN is still returned
// as 1203. The items are only returned; the document's own fields do not change.
TlvList BaseDoc::cashierRequisites(std::string_view name, std::string_view inn) const {
    constexpr std::uint16_t kName = 1021, kInn = 1203;
    TlvList out;
    if (!name.empty() && !hostSent(kName)) {
        // A name from the cashier store: text only, within the format's length.
        std::string text = printable(name);
        // The min lets resize only shorten: a 10-byte name under a larger limit stays 10 bytes and
        // is not padded with zeros.
        text.resize(std::min(text.size(), maxTextLength(kName)));
        out.push_back(Tlv().setText(kName, text));
    }
    // The INN is normalised before it is tested, and one that fails the test is left out without
    // an error.
    if (const std::string number = normalizeInn(inn); isValidInn(number) && !hostSent(kInn))
        out.push_back(Tlv().setInn(kInn, number));
    return out;
}

// Reads eight bytes, two little-endian 32-bit numbers, so the caller must have checked that the
// fields reach at + 8.
void BaseDoc::takeFdFp(ByteView fields, std::size_t at) {
    fdNumber_ = loadLe32(fields, at);
    fiscalSign_ = loadLe32(fields, at + 4);
}

std::vector<DocText> BaseDoc::printedParts(bool forms) const {
    return {headerText(), bodyText(), countersText(forms), footerText()};
}

std::string BaseDoc::shortTitle() const {
    std::string s(docShortTitle(docType_));
    if (isCopy_) s += "\n(КОПИЯ)"_cp866;
    return s;
}

// Only the one bit changes: from the initial flags 2, setPrinted(true) gives 3, and
// setAbridged(false) after it gives 1.
void BaseDoc::setPrinted(bool on) {
    printFlags_ = on ? (printFlags_ | kPrintFlag) : (printFlags_ & ~kPrintFlag);
}

void BaseDoc::setAbridged(bool on) {
    printFlags_ = on ? (printFlags_ | kAbridgedFlag) : (printFlags_ & ~kAbridgedFlag);
}

// Every refusal comes before the first change, so a rejected payload leaves the fields and the
// recorded tags as they were. Accepted payloads add up over several calls, since nothing is
// cleared between them.
Status BaseDoc::addTlvData(ByteView payload) {
    bool ok = false;
    TlvList items = parseTlvList(payload, &ok);
    if (!ok || items.empty()) return ResultCode::BadData;
    // The payload goes on to the FS as it is: no text longer than the
    // format allows may pass.
    KKT_TRY(checkTextLengths(items));
    for (const Tlv& t : items) hostTags_.push_back(t.tag());
    applyTlvList(items, false);
    return {};
}

// ---- BaseWorkDoc ---------------------------------------------------------------

BaseWorkDoc::~BaseWorkDoc() = default;

// The shift number takes bytes 0 and 1, the FD number 2 to 5 and the fiscal sign 6 to 9. A reply
// starting 05 00 2A 00 00 00 means shift 5, document 42.
void BaseWorkDoc::takeShiftReply(ByteView fields) {
    shiftNumber_ = loadLe16(fields, 0);
    takeFdFp(fields, 2);
}

void BaseWorkDoc::clear() {
    BaseDoc::clear();
    ffdVersion_ = 4;
    shiftNumber_ = 0;
    settlementAddress_.clear();
    userInn_.clear();
    regNumber_.clear();
    userName_.clear();
    settlementPlace_.clear();
}

DocText BaseWorkDoc::headerText() const {
    if (isAbridged()) return BaseDoc::headerText();
    // These three lines are printed even when their values are empty; only the place of settlement
    // is dropped when there is none.
    std::vector<std::string> lines = {printable(userName_),
                                      std::string("ИНН"_cp866) + " " + printable(userInn_),
                                      printable(settlementAddress_)};
    if (!settlementPlace_.empty())
        lines.push_back(std::string("МЕСТО РАСЧЕТОВ"_cp866) + " " + printable(settlementPlace_));
    lines.push_back(shortTitle());
    return {textBlock(kHeaderFont, PrintFormat::kCentre, std::move(lines))};
}

DocText BaseWorkDoc::footerText() const {
    std::vector<std::string> lines = {
        tabbed("РН ККТ"_cp866, regNumber_),
        std::string("ФД"_cp866) + " " + std::to_string(fdNumber()) + '\t' +
            std::string("ФН"_cp866) + " " + printable(fsNumber()),
    };
    // The abridged header holds nothing but the title, and only this form adds the register's
    // serial number and the time to the footer.
    if (isAbridged())
        lines.push_back(std::string("ЗН ККТ"_cp866) + " " + printable(kktSerial_) + '\t' +
                        docTimeText(dateTime()));
    return {textBlock(kFooterFont, PrintFormat::kLeft, std::move(lines)),
            fiscalSignBlock(fiscalSign())};
}

void BaseWorkDoc::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1009: settlementAddress_ = trimmed(item); break;
        case 1018: userInn_ = trimmed(item); break;
        case 1037: regNumber_ = trimmed(item); break;
        case 1038: shiftNumber_ = static_cast<std::uint16_t>(item.asU32()); break;
        case 1048: userName_ = trimmed(item); break;
        case 1187: settlementPlace_ = trimmed(item); break;
        case 1209: ffdVersion_ = item.asByte(); break;
        // Passing the rest down is what fills in the FD number, fiscal sign, time and FS number;
        // an override in a derived class must do the same with tags it does not handle.
        default: BaseDoc::applyTlv(item); break;
    }
    // clang-format on
}

void BaseWorkDoc::setRegData(const RegDataHandle& reg, bool overwrite) {
    if (!reg) return;
    ffdVersion_ = reg->ffdVersion;
    userInn_ = reg->userInn;
    regNumber_ = reg->regNumber;
    // Without overwrite, an address already taken from tag 1009 stays and an empty one is filled
    // in. With overwrite, even an empty registration value replaces the document's own.
    auto take = [overwrite](std::string& own, const std::string& theirs) {
        if (overwrite || own.empty()) own = theirs;
    };
    take(settlementAddress_, reg->settlementAddress);
    take(userName_, reg->userName);
    take(settlementPlace_, reg->settlementPlace);
}

}  // namespace kkt
