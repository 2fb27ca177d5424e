// The board's configuration file: any text is accepted or refused with the
// number of a line it has, and what is accepted holds only values that fit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/config.h"

namespace {

void checkPath(const std::optional<std::string>& p) {
    if (!p) return;
    if (p->empty() || p->front() != '/') __builtin_trap();
    for (char c : *p)
        if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
}

void checkSpeed(const std::optional<int>& s) {
    if (s && !kkt::platform::speedSupported(*s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kkt::platform::ConfigResult r = kkt::platform::parseConfig(text);
    if (!r.ok()) {
        // "line N: ...", N one of the text's lines.
        if (!r.error.starts_with("line ")) __builtin_trap();
        const long n = std::strtol(r.error.c_str() + 5, nullptr, 10);
        const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (n < 1 || n > lines) __builtin_trap();
        return 0;
    }
    const kkt::platform::Config& c = r.config;
    for (const auto* p : {&c.hostPort, &c.fsPort, &c.printerPort, &c.eeprom, &c.nvDir})
        checkPath(*p);
    for (const auto* s : {&c.hostSpeed, &c.fsSpeed, &c.printerSpeed}) checkSpeed(*s);
    if (c.usbController && c.usbController->find('/') != std::string::npos) __builtin_trap();
    return 0;
}
