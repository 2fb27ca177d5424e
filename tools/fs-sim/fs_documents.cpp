// The open document: its begin, the data it collects and its sealing into
// the archive with its fiscal sign.
#include <algorithm>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {

using namespace fs_error;
using namespace fs_model;

// The order of the checks decides which error a register sees when several apply: state first,
// then archive space, lifetime, backlog and shift length. For kFsClose t is 0, since begin() has
// no date for it.
std::optional<std::uint8_t> FsModel::beginRefusal(std::uint8_t type, std::int64_t t) const {
    if (open_) return kWrongState;
    if (phase_ != 3) return kWrongState;
    if (type == kShiftOpen && shiftOpen_) return kWrongState;
    if (type == kFsClose && shiftOpen_) return kWrongState;
    if ((type == kShiftClose || isReceipt(type)) && !shiftOpen_) return kWrongState;
    if (memory_ == FsMemory::Full || docs_.size() >= config_.capacity) return kMemoryFull;
    // Lifetime and backlog stop only shift openings and receipts. A shift that is already open can
    // still be closed, and a calculation report or the FS closing still begins.
    const bool settles = type == kShiftOpen || isReceipt(type);
    if (settles && t && t >= expiry_) return kLifetime;
    if (settles && backlogged()) return kOfdBacklog;
    // The limit is exclusive: a receipt dated exactly 86400 seconds after the shift opening still
    // begins, and one dated a minute later is refused.
    if (isReceipt(type) && t - shiftOpenTime_ > kDay) return kShiftOver24h;
    return std::nullopt;
}

FsAnswer FsModel::begin(std::uint8_t type, ByteView dateTime) {
    std::int64_t t = 0;
    if (type != kFsClose) {
        const auto dt = dateTimeOf(dateTime);
        // A date equal to the last document's passes, an earlier one does not, which keeps docs_
        // in time order for firstUnsent() and reference().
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
    // Both bytes are read without a length check here, so this must only be reached through
    // execute(), which checks the request size first.
    const bool first = data[0] == 0;
    if (open_) return fail(kWrongState);
    // A first registration needs phase 1; a repeated one needs phase 3 with the shift closed.
    if (first ? phase_ != 1 : (phase_ != 3 || shiftOpen_)) return fail(kWrongState);
    if (data[1] != kFfdVersion) return fail(kBadParameter);
    // regsDone() counts sealed reports in the archive, so a registration that was begun and
    // cancelled uses up nothing.
    if (regsDone() >= config_.registrations) return fail(kLifetime);
    if (memory_ == FsMemory::Full || docs_.size() >= config_.capacity) return fail(kMemoryFull);
    open_ = OpenDocument{};
    open_->type = first ? kRegistration : kReRegistration;
    changed_ = true;
    return ok();
}

// Each check comes before the first change to open_, so a refused block leaves the collected data
// as it was and another can be sent in its place.
FsAnswer FsModel::addData(ByteView data) {
    if (!open_) return fail(kWrongState);
    bool parsed = false;
    const TlvList items = parseTlvList(data, &parsed);
    if (!parsed) return fail(kBadCommand);
    if (!lenient_)
        if (auto r = dataRefusal(open_->type, items)) return refuse(*r);
    if (open_->data.size() + data.size() > kMaxDocumentData) return fail(kTooLarge);
    for (const Tlv& t : items) {
        // The flag is only ever raised: one 1059 item holding a 1163 marks the whole document,
        // whatever blocks follow.
        if (t.tag() == 1059 && parseTlvMap(t).contains(1163)) open_->marked = true;
    }
    open_->data.insert(open_->data.end(), data.begin(), data.end());
    open_->dataReceived = true;
    changed_ = true;
    return ok();
}

// The first byte selects the path: 3 hands the rest to addData(), 2 appends a 1059 item, 1 only
// counts a 2007 check.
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

// Fills in tags the document lacks from the latest registration report. Anything already in the
// list wins, and without a registration nothing is added.
void FsModel::addDefaults(TlvList& items) const {
    const auto* r = registration(0);
    if (!r) return;
    static constexpr std::uint16_t kDefaultTags[] = {1048, 1018, 1009, 1187, 1037, 1013, 1209};
    for (std::uint16_t tag : kDefaultTags) {
        if (findItem(items, tag)) continue;
        if (const Tlv* t = findItem(r->items, tag)) items.push_back(*t);
    }
}

// Needs an open document, and clears open_, so a caller that still wants its type must copy it
// first. State that goes into the document, such as shiftNumber_, must be set before the call;
// callers fill in the record through the returned reference.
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
    // A sent item whose tag the FS also sets is dropped, so the register cannot override it. 1077
    // is dropped as well, because the sign does not exist until the items are complete.
    for (const Tlv& sent : parseTlvList(open_->data)) {
        const bool fsOwned = std::any_of(owned.begin(), owned.end(),
                                         [&](const Tlv& o) { return o.tag() == sent.tag(); });
        if (!fsOwned && sent.tag() != 1077) d.items.push_back(sent);
    }
    d.items.insert(d.items.end(), owned.begin(), owned.end());
    // Defaults go in before signing, so the sign covers them. A registration report skips this, or
    // it would inherit values from the previous one.
    if (!isRegistration(d.type)) addDefaults(d.items);
    ByteWriter signedBytes;
    // The sign depends on this field order and on the serialized items. Fields set on the document
    // later, such as kind or record, are not covered by it.
    signedBytes.u8(d.type)
        .u32(d.number)
        .u64(static_cast<std::uint64_t>(t))
        .bytes(serializeTlvList(d.items));
    d.fiscalSign = sign(signedBytes.data());
    d.items.push_back(u32Item(1077, d.fiscalSign));
    // toOfd is true for a registration even in offline mode, hence the separate offlineMode()
    // test. It looks at the latest archived report, which is not yet the one being sealed.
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

}  // namespace kkt::tools
