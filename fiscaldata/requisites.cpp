/*
 * Converts the compound requisites of a receipt between TLV structures and plain values, checks
 * them, and limits the length of texts. Reading goes through Children, which stays empty for a
 * structure with an unexpected tag, so a wrong structure yields an empty value and no error.
 * Writing goes through Builder, which keeps the order of its calls. Several toTlv methods return
 * an empty Tlv when their record fails its check, while others write what they hold and rely on
 * check() having been called. The lenient form of a check lets certain incomplete records pass.
 */
#include "fiscaldata/requisites.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

#include "fiscaldata/numbers.h"
#include "fiscaldata/vocabularies.h"
#include "platform/platform.h"

namespace kkt {
namespace {

// Used for both reading and writing, so a date text that was parsed is written back in the same
// layout.
constexpr const char* kDateFormat = "%d.%m.%Y";

// A plain range test takes any char value, including the bytes of Cyrillic letters, which are
// negative where char is signed.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Empty once white-space and NUL are dropped.
bool isBlank(const std::string& s) {
    // Needed besides trimField, which leaves a text of nothing but blanks unchanged, so testing
    // its result for empty would miss one. The cast keeps CP866 bytes above 127 within the range
    // std::isspace accepts. An empty text counts as blank.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == '\0' || std::isspace(static_cast<unsigned char>(c));
    });
}

// Both bounds are inclusive and count bytes; a minimum of 1 makes the text required.
bool lengthIn(const std::string& s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max;
}

// The texts of the fiscal data format with their longest length in bytes.
// Numbers of a fixed width (INNs, serial and registration numbers) travel
// padded with blanks: those count without the padding.
struct TextLimit {
    std::uint16_t tag;
    std::uint16_t max;
    bool padded = false;
};
// clang-format off
constexpr TextLimit kTextLimits[] = {
    {1005, 256},       {1008, 64},        {1009, 256},       {1013, 20, true},
    {1016, 12, true},  {1017, 12, true},  {1018, 12, true},  {1021, 64},
    {1026, 64},        {1030, 128},       {1036, 20},        {1037, 20, true},
    {1044, 24},        {1046, 256},       {1048, 256},       {1060, 256},
    {1073, 19},        {1074, 19},        {1075, 19},        {1085, 64},
    {1086, 256},       {1117, 64},        {1171, 19},        {1179, 32},
    {1187, 256},       {1188, 8},         {1191, 64},        {1192, 16},        {1203, 12, true},
    {1225, 256},       {1226, 12, true},  {1227, 256},       {1228, 12, true},
    {1230, 3},         {1231, 32},        {1237, 255},       {1238, 255},
    {1244, 3},         {1245, 32},        {1246, 64},        {1254, 256},
    {1262, 3},         {1264, 32},        {1265, 256},       {1272, 64},
};
// The structures whose children are checked too.
constexpr std::uint16_t kStructures[] = {
    1059, 1084, 1115, 1119, 1174, 1223, 1224, 1234, 1235, 1256, 1260, 1261, 1270,
};
// clang-format on
constexpr std::uint16_t kItemNameTag = 1030;
// Structures inside structures go no deeper than the format nests them.
constexpr int kMaxDepth = 4;

// nullptr means that the tag has no limit here, not that its text must be empty.
const TextLimit* textLimit(std::uint16_t tag) {
    for (const TextLimit& l : kTextLimits)
        if (l.tag == tag) return &l;
    return nullptr;
}

// Walks the items depth first and stops at the first text that is too long, so their order decides
// which code is returned.
Status checkTexts(const TlvList& items, int depth) {
    for (const Tlv& t : items) {
        const TextLimit* limit = textLimit(t.tag());
        const std::size_t length =
            limit && limit->padded ? trimField(t.asText()).size() : t.value().size();
        // An item name that is too long gives the same code as in
        // SimpleReceiptOperation::validate().
        if (limit && length > limit->max)
            return t.tag() == kItemNameTag ? ResultCode::ItemTypeWrong : kRequisiteWrong;
        // The depth bounds the recursion whatever the input nests. The caller's list is depth 0,
        // so texts are checked down to depth 4, and structures found there are not opened.
        if (depth < kMaxDepth && std::find(std::begin(kStructures), std::end(kStructures),
                                           t.tag()) != std::end(kStructures))
            KKT_TRY(checkTexts(parseTlvList(t), depth + 1));
    }
    return {};
}

// The children of a structure, by tag, in order of arrival.
class Children {
  public:
    // With another tag the map stays empty and the getters fall back to empty texts, zeros and
    // nullptr.
    Children(const Tlv& t, std::uint16_t tag) {
        if (t.tag() == tag) items_ = parseTlvMultiMap(t);
    }
    // For a record that has the same children under two tags, as the industry requisite of an item
    // and of a receipt.
    Children(const Tlv& t, std::uint16_t tag1, std::uint16_t tag2) {
        if (t.tag() == tag1 || t.tag() == tag2) items_ = parseTlvMultiMap(t);
    }

    // The first child with the tag, or nullptr.
    const Tlv* first(std::uint16_t tag) const {
        auto [from, to] = items_.range(tag);
        return from == to ? nullptr : &from->second;
    }
    // Keeps the blanks around the text, for the requisites whose texts are passed on as they came.
    std::string rawText(std::uint16_t tag) const {
        const Tlv* c = first(tag);
        return c ? c->asText() : std::string{};
    }
    std::string text(std::uint16_t tag) const { return trimField(rawText(tag)); }
    // Returns one entry for each child with the tag. Blank ones stay in the list; checkPhones and
    // Builder::phones skip them.
    std::vector<std::string> texts(std::uint16_t tag) const {
        std::vector<std::string> out;
        auto [from, to] = items_.range(tag);
        for (auto it = from; it != to; ++it) out.push_back(trimField(it->second.asText()));
        return out;
    }
    // A missing child and a stored 0 look the same to the caller.
    std::uint8_t byte(std::uint16_t tag) const {
        const Tlv* c = first(tag);
        return c ? c->asByte() : 0;
    }
    std::uint32_t dateTime(std::uint16_t tag) const {
        const Tlv* c = first(tag);
        return c ? c->asDateTime() : 0;
    }
    // Kopecks as a signed number.
    Decimal money(std::uint16_t tag) const {
        const Tlv* c = first(tag);
        return c ? c->asMoney() : Decimal(Decimal::kMoney, 0);
    }
    // A date text in local time; 0 when it does not parse to a 32-bit date.
    std::uint32_t dateText(std::uint16_t tag) const {
        std::optional<std::int64_t> t = platform::parseLocal(text(tag), kDateFormat);
        // Tested before the cast, which would otherwise wrap the value around. A negative or too
        // large time becomes 0, which the checks read as no date.
        if (!t || *t < 0 || *t > std::numeric_limits<std::uint32_t>::max()) return 0;
        return static_cast<std::uint32_t>(*t);
    }
    const TlvMultiMap& items() const { return items_; }

  private:
    TlvMultiMap items_;
};

// Builds the children of one structure in order.
class Builder {
  public:
    Builder& text(std::uint16_t tag, const std::string& s) { return add(Tlv().setText(tag, s)); }
    Builder& byte(std::uint16_t tag, std::uint8_t v) { return add(Tlv().setByte(tag, v)); }
    Builder& u32(std::uint16_t tag, std::uint32_t v) { return add(Tlv().setU32(tag, v)); }
    Builder& money(std::uint16_t tag, const Decimal& d) {
        // The field holds whole kopecks, so an amount with other places is rescaled first:
        // 150000/100000 goes out as 150.
        return add(Tlv().setVln(tag, d.rescale(Decimal::kMoney).mantissa()));
    }
    // Normalised, twelve bytes.
    Builder& inn(std::uint16_t tag, const std::string& s) { return add(Tlv().setInn(tag, s)); }
    Builder& dateText(std::uint16_t tag, std::uint32_t t) {
        return text(tag, platform::formatLocal(t, kDateFormat));
    }
    // The phones that are not empty after trimming.
    Builder& phones(std::uint16_t tag, const std::vector<std::string>& list) {
        // Writes one tag per phone in list order, with the text as it is stored.
        for (const std::string& p : list)
            if (!isBlank(p)) text(tag, p);
        return *this;
    }
    // Returns the builder itself so that calls can be chained, and the order of the chain becomes
    // the order of the children.
    Builder& add(Tlv t) {
        items_.push_back(std::move(t));
        return *this;
    }
    Tlv build(std::uint16_t tag) const { return Tlv().setStruct(tag, items_); }

  private:
    TlvList items_;
};

bool isValidInnText(const std::string& inn) {
    return isValidInn(normalizeInn(inn));
}

// Child tags.
constexpr std::uint16_t kUserName = 1085, kUserValue = 1086;
constexpr std::uint16_t kOpId = 1271, kOpData = 1272, kOpTime = 1273;
constexpr std::uint16_t kIndAuthority = 1262, kIndDate = 1263, kIndNumber = 1264, kIndValue = 1265;
constexpr std::uint16_t kSupplierName = 1225, kSupplierPhone = 1171;
constexpr std::uint16_t kAgent1005 = 1005, kAgentInn = 1016, kAgent1026 = 1026, kAgent1044 = 1044,
                        kAgentPhone1073 = 1073, kAgentPhone1074 = 1074, kAgentPhone1075 = 1075;
constexpr std::uint16_t kCorrDate = 1178, kCorrNumber = 1179;
constexpr std::uint16_t kCustName = 1227, kCustInn = 1228, kCustBirth = 1243,
                        kCustCitizenship = 1244, kCustDocCode = 1245, kCustDocData = 1246,
                        kCustAddress = 1254;
constexpr std::uint16_t kVatRate = 1199, kVatAmount = 1120;
constexpr std::uint16_t kPayAmount = 1082, kPayMethod = 1236, kPayIds = 1237, kPayInfo = 1238;

constexpr std::array<std::string_view, 5> kDomesticDocuments{"21", "22", "26", "27", "28"};
constexpr std::array<std::string_view, 9> kForeignDocuments{"31", "32", "33", "34", "35",
                                                            "36", "37", "38", "40"};

template <std::size_t N>
bool inSet(const std::array<std::string_view, N>& set, const std::string& code) {
    return std::find(set.begin(), set.end(), code) != set.end();
}

}  // namespace

// 0 stands for a tag without a limit, so the caller must not take it as a length.
std::size_t maxTextLength(std::uint16_t tag) {
    const TextLimit* limit = textLimit(tag);
    return limit ? limit->max : 0;
}

Status checkTextLengths(const TlvList& items) {
    return checkTexts(items, 0);
}

// At most 19 bytes, signs included, and a plus in front. The signs are dropped and the leading run
// of digits is judged: "+7(12)3x" gives 7123 and passes despite the x, while "+0-0" gives 00 and
// fails.
bool isValidPhone(const std::string& phone) {
    if (phone.size() > 19 || phone.empty() || phone.front() != '+') return false;
    std::string digits;
    for (char c : phone)
        if (c != '+' && c != '-' && c != '(' && c != ')') digits += c;
    // The leading run of digits must be a number above zero.
    auto end = std::find_if_not(digits.begin(), digits.end(), isDigit);
    return std::any_of(digits.begin(), end, [](char c) { return c != '0'; });
}

// Gives three answers: one wrong phone fails the list at once, a list without a phone that is not
// blank gives ItemPhoneMissing, anything else is Ok. SupplierData::check relies on the separate
// code for missing phones.
Status checkPhones(const std::vector<std::string>& phones) {
    bool any = false;
    for (const std::string& p : phones) {
        if (isBlank(p)) continue;
        any = true;
        if (!isValidPhone(trimField(p))) return kRequisiteWrong;
    }
    return any ? ResultCode::Ok : ResultCode::ItemPhoneMissing;
}

UserRequisite UserRequisite::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {c.rawText(kUserName), c.rawText(kUserValue)};
}

Tlv UserRequisite::toTlv() const {
    // One filled text is enough for the structure to be written; the other then goes out empty.
    if (name.empty() && value.empty()) return {};
    return Builder().text(kUserName, name).text(kUserValue, value).build(kTag);
}

OperationalRequisite OperationalRequisite::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {c.byte(kOpId), c.dateTime(kOpTime), c.rawText(kOpData)};
}

// The identifier is not checked. The lenient form lets through a record equal to a default one, so
// one with a date but no text fails in both forms.
Status OperationalRequisite::check(CheckForm form) const {
    if (dateTime != 0 && lengthIn(data, 1, 64)) return {};
    if (form == CheckForm::Lenient && *this == OperationalRequisite{}) return {};
    return kRequisiteWrong;
}

Tlv OperationalRequisite::toTlv() const {
    // Looks for missing values only; the limit of 64 bytes is left to check().
    if (dateTime == 0 || data.empty()) return {};
    return Builder().byte(kOpId, identifier).u32(kOpTime, dateTime).text(kOpData, data).build(kTag);
}

IndustryRequisite IndustryRequisite::fromTlv(const Tlv& t) {
    const Children c(t, kItemTag, kReceiptTag);
    return {c.text(kIndAuthority), c.dateText(kIndDate), c.text(kIndNumber), c.text(kIndValue)};
}

Status IndustryRequisite::check(CheckForm form) const {
    // A missing authority or value ends the lenient check, whatever the date and the number hold.
    if (form == CheckForm::Lenient && (authority.empty() || value.empty())) return {};
    // The order matters: length and digits are tested before std::stoi, which would throw on an
    // empty text, a text of letters or a number too big. Values from 1 to 72 pass, so "7" and
    // "072" are accepted, "000" and "73" are not.
    const bool authorityOk = lengthIn(authority, 1, 3) &&
                             std::all_of(authority.begin(), authority.end(), isDigit) &&
                             std::stoi(authority) >= 1 && std::stoi(authority) <= 72;
    if (!authorityOk || documentDate == 0 || !lengthIn(documentNumber, 1, 32) ||
        !lengthIn(value, 1, 256))
        return kRequisiteWrong;
    return {};
}

Tlv IndustryRequisite::toTlv(std::uint16_t tag) const {
    if (!check().ok() || (tag != kItemTag && tag != kReceiptTag)) return {};
    // The authority is padded to three digits, "7" becoming "007". The subtraction cannot go below
    // zero because check() has limited the length to 3.
    return Builder()
        .text(kIndAuthority, std::string(3 - authority.size(), '0') + authority)
        .dateText(kIndDate, documentDate)
        .text(kIndNumber, documentNumber)
        .text(kIndValue, value)
        .build(tag);
}

SupplierData SupplierData::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {c.text(kSupplierName), c.texts(kSupplierPhone)};
}

Status SupplierData::check(CheckForm form) const {
    // Without a name or without any phone the lenient check passes. With a name, a phone that is
    // there but wrong still goes on to fail below.
    if (form == CheckForm::Lenient &&
        (name.empty() || checkPhones(phones) == ResultCode::ItemPhoneMissing))
        return {};
    if (!lengthIn(name, 1, 256)) return kRequisiteWrong;
    return checkPhones(phones);
}

Tlv SupplierData::toTlv() const {
    if (!check().ok()) return {};
    return Builder().text(kSupplierName, name).phones(kSupplierPhone, phones).build(kTag);
}

AgentData AgentData::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {.text1026 = c.text(kAgent1026),
            .inn = c.text(kAgentInn),
            .text1005 = c.text(kAgent1005),
            .text1044 = c.text(kAgent1044),
            .phones1073 = c.texts(kAgentPhone1073),
            .phones1074 = c.texts(kAgentPhone1074),
            .phones1075 = c.texts(kAgentPhone1075)};
}

// The agent type picks the form, and the form picks which members count. toTlv() makes the same
// choice, so the two have to change together.
Status AgentData::check(std::uint8_t agentType) const {
    const AgentDataForm form = agentDataForm(agentType);
    if (form == AgentDataForm::None) return ResultCode::ItemAgentWrong;
    // Tag 1073 is needed in both forms. The second list is 1075 for the full form and 1074 for the
    // short one, and the list that is not chosen is ignored.
    const auto& second = form == AgentDataForm::Full ? phones1075 : phones1074;
    for (const auto* list : {&phones1073, &second}) KKT_TRY(checkPhones(*list));
    if (form == AgentDataForm::Short) return {};
    // Reached by the full form alone, where the three texts and a valid INN are required as well.
    if (!lengthIn(text1005, 1, 256) || !isValidInnText(inn) || !lengthIn(text1026, 1, 64) ||
        !lengthIn(text1044, 1, 24))
        return kRequisiteWrong;
    return {};
}

// Does not run check(): apart from a type without agent data, which gives an empty Tlv, the
// members go out as they are, blank phones left out.
Tlv AgentData::toTlv(std::uint8_t agentType) const {
    Builder b;
    switch (agentDataForm(agentType)) {
        case AgentDataForm::None:
            return {};
        case AgentDataForm::Short:
            b.phones(kAgentPhone1073, phones1073).phones(kAgentPhone1074, phones1074);
            break;
        case AgentDataForm::Full:
            b.phones(kAgentPhone1073, phones1073)
                .phones(kAgentPhone1075, phones1075)
                .text(kAgent1005, text1005)
                .inn(kAgentInn, inn)
                .text(kAgent1026, text1026)
                .text(kAgent1044, text1044);
            break;
    }
    return b.build(kTag);
}

CorrectionBasis CorrectionBasis::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    // The flag for an omitted number is not part of the structure, so a record read without a
    // number fails check() until the flag is set.
    return {c.dateTime(kCorrDate), c.text(kCorrNumber), false};
}

Status CorrectionBasis::check() const {
    // An empty number passes only with the flag set. A number of 1 to 32 bytes passes with or
    // without it.
    const bool numberOk =
        lengthIn(documentNumber, 1, 32) || (numberOmitted && documentNumber.empty());
    return date != 0 && numberOk ? ResultCode::Ok : kRequisiteWrong;
}

Tlv CorrectionBasis::toTlv() const {
    if (!check().ok()) return {};
    Builder b;
    b.u32(kCorrDate, date);
    // The flag wins over the text: a number held together with the flag is not written.
    if (!numberOmitted && !documentNumber.empty()) b.text(kCorrNumber, documentNumber);
    return b.build(kTag);
}

bool isForeignDocumentCode(const std::string& code) {
    return inSet(kForeignDocuments, code);
}

// Codes are compared as exact texts, so "021" is not taken for "21".
bool isKnownDocumentCode(const std::string& code) {
    return inSet(kDomesticDocuments, code) || isForeignDocumentCode(code);
}

CustomerData CustomerData::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {.name = c.text(kCustName),
            .inn = c.text(kCustInn),
            .birthDate = c.dateText(kCustBirth),
            .citizenship = c.text(kCustCitizenship),
            .documentCode = c.text(kCustDocCode),
            .documentData = c.text(kCustDocData),
            .address = c.text(kCustAddress)};
}

Status CustomerData::check(CheckForm form) const {
    // The lenient form passes a customer without a name, or one with neither an INN nor a full set
    // of birth date, document code and document data.
    if (form == CheckForm::Lenient &&
        (name.empty() ||
         (inn.empty() && (birthDate == 0 || documentCode.empty() || documentData.empty()))))
        return {};
    if (!lengthIn(name, 1, 256)) return kRequisiteWrong;
    // A given INN settles the matter: birth date and document are not looked at, and a wrong INN
    // fails even if they are complete.
    if (!inn.empty())
        return isValidInnText(inn) && address.size() <= 256 ? ResultCode::Ok : kRequisiteWrong;
    if (birthDate == 0 || !lengthIn(documentCode, 1, 32) || !isKnownDocumentCode(documentCode) ||
        !lengthIn(documentData, 1, 64))
        return kRequisiteWrong;
    // Citizenship counts for the foreign codes alone, where it may be empty or must have exactly 3
    // bytes.
    if (isForeignDocumentCode(documentCode) && !citizenship.empty() && citizenship.size() != 3)
        return kRequisiteWrong;
    return {};
}

Tlv CustomerData::toTlv() const {
    if (!check().ok()) return {};
    Builder b;
    b.text(kCustName, name);
    // check() has already refused an INN that is filled but wrong, so the other branch means an
    // empty one. The address goes out with the INN, the birth date and document without it.
    if (isValidInnText(inn)) {
        b.inn(kCustInn, inn);
        if (!address.empty()) b.text(kCustAddress, address);
    } else {
        b.dateText(kCustBirth, birthDate)
            .text(kCustDocCode, documentCode)
            .text(kCustDocData, documentData);
        if (isForeignDocumentCode(documentCode) && !citizenship.empty())
            b.text(kCustCitizenship, citizenship);
    }
    return b.build(kTag);
}

namespace {

// Guards the slot index as well: rate minus the first rate is inside the array only for rates that
// pass here.
bool isNewVatRate(std::uint8_t rate) {
    return rate >= VatAmountsByRate::kFirstRate && rate <= VatAmountsByRate::kLastRate;
}

}  // namespace

VatAmountByRate VatAmountByRate::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    const std::uint8_t rate = c.byte(kVatRate);
    // A rate outside the range is stored as 0 and not kept as it came.
    return {isNewVatRate(rate) ? rate : std::uint8_t{0}, c.money(kVatAmount)};
}

// An amount of zero is valid, a negative one is not.
bool VatAmountByRate::isValid() const {
    return isNewVatRate(rate) && amount.mantissa() >= 0;
}

Tlv VatAmountByRate::toTlv() const {
    if (!isValid()) return {};
    return Builder().byte(kVatRate, rate).money(kVatAmount, amount).build(kTag);
}

VatAmountsByRate VatAmountsByRate::fromTlv(const Tlv& t) {
    VatAmountsByRate out;
    const Children c(t, kTag);
    auto [from, to] = c.items().range(VatAmountByRate::kTag);
    for (auto it = from; it != to; ++it) {
        VatAmountByRate v = VatAmountByRate::fromTlv(it->second);
        // Records that are not valid are skipped without an error, and for a repeated rate the
        // last valid one stays. The test must come first, as it keeps the index in range.
        if (v.isValid()) out.slots_[v.rate - kFirstRate] = v;
    }
    return out;
}

void VatAmountsByRate::set(std::uint8_t rate, const Decimal& amount) {
    // Another rate is ignored silently. The amount is not checked here, and a negative one makes
    // toTlv() return nothing at all.
    if (isNewVatRate(rate)) slots_[rate - kFirstRate] = VatAmountByRate{rate, amount};
}

std::optional<Decimal> VatAmountsByRate::amount(std::uint8_t rate) const {
    // The same answer covers a rate outside the range and a rate without an amount.
    if (!isNewVatRate(rate) || !slots_[rate - kFirstRate]) return std::nullopt;
    return slots_[rate - kFirstRate]->amount;
}

bool VatAmountsByRate::empty() const {
    return std::none_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); });
}

Tlv VatAmountsByRate::toTlv() const {
    Builder b;
    bool any = false;
    // Slots are visited by rate, so the order of writing does not depend on the order in which
    // amounts were set.
    for (const auto& slot : slots_) {
        if (!slot) continue;
        // One invalid amount drops the whole structure, not just its own record.
        if (!slot->isValid()) return {};
        b.add(slot->toTlv());
        any = true;
    }
    return any ? b.build(kTag) : Tlv{};
}

CashlessPayment CashlessPayment::fromTlv(const Tlv& t) {
    const Children c(t, kTag);
    return {c.money(kPayAmount), c.byte(kPayMethod), c.text(kPayIds), c.text(kPayInfo)};
}

bool CashlessPayment::isValid() const {
    // The amount must be above zero, and under 256 bytes agrees with the limit of 255 for tags
    // 1237 and 1238. The method is not checked.
    return amount.mantissa() > 0 && identifiers.size() < 256 && info.size() < 256;
}

// Writes without checking; the two texts are left out when empty, while amount and method always
// go out.
Tlv CashlessPayment::toTlv() const {
    Builder b;
    b.money(kPayAmount, amount).byte(kPayMethod, method);
    if (!identifiers.empty()) b.text(kPayIds, identifiers);
    if (!info.empty()) b.text(kPayInfo, info);
    return b.build(kTag);
}

CashlessPayments CashlessPayments::fromTlv(const Tlv& t) {
    CashlessPayments out;
    const Children c(t, kTag);
    auto [from, to] = c.items().range(CashlessPayment::kTag);
    // Payments are kept in order of arrival even if they are not valid, so that check() can report
    // them.
    for (auto it = from; it != to; ++it)
        out.payments.push_back(CashlessPayment::fromTlv(it->second));
    return out;
}

// An empty list passes, and toTlv() then writes nothing for it.
Status CashlessPayments::check() const {
    return std::all_of(payments.begin(), payments.end(),
                       [](const CashlessPayment& p) { return p.isValid(); })
               ? ResultCode::Ok
               : kRequisiteWrong;
}

Tlv CashlessPayments::toTlv() const {
    if (payments.empty()) return {};
    Builder b;
    for (const CashlessPayment& p : payments) b.add(p.toTlv());
    return b.build(kTag);
}

}  // namespace kkt
