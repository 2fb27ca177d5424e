// The FS's counters: the shift's and its own, per operation, and the
// totals items the reports carry.
#include <initializer_list>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {
namespace fs_model {
namespace {

// The short block, shared by the full operation blocks, the corrections and the unsent totals. The
// count goes out as a 32-bit item and the sums as VLN items, in the order written here.
TlvList shortCounterItems(const FsOpCounters& c) {
    return {u32Item(1135, c.count),       vlnItem(1201, c.total),      vlnItem(1136, c.cash),
            vlnItem(1138, c.electronic),  vlnItem(1218, c.prepayment), vlnItem(1219, c.credit),
            vlnItem(1220, c.counterOffer)};
}

// Starts from the short block and appends the VAT sums, so a change to shortCounterItems shows in
// both forms.
TlvList counterItems(const FsOpCounters& c) {
    TlvList items = shortCounterItems(c);
    for (const Tlv& t :
         {vlnItem(1139, c.vat20), vlnItem(1140, c.vat10), vlnItem(1143, c.turnoverVat0),
          vlnItem(1183, c.turnoverNoVat), vlnItem(1141, c.vat20of120), vlnItem(1142, c.vat10of110)})
        items.push_back(t);
    return items;
}

// Indexed by kind - 1, like the ops arrays: kind 1 lies at index 0 and goes out under 1129, kind 4
// at index 3 under 1132.
constexpr std::uint16_t kOpTags[4] = {1129, 1130, 1131, 1132};
constexpr std::uint16_t kShortOpTags[4] = {1145, 1232, 1146, 1233};

// All four blocks go out even when their sums are zero, so the item has the same shape for a new
// FS and a full one.
Tlv shortTotalsItem(std::uint16_t tag, std::uint32_t count, const FsOpCounters (&ops)[4]) {
    TlvList items = {u32Item(1144, count)};
    for (int k = 0; k < 4; ++k)
        items.push_back(Tlv().setStruct(kShortOpTags[k], shortCounterItems(ops[k])));
    return Tlv().setStruct(tag, items);
}

}  // namespace

// The values carry no tags, so their order is the format: the count, then twelve sums of width 6.
// Whoever reads them must follow the same order.
void putCounters(ByteWriter& w, const FsOpCounters& c) {
    w.u32(c.count);
    for (std::uint64_t v :
         {c.total, c.cash, c.electronic, c.prepayment, c.credit, c.counterOffer, c.vat20, c.vat10,
          c.turnoverVat0, c.turnoverNoVat, c.vat20of120, c.vat10of110})
        putUnsigned(w, v, 6);
}

// An item that is absent counts as 0. The count is 1, so adding up these sums with
// FsOpCounters::add also yields the number of receipts.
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

// A kind outside 1 to 4 changes nothing, which also keeps the array index in range. A correction
// raises both counts, but its sums go to corrections only: one of kind 2 lands in corrections[1]
// and leaves ops[1] alone.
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

}  // namespace fs_model

using namespace fs_model;

// A counter added to the struct needs a line here too, or its sums would be lost whenever totals
// are built.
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

// The FS totals take a shift's receipts when the shift closes; until then
// they are in the shift totals only (the register adds both for the cash).
void FsModel::recordReceipt(FsArchivedDocument& d) {
    addReceipt(shiftTotals_, d);
}

// Works both sets out anew from the archive, so docs_, shiftNumber_ and shiftOpen_ must hold their
// final values first. It also refills kind, correction and sums in each receipt.
void FsModel::rebuildTotals() {
    fsTotals_ = shiftTotals_ = FsTotalsSet{};
    for (auto& d : docs_) {
        if (!isReceipt(d.type)) continue;
        const Tlv* kind = findItem(d.items, 1054);
        const Tlv* total = findItem(d.items, 1020);
        // A receipt without item 1054 gets kind 0, which addReceipt passes over.
        d.kind = kind ? kind->asByte() : 0;
        d.correction = isCorrection(d.type);
        d.sums = receiptSums(d.items, total ? total->asVln() : 0);
        const bool current = d.shiftNumber == shiftNumber_;
        if (current) addReceipt(shiftTotals_, d);
        // With shift 5 open, a receipt of shift 5 goes to the shift totals only and one of shift 4
        // to the FS totals only. Once shift 5 is closed, its receipts go to both.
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

// Counted from the archive at each call, so a confirmed document drops out with no counter to
// adjust. Corrections are added under their kind like other receipts.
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

}  // namespace kkt::tools
