#include "core/device_ops.h"

#include "archive/archive.h"
#include "archive/fs_status.h"
#include "core/device_state.h"
#include "core/worker_base.h"
#include "fs/fs.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "registration/regdata.h"
#include "registration/registration.h"

namespace kkt {
namespace {

constexpr std::uint16_t kNoFs = code(ResultCode::FsNoAnswer);

FsLink* openFs(const BaseWorker& w) {
    FsLink* fs = w.fsLink();
    return fs && fs->isOpen() ? fs : nullptr;
}

// The common refresh: read, publish into the shared status, hand out.
template <typename Record, typename Read, typename Store>
std::uint16_t refresh(const BaseWorker& w, Record* out, Read read, Store store) {
    FsLink* fs = openFs(w);
    if (!fs) return kNoFs;
    const Result<Record> read_ = read(*fs);
    if (!read_.ok()) return code(read_);
    const Record& r = *read_;
    DeviceState::instance().updateFsStatus([&](FsFullStatus& s) { store(s, r); });
    if (out) *out = r;
    return 0;
}

// Cash of the FS counters of one kind, in kopecks.
std::uint16_t countersCash(FsLink& fs, std::uint8_t kind, std::int64_t& cash) {
    const auto totals = readCounters(fs, kind);
    if (auto rc = code(totals)) return rc;
    cash = cashTotal(*totals).rescale(100).mantissa();
    return 0;
}

}  // namespace

bool printerReady(const BaseWorker& w, std::uint16_t& result) {
    Printer* p = w.printer();
    result = p && p->isOpen() ? code(p->queryStatus()) : code(ResultCode::PrinterNotAvailable);
    return result == 0;
}

std::uint16_t readFsStatus(const BaseWorker& w, FsStatus* out) {
    return refresh(
        w, out, [](FsLink& fs) { return fs.readStatus(); },
        [](FsFullStatus& s, const FsStatus& r) { s.status = r; });
}

std::uint16_t readFsLifetime(const BaseWorker& w, FsLifetime* out) {
    FsLink* fs = openFs(w);
    if (!fs) return kNoFs;
    auto read = fs->readLifetime();
    if (!read.ok()) return code(read);
    FsLifetime l = *read;
    const auto days = fs->readDaysLeft(platform::clock().now());
    l.daysLeft = days.valueOr(-1);
    const std::uint16_t rc = code(days);
    DeviceState::instance().updateFsStatus([&](FsFullStatus& s) { s.storeLifetime(l); });
    if (rc) return rc;
    if (out) *out = l;
    return 0;
}

std::uint16_t readFsMemoryResource(const BaseWorker& w, FsMemoryResource* out) {
    return refresh(
        w, out, [](FsLink& fs) { return fs.readMemoryResource(); },
        [](FsFullStatus& s, const FsMemoryResource& r) { s.memory = r; });
}

std::uint16_t readFsShiftParams(const BaseWorker& w, bool withTimes, ShiftParams* out) {
    ShiftParams p;
    auto rc = refresh(
        w, &p, [](FsLink& fs) { return fs.readShiftParams(); },
        [](FsFullStatus& s, const ShiftParams& r) { s.shift = r; });
    if (rc) return rc;
    if (withTimes) {
        // The search talks to the FS, so it runs on a snapshot outside the lock.
        auto snapshot = DeviceState::instance().fsStatus();
        const auto read = readLastShiftTimes(*w.fsLink(), snapshot.get());
        if ((rc = code(read))) return rc;
        const ShiftTimes& times = read.value();
        DeviceState::instance().updateFsStatus([&](FsFullStatus& s) {
            s.lastShiftOpenTime = times.open;
            s.lastShiftCloseTime = times.close;
        });
    }
    if (out) *out = p;
    return 0;
}

std::uint16_t readFsExchangeStatus(const BaseWorker& w, ExchangeStatus* out) {
    return refresh(
        w, out, [](FsLink& fs) { return fs.readExchangeStatus(); },
        [](FsFullStatus& s, const ExchangeStatus& r) { s.exchange = r; });
}

std::uint16_t readFsLabelsExchangeStatus(const BaseWorker& w, LabelsExchangeStatus* out) {
    return refresh(
        w, out, [](FsLink& fs) { return fs.readLabelsExchangeStatus(); },
        [](FsFullStatus& s, const LabelsExchangeStatus& r) { s.labelsExchange = r; });
}

std::uint16_t loadCashStatus(const BaseWorker& w, CashStatusData* out) {
    FsLink* fs = openFs(w);
    if (!fs) return kNoFs;
    auto record = CashStatusData::readEeprom();
    if (!record) return code(ResultCode::EepromFailed);

    std::int64_t cash = 0;
    if (auto rc = countersCash(*fs, FsTotals::kFs, cash)) return rc;
    const auto status = fs->readStatus();
    if (!status.ok()) return code(status);
    if (status->shiftOpen) {
        std::int64_t shiftCash = 0;
        if (auto rc = countersCash(*fs, FsTotals::kShift, shiftCash)) return rc;
        cash += shiftCash;
    }
    // The sums wrap like the record's counters; only the result is signed.
    auto drawer = static_cast<std::int64_t>(static_cast<std::uint64_t>(cash) +
                                            record->totalCashInSum - record->totalCashOutSum);
    record->cashInDrawer = drawer < 0 ? 0 : drawer;
    DeviceState::instance().setCashStatus(*record);
    if (out) *out = *record;
    return 0;
}

std::uint16_t loadRegDataFromFs(FsLink& fs) {
    const auto items = fs.readRegParams(0);
    if (!items.ok()) return code(items);
    RegData reg = regDataFromParams(*items);
    // The FS holds a serial number only when the host sent one; the
    // registration itself went out with the factory number then.
    if (reg.kktSerial.empty())
        reg.kktSerial = trimField(DeviceState::instance().modelData().serialText());
    DeviceState::instance().setRegData(std::move(reg));
    return 0;
}

}  // namespace kkt
