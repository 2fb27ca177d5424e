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
    static const char setting[] = KKT_BUILD_TIME_SETTING;
    return setting[0] ? setting : __DATE__ " " __TIME__;
}

}  // namespace

std::int64_t buildTime() {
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
    if (status && status->phase > 2) ref = std::max(ref, status->dateTime);
    return ref;
}

bool isAcceptableTime(std::int64_t t, FsLink* fs) {
    return t >= referenceTime(fs);
}

bool setClock(std::int64_t t, FsLink* fs) {
    if (!isAcceptableTime(t, fs)) return false;
    return platform::clock().setTime(t);
}

}  // namespace kkt
