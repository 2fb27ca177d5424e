#include "core/device_state.h"

namespace kkt {

DeviceState& DeviceState::instance() {
    static DeviceState* s = new DeviceState;  // lives until exit; threads may outlive main
    return *s;
}

ModelData DeviceState::modelData() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void DeviceState::setModelData(const ModelData& m) {
    std::lock_guard lock(mutex_);
    model_ = m;
}

Bytes DeviceState::deviceId() const {
    std::lock_guard lock(mutex_);
    return deviceId_;
}

void DeviceState::setDeviceId(Bytes id) {
    std::lock_guard lock(mutex_);
    deviceId_ = std::move(id);
}

}  // namespace kkt
