// The finishing commands and the documents they sign: one function per
// document type, chosen from a table.
#include <algorithm>
#include <iterator>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {

using namespace fs_error;
using namespace fs_model;

namespace {

// 47 bytes is the shortest block readBlock() can slice, its last field being 12 bytes at offset
// 35. It stands in when the archive has no usable registration block.
constexpr std::uint8_t kEmptyBlock[47] = {};

// Every archived record opens with the document's time, number and fiscal sign.
ByteWriter recordHead(const FsArchivedDocument& d) {
    ByteWriter w;
    w.bytes(fsDateTime(d.time)).u32(d.number).u32(d.fiscalSign);
    return w;
}

// Little-endian; the bound of eight bytes keeps the shift below 64. The bytes 10 27 00 00 00 (hex)
// give 10000.
std::uint64_t loadUnsigned(ByteView b) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
}

// Usage flags of the register from the two mode bytes of the block.
std::uint32_t usageFlags(std::uint8_t mode, std::uint8_t ext) {
    // Each row takes one bit from one of the two bytes to a flag. Mode 0x30 with ext 0x01 gives
    // 0x4 | 0x20 | 0x40 = 0x64. Bits 0 to 2 of the mode byte have no row, as finishRegistration()
    // writes them as items of their own.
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

// A field of nothing but spaces comes back empty, which finishRegistration() treats as not filled
// in.
std::string trimmed(ByteView b) {
    std::string s = asText(b);
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

}  // namespace

// The finishing commands and the documents they sign.
FsAnswer FsModel::finish(std::uint8_t command, ByteView data) {
    // Each row ties a command to the document types it may finish, the function that signs them
    // and the source of the time. A new finishing command needs a row here and a case in
    // dispatch().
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
    // The test for open_ must precede the use of its type. A finish that does not match the open
    // document is refused and leaves that document open.
    if (f == std::end(kFinishers) || !open_ || !f->expects(open_->type)) return fail(kWrongState);

    Closing c;
    c.time = open_->time;
    // Commands without a time of their own sign with the time given at begin. The FS closing has
    // to bring one, as its begin stored 0.
    if (f->ownTime) {
        const auto dt = dateTimeOf(data.first(5));
        if (!dt || (!docs_.empty() && *dt < reference())) return fail(kBadDateTime);
        c.time = *dt;
    }
    // What follows is worked out before a finisher changes any state, so the warnings and unsent
    // figures describe the archive without the document now being signed.
    c.warnings = warnings();
    c.warningItems = {byteItem(1051, c.warnings & fs_warning::kUrgentReplacement ? 1 : 0),
                      byteItem(1050, c.warnings & fs_warning::kResourceLow ? 1 : 0),
                      byteItem(1052, c.warnings & fs_warning::kMemoryFull ? 1 : 0),
                      byteItem(1053, c.warnings & fs_warning::kOfdTimeout ? 1 : 0),
                      byteItem(1206, 0)};
    // daysLeftAt() stays within 0 to 65535, so the cast to 16 bits loses nothing.
    c.keyDays = u16Item(1213, static_cast<std::uint16_t>(daysLeftAt(c.time)));
    // This points into docs_, so finishers read it before sealDocument() adds an element there.
    c.firstUnsent = firstUnsent();
    c.unsentItems = {u32Item(1097, unsentCount()), u32Item(2104, 0)};
    // With nothing unsent, 1098 is left out instead of being sent as zero.
    if (c.firstUnsent)
        c.unsentItems.push_back(u32Item(1098, static_cast<std::uint32_t>(c.firstUnsent->time)));
    return (this->*f->sign)(c, data);
}

FsAnswer FsModel::finishShiftOpen(const Closing& c, ByteView) {
    // The number goes up before sealing because sealDocument() copies shiftNumber_ into the
    // document.
    ++shiftNumber_;
    TlvList owned = c.warningItems;
    owned.push_back(u32Item(1038, shiftNumber_));
    owned.push_back(c.keyDays);
    shiftOpen_ = true;
    // Receipt numbers and shift totals start again with each shift, while fsTotals_ carries on.
    receiptNumber_ = 0;
    shiftOpenTime_ = c.time;
    shiftTotals_ = FsTotalsSet{};
    auto& d = sealDocument(c.time, owned);
    // The document's number is known only once it is sealed. finishShiftClose() counts the shift's
    // documents from it.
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
    // Counts both the opening and the closing report. If the shift opened with document 10 and the
    // last one is 14, the closing will be 15, and 14 + 2 - 10 = 6 covers 10 to 15.
    owned.push_back(u32Item(1111, lastDocumentNumber() + 2 - shiftFirstDoc_));
    owned.push_back(u32Item(1118, shiftTotals_.receiptCount));
    // The shift's totals are added before 1157 is built, so that item already includes the shift
    // being closed. Reversing the two would leave it one shift behind.
    addTotals(fsTotals_, shiftTotals_);
    owned.push_back(c.keyDays);
    owned.push_back(byteItem(2112, 0));
    owned.push_back(byteItem(2113, 0));
    owned.push_back(totalsItem(1157, fsTotals_));
    owned.push_back(totalsItem(1194, shiftTotals_));
    // Only the flag changes; shiftNumber_ stays until the next opening, so the closing report and
    // its answer still carry it.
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
    // The count and the date are taken before sealing. Afterwards the report could itself be
    // unsent and would be counted in its own answer.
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
    // Phase 7 ends the begin commands, which need phase 3. The check for the next phase comes
    // after sealing because the closing document may itself still be unsent.
    phase_ = 7;
    updatePhaseAfterOfd();
    ByteWriter answer;
    answer.u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

// Receipts, forms and corrections: 0x16 brings the kind and the total.
FsAnswer FsModel::finishReceipt(const Closing& c, ByteView data) {
    // Bytes 0 to 4 hold the date-time that finish() has read; byte 5 is the kind and bytes 6 to 10
    // the total.
    const std::uint8_t kind = data[5];
    if (kind < 1 || kind > 4) return fail(kBadParameter);
    const std::uint64_t total = loadUnsigned(data.subspan(6, 5));
    // The check runs before the receipt number moves on, so a refused receipt uses no number and
    // stays open for more data or a cancel.
    if (!lenient_)
        if (auto r = receiptRefusal(parseTlvList(open_->data), total)) return refuse(*r);
    ++receiptNumber_;
    TlvList owned = {u32Item(1042, receiptNumber_), u32Item(1038, shiftNumber_),
                     byteItem(1054, kind), vlnItem(1020, total)};
    auto& d = sealDocument(c.time, owned);
    // Kind, correction flag and sums are set before recordReceipt() gets the document. The sums
    // come from the sealed items, so they reflect what was signed.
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
    // The first report restarts the lifetime from its own date, and a re-registration leaves it
    // alone. It must happen before 1213 is built below, which reads expiry_.
    if (first) expiry_ = *t + config_.lifetimeDays * kDay;

    // The low bits of the mode byte become separate items: bit 2 is 1001, bit 1 is 1002, bit 0 is
    // 1056. A mode of 0x03 gives 0, 1 and 1.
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
    // Copied because sealDocument() clears open_, and the record below still depends on the type.
    const std::uint8_t type = open_->type;
    phase_ = 3;
    auto& d = sealDocument(*t, owned);
    d.block = std::move(block);
    // A register working offline sends nothing to the OFD, from this report on.
    d.toOfd = !(b.mode & 0x02);
    // Sealing decided on acknowledgement by the previous report's mode, so it is settled again by
    // the new one. Going offline withdraws an acknowledgement just given; coming back from offline
    // grants the one that was skipped.
    if (!d.toOfd) {
        d.ofdAck = false;
    } else if (!d.ofdAck && config_.ofdOnline && !backlog_) {
        d.ofdAck = true;
        d.ofdTime = *t;
    }
    ByteWriter rec = recordHead(d);
    rec.bytes(b.inn).bytes(b.regNumber);
    rec.u8(b.tax).u8(b.mode).u8(b.ext).bytes(b.ofdInn);
    // A re-registration record has the four reason bytes even when the short block brought none;
    // they are then 0.
    if (type == kReRegistration) rec.u32(b.reasons.value_or(0));
    d.record = rec.take();
    ByteWriter answer;
    answer.u32(d.number).u32(d.fiscalSign);
    return ok(answer.take());
}

}  // namespace kkt::tools
