#pragma once
// Shared device state: what both threads know of the device's identity and
// fiscal state. One process-wide mutex guards all of it; every read returns a
// copy or a shared handle taken under it, every write replaces under it. A
// published record is never changed in place, so a handle stays a stable
// snapshot. Start-up and the main thread's commands write; the host-link
// thread reads (commands 305, 306).
#include <functional>
#include <memory>
#include <mutex>

#include "archive/fs_status.h"
#include "base/bytes.h"
#include "registration/regdata.h"
#include "registration/registration.h"
#include "settings/cash_status.h"

namespace kkt {

class DeviceState {
  public:
    static DeviceState& instance();

    ModelData modelData() const;
    void setModelData(const ModelData& m);

    // Never null: an empty record until registration data is loaded.
    std::shared_ptr<const RegData> regData() const;
    void setRegData(const RegData& r);

    // Null until start-up installs the first record.
    std::shared_ptr<const FsFullStatus> fsStatus() const;
    void setFsStatus(std::shared_ptr<const FsFullStatus> s);
    // Copies the current record (a new one when there is none), lets change
    // it and publishes the copy, all under the lock; change must not block.
    void updateFsStatus(const std::function<void(FsFullStatus&)>& change);

    // Null until the cash status has been computed once.
    CashStatusPtr cashStatus() const;
    void setCashStatus(const CashStatusData& c);

    Bytes deviceId() const;
    void setDeviceId(Bytes id);

  private:
    DeviceState() = default;
    mutable std::mutex mutex_;
    ModelData model_;
    std::shared_ptr<const RegData> regData_ = std::make_shared<const RegData>();
    std::shared_ptr<const FsFullStatus> fsStatus_;
    CashStatusPtr cashStatus_;
    Bytes deviceId_;
};

}  // namespace kkt
