/*
 * Collects the requisites and items of a settlement document, bounds its sums and lays out its
 * printed text and QR code. Host data comes in through addData, addMarkingData or addMarkedItem
 * and ends up in the public fields and the operations list, which the printing methods read
 * directly. takeCompletion then sets the settlement kind and total, and takeFinishReply the
 * receipt number, FD number and fiscal sign. The text and the QR code are built from whatever the
 * fields hold at the call, so they are complete after those two steps.
 */
#include "documents/receipt_docs.h"

#include <algorithm>
#include <iterator>

#include "base/cp866.h"
#include "platform/platform.h"
#include "registration/registration.h"

namespace kkt {
namespace {

constexpr int kTextFont = 2;
constexpr int kTotalFont = 3;
constexpr int kQrFont = 0;
constexpr std::uint8_t kTotalAttributes = PrintFormat::kLeft | PrintFormat::kEmphasised;

constexpr std::uint16_t kMarkingTag = 2007;
// The width of the total in the finishing command; takeCompletion reads it with the lowest byte
// first.
constexpr std::size_t kTotalBytes = 5;

using AmountField = std::optional<Decimal> BaseReceiptDoc::*;

// A field of the receipt and the tag that fills it.
template <typename T>
struct TagField {
    std::uint16_t tag;
    T BaseReceiptDoc::*field;
};
// applyTlv fills these fields and clear() empties them by the same table, so a row added here is
// covered in both places.
constexpr TagField<std::string> kTextTags[] = {
    {1008, &BaseReceiptDoc::buyerContact},    {1021, &BaseReceiptDoc::cashierName},
    {1036, &BaseReceiptDoc::automatonNumber}, {1060, &BaseReceiptDoc::fnsSite},
    {1117, &BaseReceiptDoc::senderEmail},     {1192, &BaseReceiptDoc::receiptRequisite},
    {1203, &BaseReceiptDoc::cashierInn},
};

// Besides applyTlv and clear(), checkSums walks this table, so a sum listed here is also bounded.
// The sums of kRateSums are kept apart because they arrive together inside one record and have no
// tag of their own here.
constexpr TagField<std::optional<Decimal>> kAmountTags[] = {
    {1031, &BaseReceiptDoc::cashSum},         {1081, &BaseReceiptDoc::cashlessSum},
    {1215, &BaseReceiptDoc::prepaymentSum},   {1216, &BaseReceiptDoc::creditSum},
    {1217, &BaseReceiptDoc::otherPaymentSum}, {1102, &BaseReceiptDoc::vat20Sum},
    {1103, &BaseReceiptDoc::vat10Sum},        {1104, &BaseReceiptDoc::vat0Sum},
    {1105, &BaseReceiptDoc::noVatSum},        {1106, &BaseReceiptDoc::vat20of120Sum},
    {1107, &BaseReceiptDoc::vat10of110Sum},
};

// The payments of the receipt, which together make its total.
constexpr AmountField kPaymentFields[] = {
    &BaseReceiptDoc::cashSum,   &BaseReceiptDoc::cashlessSum,     &BaseReceiptDoc::prepaymentSum,
    &BaseReceiptDoc::creditSum, &BaseReceiptDoc::otherPaymentSum,
};

// The slots of the VAT-by-rate record, rates 7 to 12 in order.
constexpr AmountField kRateSums[] = {
    &BaseReceiptDoc::vat5Sum,      &BaseReceiptDoc::vat7Sum,  &BaseReceiptDoc::vat5of105Sum,
    &BaseReceiptDoc::vat7of107Sum, &BaseReceiptDoc::vat22Sum, &BaseReceiptDoc::vat22of122Sum,
};
// applyTlv indexes kRateSums by rate without a bounds check, so a change in the range of rates has
// to fail here instead of reading past the array.
static_assert(std::size(kRateSums) ==
              VatAmountsByRate::kLastRate - VatAmountsByRate::kFirstRate + 1);

// Payment and VAT lines of the body, in print order.
struct AmountLine {
    std::string_view caption;
    AmountField field;
};
// A sum without a row here is stored and checked but not printed.
constexpr AmountLine kAmountLines[] = {
    {"НАЛ."_cp866, &BaseReceiptDoc::cashSum},
    {"БЕЗНАЛ."_cp866, &BaseReceiptDoc::cashlessSum},
    {"ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"_cp866, &BaseReceiptDoc::prepaymentSum},
    {"ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"_cp866, &BaseReceiptDoc::creditSum},
    {"ИНАЯ ФОРМА ОПЛАТЫ"_cp866, &BaseReceiptDoc::otherPaymentSum},
    {"СУММА НДС 20%"_cp866, &BaseReceiptDoc::vat20Sum},
    {"СУММА НДС 10%"_cp866, &BaseReceiptDoc::vat10Sum},
    {"СУММА НДС 20/120"_cp866, &BaseReceiptDoc::vat20of120Sum},
    {"СУММА НДС 10/110"_cp866, &BaseReceiptDoc::vat10of110Sum},
    {"СУММА НДС 0%"_cp866, &BaseReceiptDoc::vat0Sum},
    {"СУММА БЕЗ НДС"_cp866, &BaseReceiptDoc::noVatSum},
    {"СУММА НДС 5%"_cp866, &BaseReceiptDoc::vat5Sum},
    {"СУММА НДС 7%"_cp866, &BaseReceiptDoc::vat7Sum},
    {"СУММА НДС 5/105"_cp866, &BaseReceiptDoc::vat5of105Sum},
    {"СУММА НДС 7/107"_cp866, &BaseReceiptDoc::vat7of107Sum},
    {"СУММА НДС 22%"_cp866, &BaseReceiptDoc::vat22Sum},
    {"СУММА НДС 22/122"_cp866, &BaseReceiptDoc::vat22of122Sum},
};

constexpr std::string_view kSettlementNames[] = {
    "ПРИХОД"_cp866,
    "ВОЗВРАТ ПРИХОДА"_cp866,
    "РАСХОД"_cp866,
    "ВОЗВРАТ РАСХОДА"_cp866,
};

struct TaxSystemName {
    std::uint8_t bit;
    std::string_view name;
};
constexpr TaxSystemName kTaxSystems[] = {
    {0x01, "ОСН"_cp866},  {0x02, "УСН доход"_cp866}, {0x04, "УСН доход-расход"_cp866},
    {0x08, "ЕНВД"_cp866}, {0x10, "ЕСХН"_cp866},      {0x20, "ПАТЕНТ"_cp866},
};

std::string_view settlementName(std::uint8_t kind) {
    // Keeps the index below within 0 to 3. The unset kind, 0x80, lies above the range and gives an
    // empty name.
    if (kind < settlement::kIncome || kind > settlement::kExpenseRefund) return {};
    return kSettlementNames[kind - settlement::kIncome];
}

std::string_view taxSystemName(std::uint8_t value) {
    // The byte is compared whole, not bit by bit: 0x02 finds its name, while 0x03, with two bits
    // set, matches no row and gives an empty name.
    for (const auto& t : kTaxSystems)
        if (t.bit == value) return t.name;
    return {};
}

bool holdsTag(const TlvList& items, std::uint16_t tag) {
    return std::any_of(items.begin(), items.end(), [tag](const Tlv& t) { return t.tag() == tag; });
}

// The list after the action byte of command 183, when it parses and starts
// with the given structure.
bool listStartingWith(ByteView bytes, std::uint16_t tag, TlvList& items) {
    bool ok = false;
    // The caller's list is overwritten even when the answer is false, so it must not be used after
    // a refusal.
    items = parseTlvList(bytes, &ok);
    return ok && !items.empty() && items.front().tag() == tag;
}

// Fields the FS and the register set: a host may not send them.
bool isFiscalDetail(std::uint16_t tag) {
    return tag == 1012 || tag == 1040 || tag == 1041 || tag == Tlv::kFiscalSignTag;
}

}  // namespace

BaseReceiptDoc::~BaseReceiptDoc() = default;

void BaseReceiptDoc::clear() {
    BaseWorkDoc::clear();
    receiptNumber = 0;
    settlementKind = settlement::kUnset;
    taxSystem = 0;
    total = Decimal();
    // The amounts become absent, not zero, which lets checkSums and bodyText skip them.
    for (const auto& a : kAmountTags) this->*a.field = std::nullopt;
    for (AmountField f : kRateSums) this->*f = std::nullopt;
    userRequisite.reset();
    customer.reset();
    industryRequisites.clear();
    operationalRequisite.reset();
    for (const auto& t : kTextTags) (this->*t.field).clear();
    operations.clear();
    markCheckResult = 255;
    cashlessPayments.reset();
    featureFlags = 0;
    correctionBasis.reset();
    // markingExchanged_ stays: the FS holds that data whatever the document
    // forgets.
}

void BaseReceiptDoc::applyTlv(const Tlv& item) {
    const std::uint16_t tag = item.tag();
    for (const auto& t : kTextTags) {
        if (t.tag != tag) continue;
        // Trimmed on the way in, so the emptiness tests made before printing also hold for a value
        // that is nothing but padding.
        this->*t.field = trimField(item.asText());
        return;
    }
    for (const auto& a : kAmountTags) {
        if (a.tag != tag) continue;
        this->*a.field = item.asMoney();
        return;
    }
    switch (tag) {
        case 1054:
            settlementKind = item.asByte();
            break;
        case 1055:
            taxSystem = item.asByte();
            break;
        case 2107:
            markCheckResult = item.asByte();
            break;
        case 1042:
            // The field has 16 bits, as the number in the finish reply has, so the low 16 bits of
            // the value are kept.
            receiptNumber = static_cast<std::uint16_t>(item.asU32());
            break;
        case 1020:
            total = item.asMoney();
            break;
        case VatAmountsByRate::kTag: {
            const VatAmountsByRate sums = VatAmountsByRate::fromTlv(item);
            // The slot is the rate less the first rate: rate 9 goes to slot 2, the 5/105 sum. A
            // rate absent from the record leaves its field as it was.
            for (std::uint8_t rate = VatAmountsByRate::kFirstRate;
                 rate <= VatAmountsByRate::kLastRate; ++rate)
                if (auto amount = sums.amount(rate))
                    this->*kRateSums[rate - VatAmountsByRate::kFirstRate] = *amount;
            break;
        }
        case UserRequisite::kTag:
            userRequisite = UserRequisite::fromTlv(item);
            break;
        case CustomerData::kTag:
            customer = CustomerData::fromTlv(item);
            break;
        case OperationalRequisite::kTag:
            operationalRequisite = OperationalRequisite::fromTlv(item);
            break;
        case CashlessPayments::kTag: {
            CashlessPayments payments = CashlessPayments::fromTlv(item);
            // Details that fail their own check are dropped without an error, and those taken
            // earlier stay.
            if (payments.check().ok()) cashlessPayments = std::move(payments);
            break;
        }
        case IndustryRequisite::kReceiptTag:
            // A repeated tag adds another entry here, while for the single requisites above the
            // last one replaces the earlier.
            industryRequisites.push_back(IndustryRequisite::fromTlv(item));
            break;
        case SimpleReceiptOperation::kTag: {
            const TlvList children = parseTlvList(item);
            ReceiptOperationPtr op;
            // The object's type is chosen from the whole list of children before any is loaded, so
            // the place of the product code among them does not matter.
            if (holdsTag(children, ProductCode::kTag))
                op = std::make_shared<ReceiptOperation>();
            else
                op = std::make_shared<SimpleReceiptOperation>();
            op->load(children);
            operations.push_back(std::move(op));
            break;
        }
        default:
            // The time, FD number, FS number and fiscal sign come from the
            // register and the FS reply; only the FS's signed copy has them.
            if (isFiscalDetail(tag) && !applyingSignedCopy()) break;
            BaseWorkDoc::applyTlv(item);
            break;
    }
}

// Tags 1173 and 1174 fill one correctionBasis and may come in either order, so each branch keeps
// what the other has set.
void CorrectionDoc::applyTlv(const Tlv& item) {
    switch (item.tag()) {
        case CorrectionBasis::kTag: {
            // The correction type may have come first and set its flag.
            const bool omitted = correctionBasis && correctionBasis->numberOmitted;
            // The assignment replaces the whole basis, including the flag, which is why the flag
            // is saved before and put back after.
            correctionBasis = CorrectionBasis::fromTlv(item);
            correctionBasis->numberOmitted = omitted;
            break;
        }
        case 1173: {
            // When the correction type comes first there is no basis yet, so one is created just
            // to hold the flag.
            if (!correctionBasis) correctionBasis.emplace();
            const Bytes& v = item.value();
            // The number counts as present for a single byte equal to 1; a 0, another value or
            // another length sets the flag.
            correctionBasis->numberOmitted = !(v.size() == 1 && v[0] == 1);
            break;
        }
        default:
            BaseReceiptDoc::applyTlv(item);
            break;
    }
}

void BaseReceiptDoc::setRegData(const RegDataHandle& reg, bool overwrite) {
    BaseWorkDoc::setRegData(reg, overwrite);
    if (!reg) return;
    // The sender address and the site follow the registration on each call and replace what the
    // document held, whereas the automaton number below is filled in only when the document has
    // none.
    senderEmail = reg->senderEmail;
    fnsSite = reg->fnsSite;
    if (automatonNumber.empty()) automatonNumber = reg->automatonNumber;
    // Rebuilt from zero so that a usage missing from this registration leaves no bit behind.
    // hasPendingMarkChecks relies on the marked-goods bit.
    featureFlags = 0;
    if (reg->hasUsage(usage::kInternet)) featureFlags |= kInternetSales;
    if (reg->hasUsage(usage::kMarked)) featureFlags |= kMarkedGoods;
    if (reg->hasUsage(usage::kExcise)) featureFlags |= kExciseGoods;
}

Status BaseReceiptDoc::addData(ByteView payload) {
    // The data is applied before the sums are checked, so a refusal for a sum leaves the refused
    // values in the document.
    KKT_TRY(addTlvData(payload));
    return checkSums();
}

Status BaseReceiptDoc::checkSums() const {
    // Each part within the widest sum, so adding them cannot overflow.
    std::int64_t items = 0;
    for (const auto& op : operations) {
        KKT_TRY(op->checkWidths());
        // The limit is tested after each addition, not once at the end, so the running sum stays
        // near the limit however many items there are.
        items += op->itemSum().mantissa();
        if (items > kMaxSum) return ResultCode::ItemPriceWrong;
    }
    if (!fitsMoney(total, kMaxSum)) return kRequisiteWrong;
    std::int64_t paid = 0;
    for (AmountField f : kPaymentFields) {
        const std::optional<Decimal>& amount = this->*f;
        // An absent payment adds nothing and is not a fault; a payment that is present must fit on
        // its own before it joins the sum.
        if (!amount) continue;
        if (!fitsMoney(*amount, kMaxSum)) return kRequisiteWrong;
        paid += amount->mantissa();
        if (paid > kMaxSum) return kRequisiteWrong;
    }
    if (cashlessPayments) {
        // The itemised cashless payments are added up apart from paid, so the same money is not
        // counted twice against the limit.
        std::int64_t cashless = 0;
        for (const CashlessPayment& p : cashlessPayments->payments) {
            if (!fitsMoney(p.amount, kMaxSum)) return kRequisiteWrong;
            cashless += p.amount.mantissa();
            if (cashless > kMaxSum) return kRequisiteWrong;
        }
    }
    // This also passes over the payments again; its purpose is the VAT sums in the same table,
    // which are bounded one by one and not added together.
    for (const auto& a : kAmountTags)
        if (const auto& amount = this->*a.field; amount && !fitsMoney(*amount, kMaxSum))
            return kRequisiteWrong;
    for (AmountField f : kRateSums)
        if (const auto& amount = this->*f; amount && !fitsMoney(*amount, kMaxSum))
            return kRequisiteWrong;
    return {};
}

// A marked item is built in two calls: action 1 opens it with the marking data and action 2
// completes it with the item. Action 3 carries ordinary data and goes the same way as addData.
ReceiptDataResult BaseReceiptDoc::addMarkingData(ByteView payload) {
    // The action byte is read below, so there must be at least one byte. A payload of the action
    // byte alone passes here and leaves an empty rest.
    if (payload.empty()) return ResultCode::FsError9;
    const ByteView rest = payload.subspan(1);
    TlvList items;
    switch (payload[0]) {
        case 1: {
            if (!listStartingWith(rest, kMarkingTag, items)) return ResultCode::FsError9;
            KKT_TRY(checkTextLengths(items));
            // The new item goes to the end of the list, where action 2 looks for it. The sums are
            // left until then, when the item part arrives.
            auto op = std::make_shared<ReceiptOperation>();
            op->load(items);
            operations.push_back(std::move(op));
            // An empty optional means the data was taken and there is nothing to print, as opposed
            // to an error code.
            return std::optional<PrintBlock>();
        }
        case 2: {
            if (!listStartingWith(rest, SimpleReceiptOperation::kTag, items))
                return ResultCode::FsError9;
            KKT_TRY(checkTextLengths(items));
            // The last item is the one to complete, so action 2 is refused on an empty receipt,
            // and also when an unmarked item has been added since the marking data.
            SimpleReceiptOperation* op = operations.empty() ? nullptr : operations.back().get();
            if (!op || !op->isMarked()) return ResultCode::NoMarkedItemPending;
            // The item joins the marking data that came first: only the item
            // part starts afresh, the marking record, fraction and check
            // result stay unless the item's own tags replace them.
            op->SimpleReceiptOperation::clear();
            // The children of the first structure alone are loaded into the item, one at a time on
            // top of the marking data that was kept.
            for (const Tlv& child : parseTlvList(items.front())) op->loadOne(child);
            KKT_TRY(checkSums());
            // In the abridged form printedParts leaves the items out, so this is the moment the
            // item's text is handed over for printing.
            if (isAbridged()) return std::optional(op->printBlock());
            return std::optional<PrintBlock>();
        }
        case 3:
            KKT_TRY(addData(rest));
            return std::optional<PrintBlock>();
        default:
            return ResultCode::FsError9;
    }
}

// Takes the marking data and the item in one payload and hands both back in sets. When the payload
// does not parse, lacks one of the two or has a text of the wrong length, sets is empty; after a
// later refusal it stays filled, and so does the receipt's item list.
ReceiptDataResult BaseReceiptDoc::addMarkedItem(ByteView payload, MarkedItemSets& sets) {
    sets = MarkedItemSets{};
    bool ok = false;
    const TlvList items = parseTlvList(payload, &ok);
    bool haveMarking = false;
    bool haveItem = false;
    for (const Tlv& t : items) {
        if (haveMarking && haveItem) break;
        // The first set of each tag goes to the caller and a later duplicate is passed over,
        // though the item below is loaded from the full list.
        if (!haveMarking && t.tag() == kMarkingTag) {
            sets.marking = t;
            haveMarking = true;
        } else if (!haveItem && t.tag() == SimpleReceiptOperation::kTag) {
            sets.item = t;
            haveItem = true;
        }
    }
    // The loop may have found a set in a list that did not parse to its end, so both are emptied
    // before the refusal.
    if (!ok || !haveMarking || !haveItem) {
        sets = MarkedItemSets{};
        return ResultCode::FsError9;
    }
    if (const Status lengths = checkTextLengths(items); !lengths.ok()) {
        sets = MarkedItemSets{};
        return lengths.code();
    }
    auto op = std::make_shared<ReceiptOperation>();
    op->load(items);
    // A refused item stays in the receipt; the worker cancels the receipt.
    const Status valid = op->validate();
    std::optional<PrintBlock> text;
    // The text has to be made before op is moved into the list on the next line, as op is null
    // after that.
    if (valid.ok() && isAbridged()) text = op->printBlock();
    operations.push_back(std::move(op));
    if (!valid.ok()) return valid.code();
    KKT_TRY(checkSums());
    return text;
}

std::string BaseReceiptDoc::echoText(std::uint16_t) const {
    return {};
}

std::vector<DocText> BaseReceiptDoc::printedParts(bool /*forms*/) const {
    if (isAbridged()) return {bodyText(), footerText()};
    return {headerText(), itemsText(), bodyText(), footerText()};
}

void BaseReceiptDoc::takeFinishReply(ByteView fields) {
    // The reply starts with the two-byte receipt number, so the FD number and the sign are read
    // from offset 2.
    receiptNumber = loadLe16(fields, 0);
    takeFdFp(fields, 2);
}

void BaseReceiptDoc::takeCompletion(ByteView bytes) {
    ByteReader r(bytes);
    const auto kind = r.u8();
    // With no bytes at all, both the kind and the total keep their earlier values.
    if (!kind) return;
    settlementKind = *kind;
    std::int64_t kopecks = -1;  // the FS refuses a request of the wrong length
    if (r.remaining() == kTotalBytes) {
        const ByteView b = *r.take(kTotalBytes);
        kopecks = 0;
        // Runs from the last byte to the first because the lowest byte comes first: 10 27 00 00 00
        // builds up 0x2710, which is 10000 kopecks or 100.00.
        for (std::size_t i = kTotalBytes; i-- > 0;) kopecks = (kopecks << 8) | b[i];
    }
    total = Decimal(Decimal::kMoney, kopecks);
}

Decimal BaseReceiptDoc::totalForPrint() const {
    if (total.mantissa() != 0) return total;
    Decimal sum;
    // A receipt without items gives a zero sum.
    for (const auto& op : operations) sum = sum + op->itemSum();
    return sum;
}

bool BaseReceiptDoc::isStrictForm() const {
    return docType() == doctype::kStrictForm || docType() == doctype::kCorrectionForm;
}

bool BaseReceiptDoc::hasPendingMarkChecks() const {
    // Tested first, so a strict-reporting form answers false even after a marking exchange was
    // noted.
    if (isStrictForm()) return false;
    if (markingExchanged_) return true;
    // Without a noted exchange, an expense or its refund gives false even on a register registered
    // for marked goods.
    const bool income =
        settlementKind == settlement::kIncome || settlementKind == settlement::kIncomeRefund;
    return income && (featureFlags & kMarkedGoods) != 0;
}

std::string BaseReceiptDoc::qrText() const {
    // The total is the one shown on the paper, including its fallback to the sum of the items, so
    // the code and the printed line agree. The settlement kind goes in as its number: an income
    // ends with "n=1".
    return "t=" + platform::formatLocal(dateTime(), "%Y%m%dT%H%M") +
           "&s=" + totalForPrint().toString() + "&fn=" + trimField(fsNumber()) +
           "&i=" + std::to_string(fdNumber()) + "&fp=" + std::to_string(fiscalSign()) +
           "&n=" + std::to_string(settlementKind);
}

DocText BaseReceiptDoc::headerText() const {
    DocText text = BaseWorkDoc::headerText();
    // The abridged form stops at the common header, without the cashier and the receipt's own
    // lines.
    if (isAbridged()) return text;
    if (!cashierName.empty())
        text.push_back(textBlock(kTextFont, PrintFormat::kLeft,
                                 {cashierLine(cashierName, CashierLayout::Tabbed)}));

    std::vector<std::string> lines;
    lines.push_back(std::string("ЧЕК"_cp866) + " " + std::to_string(receiptNumber) + '\t' +
                    docTimeText(dateTime()));
    lines.push_back(tabbed(settlementName(settlementKind),
                           std::string("СМЕНА"_cp866) + " " + std::to_string(shiftNumber())));
    if (!buyerContact.empty()) {
        // One field holds either kind of contact, and the "@" decides which caption it gets.
        const bool email = buyerContact.find('@') != std::string::npos;
        lines.push_back(
            tabbed(email ? "ЭЛ. АДР. ПОКУПАТЕЛЯ"_cp866 : "ТЕЛ. ПОКУПАТЕЛЯ"_cp866, buyerContact));
    }
    if (customer) {
        lines.push_back(tabbed("ПОКУПАТЕЛЬ"_cp866, customer->name));
        lines.push_back(tabbed("АДРЕС КЛИЕНТА"_cp866, customer->address));
    }
    if (!automatonNumber.empty()) lines.push_back(tabbed("АВТОМАТ"_cp866, automatonNumber));
    lines.push_back(tabbed("СНО"_cp866, taxSystemName(taxSystem)));
    lines.push_back(tabbed("САЙТ ФНС"_cp866, fnsSite));
    if (correctionBasis) {
        constexpr std::string_view kBasis = "ОСН. ДЛЯ КОРР."_cp866;
        const std::string date = platform::formatLocal(correctionBasis->date, "%d.%m.%Y");
        // Without a number the date shares the caption's line; with one, the caption stands alone
        // and the number and date make the next line.
        if (correctionBasis->numberOmitted) {
            lines.push_back(tabbed(kBasis, date));
        } else {
            lines.emplace_back(kBasis);
            lines.push_back(tabbed(correctionBasis->documentNumber, date));
        }
    }
    text.push_back(textBlock(kTextFont, PrintFormat::kLeft, std::move(lines)));
    return text;
}

DocText BaseReceiptDoc::itemsText() const {
    DocText text;
    text.reserve(operations.size());
    for (const auto& op : operations) text.push_back(op->printBlock());
    return text;
}

DocText BaseReceiptDoc::bodyText() const {
    DocText text;
    text.push_back(textBlock(kTotalFont, kTotalAttributes,
                             {tabbed("ИТОГ"_cp866, totalForPrint().toString())}));

    std::vector<std::string> lines;
    for (const auto& a : kAmountLines) {
        const std::optional<Decimal>& amount = this->*a.field;
        // A sum that is absent and a sum of zero both print no line.
        if (amount && *amount > Decimal()) lines.push_back(tabbed(a.caption, amount->toString()));
    }
    // The mark is printed for a check result of exactly 1; the initial 255 prints nothing.
    if (markCheckResult == 1) lines.push_back(tabbed("", "КМ?"_cp866));
    if (userRequisite) lines.push_back(tabbed(userRequisite->name, userRequisite->value));
    // The lines may all be missing, and then no block is added.
    if (!lines.empty()) text.push_back(textBlock(kTextFont, PrintFormat::kLeft, std::move(lines)));

    // The block has no text lines and serves to carry the QR code, which closes the body.
    PrintBlock qr = textBlock(kQrFont, PrintFormat::kCentre, {});
    qr.setQr(qrText());
    text.push_back(std::move(qr));
    return text;
}

}  // namespace kkt
