/*
 * Loads receipt items from TLV attributes, checks them, and writes them out as a 1059 structure or
 * as printed lines. Loading passes through the virtual loadOne: the marked item takes its own tags
 * first and hands the rest to the base, which looks them up in tables of member pointers. Checking
 * runs the rules in a fixed order and returns the first failure. Writing and printing do not run
 * validate(), so it has to come first wherever a wrong item must be stopped. A sum or VAT that was
 * not given is worked out afresh on each call and not stored.
 */
#include "fiscaldata/receipt_operation.h"

#include <algorithm>
#include <string_view>

#include "base/cp866.h"
#include "fiscaldata/numbers.h"
#include "fiscaldata/vocabularies.h"
#include "printing/text_blocks.h"

namespace kkt {
namespace {

using Op = SimpleReceiptOperation;

// Lengths in bytes, which in CP866 are also characters. The same three limits stand in the text
// table of requisites.cpp under tags 1030, 1230 and 1231, so a change here needs one there.
constexpr std::size_t kMaxName = 128;
constexpr std::size_t kMaxCountryCode = 3;
constexpr std::size_t kMaxDeclaration = 32;
constexpr int kItemFont = 2;

// Tags of the item attributes.
enum Tag : std::uint16_t {
    kQuantity = 1023,
    kName = 1030,
    kSum = 1043,
    kPrice = 1079,
    kAdditional = 1191,
    kUnitVat = 1198,
    kVatRate = 1199,
    kVat = 1200,
    kSubjectType = 1212,
    kPaymentMethod = 1214,
    kAgentType = 1222,
    kSupplierInn = 1226,
    kExcise = 1229,
    kCountry = 1230,
    kDeclaration = 1231,
    kUnit = 2108,
};

// Marking tags of the full operation.
enum MarkTag : std::uint16_t {
    kValue2005 = 2005,
    kMarking = 2007,
    kCode = 2000,
    kCodeKind = 2100,
    kProductId = 2101,
    kProcessingMode = 2102,
    kValue2105 = 2105,
    kCheckResult = 2106,
    kValue2109 = 2109,
    kAssignedStatus = 2110,
    kRequestTime = 2114,
    kCheckText = 2115,
};

// Ties a tag to a member of the item, so that loading a plain one-byte attribute takes a table row
// and no code of its own.
struct ByteField {
    std::uint16_t tag;
    std::uint8_t Op::*field;
};
constexpr ByteField kByteFields[] = {
    {kVatRate, &Op::vatRate},
    {kSubjectType, &Op::subjectType},
    {kPaymentMethod, &Op::paymentMethod},
    {kAgentType, &Op::agentType},
    {kUnit, &Op::unitOfMeasure},
};

// Kopecks from a VLN, set.
struct MoneyField {
    std::uint16_t tag;
    std::optional<Decimal> Op::*field;
};
constexpr MoneyField kMoneyFields[] = {
    {kSum, &Op::sum}, {kUnitVat, &Op::unitVat}, {kVat, &Op::vat}, {kExcise, &Op::excise}};

// The flag decides whether blanks around the text are dropped on loading. The name and the
// additional attribute keep theirs, so they are sent and printed as they arrived.
struct TextField {
    std::uint16_t tag;
    std::string Op::*field;
    bool trimmed;
};
constexpr TextField kTextFields[] = {
    {kName, &Op::name, false},
    {kAdditional, &Op::additionalAttribute, false},
    {kSupplierInn, &Op::supplierInn, true},
    {kCountry, &Op::countryCode, true},
    {kDeclaration, &Op::customsDeclaration, true},
};

// Returns nullptr for a tag that is not in the table, which is how loadOne moves on to the next
// table.
template <typename Field, std::size_t N>
const Field* fieldOf(const Field (&table)[N], std::uint16_t tag) {
    for (const Field& f : table)
        if (f.tag == tag) return &f;
    return nullptr;
}

bool withinOneKopeck(const Decimal& a, const Decimal& b) {
    const Decimal diff = a - b;
    return Decimal(Decimal::kMoney, -1) <= diff && diff <= Decimal(Decimal::kMoney, 1);
}

// Exactly one whole unit, whatever the places.
bool isOneUnit(const Decimal& q) {
    // One unit has a mantissa equal to its divisor, so 100000/100000 and 1000/1000 both count. The
    // divisor is tested first because 0/0 would pass the comparison.
    return q.divisor() != 0 && q.mantissa() == static_cast<std::int64_t>(q.divisor());
}

}  // namespace

// ---- SimpleReceiptOperation ----------------------------------------------------

bool SimpleReceiptOperation::isValid() const {
    return validate().ok();
}

// The order of the steps is part of the result: an item with several faults reports the first one
// met here, so moving a step changes the code the caller sees.
Status SimpleReceiptOperation::validate() const {
    if (!isValidSubjectType(subjectType) || !isValidPaymentMethod(paymentMethod))
        return ResultCode::ItemTypeWrong;
    // A virtual call: for an item of marked goods it reaches the override, which accepts a
    // quantity with any number of places.
    KKT_TRY(checkAmounts(subjectType - 1));
    // An empty name passes for an advance payment alone. A name that is given must fit in 128
    // bytes whatever the payment method.
    const bool nameOk = name.empty() ? paymentMethod == kAdvancePayment : name.size() <= kMaxName;
    if (!nameOk) return ResultCode::ItemTypeWrong;
    if (!isValidVatRate(vatRate)) return ResultCode::ItemVatWrong;
    // Calls through pointers to virtual members still reach an override in a derived class. The
    // agent comes before the origin, and the industry requisites come last.
    for (auto check : {&Op::checkAgent, &Op::checkOrigin, &Op::checkIndustryRequisites})
        KKT_TRY((this->*check)());
    return {};
}

bool SimpleReceiptOperation::hasPrice() const {
    return price_.has_value();
}

Decimal SimpleReceiptOperation::price() const {
    return price_.value_or(Decimal(Decimal::kMoney, 0));
}

void SimpleReceiptOperation::setPrice(const std::optional<Decimal>& p) {
    price_ = p;
}

// A price with another divisor is not rescaled but removes the price already held, so the item
// then fails with ItemNoPrice instead of keeping an old value.
void SimpleReceiptOperation::setPrice(const Decimal& p) {
    if (p.divisor() == Decimal::kMoney && p.mantissa() >= 0)
        price_ = p;
    else
        price_.reset();
}

std::uint8_t SimpleReceiptOperation::unit() const {
    return unitOfMeasure;
}

// Shared by both toTlv methods. The order of the calls is the order of the tags in the finished
// structure.
void SimpleReceiptOperation::appendItemData(TlvList& out) const {
    out.push_back(Tlv().setByte(kSubjectType, subjectType));
    // For an advance payment the name is left out even when one is set, and printWith does the
    // same on paper.
    if (paymentMethod != kAdvancePayment) out.push_back(Tlv().setText(kName, name));
    out.push_back(Tlv().setByte(kPaymentMethod, paymentMethod));
    out.push_back(Tlv().setByte(kVatRate, vatRate));
    out.push_back(Tlv().setVln(kPrice, price().mantissa()));
    // Written whether or not a sum was given: without one, price times quantity goes out in its
    // place.
    out.push_back(Tlv().setVln(kSum, itemSum().mantissa()));
    out.push_back(Tlv().setFvln(kQuantity, quantity));
    if (!additionalAttribute.empty())
        out.push_back(Tlv().setText(kAdditional, additionalAttribute));
    // Agent and supplier tags hang on the agent type. With a type that is not valid, supplier data
    // held by the item is not sent, just as checkAgent does not look at it.
    if (isValidAgentType(agentType)) {
        out.push_back(Tlv().setByte(kAgentType, agentType));
        out.push_back(Tlv().setInn(kSupplierInn, supplierInn));
        // Records that do not pass their checks come back empty and drop out.
        if (supplierData) out.push_back(supplierData->toTlv());
        if (agentData) out.push_back(agentData->toTlv(agentType));
    }
    if (excise) out.push_back(Tlv().setVln(kExcise, excise->mantissa()));
    // The country and the declaration go out as a pair or not at all; printWith uses the same
    // condition.
    if (!countryCode.empty() && !customsDeclaration.empty()) {
        out.push_back(Tlv().setText(kCountry, countryCode));
        out.push_back(Tlv().setText(kDeclaration, customsDeclaration));
    }
}

void SimpleReceiptOperation::appendIndustryRequisites(TlvList& out) const {
    for (const IndustryRequisite& r : industryRequisites)
        out.push_back(r.toTlv(IndustryRequisite::kItemTag));
}

Tlv SimpleReceiptOperation::toTlv() const {
    TlvList children;
    appendItemData(children);
    children.push_back(Tlv().setByte(kUnit, unitForFs(unitOfMeasure)));
    // Left out when unset, unlike in the marked item, which writes a default product code in that
    // case.
    if (productCode) children.push_back(productCode->toTlv());
    appendIndustryRequisites(children);
    return Tlv().setStruct(kTag, children);
}

void SimpleReceiptOperation::load(const TlvList& items) {
    // Must come before the loop, since industry requisites are appended and would otherwise pile
    // up over repeated loads. Both clear and loadOne are virtual, so a marked item also resets and
    // fills its marking part here.
    clear();
    for (const Tlv& item : items) loadOne(item);
}

// The assignment replaces the base part of the object alone. A derived class has to reset its own
// members, as ReceiptOperation::clear does.
void SimpleReceiptOperation::clear() {
    *this = SimpleReceiptOperation();
    // A new object starts with one unit, a cleared one with zero. An item loaded without tag 1023
    // therefore fails the quantity rule instead of passing as one piece.
    quantity = Decimal(Decimal::kQuantity, 0);
}

void SimpleReceiptOperation::incrementQuantity() {
    // Divisor over divisor is one unit at the quantity's own number of places: 150000/100000
    // becomes 250000/100000.
    quantity = quantity + Decimal(quantity.divisor(), quantity.divisor());
}

void SimpleReceiptOperation::decrementQuantity() {
    // The comparison is strict, so the result stays above zero: 1.5 becomes 0.5, while 1 and 0.5
    // stay as they are.
    if (Decimal(1, 1) < quantity)
        quantity = quantity - Decimal(quantity.divisor(), quantity.divisor());
}

PrintBlock SimpleReceiptOperation::printWith(const std::vector<std::string>& afterQuantity) const {
    std::vector<std::string> lines;
    lines.push_back(tabbed(subjectTypeName(subjectType), paymentMethodName(paymentMethod)));
    if (paymentMethod != kAdvancePayment) lines.push_back(printable(name));
    // Uses unit() and not the field, so a marked item prints the unit of its marking record when
    // that one is valid.
    lines.push_back(
        tabbed(price().toString() + "x" + quantity.toString() + " " + std::string(unitName(unit())),
               "=" + itemSum().toString()));
    lines.insert(lines.end(), afterQuantity.begin(), afterQuantity.end());
    // No amount for 0% and "no VAT", nor for a rate that has none to give.
    constexpr std::uint8_t kZeroRate = 5, kNoVat = 6;
    const bool showVat = isValidVatRate(vatRate) && vatRate != kZeroRate && vatRate != kNoVat;
    lines.push_back(tabbed(vatRateName(vatRate), showVat ? itemVat().toString() : ""));
    if (!additionalAttribute.empty()) lines.push_back(printable(additionalAttribute));
    if (excise) lines.push_back(tabbed("АКЦИЗ"_cp866, excise->toString()));
    if (!countryCode.empty() && !customsDeclaration.empty()) {
        lines.push_back(tabbed("КОД СТРАНЫ"_cp866, countryCode));
        lines.push_back(tabbed("ДЕКЛАРАЦИЯ"_cp866, customsDeclaration));
    }
    return PrintBlock::text(std::move(lines),
                            PrintFormat::make(defaultPaperWidth(), kItemFont, PrintFormat::kLeft));
}

PrintBlock SimpleReceiptOperation::printBlock() const {
    return printWith({});
}

// The divisor must match exactly, not just the value: a quantity of 1/1 is refused although it
// equals 100000/100000.
Status SimpleReceiptOperation::checkAmounts(int) const {
    if (quantity.divisor() != Decimal::kQuantity || quantity.mantissa() <= 0)
        return ResultCode::ItemQuantityWrong;
    return checkPriceAndSum();
}

Status SimpleReceiptOperation::checkWidths() const {
    if (hasPrice() && !fitsMoney(price(), kMaxPrice)) return ResultCode::ItemPriceWrong;
    // Tests the product itself, because a price and a quantity that each fit can still multiply to
    // more than the sum field holds.
    if (!checkedItemSum(price(), quantity)) return ResultCode::ItemPriceWrong;
    // Unset amounts are skipped; a given one fails the item even if it is never printed.
    for (const auto& amount : {sum, unitVat, vat, excise})
        if (amount && !fitsMoney(*amount, kMaxSum)) return ResultCode::ItemPriceWrong;
    return {};
}

Status SimpleReceiptOperation::checkPriceAndSum() const {
    if (!hasPrice()) return ResultCode::ItemNoPrice;
    if (price().mantissa() < 0) return ResultCode::ItemPriceWrong;
    // Runs before the product is worked out for the comparison below, so a product too wide for
    // its field has been refused by then.
    KKT_TRY(checkWidths());
    // The namespace is spelled out because the member itemSum() hides the free function and would
    // return the given sum itself. With price 3.33 and quantity 3 the product is 9.99: a sum of
    // 10.00 passes, 10.01 is refused.
    if (sum && !withinOneKopeck(*sum, kkt::itemSum(price(), quantity)))
        return ResultCode::ItemPriceWrong;
    return {};
}

Status SimpleReceiptOperation::checkAgent() const {
    if (!isValidAgentType(agentType)) return {};
    // Agent data given for a type that takes none also enters this branch, where its check()
    // answers ItemAgentWrong.
    if (agentDataForm(agentType) != AgentDataForm::None || agentData) {
        if (!agentData) return ResultCode::ItemAgentWrong;
        KKT_TRY(agentData->check(agentType));
    }
    // With a valid agent type the supplier INN is required: an empty one is not valid, nor is one
    // that normalizeInn empties for its ten zeros in a row.
    if (!isValidInn(normalizeInn(supplierInn))) return ResultCode::ItemSupplierInnWrong;
    if (!supplierData) return ResultCode::ItemSupplierMissing;
    return supplierData->check();
}

Status SimpleReceiptOperation::checkOrigin() const {
    if (trimField(countryCode).empty() && trimField(customsDeclaration).empty()) return {};
    // Once either text is there, both must be: 1 to 3 bytes for the country and 1 to 32 for the
    // declaration.
    const bool ok = !countryCode.empty() && countryCode.size() <= kMaxCountryCode &&
                    !customsDeclaration.empty() && customsDeclaration.size() <= kMaxDeclaration;
    return ok ? ResultCode::Ok : kRequisiteWrong;
}

Status SimpleReceiptOperation::checkIndustryRequisites() const {
    for (const IndustryRequisite& r : industryRequisites)
        if (!r.check().ok()) return kRequisiteWrong;
    return {};
}

// Apart from tag 1260, whose records are appended, a repeated tag overwrites the earlier value.
void SimpleReceiptOperation::loadOne(const Tlv& item) {
    const std::uint16_t tag = item.tag();
    if (const auto* f = fieldOf(kByteFields, tag)) {
        this->*(f->field) = item.asByte();
    } else if (const auto* m = fieldOf(kMoneyFields, tag)) {
        this->*(m->field) = item.asMoney();
    } else if (const auto* t = fieldOf(kTextFields, tag)) {
        this->*(t->field) = t->trimmed ? trimField(item.asText()) : item.asText();
    } else if (tag == kQuantity) {
        quantity = item.asFvln();
    } else if (tag == kPrice) {
        // The explicit optional selects the overload that stores without checks. A negative price
        // is thus kept and reported by checkPriceAndSum as ItemPriceWrong, not as a missing price.
        setPrice(std::optional<Decimal>(item.asMoney()));
    } else if (tag == ProductCode::kTag) {
        productCode = ProductCode::fromTlv(item);
    } else if (tag == AgentData::kTag) {
        agentData = AgentData::fromTlv(item);
    } else if (tag == SupplierData::kTag) {
        supplierData = SupplierData::fromTlv(item);
    } else if (tag == IndustryRequisite::kItemTag) {
        industryRequisites.push_back(IndustryRequisite::fromTlv(item));
    }
}

Decimal SimpleReceiptOperation::itemSum() const {
    return sum ? *sum : kkt::itemSum(price(), quantity);
}

Decimal SimpleReceiptOperation::vatPerUnit() const {
    // A rate that is not valid is replaced by 0 before the calculation; itemVat does the same.
    return unitVat ? *unitVat : vatAmount(price(), isValidVatRate(vatRate) ? vatRate : 0);
}

Decimal SimpleReceiptOperation::itemVat() const {
    return vat ? *vat : vatAmount(itemSum(), isValidVatRate(vatRate) ? vatRate : 0);
}

// ---- ReceiptOperation ------------------------------------------------------------

Status ReceiptOperation::validate() const {
    KKT_TRY(SimpleReceiptOperation::validate());
    // The rule for part of a piece applies when both the marking and the item's own fraction are
    // valid. The unit code must then be 0 and the quantity exactly one.
    if (marking && marking->isValid() && fraction && fraction->isValid()) {
        if (unit() != 0) return ResultCode::ItemFractionalUnit;
        if (!isOneUnit(quantity)) return ResultCode::ItemQuantityWrong;
    }
    if (productCode) {
        const std::uint16_t kind = productCode->kind;
        // These two kinds cannot go without a marking record. The test precedes the one for
        // accepted kinds, so the missing marking is what gets reported.
        if (!marking && (kind == codekind::kGs1Checked || kind == codekind::kCode29))
            return ResultCode::MarkingMissing;
        if (!isAcceptedCodeKind(kind)) return kRequisiteWrong;
    }
    if (marking && !marking->isValid()) return ResultCode::MarkingMissing;
    if (!isValidUnit(unit())) return kRequisiteWrong;
    return {};
}

std::uint8_t ReceiptOperation::unit() const {
    if (marking && marking->unit && isValidUnit(*marking->unit)) return *marking->unit;
    return unitOfMeasure;
}

Tlv ReceiptOperation::toTlv() const {
    TlvList children;
    appendItemData(children);
    // Tells that a unit is set, not that it is valid. It fixes the place of the unit tag, which is
    // written once: before the processing mode when the marking has a unit, otherwise after the
    // product code.
    const bool markedUnit = marking && marking->unit;
    if (marking) {
        // unit() already passed over a marking unit that is no unit code.
        if (markedUnit) {
            children.push_back(Tlv().setByte(kUnit, unitForFs(unit())));
            // The fraction sent is the one in the marking record, and it goes out together with a
            // marking unit. A record without a unit sends no fraction.
            if (marking->fraction && marking->fraction->isValid())
                children.push_back(marking->fraction->toTlv());
        }
        children.push_back(Tlv().setByte(kProcessingMode, marking->processingMode));
    }
    // With a marking record its product code wins, even if the item holds one of its own.
    if (marking)
        children.push_back(marking->productCode.toTlv());
    else
        children.push_back(productCode.value_or(ProductCode{}).toTlv());
    if (!markedUnit) children.push_back(Tlv().setByte(kUnit, unitForFs(unit())));
    appendIndustryRequisites(children);
    return Tlv().setStruct(kTag, children);
}

void ReceiptOperation::clear() {
    SimpleReceiptOperation::clear();
    marking.reset();
    fraction.reset();
    productCode.reset();
    checkResult = 0;
    checkText.clear();
}

PrintBlock ReceiptOperation::printBlock() const {
    std::string mark = trimField(markText(checkResult));
    // The check text is an addition to the mark and is not printed without one.
    if (!mark.empty() && !checkText.empty()) mark += " " + checkText;
    std::vector<std::string> extra;
    if (fraction && fraction->isValid()) {
        const std::string_view caption = "ДРОБЬ"_cp866;
        extra.push_back(mark.empty() ? tabbed(caption, fraction->text())
                                     : tabbed(std::string(caption) + " " + fraction->text(), mark));
    } else if (!mark.empty()) {
        extra.push_back(tabbed("", mark));
    }
    return printWith(extra);
}

Status ReceiptOperation::checkAmounts(int) const {
    if (quantity.mantissa() <= 0) return ResultCode::ItemQuantityWrong;
    return checkPriceAndSum();
}

// Any marking tag creates the record, tag 2108 included. From then on validate() demands that it
// is valid and toTlv() takes the product code from it.
MarkingRecord& ReceiptOperation::ensureMarking() {
    if (!marking) marking.emplace();
    return *marking;
}

// Adds to the record already there, so values from marking tags that came earlier stay unless a
// child replaces them.
void ReceiptOperation::loadMarking(const Tlv& structure) {
    MarkingRecord& m = ensureMarking();
    for (const Tlv& child : parseTlvList(structure)) {
        switch (child.tag()) {
            case kCode:
                m.recognise(child.asText());
                break;
            case kCodeKind:
                m.codeKind = child.asByte();
                break;
            case kProductId:
                m.productIdentifier = child.asText();
                break;
            case kUnit:
                m.unit = child.asByte();
                break;
            case kAssignedStatus:
                m.assignedStatus = child.asByte();
                break;
            case Fraction::kTag:
                // Kept in the marking record alone; validate() and printBlock() look at the item's
                // own fraction.
                m.fraction = Fraction::fromTlv(child);
                break;
            default:
                break;
        }
    }
}

void ReceiptOperation::loadItem(const Tlv& structure) {
    // A 1059 among the children loads afresh, wiping what came before it, so
    // only the last one counts, followed by what follows it. Walking down to
    // the innermost one keeps a deeply nested structure off the stack.
    std::vector<TlvList> tails;
    TlvList items = parseTlvList(structure);
    for (;;) {
        auto last = std::find_if(items.rbegin(), items.rend(),
                                 [](const Tlv& t) { return t.tag() == kTag; });
        if (last == items.rend()) break;
        // base() points one past the element found, so the tail leaves out the 1059 itself and
        // holds no other, as this was the last.
        tails.emplace_back(last.base(), items.end());
        // Parsed into a list of its own because last points into items, which the next line
        // replaces.
        TlvList inner = parseTlvList(*last);
        items = std::move(inner);
    }
    load(items);
    // Tails are replayed from the innermost outwards. For A, 1059(B, 1059(C), D), E the items
    // loaded are C, D and E, while A and B are dropped.
    for (auto t = tails.rbegin(); t != tails.rend(); ++t)
        for (const Tlv& item : *t) loadOne(item);
}

void ReceiptOperation::loadOne(const Tlv& item) {
    switch (item.tag()) {
        case kTag:
            loadItem(item);
            break;
        case Fraction::kTag:
            fraction = Fraction::fromTlv(item);
            // Stored twice on purpose of use: toTlv() reads the copy in the marking, validate()
            // and printBlock() the one in the item. The alternative tag below fills the item's
            // copy alone.
            ensureMarking().fraction = fraction;
            break;
        case Fraction::kAltTag:
            fraction = Fraction::fromTlv(item);
            break;
        case kValue2005:
            ensureMarking().value2005 = item.asByte();
            break;
        case kMarking:
            loadMarking(item);
            break;
        case kValue2105:
            ensureMarking().value2105 = item.asByte();
            break;
        case kCheckResult:
            checkResult = item.asByte();
            ensureMarking().checkResult = checkResult;
            break;
        case kUnit:
            unitOfMeasure = item.asByte();
            // Setting the unit in the marking as well makes toTlv() write it ahead of the
            // processing mode.
            ensureMarking().unit = unitOfMeasure;
            break;
        case kValue2109:
            ensureMarking().value2109 = item.asByte();
            break;
        case kRequestTime:
            ensureMarking().requestTime = item.asDateTime();
            break;
        case kCheckText:
            checkText = item.asText();
            break;
        default:
            SimpleReceiptOperation::loadOne(item);
            break;
    }
}

}  // namespace kkt
