#include "platform/log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace kkt::platform {
namespace {

std::atomic<int> gLevel{static_cast<int>(LogLevel::Info)};
std::atomic<bool> gStderr{false};

}  // namespace

void setLogLevel(LogLevel level) { gLevel = static_cast<int>(level); }
LogLevel logLevel() { return static_cast<LogLevel>(gLevel.load()); }
void setLogToStderr(bool on) { gStderr = on; }

void logLine(LogLevel level, const char* fmt, ...) {
    if (static_cast<int>(level) > gLevel.load()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    syslog(static_cast<int>(level), "%s", line);
    if (gStderr) std::fprintf(stderr, "kktd: %s\n", line);
}

}  // namespace kkt::platform
