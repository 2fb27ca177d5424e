/*
 * Formats a line, applies the level and then the rate window, and hands what is left to the sink,
 * or to syslog and optionally standard error. The level and the outputs are atomics read without
 * the lock; the window's counters change only under the mutex in Rate. That mutex is held while a
 * line goes out and is not recursive, so a sink must not log.
 */
#include "platform/log.h"

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace kkt::platform {
namespace {

std::atomic<int> gLevel{static_cast<int>(LogLevel::Info)};
std::atomic<bool> gStderr{false};
std::atomic<LogSink> gSink{nullptr};

// The rate limit: lines let through in the current window, and dropped.
struct Rate {
    std::mutex m;
    std::chrono::steady_clock::time_point windowStart{};
    bool started = false;
    unsigned sent = 0;
    unsigned long dropped = 0;
};

Rate& rate() {
    static Rate* r = new Rate;  // never destroyed: detached threads may log at exit
    return *r;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    return "?";
}

void emit(LogLevel level, const char* line) {
    if (LogSink sink = gSink.load()) {
        sink(level, line);
        return;
    }
    // The LogLevel values equal the syslog priorities (Error 3 is LOG_ERR), so the cast is enough.
    syslog(static_cast<int>(level), "%s", line);
    if (gStderr) std::fprintf(stderr, "kktd %s: %s\n", levelName(level), line);
}

// With the lock held: starts a new window when the last one has passed and
// reports what it dropped.
void rollWindow(Rate& r, std::chrono::steady_clock::time_point now) {
    if (r.started && now - r.windowStart < std::chrono::milliseconds(kLogWindowMs)) return;
    if (r.dropped > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "log: %lu lines dropped in %ld s (more than %u)",
                      r.dropped, kLogWindowMs / 1000, kLogBurst);
        // Goes straight to emit: logLine would lock the mutex again, and the report does not use
        // up the new window's burst.
        emit(LogLevel::Warning, line);
    }
    r.started = true;
    r.windowStart = now;
    r.sent = 0;
    r.dropped = 0;
}

}  // namespace

void openLog(const char* ident) {
    openlog(ident, LOG_PID, LOG_DAEMON);
}
void setLogLevel(LogLevel level) {
    gLevel = static_cast<int>(level);
}
LogLevel logLevel() {
    return static_cast<LogLevel>(gLevel.load());
}
void setLogToStderr(bool on) {
    gStderr = on;
}
// Also forgets the window, so a test starts with a full burst; a pending drop count is discarded
// unreported.
void setLogSink(LogSink sink) {
    gSink = sink;
    Rate& r = rate();
    std::lock_guard lock(r.m);
    r.started = false;
    r.sent = 0;
    r.dropped = 0;
}

void logLine(LogLevel level, const char* fmt, ...) {
    // A higher number is less severe: at Info (6), Debug (7) leaves here before any formatting or
    // locking.
    if (static_cast<int>(level) > gLevel.load()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Rate& r = rate();
    std::lock_guard lock(r.m);
    rollWindow(r, clock().monotonic());
    // With a burst of 100 the 101st line of a window is only counted.
    if (r.sent >= kLogBurst) {
        ++r.dropped;
        return;
    }
    ++r.sent;
    emit(level, line);
}

void logTick() {
    Rate& r = rate();
    std::lock_guard lock(r.m);
    if (r.dropped > 0) rollWindow(r, clock().monotonic());
}

}  // namespace kkt::platform
