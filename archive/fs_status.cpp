/*
 * Fills a cached record of the FS state by asking the device for one item at a time, and derives
 * the last shift's times from archived documents. The full read stops at a failed step, except for
 * the days-left and shift-time lookups, and keeps what earlier steps stored. Its order matters:
 * the shift-time search needs the status and shift parameters, and the serial lookup needs the
 * phase and the registration count.
 */
#include "archive/fs_status.h"

#include <algorithm>

#include "archive/archive.h"
#include "fs/fs_link.h"
#include "platform/platform.h"
#include "registration/registration.h"

namespace kkt {
namespace {

constexpr std::uint16_t kSerialTag = 1013;
constexpr std::uint32_t kOfflineMode = 0x2;
constexpr std::uint32_t kMarkedGoods = 0x100;
constexpr std::uint16_t kShiftOpenReport = 2;
constexpr std::uint16_t kShiftCloseReport = 5;

// Flags 0 with usage 0x100 pass, while flags 0x2 fail whatever the usage flags say.
bool marksOnline(std::uint32_t regFlags, std::uint32_t usageFlags) {
    return (regFlags & kOfflineMode) == 0 && (usageFlags & kMarkedGoods) != 0;
}

}  // namespace

bool FsFullStatus::isRegistered() const {
    return status && status->phase > 2;
}

bool FsFullStatus::isShiftOpen() const {
    return status && status->shiftOpen;
}

std::string FsFullStatus::fsNumber() const {
    if (!fsNumberText.empty()) return fsNumberText;
    return status ? status->fsNumber : std::string();
}

// The reset also drops an earlier lifetime, so the next full read asks for it again even after a
// readCode of 0.
void FsFullStatus::storeLifetime(const FsLifetime& l) {
    if (l.expiryDate > 0 && l.regsLeft > 0)
        lifetime = l;
    else
        lifetime.reset();
}

Status readFullStatus(FsLink& fs, FsFullStatusPtr& handle, std::uint32_t regFlags,
                      std::uint32_t usageFlags, std::optional<RegFlagsView> current) {
    if (!handle) handle = std::make_shared<FsFullStatus>();
    FsFullStatus& s = *handle;
    // A new record holds kNeverRead here, so its first pass counts as a refresh.
    const bool refresh = s.readCode != 0;
    // The result of the last step that talked to the FS.
    Status last;
    auto fail = [&](Status rc) {
        // The stored code turns the next call into a refresh, so items read before this failure
        // are fetched again too.
        s.readCode = code(rc);
        return rc;
    };
    // Keeps the step's result in last; true when it failed.
    auto failed = [&](const auto& read) {
        last = read.code();
        return !read.ok();
    };

    if (s.fsNumberText.empty() || refresh) {
        const auto number = fs.readFsNumber();
        if (failed(number)) return fail(last);
        s.fsNumberText = *number;
    }
    if (s.ffdSupported == 0 || refresh) {
        const auto ffd = fs.readFfdVersions();
        s.ffdVersion = ffd->fs;
        s.ffdSupported = ffd->highest;
        if (failed(ffd)) return fail(last);
    }
    if (!s.status || refresh) {
        const auto st = fs.readStatus();
        if (failed(st)) return fail(last);
        s.status = *st;
    }
    if (!s.lifetime || refresh) {
        const auto l = fs.readLifetime();
        if (failed(l)) return fail(last);
        s.storeLifetime(*l);
    }
    // A negative count marks the days left as unknown, so they are asked for again even when the
    // last read ended with 0.
    if ((s.lifetime && s.lifetime->daysLeft < 0) || refresh) {
        FsLifetime l = s.lifetime.value_or(FsLifetime());
        if (!s.lifetime || l.regsDone != 0) {
            // A failure here does not end the read; the count stays unknown.
            const auto days = fs.readDaysLeft(platform::clock().now());
            failed(days);
            l.daysLeft = days.valueOr(-1);
        } else {
            l.daysLeft = 0;
        }
        s.storeLifetime(l);
    }
    if (s.versionText.empty() || refresh) {
        // Version and release failures leave readCode as it was.
        const auto version = fs.readVersion();
        s.versionText = version->text;
        s.productionFirmware = version->production;
        // The steps below are skipped, and the next call is a refresh only if readCode was already
        // non-zero.
        if (failed(version)) return last;
    }
    if (s.releaseText.empty() || refresh) {
        const auto release = fs.readRelease();
        s.releaseText = *release;
        if (failed(release)) return last;
    }
    if (!s.memory || refresh) {
        const auto m = fs.readMemoryResource();
        if (failed(m)) return fail(last);
        s.memory = *m;
    }
    if (!s.shift || refresh) {
        const auto p = fs.readShiftParams();
        if (failed(p)) return fail(last);
        s.shift = *p;
        if (s.lastShiftOpenTime != 0) {
            // Must run after status and shift are stored, since the search reads both; on failure
            // the earlier times stay.
            if (const auto times = readLastShiftTimes(fs, &s); times.ok()) {
                s.lastShiftOpenTime = times->open;
                s.lastShiftCloseTime = times->close;
            }
        }
    }
    // From here on, items are fetched only while absent; a refresh does not renew them.
    if (s.isRegistered() && !s.exchange) {
        const auto e = fs.readExchangeStatus();
        if (failed(e)) return fail(last);
        s.exchange = *e;
    }
    if (s.kktSerial.empty() && s.isRegistered()) {
        // The registration count serves as the report number: with regsDone 2, report 2 is read,
        // and without a lifetime report 0.
        auto report = static_cast<std::uint8_t>(s.lifetime ? s.lifetime->regsDone : 0);
        const auto item = fs.readRegParam(report, kSerialTag);
        if (failed(item)) return fail(last);
        s.kktSerial = trimField(asText(item->value()));
    }
    if (!s.labelsExchange && s.isRegistered() && marksOnline(regFlags, usageFlags) && current &&
        marksOnline(current->flags, current->usageFlags)) {
        const auto l = fs.readLabelsExchangeStatus();
        if (failed(l)) return fail(last);
        s.labelsExchange = *l;
    }
    s.readCode = 0;
    return last;
}

Result<ShiftTimes> readLastShiftTimes(FsLink& fs, const FsFullStatus* s) {
    if (!s) return ResultCode::FsError3;
    ShiftTimes out;
    if (!s->shift || s->shift->shiftNumber <= 0 || !s->status || s->status->lastFdNumber == 0)
        return out;
    std::int64_t n = s->status->lastFdNumber;
    if (!s->shift->open) {
        KKT_TRY_ASSIGN(const auto closing, findLastDocument(fs, *s->status, kShiftCloseReport,
                                                            static_cast<std::uint32_t>(n)));
        out.close = closing->dateTime;
        // The search for the opening report starts just below the closing one.
        n = static_cast<std::int64_t>(closing->fdNumber) - 1;
    }
    // The opening report comes before every receipt of the shift.
    n -= std::max(s->shift->receiptNumber, 0);
    // With closing report 120 and 15 receipts, n is 119 - 15 = 104, and the search starts there.
    // The clamp to 0 keeps a negative n from wrapping to a huge unsigned number.
    KKT_TRY_ASSIGN(const auto opening,
                   findLastDocument(fs, *s->status, kShiftOpenReport,
                                    static_cast<std::uint32_t>(std::max<std::int64_t>(n, 0))));
    out.open = opening->dateTime;
    return out;
}

}  // namespace kkt
