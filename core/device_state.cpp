/*
 * Keeps the device's identity and fiscal state behind one mutex. Getters hand out a copy or a
 * shared handle, and setters swap in a whole new record, so a reader keeps the old one until it
 * drops its handle. Two getter calls in a row can straddle a write, so their results need not
 * belong together.
 */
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

std::shared_ptr<const RegData> DeviceState::regData() const {
    std::lock_guard lock(mutex_);
    return regData_;
}

void DeviceState::setRegData(const RegData& r) {
    // Copied before locking, so the allocation does not hold up other threads.
    auto copy = std::make_shared<const RegData>(r);
    std::lock_guard lock(mutex_);
    regData_ = std::move(copy);
}

std::shared_ptr<const FsFullStatus> DeviceState::fsStatus() const {
    std::lock_guard lock(mutex_);
    return fsStatus_;
}

void DeviceState::setFsStatus(std::shared_ptr<const FsFullStatus> s) {
    std::lock_guard lock(mutex_);
    fsStatus_ = std::move(s);
}

void DeviceState::updateFsStatus(const std::function<void(FsFullStatus&)>& change) {
    std::lock_guard lock(mutex_);
    auto next =
        fsStatus_ ? std::make_shared<FsFullStatus>(*fsStatus_) : std::make_shared<FsFullStatus>();
    // Runs with the non-recursive mutex held: calling a DeviceState method from change would
    // deadlock. If change throws, the old record stays published.
    change(*next);
    fsStatus_ = std::move(next);
}

CashStatusPtr DeviceState::cashStatus() const {
    std::lock_guard lock(mutex_);
    return cashStatus_;
}

void DeviceState::setCashStatus(const CashStatusData& c) {
    auto copy = std::make_shared<const CashStatusData>(c);
    std::lock_guard lock(mutex_);
    cashStatus_ = std::move(copy);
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
