/*
 * Serves a virtual printer on a pseudo-terminal: one thread reads what the client writes, cuts it
 * into commands and lays them out on paper, and each finished document is stored, written to files
 * and passed to a callback. Real-time commands are answered and applied at once, while the others
 * are held during paper end and printed when the state changes. The serving thread and the callers
 * share the state, the paper and the records under one mutex. Files and callbacks are handled
 * after it is released, so waiters can wake before a document's files exist.
 */
#include "tools/printer-sim/printer_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/platform.h"

namespace kkt::tools {
namespace {

// DLE EOT n answers: bits 1 and 4 are always set; offline, paper-end and
// roll-end bits follow the state.
std::uint8_t realTimeStatus(int n, PrinterState s) {
    // The paper-end values add bits to the base 0x12 (bits 1 and 4): 0x12 + 0x08 = 0x1A, 0x12 +
    // 0x20 = 0x32, and 0x12 + 0x0C + 0x60 = 0x7E. Silent gets the same values as Ready here;
    // answer() is what suppresses the reply.
    const bool paperEnd = s == PrinterState::PaperEnd;
    switch (n) {
        case 1:
            return paperEnd ? 0x1A : 0x12;  // bit 3: offline
        case 2:
            return paperEnd ? 0x32 : 0x12;  // bit 5: stopped by paper end
        case 4:
            return paperEnd ? 0x7E : 0x12;  // bits 2-3 near end, 5-6 roll end
        default:
            return 0x12;
    }
}

bool writeFile(const std::string& path, std::string_view data, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing before the test flushes the buffer, so a late write error is seen too. A failed open
    // also leaves the stream in a failed state, so this one test covers every step.
    f.close();
    if (!f) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool writeDocumentFiles(const escpos::Document& doc, const std::string& dir, int paperMm, bool png,
                        std::string* error) {
    char name[32];
    // Four digits is a minimum: 7 gives doc-0007 and 12345 gives doc-12345. A document with the
    // same number replaces the earlier files.
    std::snprintf(name, sizeof name, "/doc-%04d", doc.number);
    const std::string base = dir + name;
    Bytes raw;
    for (const auto& c : doc.commands) raw.insert(raw.end(), c.bytes.begin(), c.bytes.end());
    if (!writeFile(base + ".txt", doc.text(paperMm), error) ||
        !writeFile(base + ".json", doc.json(), error) ||
        !writeFile(base + ".bin", asText(raw), error))
        return false;
    // With png off, no bitmap is rendered at all. A failure at any step leaves the files already
    // written in place.
    return !png || escpos::writePng(escpos::renderBitmap(doc, paperMm), base + ".png", error);
}

// The order matters: the thread starts last, when the object, the link and the stop pipe are
// ready. Each earlier failure returns null and lets the destructors release what was acquired.
std::unique_ptr<PrinterSim> PrinterSim::start(const PrinterOptions& options, std::string* error) {
    if (options.paperMm < 40 || options.paperMm > 120) {
        if (error) *error = "paper width out of range";
        return nullptr;
    }
    if (!options.outputDir.empty()) {
        if (!platform::makeParentDirs(options.outputDir + "/x")) {
            if (error) *error = "cannot create " + options.outputDir;
            return nullptr;
        }
    }
    auto pty = Pty::create(error);
    if (!pty) return nullptr;
    if (!options.link.empty() && !pty->linkTo(options.link, error)) return nullptr;
    std::unique_ptr<PrinterSim> sim(new PrinterSim(std::move(*pty), options));
    if (!sim->serving_.open()) {
        if (error) *error = "pipe failed";
        return nullptr;
    }
    // The raw pointer stays valid because the destructor stops this thread before the object goes.
    sim->serving_.start([s = sim.get()] { s->serve(); });
    return sim;
}

PrinterSim::PrinterSim(Pty pty, const PrinterOptions& options)
    : pty_(std::move(pty)), options_(options), state_(options.state), paper_(options.paperMm) {}

PrinterSim::~PrinterSim() {
    serving_.stop();  // before the members it reads go
}

void PrinterSim::serve() {
    std::uint8_t buf[4096];
    // At a line speed, small reads: the rest waits in the kernel as it would
    // on the wire, and the writer's buffer fills up as it would.
    const std::size_t take = options_.baud > 0 ? 64 : sizeof buf;
    auto lineFreeAt = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {serving_.stopFd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The stop request is checked before the data, so bytes still unread at that moment are
        // dropped.
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t got = ::read(pty_.master(), buf, take);
            if (got > 0 && options_.baud > 0) {
                // Counts 10 bits per byte: 64 bytes at 57600 baud take 64 * 10,000,000 / 57600 =
                // 11111 microseconds. Taking the later of the two times keeps an idle spell from
                // being saved up as credit for a faster burst.
                lineFreeAt = std::max(lineFreeAt, std::chrono::steady_clock::now()) +
                             std::chrono::microseconds(got * 10'000'000LL / options_.baud);
                std::this_thread::sleep_until(lineFreeAt);
            }
            if (got > 0) handle(ByteView(buf, static_cast<std::size_t>(got)));
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // The slave is held open by the Pty, so this is only a brief state.
            ::usleep(10000);
        }
    }
}

// Runs on the serving thread for each chunk read. A command split between chunks stays in the
// tokenizer until its remaining bytes come.
void PrinterSim::handle(ByteView bytes) {
    std::vector<escpos::Document> finished;
    std::function<void(const escpos::Document&)> notify;
    std::function<void()> received;
    {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        for (const auto& c : tokenizer_.feed(bytes)) {
            // Tested before the paper-end branch, so status queries are answered while printing is
            // stopped. Such a command can therefore reach the paper ahead of held ones that
            // arrived earlier.
            if (escpos::isRealTime(c)) {
                answer(c);
                if (c.name == "clear_buffers") held_.clear();
                if (paper_.apply(c)) finished.push_back(paper_.takeDocument());
            } else if (state_ == PrinterState::PaperEnd) {
                held_.push_back(c);
            } else if (paper_.apply(c)) {
                finished.push_back(paper_.takeDocument());
            }
        }
        for (const auto& d : finished) documents_.push_back(d);
        // The callbacks are copied under the lock and called after it, so a callback may itself
        // use documents() or setState() without blocking on a mutex its own thread holds.
        notify = onDocument_;
        received = onReceived_;
        changed_.notify_all();
    }
    publish(finished, notify);
    if (received) received();
}

void PrinterSim::publish(const std::vector<escpos::Document>& finished,
                         const std::function<void(const escpos::Document&)>& notify) {
    // Files and callbacks outside the lock: rendering a PNG takes a while.
    for (const auto& d : finished) {
        // A failed write is only reported on stderr; the callback still gets the document.
        if (!options_.outputDir.empty()) {
            std::string error;
            if (!writeDocumentFiles(d, options_.outputDir, options_.paperMm, options_.png, &error))
                std::fprintf(stderr, "kkt-printer-sim: %s\n", error.c_str());
        }
        if (notify) notify(d);
    }
}

// Called by handle() with mutex_ held, which protects state_ and the counter. Queries are counted
// even when Silent keeps the reply back.
void PrinterSim::answer(const escpos::Command& c) {
    std::optional<std::uint8_t> reply;
    const int n = c.args.empty() ? 0 : c.args[0];
    if (c.name == "status_query") {
        ++statusQueries_;
        // The parameter may come as the number 1 or as the digit '1' (49).
        if (n == 1 || n == '1')
            reply = state_ == PrinterState::PaperEnd ? options_.paperEndStatus : 0x00;
        else
            reply = 0x00;  // drawer and other sensors: nothing to report
    } else if (c.name == "dle_eot") {
        ++statusQueries_;
        reply = realTimeStatus(n, state_);
    }
    if (!reply || state_ == PrinterState::Silent) return;
    [[maybe_unused]] auto w = ::write(pty_.master(), &*reply, 1);
}

void PrinterSim::setState(PrinterState s) {
    std::vector<escpos::Document> finished;
    std::function<void(const escpos::Document&)> notify;
    {
        std::lock_guard lock(mutex_);
        state_ = s;
        // Only PaperEnd keeps commands waiting; a change to Silent prints them just as Ready does.
        // The lock is held throughout, so newly received commands cannot get in among the held
        // ones.
        if (s == PrinterState::PaperEnd) return;
        // Paper is back: what was held prints now.
        for (const auto& c : held_)
            if (paper_.apply(c)) finished.push_back(paper_.takeDocument());
        held_.clear();
        for (const auto& d : finished) documents_.push_back(d);
        notify = onDocument_;
        changed_.notify_all();
    }
    // Files and callbacks run on the caller's thread here, so setState returns only after they are
    // done.
    publish(finished, notify);
}

PrinterState PrinterSim::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Bytes PrinterSim::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void PrinterSim::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

std::vector<escpos::Document> PrinterSim::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

// A copy of the document not yet cut. Commands held at paper end are not in it, as they have not
// been applied.
escpos::Document PrinterSim::pendingDocument() const {
    std::lock_guard lock(mutex_);
    return paper_.current();
}

void PrinterSim::clearDocuments() {
    std::lock_guard lock(mutex_);
    documents_.clear();
}

std::size_t PrinterSim::statusQueries() const {
    std::lock_guard lock(mutex_);
    return statusQueries_;
}

// Counts bytes since the last clearReceived(), not since the call, so it returns at once if enough
// are there already. False means the timeout passed first.
bool PrinterSim::waitForBytes(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool PrinterSim::waitForDocuments(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return documents_.size() >= n; });
}

// Applies to documents finished from now on; those already stored are not replayed.
void PrinterSim::onDocument(std::function<void(const escpos::Document&)> f) {
    std::lock_guard lock(mutex_);
    onDocument_ = std::move(f);
}

void PrinterSim::onReceived(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    onReceived_ = std::move(f);
}

}  // namespace kkt::tools
