// What the FS checks before it signs. Data (0x07, 0xB7) is checked as it
// comes: the tags its document may carry, the length of every text and the
// items' VAT rates. A receipt is checked whole when it is finished: it has
// items, its total is their sum and the payments' sum, its VAT sums agree
// with the items' rates.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools::fs_model {

using namespace fs_error;

FsAnswer refuse(const Refusal& r) {
    ByteWriter w;
    w.u16(r.tag);
    return fail(r.error, w.take());
}

namespace {

// Tags that only some documents carry; any other tag goes everywhere.
struct TagPlace {
    std::initializer_list<std::uint16_t> tags;
    bool (*allowed)(std::uint8_t type);
};
const TagPlace kTagPlaces[] = {
    // items, total, payments, VAT sums, settlement kind, tax system, buyer,
    // receipt requisites, customer, industry requisite, cashless details,
    // code check results
    {{1059, 1020, 1031, 1081, 1215, 1216, 1217, 1102, 1103, 1104, 1105,
      1106, 1107, 1115, 1054, 1055, 1008, 1192, 1256, 1261, 1234, 2107},
     isReceipt},
    // correction type and basis
    {{1173, 1174}, isCorrection},
};

// Longest texts, in bytes.
struct TextLimit {
    std::uint16_t tag;
    std::size_t max;
};
constexpr TextLimit kTextLimits[] = {
    {1030, 128},                                                     // item name
    {1230, 3},   {1231, 32},                                         // country, customs declaration
    {1272, 64},                                                      // operational requisite data
    {1262, 3},   {1264, 32},  {1265, 256},                           // industry requisite
    {1225, 256}, {1171, 19},                                         // supplier name, phone
    {1026, 64},  {1005, 256}, {1044, 24},                            // agent data texts
    {1073, 19},  {1074, 19},  {1075, 19},                            // agent phones
    {1179, 32},                                                      // correction document number
    {1227, 256}, {1244, 3},   {1245, 32},  {1246, 64}, {1254, 256},  // customer data
    {1237, 255}, {1238, 255},                                        // cashless payment texts
};

// Structures whose children are checked too.
constexpr std::uint16_t kStructures[] = {1059, 1084, 1174, 1223, 1224, 1234,
                                         1235, 1256, 1260, 1261, 1270};

// Requisites nest three deep at most (an item's supplier data, a payment
// inside the cashless list); deeper data is not looked into, so hostile
// nesting costs neither stack nor copies.
constexpr int kMaxDepth = 3;

constexpr std::uint8_t kLastVatRate = 12;

std::optional<Refusal> textRefusal(const Tlv& t, int depth = 1) {
    for (const TextLimit& l : kTextLimits)
        if (l.tag == t.tag() && t.value().size() > l.max) return Refusal{kBadRequisite, t.tag()};
    if (depth >= kMaxDepth ||
        std::find(std::begin(kStructures), std::end(kStructures), t.tag()) == std::end(kStructures))
        return std::nullopt;
    for (const Tlv& child : parseTlvList(t.value())) {
        if (t.tag() == 1059 && child.tag() == 1199 &&
            (child.value().size() != 1 || child.asByte() < 1 || child.asByte() > kLastVatRate))
            return Refusal{kBadRequisite, 1199};
        if (auto r = textRefusal(child, depth + 1)) return r;
    }
    return std::nullopt;
}

// A receipt as its checks see it.
struct ReceiptView {
    struct Item {
        std::uint64_t sum = 0;
        std::uint8_t rate = 0;
    };
    std::vector<Item> items;
    std::uint64_t total = 0;
    const TlvList* sent = nullptr;

    std::uint64_t vln(std::uint16_t tag) const {
        const Tlv* t = findItem(*sent, tag);
        return t ? t->asVln() : 0;
    }
};

ReceiptView viewOf(const TlvList& sent, std::uint64_t total) {
    ReceiptView v;
    v.total = total;
    v.sent = &sent;
    for (const Tlv& t : sent) {
        if (t.tag() != 1059) continue;
        TlvMap m = parseTlvMap(t);
        ReceiptView::Item item;
        if (m.contains(1043)) item.sum = m.get(1043).asVln();
        if (m.contains(1199)) item.rate = m.get(1199).asByte();
        v.items.push_back(item);
    }
    return v;
}

// The VAT in a gross sum at a rate code, to the nearest kopeck; for 0 % and
// "no VAT" the sum itself, which is what the receipt states for them.
std::uint64_t vatOf(std::uint64_t sum, std::uint8_t rate) {
    static constexpr std::uint64_t kPercent[kLastVatRate + 1] = {0, 20, 10, 20, 10, 0, 0,
                                                                 5, 7,  5,  7,  22, 22};
    if (rate == 5 || rate == 6) return sum;
    if (rate < 1 || rate > kLastVatRate) return 0;
    const std::uint64_t p = kPercent[rate], den = 100 + p;
    return (sum / den) * p + ((sum % den) * p * 2 + den) / (2 * den);
}

// The receipt's VAT sum for a rate code and the tag that carries it: 1102 to
// 1107 for the first six codes, a 1119 inside 1115 for the others.
std::optional<std::pair<std::uint64_t, std::uint16_t>> receiptVat(const ReceiptView& v,
                                                                  std::uint8_t rate) {
    static constexpr std::uint16_t kTags[7] = {0, 1102, 1103, 1106, 1107, 1104, 1105};
    if (rate <= 6) {
        const Tlv* t = findItem(*v.sent, kTags[rate]);
        if (!t) return std::nullopt;
        return std::pair{t->asVln(), kTags[rate]};
    }
    const Tlv* byRate = findItem(*v.sent, 1115);
    if (!byRate) return std::nullopt;
    for (const Tlv& one : parseTlvList(byRate->value())) {
        if (one.tag() != 1119) continue;
        TlvMap m = parseTlvMap(one);
        if (m.contains(1199) && m.get(1199).asByte() == rate && m.contains(1120))
            return std::pair{m.get(1120).asVln(), std::uint16_t{1115}};
    }
    return std::nullopt;
}

std::optional<Refusal> checkHasItems(const ReceiptView& v) {
    if (v.items.empty()) return Refusal{kMissingData, 1059};
    return std::nullopt;
}

std::optional<Refusal> checkItemsSum(const ReceiptView& v) {
    std::uint64_t sum = 0;
    for (const auto& i : v.items) sum += i.sum;
    if (sum != v.total) return Refusal{kBadRequisite, 1020};
    return std::nullopt;
}

std::optional<Refusal> checkPaymentsSum(const ReceiptView& v) {
    static constexpr std::uint16_t kPayments[] = {1031, 1081, 1215, 1216, 1217};
    std::uint64_t paid = 0;
    for (std::uint16_t tag : kPayments) paid += v.vln(tag);
    if (paid != v.total) return Refusal{kBadRequisite, 1020};
    return std::nullopt;
}

// Each item's VAT may be rounded its own way, so each item at a rate gives
// its VAT sum a kopeck of leeway; a rate no item has must be zero.
std::optional<Refusal> checkVatSums(const ReceiptView& v) {
    for (std::uint8_t rate = 1; rate <= kLastVatRate; ++rate) {
        const auto stated = receiptVat(v, rate);
        if (!stated) continue;
        std::uint64_t expected = 0, leeway = 0;
        for (const auto& i : v.items) {
            if (i.rate != rate) continue;
            expected += vatOf(i.sum, rate);
            ++leeway;
        }
        const std::uint64_t diff =
            stated->first > expected ? stated->first - expected : expected - stated->first;
        if (diff > leeway) return Refusal{kBadRequisite, stated->second};
    }
    return std::nullopt;
}

constexpr std::optional<Refusal> (*kReceiptChecks[])(const ReceiptView&) = {
    checkHasItems, checkItemsSum, checkPaymentsSum, checkVatSums};

}  // namespace

std::optional<Refusal> dataRefusal(std::uint8_t type, const TlvList& items) {
    for (const Tlv& t : items) {
        for (const TagPlace& p : kTagPlaces)
            if (std::find(p.tags.begin(), p.tags.end(), t.tag()) != p.tags.end() &&
                !p.allowed(type))
                return Refusal{kTagNotAllowed, t.tag()};
        if (auto r = textRefusal(t)) return r;
    }
    return std::nullopt;
}

std::optional<Refusal> receiptRefusal(const TlvList& sent, std::uint64_t total) {
    const ReceiptView v = viewOf(sent, total);
    for (auto check : kReceiptChecks)
        if (auto r = check(v)) return r;
    return std::nullopt;
}

}  // namespace kkt::tools::fs_model
