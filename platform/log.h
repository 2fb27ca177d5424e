#pragma once
// The diagnostic log: syslog(3), and standard error when asked for. Lines
// carry no secrets (passwords, access codes): callers pass only what may be
// read by anyone with the board's log.
#include <cstdarg>

namespace kkt::platform {

enum class LogLevel { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Lines above the level are dropped; Info unless set.
void setLogLevel(LogLevel level);
LogLevel logLevel();
// Also write each line to standard error (kktd --log-stderr, the tests).
void setLogToStderr(bool on);

void logLine(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kkt::platform

#define KKT_LOG_ERROR(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Error, __VA_ARGS__)
#define KKT_LOG_WARN(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Warning, __VA_ARGS__)
#define KKT_LOG_INFO(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Info, __VA_ARGS__)
#define KKT_LOG_DEBUG(...) ::kkt::platform::logLine(::kkt::platform::LogLevel::Debug, __VA_ARGS__)
