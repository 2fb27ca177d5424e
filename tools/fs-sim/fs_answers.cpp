// What the FS answers about itself and its archive: status, lifetime,
// memory, the shift, the OFD exchange, the counters, the archived records,
// the registration reports and a document's TLV read back.
#include <algorithm>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {

using namespace fs_error;
using namespace fs_model;

// The date field is that of the last archived document. An empty archive gives five zero bytes
// instead, so the fields after it keep their places.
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

// The registrations left are held at zero before the cast to a byte: with 30 allowed and 31 done,
// -1 would otherwise go out as 255.
FsAnswer FsModel::lifetime() const {
    ByteWriter w;
    w.bytes(dateOf(expiry_))
        .u8(static_cast<std::uint8_t>(std::max(0, config_.registrations - regsDone())))
        .u8(regsDone());
    return ok(w.take());
}

// The days are counted from the date in the request, so the same FS gives different answers for
// different dates.
FsAnswer FsModel::daysLeft(ByteView data) const {
    const auto t = dateTimeOf(data);
    if (!t) return fail(kBadDateTime);
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(daysLeftAt(*t)));
    return ok(w.take());
}

FsAnswer FsModel::memoryResource() const {
    const std::uint64_t capacity = config_.capacity;
    // The values are unsigned, so the comparison comes first: an archive above its capacity gives
    // 0 and not a huge number.
    std::uint64_t freeDocs = capacity > docs_.size() ? capacity - docs_.size() : 0;
    std::uint64_t usedBytes = 0;
    // Every archived document is serialized again on each call, so the cost grows with the
    // archive.
    for (const auto& d : docs_) usedBytes += serializeTlvList(d.items).size();
    // A document is reckoned at 1 KB of archive on average.
    std::uint64_t freeKb = capacity > usedBytes / 1024 ? capacity - usedBytes / 1024 : 0;
    // With a capacity of 1000, 200 documents and 51200 bytes of data, the answer is 800 documents,
    // 950 KB and 20 percent used. A capacity of zero counts as full, which also avoids dividing by
    // it.
    std::uint64_t usedPercent =
        capacity ? std::min<std::uint64_t>(docs_.size() * 100 / capacity, 100) : 100;
    // The condition changes the answer and not the archive. It can lower what is free but not
    // raise it: with a capacity of 1000 at most 10 documents are left, and if really 3 are left it
    // stays 3.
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
    // Zero stands for no waiting document, and a zero time is sent as five zero bytes.
    std::uint32_t firstNumber = first ? first->number : 0;
    std::int64_t firstTime = first ? first->time : 0;
    if (backlog_) {
        // The backlog condition pretends the oldest unsent document is 31 days old.
        count = std::max<std::uint32_t>(count, 1);
        if (!first) firstNumber = lastDocumentNumber();
        // The earlier time wins: a document waiting for 5 days is shown as 31 days old, while one
        // waiting for 40 days keeps its own time.
        firstTime = std::min(first ? first->time : reference(), reference() - 31 * kDay);
    }
    std::uint8_t bits = 0;
    // With the OFD online and two documents waiting the bits are 0x03; the backlog condition takes
    // the transport bit away and leaves 0x02.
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
        // Counts the marked documents that are meant for the OFD and not yet acknowledged. The
        // archive is in order of number, so the first one met is the oldest.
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

// Needs at least one byte of data: 0 picks the shift's totals, 1 those of the whole FS, and a
// higher value is refused.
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
    // Documents are numbered from 1 and stored from index 0. Zero must be refused first, since n -
    // 1 would wrap round.
    if (n == 0 || n > docs_.size()) return fail(kNoData);
    const auto& d = docs_[n - 1];
    ByteWriter w;
    w.u8(d.type).u8(d.ofdAck ? 1 : 0).bytes(d.record);
    return ok(w.take());
}

FsAnswer FsModel::ofdTicket(ByteView data) const {
    const std::uint32_t n = loadLe32(data);
    // The number is checked before it is used as an index, and the order of the three tests
    // ensures that.
    if (n == 0 || n > docs_.size() || !docs_[n - 1].ofdAck) return fail(kNoData);
    const auto& d = docs_[n - 1];
    // The signature is made from the document's number and fiscal sign under the FS's key, so
    // asking again for the same ticket gives the same bytes.
    ByteWriter seed;
    seed.text("ofd").u32(d.number).u32(d.fiscalSign);
    const auto [k0, k1] = keyHalves(config_.key);
    ByteWriter sign;
    // Three hashes of 8 bytes make 24, cut to the 18 sent. The counter in front of the seed makes
    // the three differ.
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
    // Just a re-registration carries the reasons, so its answer is four bytes longer, with 0 when
    // the block has none.
    if (r->type == kReRegistration) w.u32(b.reasons.value_or(0));
    w.u32(r->number).u32(r->fiscalSign);
    return ok(w.take());
}

FsAnswer FsModel::registrationParam(ByteView data) const {
    if (data.size() != 2 && data.size() != 3) return fail(kBadCommand);
    const std::uint8_t report = data.size() == 3 ? data[0] : 0;
    // The tag is in the last two bytes in both forms. The bytes 01 F5 03 ask report 1 for tag
    // 1013, and F5 03 alone asks report 0.
    const std::uint16_t tag = loadLe16(data, data.size() - 2);
    const auto* r = registration(report);
    if (!r) return fail(kNoData);
    const Tlv* t = findItem(r->items, tag);
    if (!t) return fail(kNoData);
    return ok(t->serialize());
}

// Starts a read that nextTlv() goes on with, one item a call. A new start drops a read still under
// way. The size in the answer is capped, as its field has 16 bits.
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

// A document with two items gives two answers, then kNoData, which also ends the read; a further
// call gets kWrongState until beginTlvRead() is called again.
FsAnswer FsModel::nextTlv() {
    if (!readDoc_) return fail(kWrongState);
    const auto& items = docs_[*readDoc_].items;
    if (readItem_ >= items.size()) {
        readDoc_.reset();
        return fail(kNoData);
    }
    return ok(items[readItem_++].serialize());
}

}  // namespace kkt::tools
