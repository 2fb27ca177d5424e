/*
 * Sends request frames to the register and picks the matching replies out of whatever the port
 * delivers. A call drops stale bytes, writes the encoded request and then loops in readReply,
 * where readSome fetches bytes up to a deadline and the decoder cuts them into replies, noise and
 * bad frames. Unfinished frames stay in the decoder between calls, so reads on one client depend
 * on those before them. Outcomes are left in status_ and error_, and traffic passes through emit
 * to the trace hook, if one is set.
 */
#include "tools/hostclient/hostclient.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "hostframe/frame.h"
#include "platform/platform.h"

namespace kkt::host {
namespace {

// Built on the first call and kept for the life of the program, for encoding requests; each
// decoder holds a table of its own.
const Crc16Table& table() {
    static const Crc16Table t = makeCrc16Table();
    return t;
}

// Never negative: poll takes a negative time as "wait for ever", so a deadline already past must
// become 0, which makes poll return at once.
int msUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

// ---- reply stream ---------------------------------------------------------------

ReplyDecoder::ReplyDecoder() : table_(makeCrc16Table()) {}

void ReplyDecoder::feed(ByteView bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Bytes ReplyDecoder::takeBuffered() {
    return std::exchange(buffer_, {});
}

// Gives one item per call, so callers repeat it until it returns nothing. Two stray bytes followed
// by a whole frame come out as a Noise item of two bytes first and the frame on the next call.
std::optional<ReplyDecoder::Item> ReplyDecoder::next() {
    if (buffer_.empty()) return std::nullopt;
    Item item;
    // Noise in front of a start byte comes out first, on its own.
    auto end = std::find(buffer_.begin(), buffer_.end(), hostframe::kStart);
    if (end == buffer_.begin()) {
        hostframe::CutResult cut = hostframe::cutFrame(table_, buffer_);
        // The buffer is left untouched, so the same frame is tried again from its start byte once
        // more bytes have been fed.
        if (cut.status == hostframe::Cut::NeedMore) return std::nullopt;  // still coming in
        end = buffer_.begin() + static_cast<long>(cut.consumed);
        if (cut.status == hostframe::Cut::BadCrc) item.kind = Kind::BadCrc;
        if (cut.status == hostframe::Cut::Frame) {
            auto result = hostframe::decodeReply(cut.payload);
            item.kind = result ? Kind::Reply : Kind::BadPayload;
            if (result) {
                item.reply.code = result->code();
                item.reply.id = result->id();
                item.reply.data = result->data();
                item.reply.frame.assign(buffer_.begin(), end);
            }
        }
    }
    // The copy must come before the erase, which makes `end` invalid. Bytes that are erased are
    // always handed out in an item, so a trace can account for them.
    item.bytes.assign(buffer_.begin(), end);
    buffer_.erase(buffer_.begin(), end);
    return item;
}

const char* statusText(Status s) {
    switch (s) {
        case Status::Ok:
            return "reply received";
        case Status::NoAnswer:
            return "no answer within the time-out";
        case Status::Incomplete:
            return "a reply frame began but did not end in time";
        case Status::BadCrc:
            return "a reply frame arrived with a wrong check sum";
        case Status::BadPayload:
            return "a reply frame too short for a result";
        case Status::Noise:
            return "bytes arrived but no reply frame";
        case Status::BadRequest:
            return "the request does not fit in a frame";
        case Status::WriteFailed:
            return "the request could not be written";
        case Status::PortError:
            return "the port failed";
        case Status::PortBusy:
            return "port busy: another program holds it";
    }
    return "unknown";
}

std::string formatTrace(const TraceEvent& e) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(e.time.time_since_epoch()).count();
    // Adding 1000 and cutting off the first digit keeps leading zeros: 7 ms becomes 1007 and then
    // "007".
    std::string millis = std::to_string(1000 + ms % 1000).substr(1);
    std::string line = platform::formatLocal(ms / 1000, "%H:%M:%S") + "." + millis + " " +
                       e.direction + " " + toHex(e.bytes);
    if (!e.note.empty()) line += "  [" + e.note + "]";
    return line;
}

// ---- client ---------------------------------------------------------------------

std::optional<HostClient> HostClient::open(const std::string& path, std::string* error,
                                           Status* status) {
    int fd = platform::openSerialExclusive(path, 115200);
    if (fd <= 0) {
        // The return value -3 stands for a port that another program holds; the other failures
        // become PortError.
        const bool busy = fd == -3;
        if (error)
            *error = busy ? std::string("port busy: another program holds it (") +
                                platform::lastError().text() + ")"
                          : platform::lastError().text();
        if (status) *status = busy ? Status::PortBusy : Status::PortError;
        return std::nullopt;
    }
    return HostClient(fd, true);
}

// owned_ is false here, so release() only forgets the handle, and closing it stays with the
// caller.
HostClient HostClient::attach(int fd) {
    return HostClient(fd, false);
}

// Leaves -1 in the source, so its destructor does not close the port that now belongs to the new
// object.
HostClient::HostClient(HostClient&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      owned_(o.owned_),
      decoder_(std::move(o.decoder_)),
      trace_(std::move(o.trace_)),
      status_(o.status_),
      error_(std::move(o.error_)) {}

HostClient& HostClient::operator=(HostClient&& o) noexcept {
    // Without this test a self-assignment would close the port and then keep a lost handle. The
    // old port is released before the other's is taken over.
    if (this != &o) {
        release();
        fd_ = std::exchange(o.fd_, -1);
        owned_ = o.owned_;
        decoder_ = std::move(o.decoder_);
        trace_ = std::move(o.trace_);
        status_ = o.status_;
        error_ = std::move(o.error_);
    }
    return *this;
}

HostClient::~HostClient() {
    release();
}

void HostClient::release() {
    if (owned_ && fd_ >= 0) platform::closeSerialExclusive(fd_);
    fd_ = -1;
}

void HostClient::emit(char direction, ByteView bytes, std::string note) {
    // Callers may pass empty bytes without checking: no event is made for them.
    if (!trace_ || bytes.empty()) return;
    TraceEvent e;
    e.direction = direction;
    e.time = std::chrono::system_clock::now();
    e.bytes.assign(bytes.begin(), bytes.end());
    e.note = std::move(note);
    trace_(e);
}

// Sets success as well: fail(Status::Ok, "") clears what an earlier read left behind.
void HostClient::fail(Status s, std::string text) {
    status_ = s;
    error_ = std::move(text);
}

// Returns true when the time is up too, with `out` unchanged, so callers compare sizes to learn
// whether bytes came. False means the port failed and the status is already set.
bool HostClient::readSome(std::chrono::steady_clock::time_point deadline, Bytes& out) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, msUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fail(Status::PortError, std::string("poll: ") + std::strerror(errno));
            return false;
        }
        if (r == 0) return true;  // time is up
        // Bytes that arrived before a hang-up are still read, since POLLIN is then set as well;
        // only a hang-up or error without data ends here.
        if (!(p.revents & POLLIN)) {
            fail(Status::PortError, "the port hung up");
            return false;
        }
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // Back to poll with the same deadline, so interruptions do not lengthen the wait.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            fail(Status::PortError, std::string("read: ") + std::strerror(errno));
            return false;
        }
        out.insert(out.end(), buf, buf + n);
        return true;
    }
}

void HostClient::dropStale() {
    // The start of an old frame must go too, or the new reply would be taken for its continuation.
    Bytes stale = decoder_.takeBuffered();
    auto now = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t before = stale.size();
        // With `now` as the deadline poll does not wait. Reads of up to 4096 bytes follow until
        // one adds nothing.
        if (!readSome(now, stale) || stale.size() == before) break;
    }
    emit('<', stale, "stale, dropped");
}

bool HostClient::writeRaw(ByteView bytes) {
    // Traced before the write, so a request the port refuses still shows in the trace.
    emit('>', bytes, "");
    if (bytes.empty()) return true;
    if (platform::writeAll(fd_, bytes) < 0) {
        fail(Status::WriteFailed, platform::lastError().text());
        return false;
    }
    return true;
}

std::optional<Reply> HostClient::call(std::uint16_t code, ByteView data, std::uint32_t id,
                                      int timeoutMs) {
    // The 6 covers the 2-byte code and the 4-byte id, so the data may hold at most 65529 bytes.
    if (6 + data.size() > 0xFFFF) {
        fail(Status::BadRequest, "request data of " + std::to_string(data.size()) + " bytes");
        return std::nullopt;
    }
    dropStale();
    if (!writeRaw(hostframe::encodeRequest(table(), code, id, data))) return std::nullopt;
    return readReply(timeoutMs, id);
}

bool HostClient::waitListening(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    constexpr int kProbeMs = 100;
    const Bytes resendByte{hostframe::kResend};
    // The time is tested only between probes, so the wait can overrun: with 250 ms the third probe
    // starts at about 200 and ends at about 300.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!writeRaw(resendByte)) return false;
        if (readReply(kProbeMs)) {
            // Answers to earlier probes may still be under way.
            readRaw(2 * kProbeMs);
            return true;
        }
        if (status_ == Status::WriteFailed) return false;
    }
    // Replaces the outcome of the last probe, which may have been noise or a bad frame.
    fail(Status::NoAnswer, statusText(Status::NoAnswer));
    return false;
}

std::optional<Reply> HostClient::resend(int timeoutMs, std::uint32_t id) {
    // Without this an answer still waiting could be taken for the repeated one, above all with id
    // 0, which accepts any reply.
    dropStale();
    const Bytes resendByte{hostframe::kResend};
    if (!writeRaw(resendByte)) return std::nullopt;
    return readReply(timeoutMs, id);
}

std::optional<Reply> HostClient::readReply(int timeoutMs, std::uint32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // These remember what came along the way, since a bad frame does not end the wait; a good
    // reply may still follow it.
    bool noise = false, badCrc = false, badPayload = false, foreign = false;
    for (;;) {
        while (auto item = decoder_.next()) {
            switch (item->kind) {
                case ReplyDecoder::Kind::Reply:
                    // A frame error's reply carries id 0 and names no request:
                    // never taken for the answer of one.
                    if (id != 0 && item->reply.id != id) {
                        emit('<', item->bytes,
                             "not the reply of id " + std::to_string(id) + ", dropped");
                        foreign = true;
                        // Leaves the switch only; the loop goes on with the next item.
                        break;
                    }
                    emit('<', item->bytes, "");
                    fail(Status::Ok, "");
                    return std::move(item->reply);
                case ReplyDecoder::Kind::Noise:
                    emit('<', item->bytes, "noise");
                    noise = true;
                    break;
                case ReplyDecoder::Kind::BadCrc:
                    emit('<', item->bytes, "bad CRC");
                    badCrc = true;
                    break;
                case ReplyDecoder::Kind::BadPayload:
                    emit('<', item->bytes, "payload too short");
                    badPayload = true;
                    break;
            }
        }
        // Tested after the decoder has been emptied, so bytes read just before the deadline still
        // count, and a reply already buffered is found even with a time-out of 0.
        if (std::chrono::steady_clock::now() >= deadline) break;
        Bytes chunk;
        if (!readSome(deadline, chunk)) return std::nullopt;
        decoder_.feed(chunk);
    }
    // The start of a frame stays buffered: its rest may still come.
    emit('<', decoder_.buffered(), "incomplete");
    // The first match wins, from the most telling sign down: noise followed by a frame with a
    // wrong check sum reports BadCrc. If only replies to other ids came, the status is NoAnswer
    // and the text mentions them.
    Status s = badCrc                         ? Status::BadCrc
               : badPayload                   ? Status::BadPayload
               : !decoder_.buffered().empty() ? Status::Incomplete
               : noise                        ? Status::Noise
                                              : Status::NoAnswer;
    fail(s, std::string(statusText(s)) +
                (foreign ? "; replies to other requests came and were dropped" : ""));
    return std::nullopt;
}

Bytes HostClient::readRaw(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bytes held back by the decoder come first in the result but are not traced here; only newly
    // read ones are.
    Bytes out = decoder_.takeBuffered();
    fail(Status::Ok, "");
    // Runs for the full time however much arrives, and ends early only if the port fails, which
    // replaces the Ok status set above.
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t before = out.size();
        if (!readSome(deadline, out)) break;
        emit('<', ByteView(out).subspan(before), "raw");
    }
    return out;
}

}  // namespace kkt::host
