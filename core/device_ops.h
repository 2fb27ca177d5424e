#pragma once
// Device operations the command handlers share: the printer-ready test, the
// refresh of parts of the cached FS status and the cash status. They act on
// the worker's printer and FS link and publish into the shared device state;
// main thread only. Each returns a result code, 0 on success; an out record
// is filled only on success.
#include <cstdint>

#include "core/cash_status.h"
#include "fs/fs_records.h"

namespace kkt {

class BaseWorker;
class FsLink;

// result = the printer's status (976 without an open printer); true when 0.
bool printerReady(const BaseWorker& w, std::uint16_t& result);

// Each reads one FS record (1534 without an open FS link) and stores it
// into the shared FS status.
std::uint16_t readFsStatus(const BaseWorker& w, FsStatus* out = nullptr);
// The lifetime and then the days left at the current time.
std::uint16_t readFsLifetime(const BaseWorker& w, FsLifetime* out = nullptr);
std::uint16_t readFsMemoryResource(const BaseWorker& w, FsMemoryResource* out = nullptr);
// With withTimes also the times of the last shift documents (an archive
// search), stored with the record.
std::uint16_t readFsShiftParams(const BaseWorker& w, bool withTimes, ShiftParams* out = nullptr);
std::uint16_t readFsExchangeStatus(const BaseWorker& w, ExchangeStatus* out = nullptr);
std::uint16_t readFsLabelsExchangeStatus(const BaseWorker& w, LabelsExchangeStatus* out = nullptr);

// The EEPROM cash record with the cash in the drawer recomputed from the FS
// counters, published as the shared cash status. 1534 without an open FS
// link, 281 when the record cannot be read, else the FS codes.
std::uint16_t loadCashStatus(const BaseWorker& w, CashStatusData* out = nullptr);

// The registration data rebuilt from the FS's registration parameters, the
// factory serial number standing in when the FS holds none, and published.
// The FS's code when the parameters cannot be read (nothing changes then).
std::uint16_t loadRegDataFromFs(FsLink& fs);

}  // namespace kkt
