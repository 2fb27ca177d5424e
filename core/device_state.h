#pragma once
// Shared device state: what both threads know of the device's identity and
// fiscal state. One process-wide mutex guards all of it; every read returns a
// copy taken under it, every write replaces under it. Start-up and the main
// thread's commands write; the host-link thread reads (commands 305, 306).
#include <mutex>

#include "core/bytes.h"
#include "registration/registration.h"

namespace kkt {

class DeviceState {
  public:
    static DeviceState& instance();

    ModelData modelData() const;
    void setModelData(const ModelData& m);

    Bytes deviceId() const;
    void setDeviceId(Bytes id);

  private:
    DeviceState() = default;
    mutable std::mutex mutex_;
    ModelData model_;
    Bytes deviceId_;
};

}  // namespace kkt
