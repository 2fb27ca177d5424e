#pragma once
// One serial line as the drivers see it: the FS port, the printer and the
// host link each own one. PosixSerialPort is the real device; tests put a
// fake in its place to run a driver in-process.
#include <memory>
#include <string>

#include "base/bytes.h"

namespace kkt::platform {

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // True once open; an open port stays as it is.
    virtual bool open(const std::string& path, int baud) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;

    virtual int bytesWaiting() = 0;  // -1 on error
    // Up to ms for input: the count waiting (> 0), 0 when none came, -1 on
    // error; a byte ends the wait at once.
    virtual int waitForInput(long ms) = 0;
    virtual int readByte() = 0;  // 0..255; -1 error; -2 no byte within the read time
    // Up to ms for the first byte (0: only a look), then what has arrived, up
    // to max bytes: the count (> 0), 0 when none came, -1 on error. By
    // default made of waitForInput and readByte.
    virtual int readSome(std::uint8_t* buf, std::size_t max, long ms);
    // As readSome, and a sign that the USB state may have changed ends the
    // wait too (0); ms < 0: no time-out where the state can signal.
    virtual int readSomeOrUsb(std::uint8_t* buf, std::size_t max, long ms) {
        return readSome(buf, max, ms < 0 ? kUsbRecheckMs : ms);
    }
    static constexpr long kUsbRecheckMs = 500;
    // The count of the last write, -1 for empty data or a closed port, -EIO
    // when a write returns 0, -errno otherwise.
    virtual long writeAll(ByteView data) = 0;
    virtual void discardQueues() = 0;
    virtual void discardInput() = 0;  // what has arrived; bytes still going out stay
};

// The termios device of openSerial.
class PosixSerialPort final : public SerialPort {
  public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool open(const std::string& path, int baud) override;
    bool isOpen() const override { return fd_ > 0; }
    void close() override;
    int bytesWaiting() override;
    int waitForInput(long ms) override;
    int readByte() override;
    int readSome(std::uint8_t* buf, std::size_t max, long ms) override;
    int readSomeOrUsb(std::uint8_t* buf, std::size_t max, long ms) override;
    long writeAll(ByteView data) override;
    void discardQueues() override;
    void discardInput() override;

  private:
    int fd_ = -1;  // > 0 while open
};

// The real port, for drivers given none.
std::unique_ptr<SerialPort> makeSerialPort();

}  // namespace kkt::platform
