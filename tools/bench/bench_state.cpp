// What the page shows of the FS, the printer and the link, and the
// switches a tester sets on them.
#include "tools/bench/bench.h"
#include "tools/bench/fiscal_items.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// A phase without a name here is shown by its number: 5 gives "phase 5".
std::string phaseName(std::uint8_t phase) {
    switch (phase) {
        case 1:
            return "readiness";
        case 3:
            return "fiscal mode";
        case 7:
            return "post-fiscal";
        case 15:
            return "archive only";
        default:
            return "phase " + std::to_string(phase);
    }
}

// The bits are independent, so several names may come back together; none set gives an empty
// array.
json warningNames(std::uint8_t bits) {
    json out = json::array();
    if (bits & tools::fs_warning::kUrgentReplacement) out.push_back("FS to be replaced urgently");
    if (bits & tools::fs_warning::kResourceLow) out.push_back("FS resource running out");
    if (bits & tools::fs_warning::kMemoryFull) out.push_back("FS memory nearly full");
    if (bits & tools::fs_warning::kOfdTimeout) out.push_back("OFD answer overdue");
    return out;
}

}  // namespace

// Reads a model the caller already has access to; fsState calls it inside withModelRead, so these
// fields belong to one moment.
json Bench::fsStateLocked(const tools::FsModel& m) {
    // 0 means no document is open, and its name is then left empty.
    const std::uint8_t open = m.openDocumentType();
    json j = {{"phase", m.phase()},
              {"phase_name", phaseName(m.phase())},
              {"shift_open", m.shiftOpen()},
              {"shift_number", m.shiftNumber()},
              {"open_document", open},
              {"open_document_name", open ? documentTypeName(open) : ""},
              {"last_document", m.lastDocumentNumber()},
              {"unsent", m.unsentCount()},
              {"warnings", m.warnings()},
              {"warning_names", warningNames(m.warnings())},
              {"documents", m.archive().size()}};
    return j;
}

// Puts together the model, the faults and the switches, each read on its own. switchMutex_ is
// taken after withModelRead has returned, and the setters below do likewise, so the two locks are
// not nested.
json Bench::fsState() {
    json j = fs_->withModelRead([this](const tools::FsModel& m) { return fsStateLocked(m); });
    json faults = json::array();
    for (const auto& f : fs_->faults()) faults.push_back(f.text());
    j["faults"] = faults;
    std::lock_guard lock(switchMutex_);
    j["memory"] = nameOf(kMemoryStates, memory_);
    j["ofd_backlog"] = backlog_;
    j["ofd_online"] = ofdOnline_;
    // Null until setDaysLeft has been called, which tells "not set" from 0 days.
    j["days_left"] = daysLeft_ ? json(*daysLeft_) : json(nullptr);
    return j;
}

json Bench::switches() {
    return {{"printer", nameOf(kPrinterStates, printer_->state())},
            {"usb_attached", usb_->attached()},
            {"register_running", kktdRunning()}};
}

// Sends all the switches whichever one changed, so a reader can replace its whole set.
void Bench::publishSwitches() {
    events_.publish("switches", switches());
}

// The switches lie at the top level, the FS has its own key.
json Bench::state() {
    json j = switches();
    j["fs"] = fsState();
    j["host_port"] = usb_->hostPort();
    j["root"] = root_;
    j["paper_mm"] = options_.paperMm;
    j["last_event"] = events_.last();
    return j;
}

// Newest first. The list is built inside the callback because `docs` refers into the model and
// must not be used after the read ends.
json Bench::archive() {
    return fs_->withModelRead([](const tools::FsModel& m) {
        json list = json::array();
        const auto& docs = m.archive();
        for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
            json d = {{"number", it->number},
                      {"type", it->type},
                      {"type_name", documentTypeName(it->type)},
                      {"time", host::isoTime(it->time)},
                      {"fiscal_sign", it->fiscalSign},
                      {"shift", it->shiftNumber},
                      {"ofd_ack", it->ofdAck}};
            // Only documents with a kind get a total; for the others the key is missing, not zero.
            if (it->kind) d["total"] = host::amountText(static_cast<std::int64_t>(it->sums.total));
            list.push_back(std::move(d));
        }
        return list;
    });
}

// As a row of archive(), with the items and the kind added; nullopt when the archive has no such
// number. The lambda names its return type because it returns both json and nullopt.
std::optional<json> Bench::archiveEntry(std::uint32_t number) {
    return fs_->withModelRead([number](const tools::FsModel& m) -> std::optional<json> {
        for (const auto& d : m.archive()) {
            if (d.number != number) continue;
            json j = {{"number", d.number},
                      {"type", d.type},
                      {"type_name", documentTypeName(d.type)},
                      {"time", host::isoTime(d.time)},
                      {"fiscal_sign", d.fiscalSign},
                      {"shift", d.shiftNumber},
                      {"ofd_ack", d.ofdAck},
                      {"items", describeItems(d.items)}};
            if (d.kind) {
                j["kind"] = d.kind;
                j["total"] = host::amountText(static_cast<std::int64_t>(d.sums.total));
            }
            return j;
        }
        return std::nullopt;
    });
}

// Published after the change, as the event reads the state back from the printer.
void Bench::setPrinterState(tools::PrinterState s) {
    printer_->setState(s);
    publishSwitches();
}

void Bench::setUsbAttached(bool attached) {
    usb_->setAttached(attached);
    publishSwitches();
}

// Nothing is published here: the flag makes pulse send the new FS state in its next round.
void Bench::addFault(const tools::FsFault& f) {
    fs_->addFault(f);
    fsDirty_ = true;
}

void Bench::clearFaults() {
    fs_->clearFaults();
    fsDirty_ = true;
}

// The model gets the setting first, then memory_ keeps it for fsState to report. The flag is set
// after both, so the event it causes does not carry the old value.
void Bench::setMemory(tools::FsMemory m) {
    fs_->withModel([m](tools::FsModel& model) { model.setMemory(m); });
    std::lock_guard lock(switchMutex_);
    memory_ = m;
    fsDirty_ = true;
}

// Same order as setMemory: the model, the copy that fsState shows, then the flag.
void Bench::setDaysLeft(int days) {
    fs_->withModel([days](tools::FsModel& model) { model.setDaysLeft(days); });
    std::lock_guard lock(switchMutex_);
    daysLeft_ = days;
    fsDirty_ = true;
}

// backlog_ is a copy of what was asked for; the number of unsent documents in fsState comes from
// the model itself.
void Bench::setOfdBacklog(bool on) {
    fs_->withModel([on](tools::FsModel& model) { model.setOfdBacklog(on); });
    std::lock_guard lock(switchMutex_);
    backlog_ = on;
    fsDirty_ = true;
}

// ofdOnline_ changes after the model does, so for a moment fsState may still show the old value;
// the flag then brings a fresh one.
void Bench::setOfdOnline(bool on) {
    fs_->withModel([on](tools::FsModel& model) { model.setOfdOnline(on); });
    std::lock_guard lock(switchMutex_);
    ofdOnline_ = on;
    fsDirty_ = true;
}

// No switch changes here; the unsent count and the acknowledgements are read from the model, so
// the flag is enough to show them.
void Bench::acknowledgeOfd() {
    fs_->withModel([](tools::FsModel& model) { model.acknowledgeAll(); });
    fsDirty_ = true;
}

}  // namespace kkt::bench
