#include "fs/fs_port.h"

#include <chrono>

#include "platform/platform.h"

namespace kkt {
namespace {

constexpr std::uint8_t kStart = 0x04;
constexpr long kPollMs = 10;

}  // namespace

std::string fsHexDump(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3 + bytes.size() / 8 + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s.push_back(kDigits[bytes[i] >> 4]);
        s.push_back(kDigits[bytes[i] & 15]);
        s.push_back(' ');
        if ((i + 1) % 8 == 0) s.push_back(' ');
        if ((i + 1) % 16 == 0) s.push_back('\n');
    }
    return s;
}

FsPort::~FsPort() {
    closePort();
}

bool FsPort::openPort() {
    if (isOpen()) return true;
    if (path_.empty()) return false;
    int fd = platform::openSerial(path_, kBaud);
    if (fd <= 0) return false;
    fd_ = fd;
    return true;
}

void FsPort::closePort() {
    if (isOpen()) platform::closeSerial(fd_);
    fd_ = -1;
}

long FsPort::writeAll(ByteView bytes) {
    if (bytes.empty() || !isOpen()) return -1;
    return platform::writeAll(fd_, bytes);
}

bool FsPort::exchange(const FsReq& request, FsRep& reply, int timeoutMs) {
    lastText_.clear();
    reply = FsRep();
    if (!request.isValid()) {
        lastText_ = "REQ DATA SIZE = " + std::to_string(request.data().size()) + "\n" +
                    fsHexDump(request.data());
        return false;
    }
    if (!openPort()) {
        lastText_ = "PORT " + path_ + " IS NOT OPENED";
        return false;
    }

    const Bytes frame = request.serialize();
    long written = writeAll(frame);
    if (written < 1) {
        std::string text = "ERROR ON WRITE IN PORT " + path_ + "CODE: " + std::to_string(written);
        closePort();
        written = openPort() ? writeAll(frame) : -1;
        if (written < 1) {
            lastText_ =
                text + "ERROR ON WRITE IN PORT " + path_ + "CODE: " + std::to_string(written);
            return false;
        }
    }

    platform::Clock& clock = platform::clock();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(timeoutMs);
    auto pending = [this] { return platform::bytesWaiting(fd_) > 0; };
    auto expired = [&] { return clock.monotonic() >= deadline; };

    while (!pending() && !expired()) clock.sleepMs(kPollMs);

    Bytes collected;
    std::size_t expected = 0;  // frame size once the length field is in
    bool noise = false;
    for (;;) {
        bool hasByte = pending();
        // A peer that sends endless noise must not hold us past the time-out;
        // a frame once started is bounded by its length field.
        if (expired() && (!hasByte || (noise && collected.empty()))) {
            lastText_ =
                "PORT IS OPENED"
                "NOT DONE\nOUT\n" +
                fsHexDump(collected);
            return false;
        }
        int b = platform::readByte(fd_);
        if (b < 0) {
            if (b == -1) clock.sleepMs(kPollMs);  // device error: do not spin
            continue;
        }
        if (collected.empty() && b != kStart) {
            noise = true;
            continue;
        }
        collected.push_back(static_cast<std::uint8_t>(b));
        if (collected.size() == 3) expected = std::size_t{loadLe16(collected, 1)} + 5;
        if (collected.size() >= 3 && collected.size() == expected) {
            reply.parse(collected);
            return true;
        }
    }
}

}  // namespace kkt
