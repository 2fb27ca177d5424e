// The FS emulator on a serial line: framing, faults, the request log, the
// state file and line-speed emulation.
#include "tools/fs-sim/fs_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "platform/platform.h"

namespace kkt::tools {
namespace {

// Each frame opens with this byte. serve() searches the input for it, and the noise that send()
// puts before an answer must not contain it.
constexpr std::uint8_t kStart = 0x04;
// A frame that stops arriving for this long is dropped.
constexpr int kInterByteTimeoutMs = 1000;

// Accepts decimal or 0x-prefixed hex, and only if the whole text is used: "0x15" gives 21, while
// "15ms", "0x", an empty string, a negative value or one too large for int gives nothing.
std::optional<int> parseNumber(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

std::string hexShort(ByteView b, std::size_t limit = 24) {
    if (b.size() <= limit) return toHex(b);
    return toHex(b.first(limit)) + " ... (" + std::to_string(b.size()) + " bytes)";
}

std::int64_t msSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- faults --------------------------------------------------------------------

std::optional<FsFault> parseFsFault(std::string_view spec, std::string* error) {
    auto bad = [&](const std::string& why) -> std::optional<FsFault> {
        if (error) *error = "fault '" + std::string(spec) + "': " + why;
        return std::nullopt;
    };
    FsFault f;
    bool effect = false;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        std::string_view item = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        const auto eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        // Parsed before the key is known. Keys without a number ignore the result, and the others
        // check it through needNumber with their own upper limit.
        const auto number = parseNumber(value);
        auto needNumber = [&](int max) -> std::optional<int> {
            if (!number || *number > max) return std::nullopt;
            return number;
        };
        if (key == "cmd") {
            if (value == "any")
                f.command = -1;
            else if (auto n = needNumber(255))
                f.command = *n;
            else
                return bad("cmd takes 0..255 (0x.. for hex) or any");
        } else if (key == "count" || key == "next") {
            if (value == "all")
                f.count = -1;
            else if (auto n = needNumber(1000000); n && *n > 0)
                f.count = *n;
            else
                return bad(std::string(key) + " takes a positive number or all");
        } else if (key == "error") {
            auto n = needNumber(255);
            if (!n || *n == 0) return bad("error takes a status 1..255");
            f.error = static_cast<std::uint8_t>(*n);
            effect = true;
        } else if (key == "silent" && value.empty()) {
            f.silent = effect = true;
        } else if (key == "lost" && value.empty()) {
            f.lost = effect = true;
        } else if (key == "delay") {
            auto n = needNumber(600000);
            if (!n) return bad("delay takes milliseconds");
            f.delayMs = *n;
            effect = true;
        } else if (key == "crc" && value.empty()) {
            f.badCrc = effect = true;
        } else if (key == "noise") {
            // A bare "noise" means 3 bytes and a bare "split" below means 20 ms; a value that is
            // given must be a number in range.
            auto n = value.empty() ? std::optional<int>(3) : needNumber(4096);
            if (!n || *n == 0) return bad("noise takes a byte count");
            f.noise = *n;
            effect = true;
        } else if (key == "split") {
            auto n = value.empty() ? std::optional<int>(20) : needNumber(600000);
            if (!n) return bad("split takes milliseconds");
            f.splitMs = *n;
            effect = true;
        } else if (key == "truncate") {
            auto n = needNumber(65535);
            if (!n) return bad("truncate takes a byte count");
            f.truncate = *n;
            effect = true;
        } else {
            return bad("unknown item '" + std::string(item) + "'");
        }
    }
    // cmd, count and next only choose which requests match. A spec such as "cmd=0x15,count=2"
    // would use up its count without doing anything, so it is an error.
    if (!effect)
        return bad("no effect (error=, silent, lost, delay=, crc, noise, split, truncate=)");
    return f;
}

std::string FsFault::text() const {
    char cmd[16];
    // Formatted even for "any", where it goes unused: -1 prints as 0xFFFFFFFF, which still fits
    // the buffer.
    std::snprintf(cmd, sizeof cmd, "0x%02X", command);
    std::string s = command < 0 ? "cmd=any" : std::string("cmd=") + cmd;
    s += count < 0 ? ",count=all" : ",count=" + std::to_string(count);
    if (error) s += ",error=" + std::to_string(*error);
    if (silent) s += ",silent";
    if (lost) s += ",lost";
    if (delayMs) s += ",delay=" + std::to_string(delayMs);
    if (badCrc) s += ",crc";
    if (noise) s += ",noise=" + std::to_string(noise);
    // Zero is a real setting for split and truncate, so "unset" is -1 and the test is >= 0, unlike
    // delay and noise, where 0 means off.
    if (splitMs >= 0) s += ",split=" + std::to_string(splitMs);
    if (truncate >= 0) s += ",truncate=" + std::to_string(truncate);
    return s;
}

std::string FsLogEntry::text() const {
    const std::time_t secs = static_cast<std::time_t>(wallMs / 1000);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char head[64];
    // Local wall time, then the time since start in seconds: an elapsedMs of 12345 prints as
    // +12.345s.
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d +%lld.%03llds ", tm.tm_hour, tm.tm_min,
                  tm.tm_sec, static_cast<int>(wallMs % 1000),
                  static_cast<long long>(elapsedMs / 1000),
                  static_cast<long long>(elapsedMs % 1000));
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "%02X", command);
    std::string s = std::string(head) + "-> " + cmd + " [" + hexShort(data) + "]";
    if (status) {
        char st[8];
        std::snprintf(st, sizeof st, "%02X", *status);
        s += "  <- " + std::string(st) + " [" + hexShort(answer) + "]";
    } else {
        s += "  <- (no answer)";
    }
    if (!fault.empty()) s += "  fault " + fault;
    if (const FsCommandInfo* c = findFsCommand(command); c && !c->name.empty())
        s += "  (" + std::string(c->name) + ")";
    return s;
}

// ---- the device ----------------------------------------------------------------

std::unique_ptr<FsSim> FsSim::start(const FsSimOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<FsSim> {
        if (error) *error = why;
        return nullptr;
    };
    if (options.model.fsNumber.size() != 16) return fail("the FS number must have 16 characters");
    std::optional<FsModel> model;
    // An existing state file wins over options.model, which then serves only for the length check
    // above. A file that fails to load is an error and is not replaced by a fresh FS.
    if (!options.stateFile.empty() && platform::fileExists(options.stateFile)) {
        std::ifstream f(options.stateFile, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::string why;
        model = FsModel::load(bytes, &why);
        if (!model) return fail("state file " + options.stateFile + ": " + why);
    } else {
        model = FsModel(options.model, msSinceEpoch() / 1000);
    }
    model->setLenient(options.lenient);
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<FsSim> sim(new FsSim(options, std::move(*model)));
    if (!options.tty.empty()) {
        sim->fd_ = platform::openSerial(options.tty, 115200);
        if (sim->fd_ <= 0) return fail("cannot open " + options.tty);
        sim->ttyPath_ = options.tty;
    } else {
        std::string why;
        sim->pty_ = Pty::create(&why);
        if (!sim->pty_) return fail(why);
        sim->fd_ = sim->pty_->master();
        sim->ttyPath_ = sim->pty_->slavePath();
        if (!options.link.empty() && !sim->pty_->linkTo(options.link, &why)) return fail(why);
    }
    if (!sim->serving_.open()) return fail("pipe failed");
    {
        // No other thread runs yet, but saveLocked() expects its caller to hold the mutex.
        std::lock_guard lock(sim->mutex_);
        sim->saveLocked();  // a new state file exists from the start
    }
    // The thread holds a plain pointer to the object. That works because the destructor stops the
    // thread before any member is destroyed.
    sim->serving_.start([s = sim.get()] { s->serve(); });
    return sim;
}

// faults_ is copied from the member options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before faults_ in the class.
FsSim::FsSim(FsSimOptions options, FsModel model)
    : options_(std::move(options)),
      started_(std::chrono::steady_clock::now()),
      model_(std::move(model)),
      faults_(options_.faults) {}

FsSim::~FsSim() {
    serving_.stop();  // before the port it serves is closed
    // With a pseudo-terminal, fd_ is only borrowed from pty_, so it is closed here only when
    // start() opened a tty itself.
    if (!pty_ && fd_ > 0) platform::closeSerial(fd_);
}

const std::string& FsSim::linkPath() const {
    // Static, so that the returned reference stays valid when there is no pseudo-terminal.
    static const std::string none;
    return pty_ ? pty_->link() : none;
}

void FsSim::addFault(const FsFault& f) {
    std::lock_guard lock(mutex_);
    // Order matters: handleFrame() takes the first fault that matches, so a new one waits behind
    // earlier faults for the same command.
    faults_.push_back(f);
}

void FsSim::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<FsFault> FsSim::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<FsLogEntry> FsSim::requestLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void FsSim::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Counts entries now in the log, not requests since the call: it returns true at once if n are
// already there, and clearLog() starts the count again. False means the timeout passed first.
bool FsSim::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void FsSim::onRequest(std::function<void(const FsLogEntry&)> f) {
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(f);
}

// The caller must hold mutex_, since the model is read here. Without a state file this does
// nothing.
void FsSim::saveLocked() {
    if (options_.stateFile.empty()) return;
    const Bytes bytes = model_.save();
    const std::string tmp = options_.stateFile + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            std::fprintf(stderr, "kkt-fs-sim: cannot write %s\n", tmp.c_str());
            // Returning before the rename leaves the previous state file as it was.
            return;
        }
    }
    // Replaced in one step, so a crash never leaves half a state.
    if (std::rename(tmp.c_str(), options_.stateFile.c_str()) != 0)
        std::fprintf(stderr, "kkt-fs-sim: cannot replace %s\n", options_.stateFile.c_str());
}

// The serving thread's loop: wait for bytes or the stop signal, collect input in buf, and hand
// each complete frame to handleFrame(). Requests are answered one at a time and in order, as a
// slow answer holds up the next read.
void FsSim::serve() {
    Bytes buf;
    auto lastByte = std::chrono::steady_clock::now();
    std::uint8_t chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {serving_.stopFd(), POLLIN, 0}};
        // With nothing buffered there is no deadline, so it waits without limit. With a partial
        // frame it wakes every 100 ms so that the timeout check at the end of the loop can run
        // even if no more bytes come.
        const int n = ::poll(fds, 2, buf.empty() ? -1 : 100);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            // Only real input moves lastByte, so the timeout measures silence on the line and not
            // the age of the frame.
            if (got > 0) {
                buf.insert(buf.end(), chunk, chunk + got);
                lastByte = std::chrono::steady_clock::now();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            ::usleep(10000);  // the register reopens its port
        }
        // Frames: noise before the start byte is dropped, like the register does.
        for (;;) {
            // If there is no start byte, find returns end() and the whole buffer is dropped.
            const auto start = std::find(buf.begin(), buf.end(), kStart);
            buf.erase(buf.begin(), start);
            if (buf.size() < 3) break;
            const std::size_t len = loadLe16(buf, 1);
            if (len == 0) {  // no code byte: not a frame
                // Only the start byte goes, and the search resumes right after it, because a real
                // frame may begin in the bytes that follow.
                buf.erase(buf.begin());
                continue;
            }
            // A frame is the start byte, two length bytes, len bytes of code and data, and two
            // bytes at the end. A command without data has len 1 and takes 6 bytes. A shorter
            // buffer waits for more input.
            if (buf.size() < len + 5) break;
            const Bytes frame(buf.begin(), buf.begin() + static_cast<long>(len + 5));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(len + 5));
            handleFrame(frame);
        }
        if (!buf.empty() && std::chrono::steady_clock::now() - lastByte >
                                std::chrono::milliseconds(kInterByteTimeoutMs))
            buf.clear();
    }
}

// Handles one request: picks a fault, runs the model, logs the outcome and sends the answer. The
// model, faults and log are touched under the lock; the callback and the sending, which may sleep
// for long, come after it is released.
void FsSim::handleFrame(ByteView frame) {
    FsReq req;
    const std::uint8_t parse = req.parse(frame);
    FsLogEntry entry;
    entry.wallMs = msSinceEpoch();
    entry.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started_)
                          .count();
    entry.command = req.code();
    entry.data = req.data();
    std::optional<FsFault> fault;
    std::function<void(const FsLogEntry&)> notify;
    FsAnswer answer;
    {
        std::lock_guard lock(mutex_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->command >= 0 && it->command != req.code()) continue;
            // Copied before the count is lowered, as the entry may be erased on the next line. The
            // log therefore shows the count before this use: a fault with count=2 logs count=2,
            // then count=1, and is gone. A count of -1 is not lowered.
            fault = *it;
            if (it->count > 0 && --it->count == 0) faults_.erase(it);
            break;
        }
        if (fault) entry.fault = fault->text();
        // Comes before the fault branches, so a bad frame is answered with an error even under
        // silent, and the model does not see it. It still uses up the matching fault.
        if (parse != 0) {
            answer = {fs_error::kBadCommand, {}};  // a frame it cannot trust
            entry.fault += entry.fault.empty() ? "bad request frame" : "; bad request frame";
        } else if (fault && fault->silent) {
            // Taken as never received: nothing runs, nothing answers.
        } else if (fault && fault->error) {
            answer = {*fault->error, {}};
        } else {
            answer = model_.execute(req.code(), req.data());
            // Saved before the answer is sent, so by then the change has already been passed to
            // the state file.
            if (model_.changed()) saveLocked();
            if (fault && fault->truncate >= 0 &&
                answer.data.size() > static_cast<std::size_t>(fault->truncate))
                answer.data.resize(static_cast<std::size_t>(fault->truncate));
        }
        // A lost answer leaves the status empty here although the command ran and the state
        // changed, so in the log it looks like silent apart from the fault text.
        const bool answered = !(fault && (fault->silent || fault->lost)) || parse != 0;
        if (answered) {
            entry.status = answer.status;
            entry.answer = answer.data;
        }
        // Logged before the answer is written, so waitForRequests() can return while the answer is
        // still on its way.
        log_.push_back(entry);
        notify = onRequest_;
        logged_.notify_all();
    }
    // Called without the lock, so the callback may use methods that take the mutex. It runs before
    // the answer goes out, so a slow callback delays the register.
    if (notify) notify(entry);
    if (entry.status)
        send(FsReq(answer.status, answer.data).serialize(), fault ? &*fault : nullptr);
}

void FsSim::send(Bytes bytes, const FsFault* fault) {
    if (fault && fault->delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    // XOR with a nonzero value changes the byte whatever it was, so the check bytes cannot match
    // by chance.
    if (fault && fault->badCrc) bytes.back() ^= 0x5A;
    if (fault && fault->noise > 0) {
        static constexpr std::uint8_t kNoise[] = {0xFF, 0x00, 0x55, 0xAA};  // never the start byte
        Bytes noise(static_cast<std::size_t>(fault->noise));
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = kNoise[i % 4];
        writeOut(noise);
    }
    if (fault && fault->splitMs >= 0 && bytes.size() > 1) {
        // An odd size puts the extra byte in the second part: 7 bytes go out as 3 and 4. A single
        // byte could not be split, hence the size test above.
        const std::size_t half = bytes.size() / 2;
        writeOut(ByteView(bytes).first(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->splitMs));
        writeOut(ByteView(bytes).subspan(half));
        return;
    }
    writeOut(bytes);
}

void FsSim::writeOut(ByteView bytes) {
    if (options_.baud <= 0) {
        platform::writeAll(fd_, bytes);
        return;
    }
    // Ten bit times per byte (start, eight data bits, stop).
    const auto began = std::chrono::steady_clock::now();
    constexpr std::size_t kChunk = 16;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(kChunk, bytes.size() - done);
        platform::writeAll(fd_, bytes.subspan(done, n));
        done += n;
        // The deadline counts from the start of the write, so time spent writing or oversleeping
        // does not add up over chunks. At 115200 baud, 16 bytes are due after 1388 microseconds.
        // The last chunk waits too, so the call returns when the final byte would have left the
        // line.
        std::this_thread::sleep_until(began +
                                      std::chrono::microseconds(static_cast<std::int64_t>(done) *
                                                                10'000'000 / options_.baud));
    }
}

}  // namespace kkt::tools
