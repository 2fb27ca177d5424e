#pragma once
// The rights a host command may need, each named once with its bits in the
// cashier record.
#include <cstdint>

#include "settings/settings.h"

namespace kkt {

enum class Right : std::uint8_t {
    None,
    Receipts,      // receipts and strict-reporting forms
    Reports,       // settlement-state report, archive printouts
    Settings,      // the clock, device and printer settings
    FiscalMode,    // registration and FS closing
    SerialNumber,  // the factory serial number
    ShiftOpen,
    ShiftClose,
    Cash,          // cash deposit and payout
    Corrections,   // correction receipts and forms
    Cashiers,      // reading and writing cashier records
    CashierKinds,  // cashier operations of kinds 2 and 3
};

// Whether the cashier holds the right: one of its bits in the record. The
// administrator holds the document and FS rights whatever the record says;
// the configuration rights are read from the record as stored.
bool holds(const Cashier& cashier, Right right);

}  // namespace kkt
