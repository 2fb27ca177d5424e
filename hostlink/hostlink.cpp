#include "hostlink/hostlink.h"

#include <chrono>
#include <optional>

#include "core/device_state.h"
#include "hostframe/frame.h"
#include "platform/config.h"
#include "platform/platform.h"

namespace kkt {
namespace {

constexpr int kHostBaud = 115200;
constexpr long kUsbPollMs = 500;
constexpr long kIdlePollMs = 10;
constexpr long kFrameTailPollMs = 1;
constexpr long kReplyDelayMs = 10;
constexpr long kErrorReplyDelayMs = 20;
constexpr auto kReenumerateAfter = std::chrono::milliseconds(15000);
constexpr long kHostModeMs = 1000;
constexpr long kReopenPauseMs = 500;

// Moment the controller was first seen not configured; process-wide.
std::optional<std::chrono::steady_clock::time_point> notConfiguredSince;

}  // namespace

HostLink::HostLink(std::string path, std::unique_ptr<platform::SerialPort> line)
    : path_(std::move(path)),
      line_(std::move(line)),
      queue_(std::make_unique<CoreQueue>()),
      crc16Table_(std::make_unique<Crc16Table>(makeCrc16Table())) {}

HostLink::~HostLink() {
    if (open_) close();
}

bool HostLink::open() {
    open_ = line_->open(path_, platform::portSpeed(platform::kHostPort, kHostBaud));
    return open_;
}

void HostLink::close() {
    line_->close();
    open_ = false;
}

bool HostLink::usbConfigured() {
    auto& clk = platform::clock();
    if (platform::readUdcState().find("configured") != std::string::npos) {
        notConfiguredSince.reset();
        return true;
    }
    if (!notConfiguredSince) {
        notConfiguredSince = clk.monotonic();
        return false;
    }
    if (clk.monotonic() - *notConfiguredSince >= kReenumerateAfter) {
        notConfiguredSince.reset();
        platform::writeUdcMode("host");
        clk.sleepMs(kHostModeMs);
        platform::writeUdcMode("peripheral");
    }
    return false;
}

void HostLink::run() {
    auto& clk = platform::clock();
    for (;;) {
        if (stop_.load()) return;
        // A change of the state ends the wait early.
        while (!usbConfigured()) {
            if (stop_.load()) return;
            platform::waitUdcChange(kUsbPollMs);
        }
        lastReply_ = CoreApiResult(code(ResultCode::NoSuchRecord));
        stop_.store(false);
        // A port that will not open is tried again after a pause, not at once
        // in a loop that would take a whole core.
        if (!open_ && !open()) {
            clk.sleepMs(kReopenPauseMs);
            continue;
        }
        for (;;) {
            if (stop_.load()) {
                if (open_) close();
                break;
            }
            if (!open_) break;
            if (!usbConfigured()) {
                close();
                break;
            }
            Result<CoreTransaction> t = readFrame();
            if (t.ok()) {
                CoreApiResult result;
                if (!handleRequest(*t, result)) result = CoreApiResult(ResultCode::QueueFailed);
                clk.sleepMs(kReplyDelayMs);
                writeReply(result);
            } else if (t.code() != ResultCode::NoFrame) {
                clk.sleepMs(kErrorReplyDelayMs);
                writeReply(CoreApiResult(t.code()));
            }
        }
    }
}

int HostLink::waitingFor(int want, std::chrono::steady_clock::time_point until) {
    auto& clk = platform::clock();
    for (;;) {
        const int n = line_->bytesWaiting();
        if (n < 0 || n >= want || clk.monotonic() >= until) return n;
        clk.sleepMs(kFrameTailPollMs);
    }
}

int HostLink::readOneByte() {
    int b = line_->readByte();
    return b < 0 ? 0xFF : b;  // a failed read counts as the byte 0xFF
}

Result<CoreTransaction> HostLink::readFrame() {
    if (!open_) return ResultCode::QueueFailed;

    // Wait for the first byte, watching the USB link: a byte ends a wait at
    // once, and the state is asked for between waits of 10 ms at the most.
    for (int n = line_->bytesWaiting(); n <= 0; n = line_->waitForInput(kIdlePollMs)) {
        if (n < 0) {
            close();
            return ResultCode::FrameNoStart;
        }
        if (!usbConfigured()) {
            close();
            return ResultCode::NoFrame;
        }
    }
    // Woken by its first byte, a frame may still be arriving: it gets the
    // 10 ms a poll would have given it to be whole, and no more.
    const auto until = platform::clock().monotonic() + std::chrono::milliseconds(kIdlePollMs);

    // Hunt for the start byte; 0x05 asks for the last reply again.
    int b = readOneByte();
    while (b != hostframe::kStart) {
        if (b == hostframe::kResend) writeReply(lastReply_);
        int n = line_->bytesWaiting();
        if (n < 0) {
            close();
            return ResultCode::FrameNoStart;
        }
        if (n == 0) return ResultCode::NoFrame;
        b = readOneByte();
    }

    // Length field: only what is waiting by the frame's deadline counts.
    if (waitingFor(2, until) < 2) return ResultCode::FrameLength;
    std::uint8_t lenBytes[2] = {static_cast<std::uint8_t>(readOneByte()),
                                static_cast<std::uint8_t>(readOneByte())};
    const std::size_t len = loadLe16(lenBytes);
    if (len < 2 || len > hostframe::kMaxLengthField) return ResultCode::FrameLength;

    Bytes body;
    body.reserve(std::min(len, hostframe::kMaxRequestPayload) + 2);
    while (body.size() < len + 2 && waitingFor(1, until) > 0) {
        body.push_back(static_cast<std::uint8_t>(readOneByte()));
        if (len > hostframe::kMaxRequestPayload && body.size() == 2) return ResultCode::FrameLength;
    }
    if (body.size() < len + 2) return ResultCode::FrameLength;

    std::uint16_t crc = crc16(*crc16Table_, lenBytes);
    crc = crc16(*crc16Table_, ByteView(body).first(len), crc);
    if (crc != loadLe16(body, len)) return ResultCode::FrameCrc;

    CoreTransaction t = hostframe::decodeRequest(ByteView(body).first(len));
    t.generateId(static_cast<std::uint32_t>(platform::clock().now()));
    return t;
}

bool HostLink::handleRequest(const CoreTransaction& t, CoreApiResult& out) {
    switch (t.code()) {
        case 305: {
            out = CoreApiResult();
            out.setId(t.id());
            ModelData model = DeviceState::instance().modelData();
            if (model.isValid()) {
                out.setCode(ResultCode::Ok);
                out.setData(model.bytes());
            } else {
                out.setCode(ResultCode::ModelDataMissing);
            }
            return true;
        }
        case 306: {
            out = CoreApiResult();
            out.setId(t.id());
            Bytes id = DeviceState::instance().deviceId();
            if (id.empty()) {
                out.setCode(ResultCode::EepromFailed);
            } else {
                ByteWriter w;
                w.u8(1).u8(2).u8(3).u8('A').u32(0).u8(0).u8(0).u8(0).bytes(id);
                out.setCode(ResultCode::Ok);
                out.setData(w.take());
            }
            return true;
        }
        case 307:
            out = CoreApiResult(code(ResultCode::Ok), Bytes{1, 2, 3});
            out.setId(t.id());
            return true;
        default:
            return queue_->exec(t, out);
    }
}

void HostLink::writeReply(const CoreApiResult& r) {
    lastReply_ = r;
    if (!open_) return;
    Bytes frame = hostframe::encodeReply(*crc16Table_, r);
    line_->writeAll(frame);  // the host recovers with 0x05
}

}  // namespace kkt
