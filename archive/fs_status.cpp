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
    const bool refresh = s.readCode != 0;
    // The result of the last step that talked to the FS.
    std::uint16_t last = 0;
    auto fail = [&](std::uint16_t rc) {
        s.readCode = rc;
        return toResultCode(rc);
    };

    if (s.fsNumberText.empty() || refresh) {
        std::string number;
        if ((last = fs.readFsNumber(number))) return fail(last);
        s.fsNumberText = number;
    }
    if (s.ffdSupported == 0 || refresh) {
        if ((last = fs.readFfdVersions(s.ffdVersion, s.ffdSupported))) return fail(last);
    }
    if (!s.status || refresh) {
        FsStatus st;
        if ((last = fs.readStatus(st))) return fail(last);
        s.status = st;
    }
    if (!s.lifetime || refresh) {
        FsLifetime l;
        if ((last = fs.readLifetime(l))) return fail(last);
        s.storeLifetime(l);
    }
    if ((s.lifetime && s.lifetime->daysLeft < 0) || refresh) {
        FsLifetime l = s.lifetime.value_or(FsLifetime());
        if (!s.lifetime || l.regsDone != 0) {
            // A failure here does not end the read; the count stays unknown.
            last = fs.readDaysLeft(platform::clock().now(), l.daysLeft);
        } else {
            l.daysLeft = 0;
        }
        s.storeLifetime(l);
    }
    if (s.versionText.empty() || refresh) {
        // Version and release failures leave readCode as it was.
        if ((last = fs.readVersion(s.versionText, s.productionFirmware))) return toResultCode(last);
    }
    if (s.releaseText.empty() || refresh) {
        if ((last = fs.readRelease(s.releaseText))) return toResultCode(last);
    }
    if (!s.memory || refresh) {
        FsMemoryResource m;
        if ((last = fs.readMemoryResource(m))) return fail(last);
        s.memory = m;
    }
    if (!s.shift || refresh) {
        ShiftParams p;
        if ((last = fs.readShiftParams(p))) return fail(last);
        s.shift = p;
        if (s.lastShiftOpenTime != 0) {
            if (const auto times = readLastShiftTimes(fs, &s); times.ok()) {
                s.lastShiftOpenTime = times->open;
                s.lastShiftCloseTime = times->close;
            }
        }
    }
    if (s.isRegistered() && !s.exchange) {
        ExchangeStatus e;
        if ((last = fs.readExchangeStatus(e))) return fail(last);
        s.exchange = e;
    }
    if (s.kktSerial.empty() && s.isRegistered()) {
        auto report = static_cast<std::uint8_t>(s.lifetime ? s.lifetime->regsDone : 0);
        Tlv item;
        if ((last = fs.readRegParam(report, kSerialTag, item))) return fail(last);
        s.kktSerial = trimField(asText(item.value()));
    }
    if (!s.labelsExchange && s.isRegistered() && marksOnline(regFlags, usageFlags) && current &&
        marksOnline(current->flags, current->usageFlags)) {
        LabelsExchangeStatus l;
        if ((last = fs.readLabelsExchangeStatus(l))) return fail(last);
        s.labelsExchange = l;
    }
    s.readCode = 0;
    return toResultCode(last);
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
        n = static_cast<std::int64_t>(closing->fdNumber) - 1;
    }
    // The opening report comes before every receipt of the shift.
    n -= std::max(s->shift->receiptNumber, 0);
    KKT_TRY_ASSIGN(const auto opening,
                   findLastDocument(fs, *s->status, kShiftOpenReport,
                                    static_cast<std::uint32_t>(std::max<std::int64_t>(n, 0))));
    out.open = opening->dateTime;
    return out;
}

}  // namespace kkt
