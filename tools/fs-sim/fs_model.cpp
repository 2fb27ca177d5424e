// The emulated FS: phases, shift, documents, archive, totals and the OFD
// exchange. Every answer layout here is what the register decodes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {
namespace {

using namespace fs_error;

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kMaxDocumentData = 32768;  // TLV bytes one document may collect
constexpr std::uint8_t kFfdVersion = 4;          // format 1.2

// Document types.
constexpr std::uint8_t kRegistration = 1, kShiftOpen = 2, kReceipt = 3, kForm = 4, kShiftClose = 5,
                       kFsClose = 6, kReRegistration = 11, kCalcReport = 21, kCorrection = 31,
                       kCorrectionForm = 41;

constexpr std::uint8_t kEmptyBlock[47] = {};

bool isReceipt(std::uint8_t type) {
    return type == kReceipt || type == kForm || type == kCorrection || type == kCorrectionForm;
}
bool isCorrection(std::uint8_t type) {
    return type == kCorrection || type == kCorrectionForm;
}
bool isRegistration(std::uint8_t type) {
    return type == kRegistration || type == kReRegistration;
}

FsAnswer ok(Bytes data = {}) {
    return {0, std::move(data)};
}
FsAnswer fail(std::uint8_t e, Bytes data = {}) {
    return {e, std::move(data)};
}

// A 5-byte FS date-time with sane fields, as an instant. The time is local:
// the zone's own rule says whether summer time applies, so a document dated
// in July is kept at the instant the register meant.
std::optional<std::int64_t> dateTimeOf(ByteView b) {
    if (b.size() != 5) return std::nullopt;
    if (b[1] < 1 || b[1] > 12 || b[2] < 1 || b[2] > 31 || b[3] > 23 || b[4] > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = 2000 + b[0] - 1900;
    tm.tm_mon = b[1] - 1;
    tm.tm_mday = b[2];
    tm.tm_hour = b[3];
    tm.tm_min = b[4];
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t <= 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

Bytes dateOf(std::int64_t t) {
    Bytes dt = fsDateTime(t);
    dt.resize(3);
    return dt;
}

// Every archived record opens with the document's time, number and fiscal sign.
ByteWriter recordHead(const FsArchivedDocument& d) {
    ByteWriter w;
    w.bytes(fsDateTime(d.time)).u32(d.number).u32(d.fiscalSign);
    return w;
}

void putUnsigned(ByteWriter& w, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t loadUnsigned(ByteView b) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
}

std::string padded(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, n));
    s.resize(n, ' ');
    return s;
}

Tlv byteItem(std::uint16_t tag, std::uint8_t v) {
    return Tlv().setByte(tag, v);
}
Tlv u32Item(std::uint16_t tag, std::uint32_t v) {
    return Tlv().setU32(tag, v);
}
Tlv u16Item(std::uint16_t tag, std::uint16_t v) {
    return Tlv(tag, Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
Tlv vlnItem(std::uint16_t tag, std::uint64_t v) {
    return Tlv().setVln(tag, static_cast<std::int64_t>(v));
}

// SipHash-2-4: the keyed function behind fiscal signs.
std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, ByteView m) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
                  v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    const std::size_t full = m.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t w = loadLe64(m, i);
        v3 ^= w;
        round(), round();
        v0 ^= w;
    }
    std::uint64_t last = std::uint64_t{m.size() & 0xFF} << 56;
    for (std::size_t i = full; i < m.size(); ++i) last |= std::uint64_t{m[i]} << (8 * (i - full));
    v3 ^= last;
    round(), round();
    v0 ^= last;
    v2 ^= 0xFF;
    round(), round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Two 64-bit key halves from the key text (FNV-1a with two offsets).
std::pair<std::uint64_t, std::uint64_t> keyHalves(std::string_view key) {
    auto fnv = [&](std::uint64_t h) {
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return h;
    };
    return {fnv(0xcbf29ce484222325ULL), fnv(0x84222325cbf29ce4ULL)};
}

// Usage flags of the register from the two mode bytes of the block.
std::uint32_t usageFlags(std::uint8_t mode, std::uint8_t ext) {
    static constexpr struct {
        bool extended;
        int bit;
        std::uint32_t flag;
    } kMap[] = {{true, 3, 0x2},     {false, 4, 0x4},   {false, 5, 0x20},  {true, 0, 0x40},
                {true, 4, 0x100},   {false, 3, 0x200}, {true, 1, 0x400},  {true, 2, 0x800},
                {true, 5, 0x1000},  {true, 6, 0x2000}, {true, 7, 0x4000}, {false, 6, 0x8000},
                {false, 7, 0x10000}};
    std::uint32_t flags = 0;
    for (const auto& m : kMap)
        if (((m.extended ? ext : mode) >> m.bit) & 1) flags |= m.flag;
    return flags;
}

// Registration block fields (after the date-time of 0xA3).
struct Block {
    ByteView inn, regNumber, ofdInn;
    std::uint8_t tax = 0, mode = 0, ext = 0;
    std::optional<std::uint32_t> reasons;
};
Block readBlock(ByteView b) {
    Block k;
    k.inn = b.subspan(0, 12);
    k.regNumber = b.subspan(12, 20);
    k.tax = b[32];
    k.mode = b[33];
    k.ext = b[34];
    k.ofdInn = b.subspan(35, 12);
    if (b.size() >= 51) k.reasons = loadLe32(b, 47);
    return k;
}

std::string trimmed(ByteView b) {
    std::string s = asText(b);
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

const Tlv* findItem(const TlvList& items, std::uint16_t tag) {
    for (const Tlv& t : items)
        if (t.tag() == tag) return &t;
    return nullptr;
}

void putCounters(ByteWriter& w, const FsOpCounters& c) {
    w.u32(c.count);
    for (std::uint64_t v :
         {c.total, c.cash, c.electronic, c.prepayment, c.credit, c.counterOffer, c.vat20, c.vat10,
          c.turnoverVat0, c.turnoverNoVat, c.vat20of120, c.vat10of110})
        putUnsigned(w, v, 6);
}

TlvList shortCounterItems(const FsOpCounters& c) {
    return {u32Item(1135, c.count),       vlnItem(1201, c.total),      vlnItem(1136, c.cash),
            vlnItem(1138, c.electronic),  vlnItem(1218, c.prepayment), vlnItem(1219, c.credit),
            vlnItem(1220, c.counterOffer)};
}

TlvList counterItems(const FsOpCounters& c) {
    TlvList items = shortCounterItems(c);
    for (const Tlv& t :
         {vlnItem(1139, c.vat20), vlnItem(1140, c.vat10), vlnItem(1143, c.turnoverVat0),
          vlnItem(1183, c.turnoverNoVat), vlnItem(1141, c.vat20of120), vlnItem(1142, c.vat10of110)})
        items.push_back(t);
    return items;
}

constexpr std::uint16_t kOpTags[4] = {1129, 1130, 1131, 1132};
constexpr std::uint16_t kShortOpTags[4] = {1145, 1232, 1146, 1233};

Tlv shortTotalsItem(std::uint16_t tag, std::uint32_t count, const FsOpCounters (&ops)[4]) {
    TlvList items = {u32Item(1144, count)};
    for (int k = 0; k < 4; ++k)
        items.push_back(Tlv().setStruct(kShortOpTags[k], shortCounterItems(ops[k])));
    return Tlv().setStruct(tag, items);
}

// The receipt's sums from its items: payments and receipt-level VAT.
FsOpCounters receiptSums(const TlvList& items, std::uint64_t total) {
    FsOpCounters s;
    s.count = 1;
    s.total = total;
    auto vln = [&](std::uint16_t tag) {
        const Tlv* t = findItem(items, tag);
        return t ? t->asVln() : 0;
    };
    s.cash = vln(1031);
    s.electronic = vln(1081);
    s.prepayment = vln(1215);
    s.credit = vln(1216);
    s.counterOffer = vln(1217);
    s.vat20 = vln(1102);
    s.vat10 = vln(1103);
    s.turnoverVat0 = vln(1104);
    s.turnoverNoVat = vln(1105);
    s.vat20of120 = vln(1106);
    s.vat10of110 = vln(1107);
    return s;
}

void addReceipt(FsTotalsSet& t, const FsArchivedDocument& d) {
    if (d.kind < 1 || d.kind > 4) return;
    ++t.receiptCount;
    if (d.correction) {
        ++t.correctionCount;
        t.corrections[d.kind - 1].add(d.sums);
    } else {
        t.ops[d.kind - 1].add(d.sums);
    }
}

void addTotals(FsTotalsSet& to, const FsTotalsSet& from) {
    to.receiptCount += from.receiptCount;
    to.correctionCount += from.correctionCount;
    for (int k = 0; k < 4; ++k) {
        to.ops[k].add(from.ops[k]);
        to.corrections[k].add(from.corrections[k]);
    }
}

// ---- what the FS checks before it signs ------------------------------------------
//
// Data (0x07, 0xB7) is checked as it comes: the tags its document may carry,
// the length of every text and the items' VAT rates. A receipt is checked
// whole when it is finished: it has items, its total is their sum and the
// payments' sum, its VAT sums agree with the items' rates. A refusal names
// the requisite in its answer (2 bytes, the tag).

struct Refusal {
    std::uint8_t error;
    std::uint16_t tag;
};

FsAnswer refuse(const Refusal& r) {
    ByteWriter w;
    w.u16(r.tag);
    return fail(r.error, w.take());
}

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

std::optional<Refusal> receiptRefusal(const TlvList& sent, std::uint64_t total) {
    const ReceiptView v = viewOf(sent, total);
    for (auto check : kReceiptChecks)
        if (auto r = check(v)) return r;
    return std::nullopt;
}

std::int64_t wallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The FS's own statement of the request data each command takes, kept apart
// from the register's command table so that the emulator checks the
// register's requests instead of agreeing with them.
bool fsTakesRequest(std::uint8_t command, std::size_t size) {
    constexpr std::size_t kUnbounded = SIZE_MAX;
    struct Group {
        std::size_t min, max;
        std::initializer_list<std::uint8_t> commands;
    };
    static const Group kGroups[] = {
        // whatever comes with them
        {0, kUnbounded, {0x04, 0x06, 0x10, 0x12, 0x14, 0x19, 0x20, 0x22, 0x24, 0x25,
                         0x30, 0x31, 0x32, 0x33, 0x35, 0x3A, 0x3D, 0x3F, 0x42, 0x43,
                         0x44, 0x46, 0xB0, 0xB3, 0xBA, 0xBB, 0xBD, 0xBE}},
        // a counter kind or a mode byte
        {1, 1, {0x21, 0x36, 0x60, 0xB2, 0xD3, 0xD4, 0xD7}},
        // report kind and format version
        {2, 2, {0xA2}},
        // a document number or another 4-byte value
        {4, 4, {0x23, 0x40, 0x41, 0x45, 0xBC, 0xD5}},
        // a date-time
        {5, 5, {0x11, 0x13, 0x15, 0x17, 0x18, 0x3B, 0xD0}},
        // date-time, settlement kind and total
        {11, 11, {0x16}},
        // date-time and the FS closing data
        {25, 25, {0x05}},
        // data that must carry something
        {1, kUnbounded, {0x07, 0x26, 0xB1, 0xB5, 0xB6, 0xB7, 0xBF, 0xD1, 0xD6}},
        // the marking check counters: no rule of the register's lets them
        // out, but the FS answers them
        {0, 0, {0xA7}},
    };
    // date-time and the registration block, short or long
    if (command == 0xA3) return size == 52 || size == 56;
    for (const Group& g : kGroups)
        for (std::uint8_t c : g.commands)
            if (c == command) return size >= g.min && size <= g.max;
    return false;
}

void FsOpCounters::add(const FsOpCounters& o) {
    count += o.count;
    total += o.total;
    cash += o.cash;
    electronic += o.electronic;
    prepayment += o.prepayment;
    credit += o.credit;
    counterOffer += o.counterOffer;
    vat20 += o.vat20;
    vat10 += o.vat10;
    turnoverVat0 += o.turnoverVat0;
    turnoverNoVat += o.turnoverNoVat;
    vat20of120 += o.vat20of120;
    vat10of110 += o.vat10of110;
}

FsModel::FsModel() : FsModel(Config{}, wallNow()) {}

FsModel::FsModel(Config config, std::int64_t createdAt)
    : config_(std::move(config)), createdAt_(createdAt) {
    config_.fsNumber = padded(config_.fsNumber, 16);
    expiry_ = createdAt_ + config_.lifetimeDays * kDay;
}

std::uint32_t FsModel::lastDocumentNumber() const {
    return docs_.empty() ? 0 : docs_.back().number;
}

std::uint32_t FsModel::sign(ByteView bytes) const {
    const auto [k0, k1] = keyHalves(config_.key);
    return static_cast<std::uint32_t>(sipHash(k0, k1, bytes));
}

std::int64_t FsModel::reference() const {
    return docs_.empty() ? createdAt_ : docs_.back().time;
}

int FsModel::daysLeftAt(std::int64_t t) const {
    if (t >= expiry_) return 0;
    return static_cast<int>(std::min<std::int64_t>((expiry_ - t) / kDay, 65535));
}

void FsModel::setDaysLeft(int days) {
    expiry_ = reference() + static_cast<std::int64_t>(std::max(days, 0)) * kDay;
}

const FsArchivedDocument* FsModel::firstUnsent() const {
    for (const auto& d : docs_)
        if (d.toOfd && !d.ofdAck) return &d;
    return nullptr;
}

std::uint32_t FsModel::unsentCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(docs_.begin(), docs_.end(), [](auto& d) { return d.toOfd && !d.ofdAck; }));
}

bool FsModel::backlogged() const {
    if (backlog_) return true;
    const auto* first = firstUnsent();
    return first && reference() - first->time > 30 * kDay;
}

std::uint8_t FsModel::warnings() const {
    std::uint8_t w = 0;
    const int days = daysLeftAt(reference());
    if (days < 3) w |= fs_warning::kUrgentReplacement;
    if (days < 30) w |= fs_warning::kResourceLow;
    if (memory_ != FsMemory::Normal || docs_.size() * 100 >= std::uint64_t{config_.capacity} * 99)
        w |= fs_warning::kMemoryFull;
    if (backlogged()) w |= fs_warning::kOfdTimeout;
    return w;
}

const FsArchivedDocument* FsModel::registration(std::uint8_t report) const {
    const FsArchivedDocument* found = nullptr;
    std::uint8_t n = 0;
    for (const auto& d : docs_) {
        if (!isRegistration(d.type)) continue;
        ++n;
        if (report == 0 || n == report) found = &d;
        if (n == report) break;
    }
    return report != 0 && n != report ? nullptr : found;
}

std::uint8_t FsModel::regsDone() const {
    return static_cast<std::uint8_t>(
        std::count_if(docs_.begin(), docs_.end(), [](auto& d) { return isRegistration(d.type); }));
}

bool FsModel::offlineMode() const {
    const auto* r = registration(0);
    return r && r->block.size() > 33 && (r->block[33] & 0x02);
}

bool FsModel::formsMode() const {
    const auto* r = registration(0);
    return r && r->block.size() > 33 && (r->block[33] & 0x10);
}

void FsModel::setOfdOnline(bool on) {
    config_.ofdOnline = on;
    if (on && !backlog_) acknowledgeAll();
}

void FsModel::acknowledgeAll() {
    const std::int64_t now = reference();
    for (auto& d : docs_) {
        if (!d.toOfd || d.ofdAck) continue;
        d.ofdAck = true;
        d.ofdTime = std::max(d.time, now);
    }
    updatePhaseAfterOfd();
}

void FsModel::updatePhaseAfterOfd() {
    if (phase_ == 7 && unsentCount() == 0) phase_ = 15;
}

// ---- commands ------------------------------------------------------------------

FsAnswer FsModel::execute(std::uint8_t command, ByteView data) {
    changed_ = false;
    if (!fsTakesRequest(command, data.size())) return fail(kBadCommand);
    return dispatch(command, data);
}

FsAnswer FsModel::dispatch(std::uint8_t command, ByteView data) {
    switch (command) {
        case fs_cmd::kStatus:
            return status();
        case fs_cmd::kFsNumber:
            return ok(toBytes(config_.fsNumber));
        case fs_cmd::kLifetime:
            return lifetime();
        case fs_cmd::kVersion: {
            Bytes v = toBytes(padded("kkt-fs-sim 1.0", 16));
            v.push_back(0);  // not production firmware
            return ok(v);
        }
        case fs_cmd::kRelease:
            return ok(toBytes(padded("kkt-fs-sim: emulated fiscal storage, format 1.2", 48)));
        case fs_cmd::kFfdVersions:
            return ok({kFfdVersion, kFfdVersion});
        case fs_cmd::kDaysLeft:
            return daysLeft(data);
        case fs_cmd::kMemoryResource:
            return memoryResource();
        case fs_cmd::kShiftParams:
            return shiftParams();
        case fs_cmd::kExchangeStatus:
            return exchangeStatus();
        case fs_cmd::kLabelsExchangeStatus:
            return labelsStatus();
        case fs_cmd::kCounters:
            return counters(data);
        case fs_cmd::kArchiveDocument:
            return archiveRecord(data);
        case fs_cmd::kOfdTicket:
            return ofdTicket(data);
        case fs_cmd::kRegistrationArchive:
            return registrationResult(data);
        case fs_cmd::kRegParam:
            return registrationParam(data);
        case fs_cmd::kDocumentRead:
            return beginTlvRead(data);
        case fs_cmd::kDocumentReadNext:
            return nextTlv();
        case fs_cmd::kBeginFsClose:
            return begin(kFsClose, {});
        case fs_cmd::kBeginShiftOpen:
            return begin(kShiftOpen, data);
        case fs_cmd::kBeginShiftClose:
            return begin(kShiftClose, data);
        case fs_cmd::kBeginReceipt:
            return begin(formsMode() ? kForm : kReceipt, data);
        case fs_cmd::kBeginCorrection:
            return begin(formsMode() ? kCorrectionForm : kCorrection, data);
        case fs_cmd::kBeginCalcReport:
            return begin(kCalcReport, data);
        case fs_cmd::kBeginRegistration:
            return beginRegistration(data);
        case fs_cmd::kDocumentData:
            return addData(data);
        case fs_cmd::kItemData:
            return addItemData(data);
        case fs_cmd::kClearItemData:
            if (open_ && open_->markChecks) {
                open_->markChecks = 0;
                changed_ = true;
            }
            return ok();
        case fs_cmd::kTwoCounters: {
            ByteWriter w;
            w.u32(open_ ? open_->markChecks : 0).u32(open_ ? open_->markedItems : 0);
            return ok(w.take());
        }
        case fs_cmd::kCancelDocument:
            changed_ = open_.has_value();
            open_.reset();
            return ok();
        case fs_cmd::kFinishFsClose:
        case fs_cmd::kFinishShiftOpen:
        case fs_cmd::kFinishShiftClose:
        case fs_cmd::kFinishReceipt:
        case fs_cmd::kFinishCalcReport:
            return finish(command, data);
        case fs_cmd::kFinishRegistration:
            return finishRegistration(data);
        default:
            return fail(kBadCommand);
    }
}

FsAnswer FsModel::status() const {
    ByteWriter w;
    w.u8(phase_)
        .u8(open_ ? open_->type : 0)
        .u8(open_ && open_->dataReceived ? 1 : 0)
        .u8(shiftOpen_ ? 1 : 0)
        .u8(warnings())
        .bytes(docs_.empty() ? Bytes(5, 0) : fsDateTime(docs_.back().time))
        .text(config_.fsNumber)
        .u32(lastDocumentNumber());
    return ok(w.take());
}

FsAnswer FsModel::lifetime() const {
    ByteWriter w;
    w.bytes(dateOf(expiry_))
        .u8(static_cast<std::uint8_t>(std::max(0, config_.registrations - regsDone())))
        .u8(regsDone());
    return ok(w.take());
}

FsAnswer FsModel::daysLeft(ByteView data) const {
    const auto t = dateTimeOf(data);
    if (!t) return fail(kBadDateTime);
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(daysLeftAt(*t)));
    return ok(w.take());
}

FsAnswer FsModel::memoryResource() const {
    const std::uint64_t capacity = config_.capacity;
    std::uint64_t freeDocs = capacity > docs_.size() ? capacity - docs_.size() : 0;
    std::uint64_t usedBytes = 0;
    for (const auto& d : docs_) usedBytes += serializeTlvList(d.items).size();
    // A document is reckoned at 1 KB of archive on average.
    std::uint64_t freeKb = capacity > usedBytes / 1024 ? capacity - usedBytes / 1024 : 0;
    std::uint64_t usedPercent =
        capacity ? std::min<std::uint64_t>(docs_.size() * 100 / capacity, 100) : 100;
    if (memory_ == FsMemory::NearlyFull) {
        freeDocs = std::min<std::uint64_t>(freeDocs, capacity / 100);
        freeKb = std::min<std::uint64_t>(freeKb, capacity / 100);
        usedPercent = 99;
    } else if (memory_ == FsMemory::Full) {
        freeDocs = freeKb = 0;
        usedPercent = 100;
    }
    ByteWriter w;
    w.u32(static_cast<std::uint32_t>(freeDocs))
        .u32(static_cast<std::uint32_t>(freeKb))
        .u8(static_cast<std::uint8_t>(usedPercent));
    return ok(w.take());
}

FsAnswer FsModel::shiftParams() const {
    ByteWriter w;
    w.u8(shiftOpen_ ? 1 : 0).u16(shiftNumber_).u16(receiptNumber_);
    return ok(w.take());
}

FsAnswer FsModel::exchangeStatus() const {
    std::uint32_t count = unsentCount();
    const auto* first = firstUnsent();
    std::uint32_t firstNumber = first ? first->number : 0;
    std::int64_t firstTime = first ? first->time : 0;
    if (backlog_) {
        // The backlog condition pretends the oldest unsent document is 31 days old.
        count = std::max<std::uint32_t>(count, 1);
        if (!first) firstNumber = lastDocumentNumber();
        firstTime = std::min(first ? first->time : reference(), reference() - 31 * kDay);
    }
    std::uint8_t bits = 0;
    if (config_.ofdOnline && !backlog_ && !offlineMode()) bits |= 0x01;  // transport up
    if (count) bits |= 0x02;                                             // a message waits
    ByteWriter w;
    w.u8(bits)
        .u8(0)
        .u16(static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0xFFFF)))
        .u32(firstNumber)
        .bytes(firstTime ? fsDateTime(firstTime) : Bytes(5, 0));
    return ok(w.take());
}

FsAnswer FsModel::labelsStatus() const {
    std::uint16_t count = 0;
    const FsArchivedDocument* first = nullptr;
    for (const auto& d : docs_) {
        if (!d.marked || !d.toOfd || d.ofdAck) continue;
        if (!first) first = &d;
        ++count;
    }
    ByteWriter w;
    w.u8(count ? 1 : 0)
        .u16(count)
        .u32(first ? first->number : 0)
        .bytes(first ? fsDateTime(first->time) : Bytes(5, 0))
        .u8(0);
    return ok(w.take());
}

FsAnswer FsModel::counters(ByteView data) const {
    if (data[0] > 1) return fail(kBadParameter);
    const FsTotalsSet& t = data[0] == 1 ? fsTotals_ : shiftTotals_;
    ByteWriter w;
    w.u16(shiftNumber_).u32(t.receiptCount);
    for (const auto& op : t.ops) putCounters(w, op);
    w.u32(t.correctionCount);
    for (const auto& c : t.corrections) {
        w.u32(c.count);
        putUnsigned(w, c.total, 6);
    }
    return ok(w.take());
}

FsAnswer FsModel::archiveRecord(ByteView data) const {
    const std::uint32_t n = loadLe32(data);
    if (n == 0 || n > docs_.size()) return fail(kNoData);
    const auto& d = docs_[n - 1];
    ByteWriter w;
    w.u8(d.type).u8(d.ofdAck ? 1 : 0).bytes(d.record);
    return ok(w.take());
}

FsAnswer FsModel::ofdTicket(ByteView data) const {
    const std::uint32_t n = loadLe32(data);
    if (n == 0 || n > docs_.size() || !docs_[n - 1].ofdAck) return fail(kNoData);
    const auto& d = docs_[n - 1];
    ByteWriter seed;
    seed.text("ofd").u32(d.number).u32(d.fiscalSign);
    const auto [k0, k1] = keyHalves(config_.key);
    ByteWriter sign;
    for (std::uint64_t i = 0; i < 3; ++i) {
        ByteWriter part;
        part.u64(i).bytes(seed.data());
        sign.u64(sipHash(k0, k1, part.data()));
    }
    Bytes ofdSign = sign.take();
    ofdSign.resize(18);
    ByteWriter w;
    w.bytes(fsDateTime(d.ofdTime)).bytes(ofdSign).u32(d.number);
    return ok(w.take());
}

FsAnswer FsModel::registrationResult(ByteView data) const {
    if (data.size() > 1) return fail(kBadCommand);
    const auto* r = registration(data.empty() ? 0 : data[0]);
    if (!r) return fail(kNoData);
    const Block b = readBlock(r->block);
    ByteWriter w;
    w.bytes(fsDateTime(r->time)).bytes(b.inn).bytes(b.regNumber).u8(b.tax).u8(b.mode).u8(b.ext);
    w.bytes(b.ofdInn);
    if (r->type == kReRegistration) w.u32(b.reasons.value_or(0));
    w.u32(r->number).u32(r->fiscalSign);
    return ok(w.take());
}

FsAnswer FsModel::registrationParam(ByteView data) const {
    if (data.size() != 2 && data.size() != 3) return fail(kBadCommand);
    const std::uint8_t report = data.size() == 3 ? data[0] : 0;
    const std::uint16_t tag = loadLe16(data, data.size() - 2);
    const auto* r = registration(report);
    if (!r) return fail(kNoData);
    const Tlv* t = findItem(r->items, tag);
    if (!t) return fail(kNoData);
    return ok(t->serialize());
}

FsAnswer FsModel::beginTlvRead(ByteView data) {
    const std::uint32_t n = loadLe32(data);
    if (n == 0 || n > docs_.size()) return fail(kNoData);
    readDoc_ = n - 1;
    readItem_ = 0;
    const auto& d = docs_[n - 1];
    ByteWriter w;
    w.u16(d.type).u16(static_cast<std::uint16_t>(
        std::min<std::size_t>(serializeTlvList(d.items).size(), 0xFFFF)));
    return ok(w.take());
}

FsAnswer FsModel::nextTlv() {
    if (!readDoc_) return fail(kWrongState);
    const auto& items = docs_[*readDoc_].items;
    if (readItem_ >= items.size()) {
        readDoc_.reset();
        return fail(kNoData);
    }
    return ok(items[readItem_++].serialize());
}

// ---- documents ------------------------------------------------------------------

std::optional<std::uint8_t> FsModel::beginRefusal(std::uint8_t type, std::int64_t t) const {
    if (open_) return kWrongState;
    if (phase_ != 3) return kWrongState;
    if (type == kShiftOpen && shiftOpen_) return kWrongState;
    if (type == kFsClose && shiftOpen_) return kWrongState;
    if ((type == kShiftClose || isReceipt(type)) && !shiftOpen_) return kWrongState;
    if (memory_ == FsMemory::Full || docs_.size() >= config_.capacity) return kMemoryFull;
    const bool settles = type == kShiftOpen || isReceipt(type);
    if (settles && t && t >= expiry_) return kLifetime;
    if (settles && backlogged()) return kOfdBacklog;
    if (isReceipt(type) && t - shiftOpenTime_ > kDay) return kShiftOver24h;
    return std::nullopt;
}

FsAnswer FsModel::begin(std::uint8_t type, ByteView dateTime) {
    std::int64_t t = 0;
    if (type != kFsClose) {
        const auto dt = dateTimeOf(dateTime);
        if (!dt || (!docs_.empty() && *dt < docs_.back().time)) return fail(kBadDateTime);
        t = *dt;
    }
    if (auto refusal = beginRefusal(type, t)) return fail(*refusal);
    open_ = OpenDocument{};
    open_->type = type;
    open_->time = t;
    changed_ = true;
    return ok();
}

FsAnswer FsModel::beginRegistration(ByteView data) {
    const bool first = data[0] == 0;
    if (open_) return fail(kWrongState);
    if (first ? phase_ != 1 : (phase_ != 3 || shiftOpen_)) return fail(kWrongState);
    if (data[1] != kFfdVersion) return fail(kBadParameter);
    if (regsDone() >= config_.registrations) return fail(kLifetime);
    if (memory_ == FsMemory::Full || docs_.size() >= config_.capacity) return fail(kMemoryFull);
    open_ = OpenDocument{};
    open_->type = first ? kRegistration : kReRegistration;
    changed_ = true;
    return ok();
}

FsAnswer FsModel::addData(ByteView data) {
    if (!open_) return fail(kWrongState);
    bool parsed = false;
    const TlvList items = parseTlvList(data, &parsed);
    if (!parsed) return fail(kBadCommand);
    if (!lenient_)
        if (auto r = dataRefusal(open_->type, items)) return refuse(*r);
    if (open_->data.size() + data.size() > kMaxDocumentData) return fail(kTooLarge);
    for (const Tlv& t : items) {
        if (t.tag() == 1059 && parseTlvMap(t).contains(1163)) open_->marked = true;
    }
    open_->data.insert(open_->data.end(), data.begin(), data.end());
    open_->dataReceived = true;
    changed_ = true;
    return ok();
}

FsAnswer FsModel::addItemData(ByteView data) {
    if (!open_ || !isReceipt(open_->type)) return fail(kWrongState);
    const std::uint8_t mode = data[0];
    const ByteView rest = data.subspan(1);
    if (mode == 3) return addData(rest);
    if (mode != 1 && mode != 2) return fail(kBadParameter);
    bool parsed = false;
    const TlvList items = parseTlvList(rest, &parsed);
    if (!parsed) return fail(kBadCommand);
    const std::uint16_t expected = mode == 1 ? 2007 : 1059;
    if (items.front().tag() != expected) {
        ByteWriter w;
        w.u16(items.front().tag());
        return fail(kTagNotAllowed, w.take());
    }
    if (!lenient_ && mode == 2)
        if (auto r = dataRefusal(open_->type, items)) return refuse(*r);
    if (mode == 1) {
        // A marking-code check: counted, not part of the signed document.
        ++open_->markChecks;
        open_->marked = true;
        changed_ = true;
        return ok();
    }
    if (open_->data.size() + rest.size() > kMaxDocumentData) return fail(kTooLarge);
    open_->data.insert(open_->data.end(), rest.begin(), rest.end());
    open_->dataReceived = true;
    open_->marked = true;
    ++open_->markedItems;
    changed_ = true;
    return ok();
}

void FsModel::addDefaults(TlvList& items) const {
    const auto* r = registration(0);
    if (!r) return;
    static constexpr std::uint16_t kDefaultTags[] = {1048, 1018, 1009, 1187, 1037, 1013, 1209};
    for (std::uint16_t tag : kDefaultTags) {
        if (findItem(items, tag)) continue;
        if (const Tlv* t = findItem(r->items, tag)) items.push_back(*t);
    }
}

FsArchivedDocument& FsModel::sealDocument(std::int64_t t, TlvList owned) {
    FsArchivedDocument d;
    d.number = lastDocumentNumber() + 1;
    d.type = open_->type;
    d.time = t;
    d.shiftNumber = shiftNumber_;
    d.marked = open_->marked;
    d.toOfd = !offlineMode() || isRegistration(d.type);
    // What the register sent, less the tags the FS sets itself.
    owned.push_back(Tlv(1012, ByteWriter().u32(static_cast<std::uint32_t>(t)).take()));
    owned.push_back(u32Item(1040, d.number));
    owned.push_back(Tlv().setText(1041, config_.fsNumber));
    for (const Tlv& sent : parseTlvList(open_->data)) {
        const bool fsOwned = std::any_of(owned.begin(), owned.end(),
                                         [&](const Tlv& o) { return o.tag() == sent.tag(); });
        if (!fsOwned && sent.tag() != 1077) d.items.push_back(sent);
    }
    d.items.insert(d.items.end(), owned.begin(), owned.end());
    if (!isRegistration(d.type)) addDefaults(d.items);
    ByteWriter signedBytes;
    signedBytes.u8(d.type)
        .u32(d.number)
        .u64(static_cast<std::uint64_t>(t))
        .bytes(serializeTlvList(d.items));
    d.fiscalSign = sign(signedBytes.data());
    d.items.push_back(u32Item(1077, d.fiscalSign));
    if (d.toOfd && config_.ofdOnline && !backlog_ && !offlineMode()) {
        d.ofdAck = true;
        d.ofdTime = t;
    }
    open_.reset();
    readDoc_.reset();
    changed_ = true;
    docs_.push_back(std::move(d));
    return docs_.back();
}

// The FS totals take a shift's receipts when the shift closes; until then
// they are in the shift totals only (the register adds both for the cash).
void FsModel::recordReceipt(FsArchivedDocument& d) {
    addReceipt(shiftTotals_, d);
}

void FsModel::rebuildTotals() {
    fsTotals_ = shiftTotals_ = FsTotalsSet{};
    for (auto& d : docs_) {
        if (!isReceipt(d.type)) continue;
        const Tlv* kind = findItem(d.items, 1054);
        const Tlv* total = findItem(d.items, 1020);
        d.kind = kind ? kind->asByte() : 0;
        d.correction = isCorrection(d.type);
        d.sums = receiptSums(d.items, total ? total->asVln() : 0);
        const bool current = d.shiftNumber == shiftNumber_;
        if (current) addReceipt(shiftTotals_, d);
        if (!current || !shiftOpen_) addReceipt(fsTotals_, d);
    }
}

Tlv FsModel::totalsItem(std::uint16_t tag, const FsTotalsSet& t) const {
    TlvList items = {u32Item(1134, t.receiptCount)};
    for (int k = 0; k < 4; ++k)
        items.push_back(Tlv().setStruct(kOpTags[k], counterItems(t.ops[k])));
    items.push_back(shortTotalsItem(1133, t.correctionCount, t.corrections));
    return Tlv().setStruct(tag, items);
}

Tlv FsModel::unsentTotalsItem() const {
    std::uint32_t count = 0;
    FsOpCounters ops[4];
    for (const auto& d : docs_) {
        if (!isReceipt(d.type) || !d.toOfd || d.ofdAck || d.kind < 1 || d.kind > 4) continue;
        ++count;
        ops[d.kind - 1].add(d.sums);
    }
    return shortTotalsItem(1158, count, ops);
}

// The finishing commands and the documents they sign.
FsAnswer FsModel::finish(std::uint8_t command, ByteView data) {
    static constexpr struct {
        std::uint8_t command;
        bool (*expects)(std::uint8_t type);
        FsAnswer (FsModel::*sign)(const Closing&, ByteView);
        bool ownTime;  // the command carries the document's date-time
    } kFinishers[] = {
        {fs_cmd::kFinishShiftOpen, [](std::uint8_t t) { return t == kShiftOpen; },
         &FsModel::finishShiftOpen, false},
        {fs_cmd::kFinishShiftClose, [](std::uint8_t t) { return t == kShiftClose; },
         &FsModel::finishShiftClose, false},
        {fs_cmd::kFinishReceipt, isReceipt, &FsModel::finishReceipt, true},
        {fs_cmd::kFinishCalcReport, [](std::uint8_t t) { return t == kCalcReport; },
         &FsModel::finishCalcReport, false},
        {fs_cmd::kFinishFsClose, [](std::uint8_t t) { return t == kFsClose; },
         &FsModel::finishFsClose, true},
    };
    const auto* f = std::find_if(std::begin(kFinishers), std::end(kFinishers),
                                 [&](const auto& e) { return e.command == command; });
    if (f == std::end(kFinishers) || !open_ || !f->expects(open_->type)) return fail(kWrongState);

    Closing c;
    c.time = open_->time;
    if (f->ownTime) {
        const auto dt = dateTimeOf(data.first(5));
        if (!dt || (!docs_.empty() && *dt < reference())) return fail(kBadDateTime);
        c.time = *dt;
    }
    c.warnings = warnings();
    c.warningItems = {byteItem(1051, c.warnings & fs_warning::kUrgentReplacement ? 1 : 0),
                      byteItem(1050, c.warnings & fs_warning::kResourceLow ? 1 : 0),
                      byteItem(1052, c.warnings & fs_warning::kMemoryFull ? 1 : 0),
                      byteItem(1053, c.warnings & fs_warning::kOfdTimeout ? 1 : 0),
                      byteItem(1206, 0)};
    c.keyDays = u16Item(1213, static_cast<std::uint16_t>(daysLeftAt(c.time)));
    c.firstUnsent = firstUnsent();
    c.unsentItems = {u32Item(1097, unsentCount()), u32Item(2104, 0)};
    if (c.firstUnsent)
        c.unsentItems.push_back(u32Item(1098, static_cast<std::uint32_t>(c.firstUnsent->time)));
    return (this->*f->sign)(c, data);
}

FsAnswer FsModel::finishShiftOpen(const Closing& c, ByteView) {
    ++shiftNumber_;
    TlvList owned = c.warningItems;
    owned.push_back(u32Item(1038, shiftNumber_));
    owned.push_back(c.keyDays);
    shiftOpen_ = true;
    receiptNumber_ = 0;
    shiftOpenTime_ = c.time;
    shiftTotals_ = FsTotalsSet{};
    auto& d = sealDocument(c.time, owned);
    shiftFirstDoc_ = d.number;
    d.record = recordHead(d).u16(shiftNumber_).take();
    ByteWriter answer;
    answer.u16(shiftNumber_).u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

FsAnswer FsModel::finishShiftClose(const Closing& c, ByteView) {
    TlvList owned = c.warningItems;
    owned.insert(owned.end(), c.unsentItems.begin(), c.unsentItems.end());
    owned.push_back(u32Item(1038, shiftNumber_));
    owned.push_back(u32Item(1111, lastDocumentNumber() + 2 - shiftFirstDoc_));
    owned.push_back(u32Item(1118, shiftTotals_.receiptCount));
    addTotals(fsTotals_, shiftTotals_);
    owned.push_back(c.keyDays);
    owned.push_back(byteItem(2112, 0));
    owned.push_back(byteItem(2113, 0));
    owned.push_back(totalsItem(1157, fsTotals_));
    owned.push_back(totalsItem(1194, shiftTotals_));
    shiftOpen_ = false;
    auto& d = sealDocument(c.time, owned);
    d.record = recordHead(d).u16(shiftNumber_).take();
    ByteWriter answer;
    answer.u16(shiftNumber_).u32(d.number).u32(d.fiscalSign).u8(c.warnings);
    return ok(answer.take());
}

FsAnswer FsModel::finishCalcReport(const Closing& c, ByteView) {
    TlvList owned = c.unsentItems;
    if (shiftOpen_) owned.push_back(u32Item(1038, shiftNumber_));
    owned.push_back(u32Item(1116, c.firstUnsent ? c.firstUnsent->number : 0));
    owned.push_back(c.keyDays);
    owned.push_back(byteItem(1002, offlineMode() ? 1 : 0));
    owned.push_back(totalsItem(1157, fsTotals_));
    owned.push_back(unsentTotalsItem());
    const std::uint32_t unsent = unsentCount();
    const Bytes firstDate = c.firstUnsent ? dateOf(c.firstUnsent->time) : Bytes(3, 0);
    auto& d = sealDocument(c.time, owned);
    d.record = recordHead(d).u32(unsent).bytes(firstDate).take();
    ByteWriter answer;
    answer.u32(d.number).u32(d.fiscalSign).u32(unsent).bytes(firstDate);
    return ok(answer.take());
}

FsAnswer FsModel::finishFsClose(const Closing& c, ByteView) {
    const auto* r = registration(0);
    const Block b =
        readBlock(r && r->block.size() >= 47 ? ByteView(r->block) : ByteView(kEmptyBlock));
    auto& d = sealDocument(c.time, {totalsItem(1157, fsTotals_)});
    d.record = recordHead(d).bytes(b.inn).bytes(b.regNumber).take();
    phase_ = 7;
    updatePhaseAfterOfd();
    ByteWriter answer;
    answer.u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

// Receipts, forms and corrections: 0x16 brings the kind and the total.
FsAnswer FsModel::finishReceipt(const Closing& c, ByteView data) {
    const std::uint8_t kind = data[5];
    if (kind < 1 || kind > 4) return fail(kBadParameter);
    const std::uint64_t total = loadUnsigned(data.subspan(6, 5));
    if (!lenient_)
        if (auto r = receiptRefusal(parseTlvList(open_->data), total)) return refuse(*r);
    ++receiptNumber_;
    TlvList owned = {u32Item(1042, receiptNumber_), u32Item(1038, shiftNumber_),
                     byteItem(1054, kind), vlnItem(1020, total)};
    auto& d = sealDocument(c.time, owned);
    d.kind = kind;
    d.correction = isCorrection(d.type);
    d.sums = receiptSums(d.items, total);
    recordReceipt(d);
    ByteWriter rec = recordHead(d);
    rec.u8(kind);
    putUnsigned(rec, total, 5);
    d.record = rec.take();
    ByteWriter answer;
    answer.u16(receiptNumber_).u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

FsAnswer FsModel::finishRegistration(ByteView data) {
    if (!open_ || !isRegistration(open_->type)) return fail(kWrongState);
    const auto t = dateTimeOf(data.first(5));
    if (!t || (!docs_.empty() && *t < reference())) return fail(kBadDateTime);
    const ByteView blockBytes = data.subspan(5);
    const Block b = readBlock(blockBytes);
    if (trimmed(b.inn).empty() || trimmed(b.regNumber).empty()) return fail(kBadParameter);
    const bool first = open_->type == kRegistration;
    if (first) expiry_ = *t + config_.lifetimeDays * kDay;

    TlvList owned = {Tlv(1018, Bytes(b.inn.begin(), b.inn.end())),
                     Tlv(1037, Bytes(b.regNumber.begin(), b.regNumber.end())),
                     byteItem(1062, b.tax),
                     byteItem(1001, (b.mode >> 2) & 1),
                     byteItem(1002, (b.mode >> 1) & 1),
                     byteItem(1056, b.mode & 1),
                     u32Item(1290, usageFlags(b.mode, b.ext)),
                     Tlv(1017, Bytes(b.ofdInn.begin(), b.ofdInn.end())),
                     byteItem(1190, kFfdVersion),
                     byteItem(1209, kFfdVersion),
                     u16Item(1213, static_cast<std::uint16_t>(daysLeftAt(*t)))};
    if (b.reasons) owned.push_back(u32Item(1205, *b.reasons));
    if (!first) owned.push_back(totalsItem(1157, fsTotals_));
    // The block decides the mode of this and later documents, so it is kept
    // before the document is sealed.
    Bytes block(blockBytes.begin(), blockBytes.end());
    const std::uint8_t type = open_->type;
    phase_ = 3;
    auto& d = sealDocument(*t, owned);
    d.block = std::move(block);
    // A register working offline sends nothing to the OFD, from this report on.
    d.toOfd = !(b.mode & 0x02);
    if (!d.toOfd) {
        d.ofdAck = false;
    } else if (!d.ofdAck && config_.ofdOnline && !backlog_) {
        d.ofdAck = true;
        d.ofdTime = *t;
    }
    ByteWriter rec = recordHead(d);
    rec.bytes(b.inn).bytes(b.regNumber);
    rec.u8(b.tax).u8(b.mode).u8(b.ext).bytes(b.ofdInn);
    if (type == kReRegistration) rec.u32(b.reasons.value_or(0));
    d.record = rec.take();
    ByteWriter answer;
    answer.u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

}  // namespace kkt::tools
