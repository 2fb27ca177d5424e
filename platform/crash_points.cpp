/*
 * Write-like file calls pass through faultAt, which counts them, traces them on request and
 * compares them with a plan read from the environment. An error fault becomes an ordinary failure
 * with errno set, so callers meet it on the same path as a real one. writeSyncClose chains write,
 * fsync and close on one handle; the rename is a separate step. Without a relocated root the plan
 * stays empty and the wrappers go straight to the system calls.
 */
#include "platform/crash_points.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace kkt::platform::crash_points {
namespace {

struct FaultPlan {
    long from = 0;
    long to = 0;
    Fault mode = Fault::None;
    std::string match;
    std::string trace;
};

// Parsed once, at the first call; later changes to the environment have no effect. "3-5:eio:write
// /a" gives from 3, to 5, mode Io and match "write /a".
const FaultPlan& faultPlan() {
    static const FaultPlan plan = [] {
        FaultPlan p;
        if (!simulated()) return p;
        if (const char* t = std::getenv("KKT_FAULT_TRACE")) p.trace = t;
        const char* f = std::getenv("KKT_FAULT");
        if (!f) return p;
        char* end = nullptr;
        p.from = p.to = std::strtol(f, &end, 10);
        if (*end == '-') p.to = std::strtol(end + 1, &end, 10);
        std::string rest = *end == ':' ? end + 1 : "";
        // Only the first colon splits, so the text to match may contain colons itself.
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            p.match = rest.substr(colon + 1);
            rest.resize(colon);
        }
        p.mode = rest == "crash"     ? Fault::Crash
                 : rest == "nospace" ? Fault::NoSpace
                 : rest == "eio"     ? Fault::Io
                 : rest == "torn"    ? Fault::Torn
                                     : Fault::None;
        return p;
    }();
    return plan;
}

// faultCalls numbers the trace lines, matchedCalls is what the N-M range is compared with; the two
// agree only while every call contains the text.
std::atomic<long> faultCalls{0};
std::atomic<long> matchedCalls{0};

// SIGKILL cannot be caught, so no handler, destructor or buffer flush runs, much like a power cut
// for the process.
[[noreturn]] void crashNow() {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

}  // namespace

Fault faultAt(const char* call, const std::string& p) {
    const FaultPlan& plan = faultPlan();
    if (plan.from <= 0 && plan.trace.empty()) return Fault::None;
    const std::string what = std::string(call) + " " + p;
    const long n = ++faultCalls;
    if (!plan.trace.empty()) {
        const std::string line = std::to_string(n) + " " + what + "\n";
        // Plain open and write, since the wrappers would come back here. The line is out before a
        // planned crash below.
        int fd = ::open(plan.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (what.find(plan.match) == std::string::npos) return Fault::None;
    const long m = ++matchedCalls;
    if (m < plan.from || m > plan.to) return Fault::None;
    if (plan.mode == Fault::Crash) crashNow();
    return plan.mode;
}

bool proceed(Fault f) {
    if (f == Fault::NoSpace || f == Fault::Io) {
        errno = f == Fault::NoSpace ? ENOSPC : EIO;
        return false;
    }
    return true;
}

bool writeWhole(int fd, ByteView data, long offset, const std::string& p) {
    std::size_t done = 0;
    while (done < data.size()) {
        // Asked on each pass, so the rest of a short write and a retry after EINTR count as calls
        // of their own.
        const Fault f = faultAt("write", p);
        if (!proceed(f)) return false;
        std::size_t n = data.size() - done;
        if (f == Fault::Torn) n = std::max<std::size_t>(1, n / 2);
        ssize_t w = offset < 0
                        ? ::write(fd, data.data() + done, n)
                        : ::pwrite(fd, data.data() + done, n, offset + static_cast<long>(done));
        if (f == Fault::Torn) crashNow();
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w == 0) {
            // A write of zero bytes sets no errno, and retrying it might never end.
            errno = EIO;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

int faultyFsync(int fd, const std::string& p) {
    if (!proceed(faultAt("fsync", p))) return -1;
    return ::fsync(fd);
}

int faultyClose(int fd, const std::string& p) {
    const bool go = proceed(faultAt("close", p));
    // The real close may change errno, so the planned error is kept across it.
    const int err = errno;
    const int r = ::close(fd);
    if (go) return r;
    errno = err;
    return -1;
}

std::string writeSyncClose(int fd, ByteView data, long offset, const std::string& p, int& err) {
    std::string call;
    if (!writeWhole(fd, data, offset, p))
        call = "write ";
    else if (faultyFsync(fd, p) != 0)
        call = "fsync ";
    // Taken before the close can overwrite it; it means something only when call is not empty.
    err = errno;
    if (faultyClose(fd, p) != 0 && call.empty()) {
        call = "close ";
        err = errno;
    }
    return call;
}

int faultyRename(const std::string& from, const std::string& to) {
    if (!proceed(faultAt("rename", to))) return -1;
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace kkt::platform::crash_points
