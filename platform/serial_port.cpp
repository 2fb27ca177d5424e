/*
 * Gives a default bounded read built from single-byte reads, and a real port that forwards each
 * operation to the platform functions on one descriptor. The forwarding methods check that the
 * port is open first: on a closed port reads, waits and writes give -1, and the discards do
 * nothing.
 */
#include "platform/serial_port.h"

#include "platform/platform.h"

namespace kkt::platform {

int SerialPort::readSome(std::uint8_t* buf, std::size_t max, long ms) {
    const int waiting = waitForInput(ms);
    if (waiting <= 0) return waiting;
    std::size_t n = 0;
    // Capped by the count the wait reported, so the loop does not ask for bytes that had not yet
    // arrived.
    while (n < max && n < static_cast<std::size_t>(waiting)) {
        const int b = readByte();
        // Bytes already stored outrank a failure: they are returned as a normal count. With none
        // stored, -1 stays an error and -2 becomes 0.
        if (b < 0) return n > 0 ? static_cast<int>(n) : (b == -1 ? -1 : 0);
        buf[n++] = static_cast<std::uint8_t>(b);
    }
    return static_cast<int>(n);
}

PosixSerialPort::~PosixSerialPort() {
    close();
}

bool PosixSerialPort::open(const std::string& path, int baud) {
    if (isOpen()) return true;
    const int fd = openSerial(path, baud);
    if (fd <= 0) return false;
    fd_ = fd;
    return true;
}

void PosixSerialPort::close() {
    if (isOpen()) closeSerial(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

int PosixSerialPort::bytesWaiting() {
    return isOpen() ? platform::bytesWaiting(fd_) : -1;
}

int PosixSerialPort::waitForInput(long ms) {
    return isOpen() ? platform::waitForInput(fd_, ms) : -1;
}

int PosixSerialPort::readByte() {
    return isOpen() ? platform::readByte(fd_) : -1;
}

int PosixSerialPort::readSome(std::uint8_t* buf, std::size_t max, long ms) {
    return isOpen() ? platform::readSome(fd_, buf, max, ms) : -1;
}

int PosixSerialPort::readSomeOrUsb(std::uint8_t* buf, std::size_t max, long ms) {
    return isOpen() ? platform::readSomeOrUdc(fd_, buf, max, ms) : -1;
}

long PosixSerialPort::writeAll(ByteView data) {
    return isOpen() ? platform::writeAll(fd_, data) : -1;
}

void PosixSerialPort::discardQueues() {
    if (isOpen()) platform::discardQueues(fd_);
}

void PosixSerialPort::discardInput() {
    if (isOpen()) platform::discardInput(fd_);
}

std::unique_ptr<SerialPort> makeSerialPort() {
    return std::make_unique<PosixSerialPort>();
}

}  // namespace kkt::platform
