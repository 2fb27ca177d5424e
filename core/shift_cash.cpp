// The cash record when a shift opens.
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/documents_worker.h"
#include "platform/log.h"

namespace kkt {

// A new shift starts its cash-in and cash-out from zero; the all-time sums
// and the cash in the drawer stay. The drawer is recomputed when the FS
// counters can be read, the record is kept as stored otherwise. The shift
// is signed by then: a record that cannot be read or written is the log's
// business, never the document's (one not written stays in force in memory
// and is written again at its next use).
Status startShiftCash(const BaseWorker& w) {
    CashStatusData cash;
    if (const auto loaded = loadCashStatus(w); loaded.ok()) {
        cash = *loaded;
    } else {
        auto stored = CashStatusData::readEeprom();
        if (!stored) {
            KKT_LOG_ERROR("shift opened, its cash record unreadable: shift sums not started");
            return {};
        }
        cash = *stored;
    }
    cash.shiftCashInCount = 0;
    cash.shiftCashInSum = 0;
    cash.shiftCashOutCount = 0;
    cash.shiftCashOutSum = 0;
    (void)cash.writeEepromOrKeep();
    DeviceState::instance().setCashStatus(cash);
    return {};
}

}  // namespace kkt
