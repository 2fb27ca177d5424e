#include "platform/serial_port.h"

#include "platform/platform.h"

namespace kkt::platform {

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
