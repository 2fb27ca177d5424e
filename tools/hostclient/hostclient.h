#pragma once
// The host side of the register's serial protocol: one request frame out,
// one reply frame back. Frames are built and cut with the register's own
// codec (hostframe/frame.h); this adds the reply stream reader, the port with
// time-outs and an optional trace of every frame.
//
// A HostClient belongs to one thread at a time; the trace hook is called on
// that thread. It holds its port alone: a second program that opens it gets
// Status::PortBusy, and a reply is taken only for the request whose
// transaction id it carries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/crc.h"

namespace kkt::host {

struct Reply {
    std::uint16_t code = 0;
    std::uint32_t id = 0;  // 0 in the two-byte form (frame errors, oversized replies)
    Bytes data;
    Bytes frame;  // the whole frame as received
};

// Cuts reply frames out of the bytes read from the port. Bytes before a
// start byte are noise; a frame with a wrong CRC, or whose payload is not
// code [id data], is reported and dropped.
class ReplyDecoder {
  public:
    enum class Kind { Reply, Noise, BadCrc, BadPayload };
    struct Item {
        Kind kind = Kind::Noise;
        Bytes bytes;  // the frame, or the bytes skipped
        Reply reply;  // for Kind::Reply
    };

    ReplyDecoder();
    void feed(ByteView bytes);
    // The next item, or nothing until more bytes are fed.
    std::optional<Item> next();
    // Bytes held back: the start of a frame not yet complete.
    const Bytes& buffered() const { return buffer_; }
    Bytes takeBuffered();

  private:
    Crc16Table table_;
    Bytes buffer_;
};

// Outcome of the last read of a HostClient.
enum class Status {
    Ok,
    NoAnswer,     // nothing arrived within the time-out
    Incomplete,   // a frame began but did not end in time
    BadCrc,       // a frame arrived with a wrong check sum
    BadPayload,   // a frame too short for a reply
    Noise,        // bytes arrived, none of them a frame
    BadRequest,   // the request does not fit in a frame
    WriteFailed,  // the port refused the bytes
    PortError,    // the port failed or hung up
    PortBusy,     // another program holds the port
};
const char* statusText(Status s);

struct TraceEvent {
    char direction = '>';  // '>' sent, '<' received
    std::chrono::system_clock::time_point time;
    Bytes bytes;
    std::string note;  // empty for a good frame; else what the bytes were
};
// "12:34:56.789 > 04 06 00 ..." with the note in brackets at the end.
std::string formatTrace(const TraceEvent& e);

class HostClient {
  public:
    // Opens a serial port or pty slave (raw 8N1, 115200) for this program
    // alone; `status` tells PortBusy from other failures.
    static std::optional<HostClient> open(const std::string& path, std::string* error = nullptr,
                                          Status* status = nullptr);
    // Uses a handle that someone else owns (e.g. a pty master in a test).
    static HostClient attach(int fd);

    HostClient(HostClient&& other) noexcept;
    HostClient& operator=(HostClient&& other) noexcept;
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;
    ~HostClient();

    // Sends one request (code, id, data) and waits for its reply: with an id,
    // only a reply that carries it (others are dropped: late answers to
    // earlier requests, another program's); id 0 lets the register choose
    // and takes the first reply. Bytes still waiting are dropped first.
    std::optional<Reply> call(std::uint16_t code, ByteView data, std::uint32_t id, int timeoutMs);
    // Waits until a register that is starting listens (it drops what came
    // before it opened its port): asks for the last reply (05) every 100 ms
    // until one comes; false after the time-out.
    bool waitListening(int timeoutMs);
    // Asks the register to send its last reply again (the byte 05); with an
    // id, only that request's reply is taken.
    std::optional<Reply> resend(int timeoutMs, std::uint32_t id = 0);
    // The next reply frame on the line (of request `id` when not 0),
    // skipping noise and bad frames.
    std::optional<Reply> readReply(int timeoutMs, std::uint32_t id = 0);

    // Raw access for tests: whatever arrives within the time (bytes held back
    // by an earlier readReply included), and bytes written as they are.
    Bytes readRaw(int timeoutMs);
    bool writeRaw(ByteView bytes);

    void setTrace(std::function<void(const TraceEvent&)> hook) { trace_ = std::move(hook); }

    Status lastStatus() const { return status_; }
    const std::string& lastError() const { return error_; }
    int fd() const { return fd_; }

  private:
    HostClient(int fd, bool owned) : fd_(fd), owned_(owned) {}
    void release();
    // Bytes within the time-out: false when the port failed.
    bool readSome(std::chrono::steady_clock::time_point deadline, Bytes& out);
    void dropStale();
    void emit(char direction, ByteView bytes, std::string note);
    void fail(Status s, std::string text);

    int fd_ = -1;
    bool owned_ = false;
    ReplyDecoder decoder_;
    std::function<void(const TraceEvent&)> trace_;
    Status status_ = Status::Ok;
    std::string error_;
};

}  // namespace kkt::host

// The test rigs and the other tools name these from their first home.
namespace kkt::tools {
using host::formatTrace;
using host::HostClient;
using host::Reply;
using host::ReplyDecoder;
using host::Status;
using host::statusText;
using host::TraceEvent;
}  // namespace kkt::tools
