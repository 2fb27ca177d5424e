// The host client's reply reader and its exchanges over a pty, with this
// test playing the register on the master side.
#include "tools/hostclient/hostclient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "hostframe/frame.h"
#include "tools/common/pty.h"

namespace kkt::tools {
namespace {

// Built once before the tests run and used for every frame they encode, so expected bytes and
// simulated replies share one CRC table.
const Crc16Table kTable = makeCrc16Table();

// The id is set apart from the constructor, which takes only code and data. Very large data does
// not survive the encoding: the 5000-byte case below comes out as the two-byte form instead.
Bytes replyFrame(std::uint16_t code, std::uint32_t id, Bytes data) {
    CoreApiResult r(code, std::move(data));
    r.setId(id);
    return hostframe::encodeReply(kTable, r);
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- reply stream ---------------------------------------------------------------

using Kind = ReplyDecoder::Kind;

// Drains the decoder until next() has nothing more to give. Bytes of an unfinished frame produce
// no item, so they leave the list empty rather than adding a kind.
std::vector<Kind> kinds(ReplyDecoder& d) {
    std::vector<Kind> out;
    while (auto item = d.next()) out.push_back(item->kind);
    return out;
}

TEST(ReplyDecoder, Streams) {
    const Bytes good = replyFrame(0, 7, {1, 2, 3});
    Bytes badCrc = replyFrame(0, 8, {});
    // Flips one bit in the last CRC byte. Start byte and length stay right, so the decoder still
    // finds where the frame ends and the good frame behind it can be read.
    badCrc.back() ^= 1;
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Kind> expect;
    };
    // Each stream is fed in one piece to a fresh decoder. The zero-, one- and five-byte payloads
    // carry a correct CRC and are refused for their size alone: they are neither the two-byte form
    // nor long enough for a two-byte code plus a four-byte id.
    const Case cases[] = {
        {"one frame", good, {Kind::Reply}},
        {"noise first", cat({{0xAA, 0x05}, good}), {Kind::Noise, Kind::Reply}},
        {"noise only", {0x01, 0x02, 0x03}, {Kind::Noise}},
        {"bad CRC, then a frame", cat({badCrc, good}), {Kind::BadCrc, Kind::Reply}},
        // LEN 0xFFFF: the start byte is dropped and the hunt goes on.
        {"impossible length",
         cat({{0x04, 0xFF, 0xFF}, good}),
         {Kind::Noise, Kind::Noise, Kind::Reply}},
        {"one-byte payload", hostframe::encodeFrame(kTable, Bytes{0x00}), {Kind::BadPayload}},
        {"five-byte payload",
         hostframe::encodeFrame(kTable, Bytes{0, 0, 1, 2, 3}),
         {Kind::BadPayload}},
        {"empty payload", hostframe::encodeFrame(kTable, Bytes{}), {Kind::BadPayload}},
        {"frame not complete", Bytes(good.begin(), good.end() - 1), {}},
    };
    for (const auto& c : cases) {
        ReplyDecoder d;
        d.feed(c.stream);
        EXPECT_EQ(kinds(d), c.expect) << c.what;
    }
}

TEST(ReplyDecoder, ReplyFieldsAndByteByByteFeed) {
    const Bytes frame = replyFrame(0x0116, 0x11223344, {9, 8});
    ReplyDecoder d;
    // Stops one byte short of the end. Every proper prefix must give no item, which covers splits
    // inside the length, the id and the CRC; the last byte alone then completes the frame.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        d.feed(ByteView(frame).subspan(i, 1));
        ASSERT_FALSE(d.next()) << "after byte " << i;
    }
    d.feed(ByteView(frame).last(1));
    auto item = d.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, Kind::Reply);
    EXPECT_EQ(item->reply.code, 0x0116);
    EXPECT_EQ(item->reply.id, 0x11223344u);
    EXPECT_EQ(item->reply.data, (Bytes{9, 8}));
    EXPECT_EQ(item->reply.frame, frame);
    // Nothing may stay buffered, because the same decoder takes another frame next.
    EXPECT_TRUE(d.buffered().empty());

    // The two-byte form of an oversized or framing reply: id 0, no data.
    d.feed(hostframe::encodeReply(kTable, CoreApiResult(0, Bytes(5000, 1))));
    item = d.next();
    ASSERT_TRUE(item && item->kind == Kind::Reply);
    EXPECT_EQ(item->reply.code, 11);
    EXPECT_EQ(item->reply.id, 0u);
    EXPECT_TRUE(item->reply.data.empty());
}

TEST(Trace, Format) {
    TraceEvent e;
    e.direction = '<';
    // The count ends in 042 milliseconds, which checks the zero padding. The expressions accept
    // any digits for hours, minutes and seconds, so the result does not depend on the time zone.
    e.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000042));
    e.bytes = {0x04, 0x02, 0x00};
    e.note = "incomplete";
    EXPECT_TRUE(std::regex_match(formatTrace(e),
                                 std::regex(R"(\d\d:\d\d:\d\d\.042 < 04 02 00  \[incomplete\])")))
        << formatTrace(e);
    // With an empty note the brackets and the two spaces before them must vanish too, since
    // regex_match has to cover the whole string.
    e.note.clear();
    EXPECT_TRUE(std::regex_match(formatTrace(e), std::regex(R"(\d\d:\d\d:\d\d\.042 < 04 02 00)")));
}

// ---- exchanges over a pty -------------------------------------------------------

// The client opens the pty slave like a serial port; the test is the register
// on the master.
class HostClientPty : public ::testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so the tests may dereference pty and
    // client without checking them.
    void SetUp() override {
        std::string err;
        auto p = Pty::create(&err);
        ASSERT_TRUE(p) << err;
        pty.emplace(std::move(*p));
        auto c = HostClient::open(pty->slavePath(), &err);
        ASSERT_TRUE(c) << err;
        client.emplace(std::move(*c));
        client->setTrace([this](const TraceEvent& e) { trace.push_back(e); });
    }

    // Bytes the client wrote, once `count` of them have arrived.
    Bytes readRegisterSide(std::size_t count, int timeoutMs = 2000) {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Polls in 50 ms slices so that the deadline is checked even when nothing arrives. On
        // timeout the result is shorter than count; it can also be longer, because one read takes
        // up to 256 bytes.
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{pty->master(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[256];
            ssize_t n = ::read(pty->master(), buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void writeRegisterSide(ByteView b) {
        // A fatal assertion leaves only this helper, not the calling test. The check also treats a
        // partial write as a failure.
        ASSERT_EQ(::write(pty->master(), b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Plays the register for one exchange: waits for `requestSize` bytes,
    // then answers with the parts, pausing between them.
    std::thread answer(std::size_t requestSize, std::vector<Bytes> parts) {
        // The parts are captured by value, so the caller's list may go away while the thread runs.
        // The caller must join before it looks at received, which this thread writes, and before
        // the thread object is destroyed.
        return std::thread([this, requestSize, parts] {
            received = readRegisterSide(requestSize);
            for (const auto& part : parts) {
                // The pause makes the parts likely to reach the client in separate reads, and also
                // delays the first part after the request.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                writeRegisterSide(part);
            }
        });
    }

    // Optional so that SetUp can fill it and a test can reset it to hang up. Declared before
    // client, so the client is destroyed first.
    std::optional<Pty> pty;
    std::optional<HostClient> client;
    std::vector<TraceEvent> trace;
    Bytes received;
};

TEST_F(HostClientPty, CallSendsTheRequestAndReadsTheReply) {
    // In the bytes listed below, 04 starts the frame, 06 00 is the payload length, low byte first,
    // 01 01 is code 257, 01 00 00 00 is id 1, and the last two bytes are the CRC.
    const Bytes request = hostframe::encodeRequest(kTable, 257, 1, {});
    const Bytes reply = replyFrame(0, 1, {0xAB});
    // Stale bytes from an earlier exchange are dropped before the request.
    writeRegisterSide(replyFrame(0, 99, {}));
    // Gives the stale frame time to reach the slave side, so it is already waiting when call()
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One noise byte, then the reply cut after its fourth byte, so call() has to skip the noise
    // and join two pieces.
    auto t = answer(
        request.size(),
        {{0x77}, Bytes(reply.begin(), reply.begin() + 4), Bytes(reply.begin() + 4, reply.end())});
    auto r = client->call(257, {}, 1, 3000);
    t.join();
    EXPECT_EQ(received, request);  // 04 06 00 01 01 01 00 00 00 B0 28
    ASSERT_TRUE(r) << client->lastError();
    EXPECT_EQ(client->lastStatus(), Status::Ok);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->id, 1u);
    EXPECT_EQ(r->data, Bytes{0xAB});
    EXPECT_EQ(r->frame, reply);

    // Trace: stale bytes, the request, the noise byte, the reply frame.
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].direction, '<');
    EXPECT_EQ(trace[0].note, "stale, dropped");
    EXPECT_EQ(trace[1].direction, '>');
    EXPECT_EQ(trace[1].bytes, request);
    EXPECT_EQ(trace[2].bytes, Bytes{0x77});
    EXPECT_EQ(trace[2].note, "noise");
    EXPECT_EQ(trace[3].bytes, reply);
    EXPECT_EQ(trace[3].note, "");
}

TEST_F(HostClientPty, ResendSendsTheSingleByte) {
    const Bytes reply = replyFrame(273, 0, {});
    // A resend is one bare byte without frame or id, so the register side waits for a single byte.
    auto t = answer(1, {reply});
    auto r = client->resend(3000);
    t.join();
    EXPECT_EQ(received, Bytes{0x05});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 273);
}

TEST_F(HostClientPty, FailedAnswers) {
    Bytes badCrc = replyFrame(0, 5, {});
    // Index 4 lies behind the start byte and the two length bytes. The frame keeps its size, but
    // its payload no longer matches the CRC.
    badCrc[4] ^= 0xFF;
    const Bytes good = replyFrame(0, 5, {1});
    struct Case {
        const char* what;
        std::vector<Bytes> parts;
        Status status;
    };
    const Case cases[] = {
        {"silence", {}, Status::NoAnswer},
        {"noise only", {{0x10, 0x20}}, Status::Noise},
        {"frame cut short", {Bytes(good.begin(), good.end() - 2)}, Status::Incomplete},
        {"bad CRC", {badCrc}, Status::BadCrc},
        {"payload too short", {hostframe::encodeFrame(kTable, Bytes{0, 0, 0})}, Status::BadPayload},
    };
    const Bytes request = hostframe::encodeRequest(kTable, 307, 5, {});
    // All cases share one client and one pty, so each starts after the failure before it. Even the
    // silent case reads its request, which keeps those bytes out of the next case's received data.
    for (const auto& c : cases) {
        auto t = answer(request.size(), c.parts);
        auto r = client->call(307, {}, 5, 300);
        t.join();
        EXPECT_FALSE(r) << c.what;
        EXPECT_EQ(client->lastStatus(), c.status) << c.what;
        EXPECT_FALSE(client->lastError().empty()) << c.what;
    }
}

TEST_F(HostClientPty, RawReadAndWrite) {
    // Not a request built by the encoder: writeRaw must pass the bytes on unchanged, with no
    // framing added.
    const Bytes garbage = {0x04, 0x00, 0x00, 0xFF, 0x05, 0x05};
    ASSERT_TRUE(client->writeRaw(garbage));
    EXPECT_EQ(readRegisterSide(garbage.size()), garbage);

    // A burst of two replies: readReply takes the first, readRaw the rest.
    const Bytes one = replyFrame(273, 0, {});
    const Bytes two = replyFrame(0, 3, {1, 2});
    writeRegisterSide(cat({one, two}));
    auto r = client->readReply(1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame, one);
    // The client may have taken in both frames with one read, so readRaw must also hand over bytes
    // left behind the first reply.
    EXPECT_EQ(client->readRaw(200), two);
    EXPECT_TRUE(client->readRaw(50).empty());
}

TEST_F(HostClientPty, HangUpIsAPortError) {
    pty.reset();  // the register side goes away
    auto r = client->call(307, {}, 1, 1000);
    EXPECT_FALSE(r);
    // The hang-up can show either while sending the request or while waiting for the reply, so
    // both statuses are accepted.
    EXPECT_TRUE(client->lastStatus() == Status::PortError ||
                client->lastStatus() == Status::WriteFailed)
        << statusText(client->lastStatus());
}

TEST(HostClient, OpenFailsWithAReason) {
    std::string err;
    EXPECT_FALSE(HostClient::open("/nonexistent/tty", &err));
    // The message must name the path that could not be opened.
    EXPECT_NE(err.find("/nonexistent/tty"), std::string::npos) << err;
}

TEST(HostClient, AttachedHandleStaysOpen) {
    auto p = Pty::create();
    ASSERT_TRUE(p);
    { HostClient c = HostClient::attach(p->master()); }
    // The first client is already destroyed here. This write succeeds only if its destructor left
    // the attached descriptor open, since that still belongs to the Pty.
    EXPECT_TRUE(HostClient::attach(p->master()).writeRaw(Bytes{0x05}));
}

}  // namespace
}  // namespace kkt::tools
