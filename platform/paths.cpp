/*
 * Resolves a fixed path: a configured place wins as written, otherwise the KKT_ROOT prefix, read
 * once, goes in front.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/platform.h"

namespace kkt::platform {

const std::string& root() {
    static const std::string r = [] {
        const char* v = std::getenv("KKT_ROOT");
        // Trailing slashes go, so "/tmp/r/" and "/etc" join as "/tmp/r/etc".
        std::string s = v ? v : "";
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }();
    return r;
}

bool simulated() {
    return !root().empty();
}

std::string path(std::string_view fixedPath) {
    if (auto configured = configuredPath(fixedPath)) return *configured;
    return root() + std::string(fixedPath);
}

}  // namespace kkt::platform
