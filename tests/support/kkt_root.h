#pragma once
// The device root alone, for unit tests that need files under KKT_ROOT but
// not the emulators or the kktd process.
#include <optional>
#include <string>

#include "base/bytes.h"

namespace kkt::test {

// A temporary root folder laid out like the device; removed on destruction.
class KktRoot {
  public:
    // Under the system's temporary folder unless a folder is given.
    explicit KktRoot(const std::string& parent = {});
    ~KktRoot();
    KktRoot(const KktRoot&) = delete;
    KktRoot& operator=(const KktRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // Back to the fresh layout: every file written since is gone.
    void reset();
    // A fixed device path under this root, e.g. path("/dev/ttyGS0").
    std::string path(const std::string& fixed) const { return dir_ + fixed; }

    void setUsbState(const std::string& state);  // e.g. "configured"
    std::string usbMode() const;                 // content of the mode file
    void setClockOffset(long long seconds);
    void writeFile(const std::string& fixed, ByteView data);
    std::optional<Bytes> readFile(const std::string& fixed) const;

  private:
    std::string dir_;
};

}  // namespace kkt::test
