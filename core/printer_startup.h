#pragma once
// The printer side of start-up: the paper width from the printer settings,
// then open, reset and query the printer. The banner is printed separately.
#include "base/result.h"

namespace kkt {
class Printer;
// Returns the printer's status.
Status startPrinter(Printer& printer);
}  // namespace kkt
