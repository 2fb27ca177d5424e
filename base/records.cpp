#include "base/records.h"

#include <cstdlib>
#include <set>

#include "base/crc.h"

namespace kkt {

std::uint32_t CoreTransaction::generateId(std::uint32_t now) {
    if (id_ != 0) return id_;
    ByteWriter w;
    w.u8(code_ != 0 ? 1 : 0).u8(0);
    w.u32(now);
    w.bytes(data_);
    w.u8(static_cast<std::uint8_t>(std::rand() & 0xFF));
    w.u8(static_cast<std::uint8_t>(std::rand() & 0xFF));
    id_ = crc32(w.data());
    if (id_ == 0) id_ = 1;  // 0 means "unassigned"
    return id_;
}

bool isFsClassCode(std::uint16_t code) {
    static const std::set<std::uint16_t> kHigh = {256, 261, 262, 418, 419, 420, 439};
    return code < 256 || kHigh.count(code) != 0;
}

bool CoreTransaction::isFsClass() const {
    return isFsClassCode(code_);
}

}  // namespace kkt
