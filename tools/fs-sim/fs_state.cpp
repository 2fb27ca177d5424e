// The emulated FS as bytes: the --state file. Totals and receipt sums are
// not stored; they are rebuilt from the archive on load.
#include <algorithm>

#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {
namespace {

// load() compares all eight bytes, the final 0x01 included, and starts reading fields right after
// them.
constexpr std::string_view kMagic = "KKTFSIM\x01";

// The length and the text are cut at the same 65535 bytes, so the prefix always agrees with what
// follows it.
void putText(ByteWriter& w, std::string_view s) {
    w.u16(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
    w.text(s.substr(0, 0xFFFF));
}
void putBlob(ByteWriter& w, ByteView b) {
    w.u32(static_cast<std::uint32_t>(b.size()));
    w.bytes(b);
}

// Reads fields in order; the first short read makes the whole load fail.
class Reader {
  public:
    explicit Reader(ByteView b) : r_(b) {}
    bool good() const { return good_; }
    // After a short read the getters return zero or empty values instead of stopping, so load()
    // can read a run of fields and test good() once. good_ is not set back to true.
    std::uint8_t u8() { return get(r_.u8()); }
    std::uint16_t u16() { return get(r_.u16()); }
    std::uint32_t u32() { return get(r_.u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(get(r_.u64())); }
    bool flag() { return u8() != 0; }
    std::string text() {
        const auto n = u16();
        return take(n);
    }
    Bytes blob() {
        const auto n = u32();
        const std::string s = take(n);
        return Bytes(s.begin(), s.end());
    }
    bool atEnd() const { return r_.empty(); }

  private:
    template <typename T>
    T get(std::optional<T> v) {
        if (!v) good_ = false;
        return v.value_or(T{});
    }
    std::string take(std::size_t n) {
        // The string is built only once the bytes are known to be there, so a damaged length does
        // not cause a huge allocation here.
        auto v = r_.take(n);
        if (!v) {
            good_ = false;
            return {};
        }
        return asText(*v);
    }
    ByteReader r_;
    bool good_ = true;
};

bool knownType(std::uint8_t t) {
    static constexpr std::uint8_t kTypes[] = {1, 2, 3, 4, 5, 6, 11, 21, 31, 41};
    for (std::uint8_t k : kTypes)
        if (t == k) return true;
    return false;
}

}  // namespace

// Fields carry no names or tags, so load() must read them in exactly this order and width; a
// change here needs the same change there. A 0x45/0x46 read in progress is not kept and does not
// survive a restart.
Bytes FsModel::save() const {
    ByteWriter w;
    w.text(kMagic);
    putText(w, config_.fsNumber);
    putText(w, config_.key);
    w.u32(static_cast<std::uint32_t>(config_.lifetimeDays))
        .u8(config_.registrations)
        .u32(config_.capacity)
        .u8(config_.ofdOnline ? 1 : 0);
    w.u64(static_cast<std::uint64_t>(createdAt_)).u64(static_cast<std::uint64_t>(expiry_));
    w.u8(phase_).u8(shiftOpen_ ? 1 : 0).u16(shiftNumber_).u16(receiptNumber_);
    w.u64(static_cast<std::uint64_t>(shiftOpenTime_)).u32(shiftFirstDoc_);
    w.u8(static_cast<std::uint8_t>(memory_)).u8(backlog_ ? 1 : 0);
    // The flag tells load() whether the open document's fields follow; without a document nothing
    // more is written for it.
    w.u8(open_ ? 1 : 0);
    if (open_) {
        w.u8(open_->type).u64(static_cast<std::uint64_t>(open_->time));
        w.u8(open_->dataReceived ? 1 : 0).u8(open_->marked ? 1 : 0);
        w.u32(open_->markChecks).u32(open_->markedItems);
        putBlob(w, open_->data);
    }
    w.u32(static_cast<std::uint32_t>(docs_.size()));
    for (const auto& d : docs_) {
        w.u32(d.number).u8(d.type).u64(static_cast<std::uint64_t>(d.time)).u32(d.fiscalSign);
        w.u16(d.shiftNumber).u8(d.toOfd ? 1 : 0).u8(d.ofdAck ? 1 : 0);
        w.u64(static_cast<std::uint64_t>(d.ofdTime)).u8(d.marked ? 1 : 0);
        putBlob(w, d.record);
        putBlob(w, d.block);
        putBlob(w, serializeTlvList(d.items));
    }
    return w.take();
}

std::optional<FsModel> FsModel::load(ByteView bytes, std::string* error) {
    auto bad = [&](const char* why) -> std::optional<FsModel> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The size is tested first so that the comparison cannot run past the end of a short file.
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return bad("not an FS emulator state file");
    Reader r(bytes.subspan(kMagic.size()));
    Config c;
    c.fsNumber = r.text();
    c.key = r.text();
    c.lifetimeDays = static_cast<int>(r.u32());
    c.registrations = r.u8();
    c.capacity = r.u32();
    c.ofdOnline = r.flag();
    const std::int64_t createdAt = r.i64();
    FsModel m(c, createdAt);
    // Replaces the expiry the constructor set, because setDaysLeft() may have moved it since the
    // FS was created.
    m.expiry_ = r.i64();
    m.phase_ = r.u8();
    m.shiftOpen_ = r.flag();
    m.shiftNumber_ = r.u16();
    m.receiptNumber_ = r.u16();
    m.shiftOpenTime_ = r.i64();
    m.shiftFirstDoc_ = r.u32();
    // Kept as a plain number until the range check near the end, so that only 0 to 2 is turned
    // into an FsMemory value.
    const std::uint8_t memory = r.u8();
    m.backlog_ = r.flag();
    if (r.flag()) {
        OpenDocument o;
        o.type = r.u8();
        o.time = r.i64();
        o.dataReceived = r.flag();
        o.marked = r.flag();
        o.markChecks = r.u32();
        o.markedItems = r.u32();
        o.data = r.blob();
        // Also catches a file that ends right after the flag: the type then reads as 0, which is
        // not a known type.
        if (!knownType(o.type)) return bad("bad open document");
        m.open_ = std::move(o);
    }
    const std::uint32_t count = r.u32();
    // Testing good() ends the loop at the first short read, so a damaged count cannot keep it
    // running long after the data is used up.
    for (std::uint32_t i = 0; i < count && r.good(); ++i) {
        FsArchivedDocument d;
        d.number = r.u32();
        d.type = r.u8();
        d.time = r.i64();
        d.fiscalSign = r.u32();
        d.shiftNumber = r.u16();
        d.toOfd = r.flag();
        d.ofdAck = r.flag();
        d.ofdTime = r.i64();
        d.marked = r.flag();
        d.record = r.blob();
        d.block = r.blob();
        const Bytes items = r.blob();
        bool parsed = false;
        d.items = parseTlvList(items, &parsed);
        // Tested before the content checks, so a cut-off file is reported as truncated and not as
        // a bad document.
        if (!r.good()) break;
        // Documents are numbered from 1 without gaps, so number n sits at index n - 1. An empty
        // item list is allowed without a successful parse.
        if (d.number != i + 1 || !knownType(d.type) || (!items.empty() && !parsed))
            return bad("bad archived document");
        if ((d.type == 1 || d.type == 11) && d.block.size() < 47)
            return bad("bad registration block");
        m.docs_.push_back(std::move(d));
    }
    // Leftover bytes are refused as well as missing ones, since either means the fields did not
    // line up with what save() writes.
    if (!r.good() || !r.atEnd()) return bad("truncated or oversized state file");
    if (m.config_.fsNumber.size() != 16 || memory > 2 ||
        (m.phase_ != 1 && m.phase_ != 3 && m.phase_ != 7 && m.phase_ != 15))
        return bad("bad FS state");
    m.memory_ = static_cast<FsMemory>(memory);
    // Must come after the archive is filled, because the totals are computed from docs_.
    m.rebuildTotals();
    return m;
}

}  // namespace kkt::tools
