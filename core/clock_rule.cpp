/*
 * Turns the build time, the FS status and the FS expiry day into a lower and an upper bound that
 * setClock checks before it touches the platform clock. Both bounds prefer the shared device state
 * and ask the FS only when it has no answer.
 */
#include "core/clock_rule.h"

#include <algorithm>
#include <optional>

#include "core/device_state.h"
#include "fs/fs.h"
#include "kkt/build_config.h"
#include "platform/platform.h"

namespace kkt {
namespace {

const char* buildTimeText() {
    // An empty setting still has its terminator, so setting[0] can be read and selects the
    // compiler's date and time.
    static const char setting[] = KKT_BUILD_TIME_SETTING;
    return setting[0] ? setting : __DATE__ " " __TIME__;
}

// The last second of 2099 in local time, summer time as the zone has it
// (in UTC should the zone not convert it).
std::int64_t endOfCalendar() {
    constexpr std::int64_t kEndOf2099Utc = 4102444799;
    return platform::parseLocal("2099-12-31 23:59:59", "%Y-%m-%d %H:%M:%S").value_or(kEndOf2099Utc);
}

// The FS's expiry day (local midnight), 0 when not known.
std::int64_t fsExpiry(FsLink* fs) {
    if (auto cached = DeviceState::instance().fsStatus(); cached && cached->lifetime)
        return cached->lifetime->expiryDate;
    // With no open FS or a failed read the result is 0, which leaves only the 2099 limit.
    if (fs && fs->isOpen()) {
        if (const auto read = fs->readLifetime(); read.ok()) return read->expiryDate;
    }
    return 0;
}

}  // namespace

std::int64_t buildTime() {
    // A text that does not parse gives 0, so the build time then sets no practical lower bound.
    static const std::int64_t t =
        platform::parseLocal(buildTimeText(), "%b %d %Y %H:%M:%S").value_or(0);
    return t;
}

std::int64_t referenceTime(FsLink* fs) {
    std::int64_t ref = buildTime();
    std::optional<FsStatus> status;
    if (auto cached = DeviceState::instance().fsStatus()) status = cached->status;
    if (!status && fs) {
        if (const auto read = fs->readStatus(); read.ok()) status = *read;
    }
    // With a build time of 1700000000 and an FS time of 1710000000, phase 3 gives 1710000000 and
    // phase 2 gives 1700000000.
    if (status && status->phase > 2) ref = std::max(ref, status->dateTime);
    return ref;
}

bool isAcceptableTime(std::int64_t t, FsLink* fs) {
    return t >= referenceTime(fs);
}

std::int64_t latestClockTime(FsLink* fs) {
    const std::int64_t last = endOfCalendar();
    const std::int64_t expiry = fsExpiry(fs);
    // Expiry is a midnight, so one second less is 23:59:59 of the day before.
    return expiry > 0 ? std::min(last, expiry - 1) : last;
}

bool isSettableTime(std::int64_t t, FsLink* fs) {
    return isAcceptableTime(t, fs) && t <= latestClockTime(fs);
}

bool setClock(std::int64_t t, FsLink* fs) {
    if (!isSettableTime(t, fs)) return false;
    return platform::clock().setTime(t);
}

}  // namespace kkt
