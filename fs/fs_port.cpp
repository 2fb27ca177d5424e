#include "fs/fs_port.h"

#include <chrono>

#include "fs/fs_commands.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt {
namespace {

constexpr std::uint8_t kStart = 0x04;
constexpr long kPollMs = 10;
// A late answer is given this long of silence to show itself, and the whole
// wait is bounded so a chattering line cannot hold the register.
constexpr auto kQuietWindow = std::chrono::milliseconds(100);
constexpr auto kMaxSettle = std::chrono::milliseconds(1000);
// Answers still owed are counted up to this many time-outs in a row.
constexpr int kMaxOwed = 8;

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
    if (!line_->open(path_, platform::portSpeed(platform::kFsPort, kBaud))) return false;
    unsettled_ = true;  // an answer meant for an earlier process may follow
    return true;
}

void FsPort::closePort() {
    line_->close();
}

void FsPort::dropStaleInput() {
    if (unsettled_) {
        platform::Clock& clock = platform::clock();
        const auto start = clock.monotonic();
        auto lastByte = start;
        bool dropped = false;
        for (;;) {
            const auto now = clock.monotonic();
            if (line_->bytesWaiting() > 0) {
                line_->discardQueues();
                lastByte = now;
                dropped = true;
            } else if (now - lastByte >= kQuietWindow) {
                break;
            }
            if (now - start >= kMaxSettle) break;
            clock.sleepMs(kPollMs);
        }
        // What came in meanwhile was, as far as anyone can tell, the answer
        // still owed.
        if (dropped && owed_ > 0) --owed_;
        if (dropped) KKT_LOG_WARN("FS: input left from an earlier exchange dropped");
        unsettled_ = false;
    }
    line_->discardQueues();
}

long FsPort::writeAll(ByteView bytes) {
    if (bytes.empty() || !isOpen()) return -1;
    return line_->writeAll(bytes);
}

bool FsPort::exchange(const FsReq& request, FsRep& reply, int timeoutMs) {
    lastText_.clear();
    reply = FsRep();
    return sendRequest(request) && readAnswer(request, reply, timeoutMs);
}

bool FsPort::sendRequest(const FsReq& request) {
    if (!request.isValid()) {
        lastText_ = "REQ DATA SIZE = " + std::to_string(request.data().size()) + "\n" +
                    fsHexDump(request.data());
        return false;
    }
    if (!openPort()) {
        lastText_ = "PORT " + path_ + " IS NOT OPENED";
        return false;
    }

    dropStaleInput();
    const Bytes frame = request.serialize();
    long written = writeAll(frame);
    if (written < 1) {
        std::string text = "ERROR ON WRITE IN PORT " + path_ + "CODE: " + std::to_string(written);
        closePort();
        written = openPort() ? writeAll(frame) : -1;
        if (written < 1) {
            KKT_LOG_ERROR("FS port %s: write failed (%ld)", path_.c_str(), written);
            lastText_ =
                text + "ERROR ON WRITE IN PORT " + path_ + "CODE: " + std::to_string(written);
            return false;
        }
    }
    return true;
}

bool FsPort::readAnswer(const FsReq& request, FsRep& reply, int timeoutMs) {
    platform::Clock& clock = platform::clock();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(timeoutMs);

    Bytes collected;
    std::size_t expected = 0;  // frame size once the length field is in
    bool noise = false;
    Bytes stale;  // the last answer taken for a late one
    for (;;) {
        const bool hasByte = line_->bytesWaiting() > 0;
        // A peer that sends endless noise must not hold us past the time-out;
        // a frame once started is bounded by its length field.
        if (clock.monotonic() >= deadline && (!hasByte || (noise && collected.empty()))) {
            KKT_LOG_WARN("FS: no answer to 0x%02X within %d ms%s", request.code(), timeoutMs,
                         stale.empty() ? "" : ": the answer set aside is taken");
            return timedOut(reply, collected, stale);
        }
        if (!hasByte) {
            clock.sleepMs(kPollMs);
            continue;
        }
        int b = line_->readByte();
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
        if (collected.size() < 3 || collected.size() != expected) continue;
        reply.parse(collected);
        if (reply.parseStatus() != 0) {
            KKT_LOG_WARN("FS: bad answer frame to 0x%02X (%d)", request.code(),
                         reply.parseStatus());
            unsettled_ = true;
            return true;
        }
        // FS answers carry no echo of their command. While the FS still
        // owes an earlier answer, an error (which has no shape to tell it
        // by) or a success that does not fit this request is taken for that
        // answer, come late: set aside, and the wait goes on.
        if (owed_ > 0 && (reply.fsResultCode() != ResultCode::Ok ||
                          !fsAnswerFits(request.code(), reply.data()))) {
            --owed_;
            KKT_LOG_WARN("FS: answer during 0x%02X taken for a late one", request.code());
            stale = std::move(collected);
            collected.clear();
            reply = FsRep();
            noise = false;
            continue;
        }
        owed_ = 0;
        if (reply.fsResultCode() != ResultCode::Ok)
            KKT_LOG_INFO("FS: error %u on 0x%02X", reply.fsError(), request.code());
        return true;
    }
}

bool FsPort::timedOut(FsRep& reply, ByteView collected, ByteView stale) {
    if (owed_ < kMaxOwed) ++owed_;
    unsettled_ = true;
    // No other answer came: the one set aside was this request's after all,
    // just a bad one.
    if (!stale.empty()) {
        reply.parse(stale);
        return true;
    }
    lastText_ =
        "PORT IS OPENED"
        "NOT DONE\nOUT\n" +
        fsHexDump(collected);
    return false;
}

}  // namespace kkt
