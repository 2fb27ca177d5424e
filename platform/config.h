#pragma once
// The board's configuration file: plain "key = value" lines, '#' starts a
// comment line. Every key is optional; a missing file or key keeps the fixed
// value, so a PC run under KKT_ROOT needs none.
//
//   host_port, fs_port, printer_port     device paths (absolute)
//   host_speed, fs_speed, printer_speed  baud rates
//   usb_controller                       the name under /sys/class/udc
//   eeprom                               the EEPROM file (absolute)
//   nv_dir                               the folder of the settings files
//   log_level                            error, warning, info or debug
//
// Configured paths are used as written; KKT_ROOT relocates only the fixed
// ones (and the default place of this file).
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace kkt::platform {

inline constexpr std::string_view kConfigFile = "/etc/kkt/kktd.conf";
// Files larger than this are refused rather than read.
inline constexpr std::size_t kMaxConfigSize = 64 * 1024;

struct Config {
    std::optional<std::string> hostPort, fsPort, printerPort;
    std::optional<int> hostSpeed, fsSpeed, printerSpeed;
    std::optional<std::string> usbController;
    std::optional<std::string> eeprom;
    std::optional<std::string> nvDir;
    std::optional<LogLevel> logLevel;
};

// The outcome of reading a file: the settings, or what is wrong with it
// ("line 3: unknown key \"fs_prot\"").
struct ConfigResult {
    Config config;
    std::string error;   // empty when the text was accepted
    bool found = false;  // the file exists
    bool ok() const { return error.empty(); }
};

ConfigResult parseConfig(std::string_view text);
// A file that does not exist gives the empty configuration; one that cannot
// be read, is too large or does not parse gives the error, naming the file.
ConfigResult loadConfigFile(const std::string& path);

// Installs the settings for path(), portSpeed() and the log level. Call once
// at start, before any thread or port exists.
void applyConfig(const Config& config);

// The speed configured for one of the fixed ports, or fixedBaud.
int portSpeed(std::string_view fixedPort, int fixedBaud);
// Whether a serial port can be set to this speed.
bool speedSupported(int baud);

// The configured place of a fixed path (path() asks it first), if any.
std::optional<std::string> configuredPath(std::string_view fixedPath);

// "error", "warning", "info", "debug".
std::optional<LogLevel> logLevelNamed(std::string_view name);

}  // namespace kkt::platform
