#pragma once
// Placeholder until the printer driver lands: the interface the core relies on.
#include <cstdint>

#include "core/bytes.h"

namespace kkt {

// Process-wide default paper width (mm) of the print format; 0 until set.
std::uint8_t defaultPaperWidth();
void setDefaultPaperWidth(std::uint8_t mm);

class Printer {
public:
    bool open() { return false; }
    void close() {}
    bool isOpen() const { return false; }
    std::uint16_t cut() { return 976; }
    std::uint16_t queryStatus() { return 976; }
    std::uint16_t resetPrinter() { return 976; }
    std::uint16_t printText(ByteView) { return 976; }
};

}  // namespace kkt
