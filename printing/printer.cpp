#include "printing/printing.h"

#include <atomic>

namespace kkt {
namespace {
std::atomic<std::uint8_t> paperWidth{0};
}
std::uint8_t defaultPaperWidth() { return paperWidth.load(); }
void setDefaultPaperWidth(std::uint8_t mm) { paperWidth.store(mm); }
}  // namespace kkt
