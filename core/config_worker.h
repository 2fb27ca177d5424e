#pragma once
// Configuration commands: cashier records, the clock, device and printer
// settings. One worker is made per command on the main thread.
#include "base/records.h"
#include "core/worker_base.h"

namespace kkt {

class ConfigWorker final : public BaseWorker {
  public:
    using BaseWorker::BaseWorker;
    // The configuration codes of the command table; any other is unknown.
    CoreApiResult exec(const CoreTransaction& t);

    // The handlers the command table names.
    CoreApiResult readCashier(const CoreTransaction& t);
    CoreApiResult writeCashier(const CoreTransaction& t);
    CoreApiResult readClock(const CoreTransaction& t);
    CoreApiResult writeClock(const CoreTransaction& t);
    CoreApiResult readDeviceSetting(const CoreTransaction& t);
    CoreApiResult writeDeviceSetting(const CoreTransaction& t);
    CoreApiResult readPrinterSetting(const CoreTransaction& t);
    CoreApiResult writePrinterSetting(const CoreTransaction& t);
};

}  // namespace kkt
