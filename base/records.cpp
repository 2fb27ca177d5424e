/*
 * Derives a transaction's id by hashing a scratch buffer, then keeps it in id_.
 */
#include "base/records.h"

#include <cstdlib>

#include "base/crc.h"

namespace kkt {

std::uint32_t CoreTransaction::generateId(std::uint32_t now) {
    if (id_ != 0) return id_;
    ByteWriter w;
    // Only whether the code is nonzero is hashed: 7 and 22 both give 1.
    w.u8(code_ != 0 ? 1 : 0).u8(0);
    w.u32(now);
    w.bytes(data_);
    w.u8(static_cast<std::uint8_t>(std::rand() & 0xFF));
    w.u8(static_cast<std::uint8_t>(std::rand() & 0xFF));
    id_ = crc32(w.data());
    if (id_ == 0) id_ = 1;  // 0 means "unassigned"
    return id_;
}

}  // namespace kkt
