#pragma once
// The USB cable and the gadget controller on a PC: the register's gadget
// port (a pty linked at ROOT/dev/ttyGS0), a second pty for the host program
// (ROOT/host/ttyUSB by default), bytes relayed between them, and the
// controller state file saying "configured" while the cable is in.
//
// Threads: start() runs one serving thread that owns both ptys; every public
// method may be called from any other thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "tools/common/pty.h"
#include "tools/common/serving_thread.h"

namespace kkt::tools {

struct UsbLinkOptions {
    std::string root;                  // the device root (KKT_ROOT)
    std::string hostLink;              // empty: ROOT/host/ttyUSB
    std::string state = "configured";  // what the controller reports while attached
};

class UsbLink {
  public:
    static std::unique_ptr<UsbLink> start(const UsbLinkOptions& options,
                                          std::string* error = nullptr);
    ~UsbLink();  // stops relaying, reports "not attached", removes the links
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    const std::string& registerPort() const { return device_.link(); }
    const std::string& hostPort() const { return host_.link(); }

    // Pulling the cable: the controller reports "not attached" and no byte
    // crosses; putting it back reports the configured state again.
    bool setAttached(bool attached);
    bool attached() const;

    // Called on the serving thread with the bytes that crossed: '>' from the
    // host to the register, '<' back.
    void onBytes(std::function<void(char direction, ByteView bytes)> f);
    // Called on the serving thread when the register writes the controller mode.
    void onMode(std::function<void(const std::string& mode)> f);

  private:
    UsbLink(UsbLinkOptions options, Pty device, Pty host);
    // Bytes read but not yet taken by the other side, per direction.
    static constexpr std::size_t kQueueCap = 64 * 1024;
    void serve();
    bool pump(int from, Bytes& queue, char direction);
    bool flush(int to, Bytes& queue);

    UsbLinkOptions options_;
    Pty device_, host_;
    std::string statePath_, modePath_;
    ServingThread serving_;
    mutable std::mutex mutex_;
    bool attached_ = true;
    std::function<void(char, ByteView)> onBytes_;
    std::function<void(const std::string&)> onMode_;
};

}  // namespace kkt::tools
