/*
 * Decides whether a cashier may do something by finding the right's row in a fixed table and
 * testing its bits against the cashier's rights.
 */
#include "core/rights.h"

#include <array>

namespace kkt {
namespace {

struct RightRow {
    Right right;
    std::uint32_t bits;  // any one of them will do
    bool administratorHoldsIt;
};

constexpr std::array kRights = {
    RightRow{Right::None, 0, true},           RightRow{Right::Receipts, 0x01 | 0x10, true},
    RightRow{Right::Reports, 0x02, true},     RightRow{Right::Settings, 0x04, false},
    RightRow{Right::FiscalMode, 0x08, true},  RightRow{Right::SerialNumber, 0x20, false},
    RightRow{Right::ShiftOpen, 0x40, true},   RightRow{Right::ShiftClose, 0x80, true},
    RightRow{Right::Cash, 0x40 | 0x80, true}, RightRow{Right::Corrections, 0x100 | 0x200, true},
    RightRow{Right::Cashiers, 0x800, false},  RightRow{Right::CashierKinds, 0x1000, false},
};

}  // namespace

// One shared bit is enough: Receipts accepts 0x01 or 0x10, so rights of 0x10 pass. A right without
// bits is granted to everyone, and one without a row is refused.
bool holds(const Cashier& cashier, Right right) {
    for (const RightRow& row : kRights) {
        if (row.right != right) continue;
        if (row.bits == 0) return true;
        const std::uint32_t held =
            row.administratorHoldsIt ? cashier.effectiveRights() : cashier.rights;
        return (held & row.bits) != 0;
    }
    return false;
}

}  // namespace kkt
