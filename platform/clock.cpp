/*
 * Reads, sets and formats the wall clock, and provides the monotonic clock and sleeping used for
 * timing. Callers reach a Clock through clock(), which returns the system clock unless setClock()
 * has put another in its place. In simulated mode the machine's own time stays untouched:
 * setTime() stores an offset in a file, and now() adds it back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace kkt::platform {
namespace {

std::int64_t readOffset() {
    auto bytes = readAt(path("/clock_offset"), 0, 64);
    // A missing, empty or non-numeric file counts as offset 0, so simulated time then equals real
    // time.
    if (!bytes || bytes->empty()) return 0;
    std::string text(bytes->begin(), bytes->end());
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : static_cast<std::int64_t>(v);
}

class SystemClock final : public Clock {
  public:
    std::int64_t now() override {
        std::int64_t t = static_cast<std::int64_t>(::time(nullptr));
        // Setting 1600 when the machine reads 1000 stores 600; ten seconds later this gives 1010 +
        // 600 = 1610.
        return simulated() ? t + readOffset() : t;
    }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::now();
    }
    void sleepMs(long ms) override {
        if (ms <= 0) return;
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        // An interrupted nanosleep leaves the unslept time in ts, so the retry sleeps only the
        // remainder.
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    bool setTime(std::int64_t t) override {
        if (simulated()) {
            std::int64_t offset = t - static_cast<std::int64_t>(::time(nullptr));
            std::string text = std::to_string(offset) + "\n";
            std::string p = path("/clock_offset");
            // Rewrite whole: a shorter number must not leave old digits behind.
            FILE* f = std::fopen(p.c_str(), "w");
            if (!f) {
                setLastError("fopen " + p, errno);
                return false;
            }
            bool ok = std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0;
            std::fclose(f);
            return ok;
        }
        // The single quotes pass through strftime and keep date and time one shell argument;
        // hwclock runs only if date succeeded.
        std::string cmd = "date -s " + formatLocal(t, "'%Y-%m-%d %H:%M:%S'") + " && hwclock -w";
        int rc = std::system(cmd.c_str());
        if (rc != 0) setLastError("system date -s", rc);
        return rc == 0;
    }
};

SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};

}  // namespace

Clock& clock() {
    return *current.load(std::memory_order_acquire);
}
void setClock(Clock* c) {
    // Null restores the system clock. The pointer is not owned, so the object must outlive its use
    // here.
    current.store(c ? c : &systemClock, std::memory_order_release);
}
bool systemClockInUse() {
    return current.load(std::memory_order_acquire) == &systemClock;
}

std::string formatLocal(std::int64_t t, const char* fmt) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) return {};
    char buf[128];
    // A result that does not fit in 128 bytes makes n 0, hence an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return {buf, n};
}

std::optional<std::int64_t> parseLocal(const std::string& text, const char* fmt) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), fmt, &tm);
    if (!end) return std::nullopt;
    // Lets mktime work out whether summer time applies at that date.
    tm.tm_isdst = -1;
    std::time_t t = ::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace kkt::platform
