// The emulated FS: phases, shift, documents, archive, totals and the OFD
// exchange. Every answer layout here is what the register decodes. Here are
// its state and the commands it takes; the answers, the documents, their
// finishes, the checks and the totals have files of their own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_model_parts.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::tools {

using namespace fs_error;
using namespace fs_model;

namespace {

// The result has exactly n characters: longer text is cut, shorter text is filled with spaces on
// the right.
std::string padded(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, n));
    s.resize(n, ' ');
    return s;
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
    // Bounds are inclusive, and equal bounds mean one exact length. 0xA3 is tested apart from the
    // groups because its two lengths do not form a range: 5 bytes of date-time plus a block of 47
    // is 52, or plus a block of 51 is 56, and 53 to 55 are refused.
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
    // A command found in no group is refused at any size, so a new command needs an entry here as
    // well as a case in dispatch().
    for (const Group& g : kGroups)
        for (std::uint8_t c : g.commands)
            if (c == command) return size >= g.min && size <= g.max;
    return false;
}

FsModel::FsModel() : FsModel(Config{}, wallNow()) {}

FsModel::FsModel(Config config, std::int64_t createdAt)
    : config_(std::move(config)), createdAt_(createdAt) {
    // The number is brought to a fixed 16 characters once, here, so the kFsNumber answer and item
    // 1041 agree.
    config_.fsNumber = padded(config_.fsNumber, 16);
    // This expiry holds until the first registration, which sets it again from its own date.
    expiry_ = createdAt_ + config_.lifetimeDays * kDay;
}

// An empty archive gives 0, which makes the first sealed document number 1.
std::uint32_t FsModel::lastDocumentNumber() const {
    return docs_.empty() ? 0 : docs_.back().number;
}

// Keeps the low 32 bits of the 64-bit hash. The same key and bytes give the same sign, so nothing
// here depends on the clock or on chance.
std::uint32_t FsModel::sign(ByteView bytes) const {
    const auto [k0, k1] = keyHalves(config_.key);
    return static_cast<std::uint32_t>(sipHash(k0, k1, bytes));
}

// The model's idea of the present is its last document's time, not the computer's clock. Warnings
// and backlog therefore move on only as documents are archived.
std::int64_t FsModel::reference() const {
    return docs_.empty() ? createdAt_ : docs_.back().time;
}

int FsModel::daysLeftAt(std::int64_t t) const {
    if (t >= expiry_) return 0;
    // Whole days, rounded down: with 2 days and 23 hours left the result is 2. The cap lets
    // callers store it in 16 bits.
    return static_cast<int>(std::min<std::int64_t>((expiry_ - t) / kDay, 65535));
}

void FsModel::setDaysLeft(int days) {
    // A negative count is taken as 0, which puts the expiry at the last document's time. Shift
    // openings and receipts dated from then on are refused.
    expiry_ = reference() + static_cast<std::int64_t>(std::max(days, 0)) * kDay;
}

// Documents are appended in number order, so the first match is the oldest one still waiting.
const FsArchivedDocument* FsModel::firstUnsent() const {
    for (const auto& d : docs_)
        if (d.toOfd && !d.ofdAck) return &d;
    return nullptr;
}

std::uint32_t FsModel::unsentCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(docs_.begin(), docs_.end(), [](auto& d) { return d.toOfd && !d.ofdAck; }));
}

// The backlog_ flag forces the condition whatever the archive holds. Otherwise the age of the
// oldest unsent document is measured up to the last archived one, and exactly 30 days does not
// count yet.
bool FsModel::backlogged() const {
    if (backlog_) return true;
    const auto* first = firstUnsent();
    return first && reference() - first->time > 30 * kDay;
}

std::uint8_t FsModel::warnings() const {
    std::uint8_t w = 0;
    const int days = daysLeftAt(reference());
    // The limits overlap: with 2 days left both this bit and the next are set, with 10 days only
    // the next.
    if (days < 3) w |= fs_warning::kUrgentReplacement;
    if (days < 30) w |= fs_warning::kResourceLow;
    // Sets in at 99 percent of capacity, in whole numbers: with room for 1000 documents, 990 * 100
    // reaches 1000 * 99 and 989 * 100 does not. The 64-bit factor keeps the product from
    // overflowing.
    if (memory_ != FsMemory::Normal || docs_.size() * 100 >= std::uint64_t{config_.capacity} * 99)
        w |= fs_warning::kMemoryFull;
    if (backlogged()) w |= fs_warning::kOfdTimeout;
    return w;
}

// Report 0 means the latest registration, and 1 upwards picks one by its place in the archive.
// With two reports stored, 2 returns the second and 5 returns null.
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
    // Byte 33 is the mode byte that readBlock() extracts. The length test also covers a report
    // without a block, and before any registration the answer is false.
    return r && r->block.size() > 33 && (r->block[33] & 0x02);
}

bool FsModel::formsMode() const {
    const auto* r = registration(0);
    return r && r->block.size() > 33 && (r->block[33] & 0x10);
}

void FsModel::setOfdOnline(bool on) {
    config_.ofdOnline = on;
    // Going online acknowledges what has piled up at once, unless backlog_ is holding the exchange
    // back.
    if (on && !backlog_) acknowledgeAll();
}

void FsModel::acknowledgeAll() {
    const std::int64_t now = reference();
    for (auto& d : docs_) {
        if (!d.toOfd || d.ofdAck) continue;
        d.ofdAck = true;
        d.ofdTime = std::max(d.time, now);
    }
    // The last acknowledgement may be what a closed FS was waiting for.
    updatePhaseAfterOfd();
}

void FsModel::updatePhaseAfterOfd() {
    // Phase 15 is reached only from 7, so this can be called after an acknowledgement in any other
    // phase with no effect.
    if (phase_ == 7 && unsentCount() == 0) phase_ = 15;
}

// ---- commands ------------------------------------------------------------------

FsAnswer FsModel::execute(std::uint8_t command, ByteView data) {
    // Cleared before the size check, so a refused request cannot leave the previous command's
    // value behind.
    changed_ = false;
    // Handlers index into data without checking its length, so this test has to stay ahead of
    // dispatch().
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
            // The text is 14 characters, so two spaces are added; with the byte pushed after it
            // the answer is 17 bytes.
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
            // No date comes with this command; the document gets its time when it is finished.
            return begin(kFsClose, {});
        case fs_cmd::kBeginShiftOpen:
            return begin(kShiftOpen, data);
        case fs_cmd::kBeginShiftClose:
            return begin(kShiftClose, data);
        case fs_cmd::kBeginReceipt:
            // The latest registration decides whether a receipt or a form is begun. Both end with
            // the same finishing command, since isReceipt() accepts either.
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
            // Only the count of checks is cleared. The document stays marked and keeps its item
            // count and data.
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
            // Whether anything was open has to be read before the reset. Cancelling with no open
            // document succeeds and reports no change.
            changed_ = open_.has_value();
            open_.reset();
            return ok();
        // These share finish(), which picks the signing function from its table. Registration goes
        // its own way because its data includes the registration block.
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

}  // namespace kkt::tools
