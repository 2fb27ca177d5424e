#pragma once
// The host link: owns the USB gadget serial port, reads request frames,
// answers the link-local codes 305 to 307 itself and hands every other
// transaction to the processing queue, then writes the reply.
//
// One HostLink runs on one thread (the detached host-link thread, or the
// calling thread in "-s" mode). It shares with the main thread only the
// queue's process-wide containers and the shared device state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/crc.h"
#include "base/records.h"
#include "base/result.h"
#include "core/queue.h"
#include "platform/serial_port.h"

namespace kkt {

class HostLink {
  public:
    // The line is the real device unless one is given.
    explicit HostLink(std::string path,
                      std::unique_ptr<platform::SerialPort> line = platform::makeSerialPort());
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Thread body; returns only when the stop flag is found set.
    void run();
    void stop() { stop_.store(true); }

    bool open();
    void close();
    bool isOpen() const { return open_; }

    // The request, or QueueFailed (port closed), FrameCrc, FrameLength,
    // FrameNoStart, NoFrame (nothing, or the USB host went away).
    Result<CoreTransaction> readFrame();
    bool handleRequest(const CoreTransaction& t, CoreApiResult& out);
    void writeReply(const CoreApiResult& r);
    // Whether the USB controller reports a configured host; after 15 s
    // without one the controller is forced to re-enumerate.
    bool usbConfigured();

    const CoreApiResult& lastReply() const { return lastReply_; }

  private:
    // Bytes read from the line and not yet taken.
    std::size_t pending() const { return in_.size() - at_; }
    std::uint8_t take() { return in_[at_++]; }
    // Reads what has arrived (waiting up to ms for it); false on a line error.
    bool pull(long ms);
    // Pulls until `want` bytes are pending or the time is up; false when
    // they are not there.
    bool pendingBy(std::size_t want, std::chrono::steady_clock::time_point until);
    // Drops up to `left` bytes of a refused frame as they come, until a gap
    // in them.
    void dropRest(std::size_t left);
    // The time the USB state may stay unchanged before the next look.
    long usbWaitMs() const;

    std::string path_;
    std::unique_ptr<platform::SerialPort> line_;
    bool open_ = false;
    bool openedOnce_ = false;  // the start-up's open is behind
    Bytes in_;                 // read from the line: taken up to at_
    std::size_t at_ = 0;
    std::unique_ptr<CoreQueue> queue_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<Crc16Table> crc16Table_;
    CoreApiResult lastReply_{code(ResultCode::NoSuchRecord)};
};

}  // namespace kkt
