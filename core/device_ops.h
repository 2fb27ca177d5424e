#pragma once
// Device operations the command handlers share: the printer-ready test, the
// refresh of parts of the cached FS status and the cash status. They act on
// the worker's printer and FS link and publish into the shared device state;
// main thread only. A failed read publishes nothing unless said otherwise.
#include <cstdint>

#include "base/result.h"
#include "fs/fs_records.h"
#include "settings/cash_status.h"

namespace kkt {

class BaseWorker;
class FsLink;

// The printer's status; PrinterNotAvailable without an open printer.
Status printerReady(const BaseWorker& w);

// Each reads one FS record (FsNoAnswer without an open FS link) and stores
// it into the shared FS status.
Result<FsStatus> readFsStatus(const BaseWorker& w);
// The lifetime and then the days left at the current time. When only the
// days left fail, the lifetime is stored with them unknown and the read
// fails with their code.
Result<FsLifetime> readFsLifetime(const BaseWorker& w);
Result<FsMemoryResource> readFsMemoryResource(const BaseWorker& w);
// With withTimes also the times of the last shift documents (an archive
// search), stored with the record.
Result<ShiftParams> readFsShiftParams(const BaseWorker& w, bool withTimes);
Result<ExchangeStatus> readFsExchangeStatus(const BaseWorker& w);
Result<LabelsExchangeStatus> readFsLabelsExchangeStatus(const BaseWorker& w);

// The EEPROM cash record with the cash in the drawer recomputed from the FS
// counters, published as the shared cash status. FsNoAnswer without an open
// FS link, EepromFailed when the record cannot be read, else the FS codes.
// A caller that has just read the FS status passes it, and it is not read
// again.
Result<CashStatusData> loadCashStatus(const BaseWorker& w, const FsStatus* status = nullptr);

// The registration data rebuilt from the FS's registration parameters, the
// factory serial number standing in when the FS holds none, and published.
// The FS's code when the parameters cannot be read (nothing changes then).
Status loadRegDataFromFs(FsLink& fs);

}  // namespace kkt
