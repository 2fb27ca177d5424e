#include "tools/bench/bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "core/command_codes.h"
#include "platform/platform.h"
#include "tools/bench/fiscal_items.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::bench {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTraceKept = 1000;
constexpr std::size_t kFsLinesKept = 2000;
constexpr std::size_t kPngsKept = 200;
constexpr auto kCommandLimit = std::chrono::seconds(180);
constexpr std::size_t kHistoryKept = 1000;
constexpr std::size_t kStepsKept = 10000;

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

json warningNames(std::uint8_t bits) {
    json out = json::array();
    if (bits & tools::fs_warning::kUrgentReplacement) out.push_back("FS to be replaced urgently");
    if (bits & tools::fs_warning::kResourceLow) out.push_back("FS resource running out");
    if (bits & tools::fs_warning::kMemoryFull) out.push_back("FS memory nearly full");
    if (bits & tools::fs_warning::kOfdTimeout) out.push_back("OFD answer overdue");
    return out;
}

std::string commandName(std::uint16_t code) {
    auto info = findCommand(code);
    return info ? std::string(info->purpose) : "unknown command";
}

// What the document is: documents open with centred lines (the user, the
// address, ...) and the last of them is the title. The register centres
// with spaces, so a line is centred when its margins are about equal.
std::string titleOf(const tools::escpos::Document& d) {
    std::vector<std::string> lines;  // CP866, one byte a character
    std::size_t width = 0;
    for (const auto& e : d.elements) {
        if (e.kind != tools::escpos::Element::Kind::Line) continue;
        std::string text;
        for (const auto& r : e.runs) text += r.unknown ? "" : r.text;
        text.erase(text.find_last_not_of(' ') + 1);
        if (text.empty()) continue;
        width = std::max(width, text.size());
        lines.push_back(std::move(text));
    }
    std::string title;
    for (const auto& l : lines) {
        const std::size_t left = l.find_first_not_of(' ');
        const std::size_t right = width - l.size();
        const bool centred = left > 0 && (left > right ? left - right : right - left) <= 1;
        if (centred)
            title = l.substr(left);
        else if (!title.empty())
            break;
    }
    if (title.empty() && !lines.empty())
        title = lines.front().substr(lines.front().find_first_not_of(' '));
    return cp866ToUtf8(title);
}

// The FD number the document prints ("ФД 12" on a line of its own), 0 for
// a document without one (the start-up banner, a copy's header).
std::uint32_t fdOf(const tools::escpos::Document& d) {
    static const std::string kFd = utf8ToCp866("ФД ");
    for (const auto& e : d.elements) {
        if (e.kind != tools::escpos::Element::Kind::Line) continue;
        std::string text;
        for (const auto& r : e.runs) text += r.unknown ? "" : r.text;
        const auto at = text.find_first_not_of(' ');
        if (at == std::string::npos || text.compare(at, kFd.size(), kFd) != 0) continue;
        std::uint64_t n = 0;
        std::size_t i = at + kFd.size(), digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
            n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (digits > 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
    }
    return 0;
}

std::string qrOf(const tools::escpos::Document& d) {
    for (const auto& e : d.elements)
        if (e.kind == tools::escpos::Element::Kind::Qr) return cp866ToUtf8(asText(e.data));
    return "";
}

json documentSummary(const tools::escpos::Document& d) {
    const std::uint32_t fd = fdOf(d);
    return {{"number", d.number},
            {"title", titleOf(d)},
            {"qr", qrOf(d)},
            {"cut", d.cut},
            {"fd", fd ? json(fd) : json(nullptr)}};
}

Bytes rawOf(const tools::escpos::Document& d) {
    Bytes out;
    for (const auto& c : d.commands) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// A tar archive (ustar), written file by file.
class TarWriter {
  public:
    void add(const std::string& name, const std::string& data) {
        char h[512] = {};
        std::snprintf(h, 100, "%s", name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
        std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(wallSeconds()));
        h[156] = '0';
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out_.append(h, sizeof h);
        out_ += data;
        out_.append((512 - data.size() % 512) % 512, '\0');
    }
    std::string finish() {
        out_.append(1024, '\0');
        return std::move(out_);
    }

  private:
    static long long wallSeconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::string out_;
};

std::string fileText(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (text.size() > limit) text.erase(0, text.size() - limit);  // the end matters most
    return text;
}

// Reads what a child writes and feeds it what it reads, until both ends close
// or the deadline passes; false on the deadline.
bool exchangeWithChild(int in, int out, int err, const std::string& input, std::string& stdoutText,
                       std::string& stderrText, Clock::time_point deadline) {
    std::size_t written = 0;
    if (input.empty()) {
        ::close(in);
        in = -1;
    }
    while (out >= 0 || err >= 0) {
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int n = ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[4096];
        int* ends[2] = {&out, &err};
        std::string* texts[2] = {&stdoutText, &stderrText};
        for (int i = 0; i < 2; ++i) {
            if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(*ends[i], buf, sizeof buf);
            if (got > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(*ends[i]);
                *ends[i] = -1;
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                ::close(in);
                in = -1;
            }
        }
    }
    const bool done = out < 0 && err < 0;
    for (int fd : {in, out, err})
        if (fd >= 0) ::close(fd);
    return done;
}

}  // namespace

// ---- events -----------------------------------------------------------------------

void EventHub::publish(const std::string& type, const json& data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(
            {next_++, type, data.dump(-1, ' ', false, json::error_handler_t::replace)});
        if (events_.size() > kKept) events_.pop_front();
    }
    cv_.notify_all();
}

std::vector<EventHub::Event> EventHub::since(std::uint64_t after, std::chrono::milliseconds wait,
                                             bool* lost) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return stopped_ || next_ - 1 > after; });
    std::vector<Event> out;
    if (lost) *lost = !events_.empty() && events_.front().id > after + 1;
    for (const auto& e : events_)
        if (e.id > after) out.push_back(e);
    return out;
}

std::uint64_t EventHub::last() const {
    std::lock_guard lock(mutex_);
    return next_ - 1;
}

bool EventHub::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void EventHub::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

// ---- start and stop ---------------------------------------------------------------

Bench::Bench(BenchOptions options) : options_(std::move(options)) {}

std::unique_ptr<Bench> Bench::start(const BenchOptions& options, std::string* error) {
    std::unique_ptr<Bench> b(new Bench(options));
    if (options.root.empty()) {
        char tmpl[] = "/tmp/kkt-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            *error = std::string("mkdtemp: ") + std::strerror(errno);
            return nullptr;
        }
        b->root_ = tmpl;
        b->ownRoot_ = true;
    } else {
        b->root_ = options.root;
    }
    if (!platform::makeParentDirs(b->root_ + "/nv/x")) {
        *error = "cannot create " + b->root_ + "/nv";
        return nullptr;
    }

    tools::FsSimOptions fo;
    fo.link = b->root_ + std::string(platform::kFsPort);
    fo.stateFile = b->root_ + "/fs-state.bin";
    b->fs_ = tools::FsSim::start(fo, error);
    if (!b->fs_) return nullptr;
    b->fs_->onRequest([p = b.get()](const tools::FsLogEntry& e) { p->onFsRequest(e); });

    tools::PrinterOptions po;
    po.link = b->root_ + std::string(platform::kPrinterPort);
    po.outputDir = b->root_ + "/paper";
    po.paperMm = options.paperMm;
    po.png = false;  // the page's pictures are drawn on request
    b->printer_ = tools::PrinterSim::start(po, error);
    if (!b->printer_) return nullptr;
    b->printer_->onReceived([p = b.get()] { p->paperDirty_ = true; });
    b->printer_->onDocument([p = b.get()](const tools::escpos::Document& d) {
        json j = documentSummary(d);
        j["printed_ms"] = wallMs();  // the printer's end of the document
        p->events_.publish("paper", j);
    });

    b->usb_ = tools::UsbLink::start({b->root_, "", "configured"}, error);
    if (!b->usb_) return nullptr;
    b->usb_->onBytes([p = b.get()](char d, ByteView bytes) { p->onHostBytes(d, bytes); });

    if (!b->startKktd(error)) return nullptr;
    b->pulse_ = std::thread([p = b.get()] { p->pulse(); });
    // The register greets with a printed banner: it comes before any step.
    b->lastStepDocument_ = b->waitForNewDocument(0);
    return b;
}

Bench::~Bench() {
    stopping_ = true;
    if (pulse_.joinable()) pulse_.join();
    events_.stop();
    stopKktd();
    {
        std::lock_guard lock(commandMutex_);  // a command still running ends first
    }
    usb_.reset();
    printer_.reset();
    fs_.reset();
    if (ownRoot_ && !options_.keep) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

void Bench::interrupt() {
    stopping_ = true;
    events_.stop();
    const pid_t pid = commandPid_.load();
    if (pid > 0) ::kill(pid, SIGKILL);
}

bool Bench::startKktd(std::string* error) {
    const std::string log = root_ + "/kktd.log";
    // Everything the child needs is made before the fork: other threads run.
    const std::string program = options_.kktd;
    const std::string rootVar = "KKT_ROOT=" + root_;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KKT_ROOT=", 9) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(rootVar.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // The register goes with the bench, even one killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
    kktd_ = pid;
    return true;
}

void Bench::killKktdLocked() {
    if (kktd_ > 0 && !kktdStatus_) {
        ::kill(kktd_, SIGKILL);
        int st = 0;
        ::waitpid(kktd_, &st, 0);
    }
    kktd_ = -1;
    kktdStatus_.reset();
}

int Bench::lastDocumentNumber() const {
    const auto docs = printer_->documents();
    return docs.empty() ? 0 : docs.back().number;
}

int Bench::waitForNewDocument(int after) {
    for (int i = 0; i < 100 && lastDocumentNumber() <= after; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return lastDocumentNumber();
}

bool Bench::powerCut(std::string* error) {
    const int before = lastDocumentNumber();
    bool ok;
    {
        std::lock_guard lock(kktdMutex_);
        killKktdLocked();
        ok = startKktd(error);
    }
    publishSwitches();
    if (ok) waitForNewDocument(before);  // the banner of the start, part of this step
    return ok;
}

bool Bench::reset(std::string* error) {
    const int before = lastDocumentNumber();
    bool ok;
    {
        std::lock_guard lock(kktdMutex_);
        killKktdLocked();
        fs_->clearFaults();
        fs_->withModel([](tools::FsModel& m) { m = tools::FsModel(); });
        {
            std::lock_guard s(switchMutex_);
            memory_ = tools::FsMemory::Normal;
            backlog_ = false;
            ofdOnline_ = true;
            daysLeft_.reset();
        }
        // The register's own memory: the EEPROM (serial number, ...) and
        // the files of settings, cashiers and its journal.
        std::error_code ec;
        std::filesystem::remove_all(root_ + "/nv", ec);
        std::filesystem::remove(root_ + std::string(platform::kEepromFile), ec);
        platform::makeParentDirs(root_ + "/nv/x");
        printer_->setState(tools::PrinterState::Ready);
        printer_->clearDocuments();
        usb_->setAttached(true);
        {
            std::lock_guard t(traceMutex_);
            trace_.clear();
            pendingIds_.clear();
            toRegister_ = {};
            toHost_ = {};
        }
        {
            std::lock_guard f(fsLogMutex_);
            fsLines_.clear();
            newFsLines_.clear();
        }
        {
            std::lock_guard pn(pngMutex_);
            pngs_.clear();
        }
        {
            std::lock_guard r(recordMutex_);
            history_.clear();
        }
        ok = startKktd(error);
    }
    events_.publish("reset", json::object());
    fsDirty_ = true;
    publishSwitches();
    if (ok) waitForNewDocument(before);
    return ok;
}

bool Bench::kktdRunning() {
    std::lock_guard lock(kktdMutex_);
    if (kktd_ < 0 || kktdStatus_) return false;
    int st = 0;
    if (::waitpid(kktd_, &st, WNOHANG) == kktd_) {
        kktdStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

void Bench::stopKktd() {
    if (!kktdRunning()) return;
    std::lock_guard lock(kktdMutex_);
    ::kill(kktd_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(kktd_, &st, WNOHANG) == kktd_) {
            kktdStatus_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(kktd_, SIGKILL);
    ::waitpid(kktd_, &st, 0);
    kktdStatus_ = 128 + SIGKILL;
}

// ---- live view --------------------------------------------------------------------

void Bench::pulse() {
    unsigned runningTicks = 0;
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (fsDirty_.exchange(false)) {
            json j;
            j["state"] = fsState();
            std::lock_guard lock(fsLogMutex_);
            j["log"] = newFsLines_;
            newFsLines_.clear();
            events_.publish("fs", j);
        }
        // A command that takes long shows how long, and what the FS was
        // last asked (settling a lost answer, waiting out a delay).
        json running;
        {
            std::lock_guard lock(recordMutex_);
            if (!runningName_.empty())
                running = {{"command", runningName_},
                           {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - runningSince_)
                                              .count()}};
        }
        if (!running.is_null() && ++runningTicks % 3 == 0) {
            std::lock_guard lock(fsLogMutex_);
            running["fs_last"] = fsLines_.empty() ? "" : fsLines_.back();
            events_.publish("running", running);
        }
        if (paperDirty_.exchange(false)) {
            const auto d = printer_->pendingDocument();
            if (!d.elements.empty())  // status queries alone print nothing
                events_.publish("printing",
                                {{"number", d.number}, {"commands", d.commands.size()}});
        }
    }
}

void Bench::onFsRequest(const tools::FsLogEntry& e) {
    {
        std::lock_guard lock(fsLogMutex_);
        fsLines_.push_back(e.text());
        if (fsLines_.size() > kFsLinesKept) fsLines_.pop_front();
        newFsLines_.push_back(fsLines_.back());
    }
    // The emulator's own log would grow without end; the lines above are kept.
    fs_->clearLog();
    if (!e.fault.empty()) {
        std::lock_guard lock(recordMutex_);
        if (!runningName_.empty() &&
            std::find(runningFaults_.begin(), runningFaults_.end(), e.fault) == runningFaults_.end())
            runningFaults_.push_back(e.fault);
    }
    fsDirty_ = true;
}

void Bench::onHostBytes(char direction, ByteView bytes) {
    std::vector<json> entries;
    {
        std::lock_guard lock(traceMutex_);
        tools::ReplyDecoder& dec = direction == '>' ? toRegister_ : toHost_;
        dec.feed(bytes);
        while (auto item = dec.next()) {
            json e;
            tools::TraceEvent t{direction, std::chrono::system_clock::now(), item->bytes, ""};
            e["dir"] = std::string(1, direction);
            e["ms"] = wallMs();
            e["hex"] = toHex(item->bytes);
            using Kind = tools::ReplyDecoder::Kind;
            if (item->kind == Kind::Reply && direction == '>') {
                const auto code = item->reply.code;
                e["code"] = code;
                e["name"] = commandName(code);
                e["id"] = item->reply.id;
                pendingIds_.emplace_back(item->reply.id, code);
                if (pendingIds_.size() > 64) pendingIds_.erase(pendingIds_.begin());
            } else if (item->kind == Kind::Reply) {
                const auto code = item->reply.code;
                e["result"] = code;
                e["name"] = std::string(describeResult(code).name);
                e["id"] = item->reply.id;
                auto it = std::find_if(pendingIds_.rbegin(), pendingIds_.rend(),
                                       [&](const auto& p) { return p.first == item->reply.id; });
                if (it != pendingIds_.rend()) {
                    e["command"] = it->second;
                    e["command_name"] = commandName(it->second);
                }
            } else if (direction == '>' && item->bytes == Bytes{0x05}) {
                t.note = "re-send request";
            } else {
                t.note = item->kind == Kind::BadCrc       ? "bad CRC"
                         : item->kind == Kind::BadPayload ? "payload too short"
                                                          : "noise";
            }
            if (!t.note.empty()) e["note"] = t.note;
            e["line"] = tools::formatTrace(t);
            trace_.push_back(e);
            if (trace_.size() > kTraceKept) trace_.pop_front();
            entries.push_back(std::move(e));
        }
    }
    for (const auto& e : entries) events_.publish("trace", e);
}

// ---- what the page shows ----------------------------------------------------------

json Bench::fsStateLocked(const tools::FsModel& m) {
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

json Bench::fsState() {
    json j = fs_->withModelRead([this](const tools::FsModel& m) { return fsStateLocked(m); });
    json faults = json::array();
    for (const auto& f : fs_->faults()) faults.push_back(f.text());
    j["faults"] = faults;
    std::lock_guard lock(switchMutex_);
    j["memory"] = nameOf(kMemoryStates, memory_);
    j["ofd_backlog"] = backlog_;
    j["ofd_online"] = ofdOnline_;
    j["days_left"] = daysLeft_ ? json(*daysLeft_) : json(nullptr);
    return j;
}

json Bench::switches() {
    return {{"printer", nameOf(kPrinterStates, printer_->state())},
            {"usb_attached", usb_->attached()},
            {"register_running", kktdRunning()}};
}

void Bench::publishSwitches() {
    events_.publish("switches", switches());
}

json Bench::state() {
    json j = switches();
    j["fs"] = fsState();
    j["host_port"] = usb_->hostPort();
    j["root"] = root_;
    j["paper_mm"] = options_.paperMm;
    j["last_event"] = events_.last();
    return j;
}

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
            if (it->kind) d["total"] = host::amountText(static_cast<std::int64_t>(it->sums.total));
            list.push_back(std::move(d));
        }
        return list;
    });
}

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

json Bench::paper() {
    json list = json::array();
    const auto pending = printer_->pendingDocument();
    if (!pending.elements.empty()) {
        json p = documentSummary(pending);
        p["printing"] = true;
        list.push_back(p);
    }
    const auto docs = printer_->documents();
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) list.push_back(documentSummary(*it));
    return list;
}

namespace {
std::optional<tools::escpos::Document> findDocument(tools::PrinterSim& p, int number) {
    // The one printing answers to 0 and to its own number.
    if (auto pending = p.pendingDocument(); number == 0 || number == pending.number)
        return pending;
    for (auto& d : p.documents())
        if (d.number == number) return d;
    return std::nullopt;
}
}  // namespace

std::optional<json> Bench::paperEntry(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    json j = documentSummary(*d);
    j["text"] = d->text(options_.paperMm);
    json decoded = json::parse(d->json(), nullptr, false);
    j["commands"] = decoded.is_discarded() ? json::array() : decoded["commands"];
    return j;
}

std::optional<Bytes> Bench::paperPng(int number) {
    if (number > 0) {
        std::lock_guard lock(pngMutex_);
        if (auto it = pngs_.find(number); it != pngs_.end()) return it->second;
    }
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    Bytes png = tools::escpos::encodePng(tools::escpos::renderBitmap(*d, options_.paperMm));
    if (png.empty()) return std::nullopt;
    if (number > 0 && d->cut) {  // one still printing is drawn again next time
        std::lock_guard lock(pngMutex_);
        pngs_[number] = png;
        if (pngs_.size() > kPngsKept) pngs_.erase(pngs_.begin());
    }
    return png;
}

json Bench::trace() {
    std::lock_guard lock(traceMutex_);
    return json(std::vector<json>(trace_.begin(), trace_.end()));
}

json Bench::fsLog() {
    std::lock_guard lock(fsLogMutex_);
    return json(std::vector<std::string>(fsLines_.begin(), fsLines_.end()));
}

// ---- switches ---------------------------------------------------------------------

void Bench::setPrinterState(tools::PrinterState s) {
    printer_->setState(s);
    publishSwitches();
}

void Bench::setUsbAttached(bool attached) {
    usb_->setAttached(attached);
    publishSwitches();
}

void Bench::addFault(const tools::FsFault& f) {
    fs_->addFault(f);
    fsDirty_ = true;
}

void Bench::clearFaults() {
    fs_->clearFaults();
    fsDirty_ = true;
}

void Bench::setMemory(tools::FsMemory m) {
    fs_->withModel([m](tools::FsModel& model) { model.setMemory(m); });
    std::lock_guard lock(switchMutex_);
    memory_ = m;
    fsDirty_ = true;
}

void Bench::setDaysLeft(int days) {
    fs_->withModel([days](tools::FsModel& model) { model.setDaysLeft(days); });
    std::lock_guard lock(switchMutex_);
    daysLeft_ = days;
    fsDirty_ = true;
}

void Bench::setOfdBacklog(bool on) {
    fs_->withModel([on](tools::FsModel& model) { model.setOfdBacklog(on); });
    std::lock_guard lock(switchMutex_);
    backlog_ = on;
    fsDirty_ = true;
}

void Bench::setOfdOnline(bool on) {
    fs_->withModel([on](tools::FsModel& model) { model.setOfdOnline(on); });
    std::lock_guard lock(switchMutex_);
    ofdOnline_ = on;
    fsDirty_ = true;
}

void Bench::acknowledgeOfd() {
    fs_->withModel([](tools::FsModel& model) { model.acknowledgeAll(); });
    fsDirty_ = true;
}

// ---- host commands ----------------------------------------------------------------

CommandResult Bench::runCommand(const std::string& name, const std::vector<std::string>& args,
                                const std::string& input) {
    std::lock_guard lock(commandMutex_);
    {
        std::lock_guard r(recordMutex_);
        runningName_ = name;
        runningSince_ = Clock::now();
        runningFaults_.clear();
    }
    CommandResult r = runKktctl(args, input);
    std::lock_guard rl(recordMutex_);
    runningName_.clear();
    r.faultsUsed = std::move(runningFaults_);
    return r;
}

CommandResult Bench::runKktctl(const std::vector<std::string>& args, const std::string& input) {
    CommandResult r;
    const auto began = Clock::now();
    std::vector<std::string> argv = {options_.kktctl, "--port", usb_->hostPort(), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return r;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : in) ::close(fd);
        return r;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return r;
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        r.errorText = "fork failed";
        return r;
    }
    commandPid_ = pid;
    if (stopping_) ::kill(pid, SIGKILL);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string stdoutText;
    const bool finished = exchangeWithChild(in[1], out[0], err[0], input, stdoutText, r.errorText,
                                            began + kCommandLimit);
    if (!finished) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    commandPid_ = -1;
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!finished) r.errorText += "kkt-bench: the command did not end in time and was stopped\n";
    // --json prints one object on the last line.
    const auto lastLine =
        stdoutText.find_last_of('\n', stdoutText.size() >= 2 ? stdoutText.size() - 2 : 0);
    const std::string tail =
        lastLine == std::string::npos ? stdoutText : stdoutText.substr(lastLine + 1);
    r.reply = json::parse(tail, nullptr, false);
    if (r.reply.is_discarded()) r.reply = nullptr;
    r.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    return r;
}

// ---- history, documents and the session ------------------------------------------

json Bench::history() {
    std::lock_guard lock(recordMutex_);
    return json(std::vector<json>(history_.begin(), history_.end()));
}

void Bench::addHistory(json row) {
    std::lock_guard lock(recordMutex_);
    history_.push_back(std::move(row));
    if (history_.size() > kHistoryKept) history_.pop_front();
}

json Bench::documents(const std::string& type, std::optional<std::uint32_t> fd,
                      const std::string& text) {
    // The archive's type of each FD, read once.
    const auto types = fs_->withModelRead([](const tools::FsModel& m) {
        std::map<std::uint32_t, std::string> t;
        for (const auto& d : m.archive()) t[d.number] = documentTypeName(d.type);
        return t;
    });
    std::vector<tools::escpos::Document> docs;
    if (auto p = printer_->pendingDocument(); !p.elements.empty()) docs.push_back(std::move(p));
    auto done = printer_->documents();
    docs.insert(docs.end(), std::make_move_iterator(done.rbegin()),
                std::make_move_iterator(done.rend()));
    json out = json::array();
    for (const auto& d : docs) {
        json j = documentSummary(d);
        const std::uint32_t n = fdOf(d);
        const auto t = types.find(n);
        j["type"] = n && t != types.end() ? t->second : "non-fiscal";
        j["printing"] = !d.cut;
        if (fd && n != *fd) continue;
        if (!type.empty() && j["type"].get<std::string>().find(type) == std::string::npos &&
            j["title"].get<std::string>().find(type) == std::string::npos)
            continue;
        if (!text.empty() && d.text(options_.paperMm).find(text) == std::string::npos) continue;
        out.push_back(std::move(j));
    }
    return out;
}

std::optional<Bytes> Bench::paperRaw(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    return rawOf(*d);
}

std::optional<std::string> Bench::paperText(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    return d->text(options_.paperMm);
}

void Bench::clearRoll() {
    printer_->clearDocuments();
    {
        std::lock_guard lock(pngMutex_);
        pngs_.clear();
    }
    events_.publish("roll-cleared", json::object());
}

std::string Bench::exportArchive() {
    TarWriter tar;
    tar.add("kkt-session/trace.json", trace().dump(1));
    std::string log;
    for (const auto& l : fsLog()) log += l.get<std::string>() + "\n";
    tar.add("kkt-session/fs-log.txt", log);
    for (const auto& d : printer_->documents()) {
        char name[64];
        std::snprintf(name, sizeof name, "kkt-session/paper/%05d", d.number);
        tar.add(std::string(name) + ".txt", d.text(options_.paperMm));
        const Bytes raw = rawOf(d);
        tar.add(std::string(name) + ".escpos", std::string(raw.begin(), raw.end()));
        if (auto png = paperPng(d.number))
            tar.add(std::string(name) + ".png", std::string(png->begin(), png->end()));
    }
    // The state file is written under the emulator's lock; read it there too.
    const std::string state =
        fs_->withModelRead([&](const tools::FsModel&) { return fileText(root_ + "/fs-state.bin", 1 << 26); });
    tar.add("kkt-session/fs-state.bin", state);
    tar.add("kkt-session/fs.json", fsState().dump(1));
    tar.add("kkt-session/archive.json", archive().dump(1));
    tar.add("kkt-session/history.json", history().dump(1));
    tar.add("kkt-session/scenario.json", scenario().dump(1));
    tar.add("kkt-session/kktd.log", fileText(root_ + "/kktd.log", 4 << 20));
    return tar.finish();
}

// ---- scenarios --------------------------------------------------------------------

json Bench::printedSince(int& last) {
    // The last document of a step may still be on its way to the cut: wait
    // while bytes come (the register may also leave the next header waiting).
    for (int i = 0; i < 30; ++i) {
        const auto before = printer_->pendingDocument().commands.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (printer_->pendingDocument().commands.size() == before) break;
    }
    json out = json::array();
    for (const auto& d : printer_->documents()) {
        if (d.number <= last) continue;
        out.push_back({{"title", titleOf(d)}, {"text", comparableText(d.text(options_.paperMm))}});
        last = d.number;
    }
    return out;
}

void Bench::recordStep(json step) {
    int last;
    {
        std::lock_guard lock(recordMutex_);
        last = lastStepDocument_;
    }
    step["printed"] = printedSince(last);
    std::lock_guard lock(recordMutex_);
    lastStepDocument_ = std::max(lastStepDocument_, last);
    if (steps_.size() < kStepsKept) steps_.push_back(std::move(step));
}

json Bench::scenario() {
    std::lock_guard lock(recordMutex_);
    return {{"kkt_bench_scenario", 1}, {"paper_mm", options_.paperMm}, {"steps", steps_}};
}

void Bench::restartScenario() {
    const auto docs = printer_->documents();
    std::lock_guard lock(recordMutex_);
    steps_.clear();
    if (!docs.empty()) lastStepDocument_ = docs.back().number;
}

std::string comparableText(const std::string& text) {
    struct Mask {
        std::regex pattern;
        const char* with;
    };
    static const Mask kMasks[] = {
        {std::regex(R"(\d\d\.\d\d\.\d{4})"), "DD.MM.YYYY"},
        {std::regex(R"(\d\d:\d\d(:\d\d)?)"), "hh:mm"},
        {std::regex(R"(ФП +\d+)"), "ФП #"},
        {std::regex(R"(t=\d{8}T\d{4,6})"), "t=#"},
        {std::regex(R"(fp=\d+)"), "fp=#"},
    };
    std::string out = text;
    for (const auto& m : kMasks) out = std::regex_replace(out, m.pattern, m.with);
    return out;
}

}  // namespace kkt::bench
