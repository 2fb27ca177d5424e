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
// A frame whose first bytes woke the reader gets this long to be whole.
constexpr long kFrameWindowMs = 10;
// The rest of a refused frame is dropped while it keeps coming with no
// longer gaps than this; a split frame's second part comes within it.
constexpr long kDiscardGapMs = 100;
// One read takes up to this much of what has arrived.
constexpr std::size_t kReadChunk = 4096;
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
    // What waits at the first open was sent to a register that was down (a
    // power cut, a restart): the host cannot have an answer for it. A reopen
    // after the USB link came back reads on, as before.
    if (open_ && !openedOnce_) line_->discardInput();
    openedOnce_ = openedOnce_ || open_;
    in_.clear();
    at_ = 0;
    return open_;
}

void HostLink::close() {
    line_->close();
    open_ = false;
    in_.clear();
    at_ = 0;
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
            platform::waitUdcChange(usbWaitMs());
        }
        lastReply_ = CoreApiResult(code(ResultCode::NoSuchRecord));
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

long HostLink::usbWaitMs() const {
    if (!notConfiguredSince) return kUsbPollMs;
    // Nothing is due before the controller is made to re-enumerate.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *notConfiguredSince + kReenumerateAfter - platform::clock().monotonic());
    return std::max<long>(1, static_cast<long>(left.count()));
}

bool HostLink::pull(long ms) {
    if (at_ == in_.size()) {
        in_.clear();
        at_ = 0;
    }
    const std::size_t had = in_.size();
    in_.resize(had + kReadChunk);
    const int n = line_->readSome(in_.data() + had, kReadChunk, ms);
    in_.resize(had + static_cast<std::size_t>(std::max(n, 0)));
    return n >= 0;
}

bool HostLink::pendingBy(std::size_t want, std::chrono::steady_clock::time_point until) {
    auto& clk = platform::clock();
    while (pending() < want) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - clk.monotonic()).count();
        if (left <= 0 || !pull(static_cast<long>(left))) return false;
    }
    return true;
}

void HostLink::dropRest(std::size_t left) {
    while (left > 0) {
        if (pending() == 0 && (!pull(kDiscardGapMs) || pending() == 0)) return;
        const std::size_t n = std::min(pending(), left);
        at_ += n;
        left -= n;
    }
}

Result<CoreTransaction> HostLink::readFrame() {
    if (!open_) return ResultCode::QueueFailed;

    // Wait for the first byte, watching the USB link: a byte or a sign that
    // the state changed ends the wait, which has no time-out of its own.
    while (pending() == 0) {
        in_.resize(kReadChunk);
        at_ = 0;
        const int n = line_->readSomeOrUsb(in_.data(), kReadChunk, -1);
        in_.resize(static_cast<std::size_t>(std::max(n, 0)));
        if (n < 0) {
            close();
            return ResultCode::FrameNoStart;
        }
        if (n == 0 && !usbConfigured()) {
            close();
            return ResultCode::NoFrame;
        }
    }
    // Woken by its first byte, a frame may still be arriving: it gets the
    // 10 ms a poll would have given it to be whole, and no more.
    const auto until = platform::clock().monotonic() + std::chrono::milliseconds(kFrameWindowMs);

    // Hunt for the start byte; 0x05 asks for the last reply again.
    std::uint8_t b = take();
    while (b != hostframe::kStart) {
        if (b == hostframe::kResend) writeReply(lastReply_);
        if (pending() == 0) {
            if (!pull(0)) {
                close();
                return ResultCode::FrameNoStart;
            }
            if (pending() == 0) return ResultCode::NoFrame;
        }
        b = take();
    }

    // Length field: only what has come by the frame's deadline counts.
    if (!pendingBy(2, until)) return ResultCode::FrameLength;
    const std::uint8_t lenBytes[2] = {take(), take()};
    const std::size_t len = loadLe16(lenBytes);
    if (len < 2 || len > hostframe::kMaxLengthField) return ResultCode::FrameLength;

    // A refused frame's rest is dropped as it comes, never hunted through: a
    // text of the host's may hold what looks like a frame.
    const std::size_t need = len + 2;
    if (len > hostframe::kMaxRequestPayload) {
        dropRest(need);
        return ResultCode::FrameLength;
    }
    Bytes body;
    body.reserve(need);
    while (body.size() < need && pendingBy(1, until)) {
        const std::size_t n = std::min(pending(), need - body.size());
        body.insert(body.end(), in_.begin() + static_cast<long>(at_),
                    in_.begin() + static_cast<long>(at_ + n));
        at_ += n;
    }
    if (body.size() < need) {
        dropRest(need - body.size());
        return ResultCode::FrameLength;
    }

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
