/*
 * Draws each random byte separately from the standard library's random device.
 */
#include <random>

#include "platform/platform.h"

namespace kkt::platform {

Bytes randomBytes(std::size_t n) {
    std::random_device rd("default");
    // The standard permits no 8-bit type here; 0 to 255 survives the cast.
    std::uniform_int_distribution<int> dist(0, 255);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(dist(rd));
    return out;
}

}  // namespace kkt::platform
