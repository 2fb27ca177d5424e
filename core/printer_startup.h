#pragma once
// The printer side of start-up: the paper width from the printer settings,
// then open, reset and query the printer. The banner is printed separately.
#include <cstdint>

namespace kkt {
class Printer;
// Returns the printer's status (0, 976 or 977).
std::uint16_t startPrinter(Printer& printer);
}  // namespace kkt
