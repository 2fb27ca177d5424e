#pragma once
// The diagnostic log: syslog(3), and standard error when asked for. Lines
// carry no secrets (passwords, access codes): callers pass only what may be
// read by anyone with the board's log.
//
// A storm of faults cannot flood it: at most kLogBurst lines go out in any
// kLogWindowMs; the rest are counted, and the count is logged once the
// window has passed (with the next line, or by logTick).
#include <cstdarg>

namespace kkt::platform {

enum class LogLevel { Error = 3, Warning = 4, Info = 6, Debug = 7 };

inline constexpr long kLogWindowMs = 10000;
inline constexpr unsigned kLogBurst = 100;

// Names the lines in syslog (kktd), with the process id.
void openLog(const char* ident);
// Lines above the level are dropped; Info unless set.
void setLogLevel(LogLevel level);
LogLevel logLevel();
// Also write each line to standard error (kktd --log-stderr, the tests).
void setLogToStderr(bool on);
// Tests: every line that passes the level and the rate goes here instead of
// syslog and standard error; nullptr restores them.
using LogSink = void (*)(LogLevel level, const char* line);
void setLogSink(LogSink sink);

void logLine(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Reports the lines dropped in a window that has ended (the main loop calls
// it now and then, so a storm's count is not held until the next line).
void logTick();

}  // namespace kkt::platform

#define KKT_LOG_ERROR(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Error, __VA_ARGS__)
#define KKT_LOG_WARN(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Warning, __VA_ARGS__)
#define KKT_LOG_INFO(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Info, __VA_ARGS__)
#define KKT_LOG_DEBUG(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Debug, __VA_ARGS__)
