#pragma once
// The serial device of the FS and the request/answer exchange on it.
// Main thread only: one exchange at a time, no locks.
#include <memory>
#include <string>

#include "fs/fs_frames.h"
#include "platform/serial_port.h"

namespace kkt {

class FsPort {
  public:
    static constexpr int kBaud = 115200;

    // The line is the real device unless one is given.
    explicit FsPort(std::string path,
                    std::unique_ptr<platform::SerialPort> line = platform::makeSerialPort())
        : line_(std::move(line)), path_(std::move(path)) {}
    ~FsPort();
    FsPort(const FsPort&) = delete;
    FsPort& operator=(const FsPort&) = delete;

    bool openPort();
    bool isOpen() const { return line_->isOpen(); }
    void closePort();
    // Count of the last successful write, -1 for empty bytes or a closed
    // port, minus the error number otherwise (-EIO for a zero write).
    long writeAll(ByteView bytes);
    // Writes the request and collects one answer frame into the reply.
    // True when a whole frame arrived (whatever its parse result).
    bool exchange(const FsReq& request, FsRep& reply, int timeoutMs);

    const std::string& path() const { return path_; }
    const std::string& lastText() const { return lastText_; }

  private:
    // The request on the line, the port opened or reopened for it.
    bool sendRequest(const FsReq& request);
    // One answer frame within the time-out; late answers set aside.
    bool readAnswer(const FsReq& request, FsRep& reply, int timeoutMs);
    // The time-out ran out: the answer set aside, if any, is the answer.
    bool timedOut(FsRep& reply, ByteView collected, ByteView stale);
    // Drops whatever waits on the line; after an unsettled exchange, first
    // waits for the line to fall quiet so a late answer goes too.
    void dropStaleInput();

    std::unique_ptr<platform::SerialPort> line_;
    // The line may still carry bytes of an earlier exchange: just opened, or
    // the last answer timed out or came damaged.
    bool unsettled_ = false;
    bool justOpened_ = false;  // unsettled only by the open itself
    // Answers the FS may still send for requests that timed out; the next
    // good answer of the FS's to a request settles them.
    int owed_ = 0;
    std::string path_;
    std::string lastText_;
};

// Two upper-case digits and a space per byte, one more space after every
// 8th byte and a line feed after every 16th.
std::string fsHexDump(ByteView bytes);

}  // namespace kkt
