#include "fs/fs_port.h"

#include <algorithm>
#include <chrono>

#include "fs/fs_commands.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt {
namespace {

constexpr std::uint8_t kStart = 0x04;
// A late answer is given this long of silence to show itself, and the whole
// wait is bounded so a chattering line cannot hold the register.
constexpr auto kQuietWindow = std::chrono::milliseconds(100);
constexpr auto kMaxSettle = std::chrono::milliseconds(1000);
// A port just opened owes nothing of ours: only bytes already under way to
// an earlier process are waited out, which a shorter silence shows.
constexpr auto kOpenQuietWindow = std::chrono::milliseconds(30);
// One read takes up to this much of what has arrived.
constexpr std::size_t kReadChunk = 512;
// The wait for the rest of a frame before the next read, at the most.
constexpr long kMaxRestWaitMs = 20;

// The wire time of n bytes (ten bits each), whole milliseconds.
long wireMs(std::size_t n) {
    return static_cast<long>(n * 10 * 1000 / FsPort::kBaud);
}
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
    justOpened_ = true;
    return true;
}

void FsPort::closePort() {
    line_->close();
}

void FsPort::dropStaleInput() {
    if (unsettled_) {
        platform::Clock& clock = platform::clock();
        const auto start = clock.monotonic();
        const auto quiet = justOpened_ ? kOpenQuietWindow : kQuietWindow;
        auto lastByte = start;
        bool dropped = false;
        std::uint8_t buf[kReadChunk];
        for (;;) {
            const auto now = clock.monotonic();
            const auto wait = std::min(lastByte + quiet, start + kMaxSettle) - now;
            if (wait <= std::chrono::milliseconds(0)) break;
            // Woken by each piece that comes, which goes at once.
            const int n = line_->readSome(
                buf, sizeof buf,
                static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            if (n < 0) break;
            if (n > 0) {
                lastByte = clock.monotonic();
                dropped = true;
            }
        }
        // What came in meanwhile was, as far as anyone can tell, the answer
        // still owed.
        if (dropped && owed_ > 0) --owed_;
        if (dropped) KKT_LOG_WARN("FS: input left from an earlier exchange dropped");
        unsettled_ = false;
        justOpened_ = false;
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
    std::uint8_t buf[kReadChunk];
    for (;;) {
        const long left = static_cast<long>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.monotonic()).count());
        // Once a frame's length is in, the rest takes its wire time: waiting
        // for most of it first lets one read take it all.
        if (left > 0 && expected > collected.size())
            clock.sleepMs(
                std::min<long>({wireMs(expected - collected.size()), left, kMaxRestWaitMs}));
        // Past the time-out only a look: a peer that sends endless noise must
        // not hold us; a frame once started is bounded by its length field.
        const int n = line_->readSome(buf, sizeof buf, std::max(left, 0L));
        if (n < 0) {
            // The line is gone: reopened for the next exchange.
            KKT_LOG_WARN("FS: line lost during 0x%02X: %s", request.code(),
                         platform::lastError().text().c_str());
            closePort();
            return timedOut(reply, collected, stale);
        }
        if (left <= 0 && (n == 0 || (noise && collected.empty()))) {
            KKT_LOG_WARN("FS: no answer to 0x%02X within %d ms%s", request.code(), timeoutMs,
                         stale.empty() ? "" : ": the answer set aside is taken");
            return timedOut(reply, collected, stale);
        }
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = buf[i];
            if (collected.empty() && b != kStart) {
                noise = true;
                continue;
            }
            collected.push_back(b);
            if (collected.size() == 3) expected = std::size_t{loadLe16(collected, 1)} + 5;
            if (collected.size() < 3 || collected.size() != expected) continue;
            // What follows the frame in this read is dropped, as the next
            // request drops whatever waits on the line.
            reply.parse(collected);
            if (reply.parseStatus() != 0) {
                KKT_LOG_WARN("FS: bad answer frame to 0x%02X (%d)", request.code(),
                             reply.parseStatus());
                unsettled_ = true;
                return true;
            }
            // FS answers carry no echo of their command. While the FS still
            // owes an earlier answer, an error (which has no shape to tell it
            // by) or a success that does not fit this request is taken for
            // that answer, come late: set aside, and the wait goes on.
            if (owed_ > 0 && (reply.fsResultCode() != ResultCode::Ok ||
                              !fsAnswerFits(request.code(), reply.data()))) {
                --owed_;
                KKT_LOG_WARN("FS: answer during 0x%02X taken for a late one", request.code());
                stale = std::move(collected);
                collected.clear();
                expected = 0;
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
