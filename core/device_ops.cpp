/*
 * Reads the printer, FS and cash state for a worker and publishes what it read into the shared
 * DeviceState. Most FS reads go through refresh, which checks the link, reads, and only then
 * updates the shared status, so a failed read leaves the last published value in place. The cash
 * and registration loaders combine FS data with values held by the register before they publish
 * the result.
 */
#include "core/device_ops.h"

#include "archive/archive.h"
#include "archive/fs_status.h"
#include "core/device_state.h"
#include "core/worker_base.h"
#include "documents/registration_docs.h"
#include "fs/fs.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "registration/regdata.h"
#include "registration/registration.h"

namespace kkt {
namespace {

// A missing link and a closed one look the same to callers, which answer FsNoAnswer to both.
FsLink* openFs(const BaseWorker& w) {
    FsLink* fs = w.fsLink();
    return fs && fs->isOpen() ? fs : nullptr;
}

// The common refresh: read, publish into the shared status, hand out.
template <typename Read, typename Store>
auto refresh(const BaseWorker& w, Read read, Store store) -> decltype(read(*w.fsLink())) {
    FsLink* fs = openFs(w);
    if (!fs) return ResultCode::FsNoAnswer;
    // The FS exchange ends before updateFsStatus is called, so the update itself only stores a
    // value.
    KKT_TRY_ASSIGN(auto r, read(*fs));
    DeviceState::instance().updateFsStatus([&](FsFullStatus& s) { store(s, r); });
    return r;
}

// Cash of the FS counters of one kind, in kopecks.
Result<std::int64_t> countersCash(FsLink& fs, std::uint8_t kind) {
    KKT_TRY_ASSIGN(const auto totals, readCounters(fs, kind));
    // The amount is brought to hundredths, so 12.34 becomes 1234.
    return cashTotal(totals).rescale(100).mantissa();
}

}  // namespace

Status printerReady(const BaseWorker& w) {
    Printer* p = w.printer();
    if (!p || !p->isOpen()) return ResultCode::PrinterNotAvailable;
    return p->queryStatus();
}

Result<FsStatus> readFsStatus(const BaseWorker& w) {
    return refresh(
        w, [](FsLink& fs) { return fs.readStatus(); },
        [](FsFullStatus& s, const FsStatus& r) { s.status = r; });
}

Result<FsLifetime> readFsLifetime(const BaseWorker& w) {
    FsLink* fs = openFs(w);
    if (!fs) return ResultCode::FsNoAnswer;
    KKT_TRY_ASSIGN(FsLifetime l, fs->readLifetime());
    const auto days = fs->readDaysLeft(platform::clock().now());
    // When only the day count fails, the lifetime just read is still published, with -1 for the
    // days. The error goes to the caller after that, which is why the KKT_TRY on days follows the
    // update.
    l.daysLeft = days.valueOr(-1);
    DeviceState::instance().updateFsStatus([&](FsFullStatus& s) { s.storeLifetime(l); });
    KKT_TRY(days);
    return l;
}

Result<FsMemoryResource> readFsMemoryResource(const BaseWorker& w) {
    return refresh(
        w, [](FsLink& fs) { return fs.readMemoryResource(); },
        [](FsFullStatus& s, const FsMemoryResource& r) { s.memory = r; });
}

Result<ShiftParams> readFsShiftParams(const BaseWorker& w, bool withTimes) {
    KKT_TRY_ASSIGN(const ShiftParams p,
                   refresh(
                       w, [](FsLink& fs) { return fs.readShiftParams(); },
                       [](FsFullStatus& s, const ShiftParams& r) { s.shift = r; }));
    // The shift parameters are already published here. If the search for the times fails, they
    // stay, the old times stay too, and the caller gets the error. The link needs no second null
    // check, since refresh has succeeded with it.
    if (withTimes) {
        // The search talks to the FS, so it runs on a snapshot outside the lock.
        auto snapshot = DeviceState::instance().fsStatus();
        KKT_TRY_ASSIGN(const ShiftTimes times, readLastShiftTimes(*w.fsLink(), snapshot.get()));
        DeviceState::instance().updateFsStatus([&](FsFullStatus& s) {
            s.lastShiftOpenTime = times.open;
            s.lastShiftCloseTime = times.close;
        });
    }
    return p;
}

Result<ExchangeStatus> readFsExchangeStatus(const BaseWorker& w) {
    return refresh(
        w, [](FsLink& fs) { return fs.readExchangeStatus(); },
        [](FsFullStatus& s, const ExchangeStatus& r) { s.exchange = r; });
}

Result<LabelsExchangeStatus> readFsLabelsExchangeStatus(const BaseWorker& w) {
    return refresh(
        w, [](FsLink& fs) { return fs.readLabelsExchangeStatus(); },
        [](FsFullStatus& s, const LabelsExchangeStatus& r) { s.labelsExchange = r; });
}

// Works out the drawer as the FS cash, plus the open shift's cash, plus deposits, less payouts. In
// kopecks, 10000 + 2500 + 3000 - 500 gives 15000; with the shift closed the 2500 is not read.
// Passing a known status saves one FS read. The EEPROM record is read first and supplies the
// deposit and payout sums.
Result<CashStatusData> loadCashStatus(const BaseWorker& w, const FsStatus* known) {
    FsLink* fs = openFs(w);
    if (!fs) return ResultCode::FsNoAnswer;
    auto record = CashStatusData::readEeprom();
    if (!record) return ResultCode::EepromFailed;

    KKT_TRY_ASSIGN(std::int64_t cash, countersCash(*fs, FsTotals::kFs));
    FsStatus status;
    if (known) {
        status = *known;
    } else {
        KKT_TRY_ASSIGN(status, fs->readStatus());
    }
    if (status.shiftOpen) {
        KKT_TRY_ASSIGN(const std::int64_t shiftCash, countersCash(*fs, FsTotals::kShift));
        cash += shiftCash;
    }
    // The sums wrap like the record's counters; only the result is signed.
    auto drawer = static_cast<std::int64_t>(static_cast<std::uint64_t>(cash) +
                                            record->totalCashInSum - record->totalCashOutSum);
    // With cash 1000, no deposits and payouts of 1500 the unsigned sum wraps, the cast turns it
    // back into -500, and the drawer shows 0.
    record->cashInDrawer = drawer < 0 ? 0 : drawer;
    DeviceState::instance().setCashStatus(*record);
    return *record;
}

// A failed read returns before setRegData, so the registration data in force stays. The blanks are
// filled on a local copy and published in one call, so no half-filled data is ever set.
Status loadRegDataFromFs(FsLink& fs) {
    KKT_TRY_ASSIGN(const TlvList items, fs.readRegParams(0));
    RegData reg = regDataFromParams(items);
    // The FS holds the serial number and the register's versions only when
    // the host sent them; the registration document itself carried the
    // register's own then, so the data in force takes them as it did.
    const ModelData model = DeviceState::instance().modelData();
    if (reg.kktSerial.empty()) reg.kktSerial = trimField(model.serialText());
    if (reg.kktVersion.empty()) reg.kktVersion = model.versionText();
    // Zero means the version was not given; the pointers let one loop fill all three fields in
    // place and keep those already set.
    for (std::uint8_t* version : {&reg.kktFfdVersion, &reg.ffdVersion, &reg.fsFfdVersion})
        if (*version == 0) *version = kRegFfdVersion;
    DeviceState::instance().setRegData(reg);
    return {};
}

}  // namespace kkt
