/*
 * Reads the key = value configuration file, checks each value and then answers which path or speed
 * stands in for a built-in one. loadConfigFile() reads the text and parseConfig() turns it into a
 * Config, stopping at the first bad line with a message that names it. Nothing takes effect until
 * applyConfig() copies that Config into the process-wide gConfig. From then on portSpeed() and
 * configuredPath() consult it, so it must be applied before a port or file is looked up.
 */
#include "platform/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kkt::platform {
namespace {

constexpr std::string_view kFixedController = "musb-hdrc.1.auto";
constexpr std::string_view kFixedNvDir = "/nv";

Config gConfig;  // written once at start, before any thread

std::string_view trim(std::string_view s) {
    // Carriage return is in the set so that lines ending in CR LF parse like those ending in LF.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped too, so the quoted text in a message has clear ends;
        // a tab comes out as \x09. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool printable(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// What a value is checked as, and where it goes.
enum class Kind { Path, Speed, Name, Level };

// One row of the key table. The kind decides which member pointer take() follows: text for Path
// and Name, speed for Speed. A Level row needs neither, as take() writes logLevel directly.
struct Key {
    std::string_view name;
    Kind kind;
    std::optional<std::string> Config::*text = nullptr;
    std::optional<int> Config::*speed = nullptr;
};

// A row's index also serves as its slot in the seen array of parseConfig(). A new Path, Name or
// Speed row must carry the matching member pointer, because take() dereferences it without a
// check.
constexpr Key kKeys[] = {
    {"host_port", Kind::Path, &Config::hostPort},
    {"fs_port", Kind::Path, &Config::fsPort},
    {"printer_port", Kind::Path, &Config::printerPort},
    {"host_speed", Kind::Speed, nullptr, &Config::hostSpeed},
    {"fs_speed", Kind::Speed, nullptr, &Config::fsSpeed},
    {"printer_speed", Kind::Speed, nullptr, &Config::printerSpeed},
    {"usb_controller", Kind::Name, &Config::usbController},
    {"eeprom", Kind::Path, &Config::eeprom},
    {"nv_dir", Kind::Path, &Config::nvDir},
    {"log_level", Kind::Level},
};

// Empty when the value fits the key, else why not.
std::string take(const Key& key, std::string_view value, Config& c) {
    switch (key.kind) {
        case Kind::Path:
            // front() needs a non-empty value; parseConfig() refuses empty ones before calling.
            if (value.front() != '/') return "must be an absolute path";
            if (!printable(value)) return "contains a control character";
            c.*key.text = std::string(value);
            return {};
        case Kind::Name:
            // The name becomes one component of a longer path in configuredPath(), so a slash or a
            // dot name would lead to another directory.
            if (value.find('/') != std::string_view::npos || value == "." || value == "..")
                return "must be a name, not a path";
            if (!printable(value)) return "contains a control character";
            c.*key.text = std::string(value);
            return {};
        case Kind::Speed: {
            int baud = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), baud);
            // from_chars stops at the first character that is not part of the number, so "9600x"
            // parses as 9600 but leaves end short of the value's end and is refused.
            if (ec != std::errc() || end != value.data() + value.size() || !speedSupported(baud))
                return "is not a serial speed";
            c.*key.speed = baud;
            return {};
        }
        case Kind::Level:
            c.logLevel = logLevelNamed(value);
            if (!c.logLevel) return "must be error, warning, info or debug";
            return {};
    }
    return "cannot be read";
}

std::string lineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

std::optional<LogLevel> logLevelNamed(std::string_view name) {
    if (name == "error") return LogLevel::Error;
    if (name == "warning") return LogLevel::Warning;
    if (name == "info") return LogLevel::Info;
    if (name == "debug") return LogLevel::Debug;
    return std::nullopt;
}

ConfigResult parseConfig(std::string_view text) {
    ConfigResult r;
    // Catches a repeated key even when both values are the same.
    bool seen[std::size(kKeys)] = {};
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        ++number;
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // The last line may lack a newline; the text then becomes empty and the loop ends.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // A # starts a comment only at the front of a line; after a value it is part of the value.
        if (line.empty() || line.front() == '#') continue;
        // Splits at the first equals sign, so a value may contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            r.error = lineError(number, "expected key = value, found " + quoted(line));
            return r;
        }
        const std::string_view name = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        std::size_t k = 0;
        while (k < std::size(kKeys) && kKeys[k].name != name) ++k;
        if (k == std::size(kKeys)) {
            r.error = lineError(number, "unknown key " + quoted(name));
            return r;
        }
        if (seen[k]) {
            r.error = lineError(number, std::string(name) + " is set twice");
            return r;
        }
        seen[k] = true;
        if (value.empty()) {
            r.error = lineError(number, std::string(name) + " has no value");
            return r;
        }
        // On failure r.config still holds the values of earlier lines, so a caller must check ok()
        // before using it.
        if (std::string why = take(kKeys[k], value, r.config); !why.empty()) {
            r.error = lineError(number, std::string(name) + " " + quoted(value) + " " + why);
            return r;
        }
    }
    return r;
}

ConfigResult loadConfigFile(const std::string& p) {
    ConfigResult r;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist is no error here: found stays false and the caller decides
        // whether that matters.
        if (errno != ENOENT) r.error = p + ": " + errnoText(errno);
        return r;
    }
    r.found = true;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = p + ": " + errnoText(errno);
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each read, so an endless or huge file is abandoned at most one buffer past
        // the limit.
        if (text.size() > kMaxConfigSize) {
            r.error = p + ": larger than " + std::to_string(kMaxConfigSize) + " bytes";
            break;
        }
    }
    ::close(fd);
    if (!r.ok()) return r;
    // The assignment replaces the whole result, which is why found has to be set again below.
    r = parseConfig(text);
    r.found = true;
    if (!r.ok()) r.error = p + ": " + r.error;
    return r;
}

void applyConfig(const Config& config) {
    gConfig = config;
    // With no log_level in the file, the level already in force stays.
    if (config.logLevel) setLogLevel(*config.logLevel);
}

int portSpeed(std::string_view fixedPort, int fixedBaud) {
    const std::optional<int>* speed = nullptr;
    if (fixedPort == kHostPort) speed = &gConfig.hostSpeed;
    if (fixedPort == kFsPort) speed = &gConfig.fsSpeed;
    if (fixedPort == kPrinterPort) speed = &gConfig.printerSpeed;
    // Falls back to fixedBaud both for a port that is none of the three and for one with no
    // configured speed.
    return speed && *speed ? **speed : fixedBaud;
}

// path() asks here first: the configured place of a fixed path, if any.
std::optional<std::string> configuredPath(std::string_view fixed) {
    const Config& c = gConfig;
    // An unset option returns as an empty optional, the same answer as for a path that cannot be
    // configured.
    if (fixed == kHostPort) return c.hostPort;
    if (fixed == kFsPort) return c.fsPort;
    if (fixed == kPrinterPort) return c.printerPort;
    if (fixed == kEepromFile) return c.eeprom;
    if (c.nvDir && fixed.starts_with(kFixedNvDir) && fixed.size() > kFixedNvDir.size() &&
        fixed[kFixedNvDir.size()] == '/')
        return *c.nvDir + std::string(fixed.substr(kFixedNvDir.size()));
    // Only the controller's name inside the fixed path is swapped, and root() is put in front
    // here, unlike the configured paths above, which are returned as given. Both fixed paths must
    // contain kFixedController, or replace() would throw.
    if (c.usbController && (fixed == kUdcStateFile || fixed == kUdcModeFile)) {
        std::string p(fixed);
        p.replace(p.find(kFixedController), kFixedController.size(), *c.usbController);
        return root() + p;
    }
    return std::nullopt;
}

}  // namespace kkt::platform
