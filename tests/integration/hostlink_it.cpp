// The real kktd on a fresh root, talked to over its host pty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hostframe/frame.h"
#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;
const Crc16Table kTable = makeCrc16Table();

std::string procText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What all threads of a process have used: the times they blocked and woke
// again, and their CPU time as the scheduler counts it.
struct TaskUsage {
    long wakeups = 0;
    double cpuMs = 0;
};

TaskUsage taskUsage(pid_t pid) {
    TaskUsage u;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir)) {
        const std::string t = task.path().string();
        u.cpuMs += std::strtod(procText(t + "/schedstat").c_str(), nullptr) / 1e6;
        const std::string status = procText(t + "/status");
        const std::string field = "\nvoluntary_ctxt_switches:";
        const auto at = status.find(field);
        if (at != std::string::npos)
            u.wakeups += std::strtol(status.c_str() + at + field.size(), nullptr, 10);
    }
    return u;
}

class HostLinkIt : public ::testing::Test {
  protected:
    void startDevice(std::vector<std::string> args = {}) {
        dev.startWithPrinter(std::move(args));
        // kktd drops what came before it listened: a client made now waits
        // for that. The link is up once 307 is answered.
        client = dev.client();
        ASSERT_TRUE(call(307, 1, {}, 20000)) << "kktd did not answer";
    }

    void send(ByteView bytes) { client.writeRaw(bytes); }

    static CoreApiResult toResult(const tools::Reply& r) {
        CoreApiResult out(r.code, r.data);
        out.setId(r.id);
        return out;
    }

    // Every reply frame that arrives within the time (stops at `expect`).
    std::vector<CoreApiResult> replies(int timeoutMs, std::size_t expect = 1) {
        std::vector<CoreApiResult> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < expect) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) break;
            if (auto r = client.readReply(static_cast<int>(left))) out.push_back(toResult(*r));
        }
        return out;
    }

    std::optional<CoreApiResult> call(std::uint16_t code, std::uint32_t id, ByteView data,
                                      int timeoutMs = 3000) {
        auto r = client.call(code, data, id, timeoutMs);
        if (!r) return std::nullopt;
        return toResult(*r);
    }

    void expectServed() {
        auto r = call(307, 4242, {});
        ASSERT_TRUE(r) << "the next good frame was not served";
        EXPECT_EQ(r->code(), 0);
        EXPECT_EQ(r->id(), 4242u);
    }

    Device dev;
    tools::HostClient client = dev.client();
};

TEST_F(HostLinkIt, ShortRequestsGetGeneratedIds) {
    startDevice();
    // LEN 2: code only; LEN 4: code and two ignored bytes.
    for (Bytes payload : {Bytes{0x33, 0x01}, Bytes{0x33, 0x01, 0xAA, 0xBB}}) {
        send(hostframe::encodeFrame(kTable, payload));
        auto r = replies(2000);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code(), 0);
        EXPECT_NE(r[0].id(), 0u);
        EXPECT_EQ(r[0].data(), (Bytes{1, 2, 3}));
    }
}

TEST_F(HostLinkIt, ResendBeforeAndAfterAReply) {
    dev.startWithPrinter();
    client = dev.client();  // listening: what came before is dropped
    send(Bytes{hostframe::kResend});
    auto first = replies(8000);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code(), 273);
    EXPECT_EQ(first[0].id(), 0u);

    auto r = call(307, 77, {});
    ASSERT_TRUE(r);
    // A storm of 0x05 re-sends the same reply each time.
    send(Bytes(20, hostframe::kResend));
    auto again = replies(3000, 20);
    ASSERT_EQ(again.size(), 20u);
    for (const auto& a : again) EXPECT_EQ(a, *r);
    expectServed();
}

TEST_F(HostLinkIt, FrameErrors) {
    startDevice();
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::uint16_t> code;  // nothing: no reply at all
    };
    Bytes badCrc = hostframe::encodeRequest(kTable, 307, 5, {});
    badCrc.back() ^= 0x01;
    Bytes tooLong = {0x04, 0x01, 0x08, 0x01, 0x01};  // LEN 2049, two body bytes
    Bytes hugeLen = {0x04, 0x01, 0x20};              // LEN 8193: refused at once
    Bytes lenOne = {0x04, 0x01, 0x00, 0x33};
    const Case cases[] = {
        {"garbage alone", {0x00, 0x11, 0xFE, 0x22}, std::nullopt},
        {"bad crc", badCrc, 265},
        {"LEN 2049", tooLong, 267},
        {"LEN 8193", hugeLen, 267},
        {"LEN 1", lenOne, 267},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.bytes);
        auto r = replies(c.code ? 2000 : 400);
        if (!c.code) {
            EXPECT_TRUE(r.empty());
        } else {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].code(), *c.code);
            EXPECT_EQ(r[0].id(), 0u);
            EXPECT_TRUE(r[0].data().empty());
        }
        std::this_thread::sleep_for(50ms);
        expectServed();
    }
}

TEST_F(HostLinkIt, GarbageThenFrameInOneBurst) {
    startDevice();
    Bytes burst = {0x13, 0x37, 0xEE};
    Bytes frame = hostframe::encodeRequest(kTable, 307, 99, {});
    burst.insert(burst.end(), frame.begin(), frame.end());
    send(burst);
    auto r = replies(2000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id(), 99u);
}

TEST_F(HostLinkIt, FrameWhoseTailArrivesLate) {
    startDevice();
    Bytes frame = hostframe::encodeRequest(kTable, 307, 0x01020301, Bytes{0x10, 0x20});
    send(ByteView(frame).first(6));
    auto r = replies(1500);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code(), 267);
    send(ByteView(frame).subspan(6));  // the tail holds no start byte: hunted away
    EXPECT_TRUE(replies(300).empty());
    expectServed();
}

TEST_F(HostLinkIt, DisconnectMidFrame) {
    startDevice();
    Bytes frame = hostframe::encodeRequest(kTable, 307, 31, Bytes(40, 0x33));
    dev.root.setUsbState("not attached");
    std::this_thread::sleep_for(200ms);
    send(ByteView(frame).first(10));  // the cable goes while the frame is on its way
    std::this_thread::sleep_for(300ms);
    dev.root.setUsbState("configured");
    // The stub is read as a short frame once the link is back; then service goes on.
    auto r = replies(2500);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code(), 267);
    expectServed();
}

TEST_F(HostLinkIt, LargestRequestIsAccepted) {
    startDevice();
    // LEN 2048: code 307, id, 2042 data bytes.
    auto r = call(307, 12, Bytes(2042, 0x55));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(r->id(), 12u);
}

TEST_F(HostLinkIt, LinkLocalCommands) {
    startDevice();
    auto model = call(305, 3, {});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->code(), 269);  // no factory record yet
    EXPECT_EQ(model->id(), 3u);

    auto ident = call(306, 4, {});
    ASSERT_TRUE(ident);
    EXPECT_EQ(ident->code(), 0);
    ASSERT_EQ(ident->data().size(), 27u);
    const Bytes head = {1, 2, 3, 'A', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), ident->data().begin()));
    // The drawn id is stored (the blank model record erases nothing) and
    // stays the same across a restart.
    const Bytes id(ident->data().end() - 16, ident->data().end());
    auto eeprom = dev.root.readFile("/sys/bus/i2c/devices/0-0050/eeprom");
    ASSERT_TRUE(eeprom);
    Bytes expected(4096, 0xFF);
    std::copy(id.begin(), id.end(), expected.end() - 16);
    EXPECT_EQ(*eeprom, expected);
    dev.process.reset();
    dev.process = std::make_unique<KktProcess>(dev.root);
    client = dev.client();  // listening: what came before is dropped
    ASSERT_TRUE(call(307, 5, {}, 20000));
    auto again = call(306, 6, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(Bytes(again->data().end() - 16, again->data().end()), id);
}

TEST_F(HostLinkIt, ServiceModeAnswersLinkLocalOnly) {
    startDevice({"-s"});
    auto v = call(307, 8, {});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->data(), (Bytes{1, 2, 3}));
    auto ident = call(306, 9, {});
    ASSERT_TRUE(ident);
    EXPECT_EQ(ident->code(), 281);  // no start-up, so no device id
    auto model = call(305, 10, {});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->code(), 269);
    EXPECT_FALSE(call(300, 11, {}, 500));  // queued for ever: no main loop
}

TEST_F(HostLinkIt, UnknownCodePrintsItsLineAndAnswers266) {
    startDevice();
    std::this_thread::sleep_for(300ms);
    dev.printerSim->clearReceived();
    auto r = call(300, 1234, Bytes{1, 2});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 266);
    EXPECT_EQ(r->id(), 1234u);
    EXPECT_TRUE(r->data().empty());

    const Bytes prepare = {0x1D, 0x64, 0x00, 0x1D, 0x50, 0x00, 0x00, 0x1B, 0x74, 0x07};
    const Bytes query = {0x1D, 0x72, 0x01};
    const Bytes cut = {0x1B, 0x33, 0xFF, 0x0A, 0x1B, 0x69};
    Bytes want = prepare;
    for (char c : std::string("300 - 1234\n")) want.push_back(static_cast<std::uint8_t>(c));
    want.insert(want.end(), query.begin(), query.end());
    want.insert(want.end(), cut.begin(), cut.end());
    ASSERT_TRUE(dev.printerSim->waitForBytes(want.size(), 2s));
    EXPECT_EQ(toHex(dev.printerSim->received()), toHex(want));
}

TEST_F(HostLinkIt, UsbLossClosesAndReconnectResetsLastReply) {
    startDevice();
    ASSERT_TRUE(call(307, 50, {}));
    dev.root.setUsbState("not attached");
    // While the link is down nothing is served; a lone 0x05 stays unanswered.
    std::this_thread::sleep_for(300ms);
    send(Bytes{hostframe::kResend});
    EXPECT_TRUE(replies(400).empty());
    dev.root.setUsbState("configured");
    auto r0 = replies(2500);  // the 0x05 left in the queue is read after the reopen
    ASSERT_EQ(r0.size(), 1u);
    EXPECT_EQ(r0[0].code(), 273);
    send(Bytes{hostframe::kResend});
    auto r = replies(2000);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().code(), 273);
}

TEST_F(HostLinkIt, ReenumeratesAfterFifteenSecondsWithoutHost) {
    dev.startWithPrinter({}, "not attached");
    std::vector<std::string> seen;
    auto end = std::chrono::steady_clock::now() + 19s;
    while (std::chrono::steady_clock::now() < end) {
        std::string m = dev.root.usbMode();
        // A rewrite truncates first, as "echo >" does: an empty read is transient.
        if (!m.empty() && (seen.empty() || seen.back() != m)) seen.push_back(m);
        if (seen.size() >= 3) break;
        std::this_thread::sleep_for(20ms);
    }
    const std::vector<std::string> want = {"peripheral", "host", "peripheral"};
    EXPECT_EQ(seen, want);
}

// Waiting costs next to nothing: the link blocks on its port (a wake-up per
// 10 ms at most) or on the USB state, the main thread on the queue. The
// bounds are several times what that costs, so only a return to polling
// with short sleeps, or a spin, breaks them.
TEST_F(HostLinkIt, WaitingIsNotBusyPolling) {
    startDevice();
    const struct Case {
        const char* usbState;
        long maxWakeups;  // in the 3 s
        double maxCpuMs;
    } cases[] = {
        {"configured", 600, 300},
        {"not attached", 100, 300},
    };
    for (const Case& c : cases) {
        dev.root.setUsbState(c.usbState);
        std::this_thread::sleep_for(500ms);
        const TaskUsage before = taskUsage(dev.process->pid());
        std::this_thread::sleep_for(3s);
        const TaskUsage after = taskUsage(dev.process->pid());
        EXPECT_LT(after.wakeups - before.wakeups, c.maxWakeups) << c.usbState;
        EXPECT_LT(after.cpuMs - before.cpuMs, c.maxCpuMs) << c.usbState;
    }
}

}  // namespace
}  // namespace kkt::test
