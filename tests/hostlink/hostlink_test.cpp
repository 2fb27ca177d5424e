// The host-link loop against a USB controller that reports a host while the
// port itself cannot be opened, and the frame reader on a line in memory.
#include "hostlink/hostlink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "hostframe/frame.h"
#include "platform/platform.h"
#include "tests/support/fake_serial.h"
#include "tests/support/process_root.h"
#include "tests/support/sleep_clock.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

TEST(HostLinkLoop, PortThatWillNotOpenIsRetriedAfterAPause) {
    const std::string state = platform::path(platform::kUdcStateFile);
    ASSERT_TRUE(platform::makeParentDirs(state));
    ASSERT_TRUE(platform::writeAt(state, 0, toBytes("configured\n"), true));

    test::SleepClock clock(500);  // a millisecond of each pause is really taken
    platform::setClock(&clock);
    HostLink link(platform::path("/dev/no-such-port"));
    std::thread loop([&] { link.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.stop();
    loop.join();
    platform::setClock(nullptr);

    const std::vector<long> sleeps = clock.taken();
    EXPECT_GE(sleeps.size(), 3u) << "the loop never paused between failed opens";
    for (long ms : sleeps) EXPECT_GE(ms, 500);
    EXPECT_FALSE(link.isOpen());
}

// The link asks for the USB state every 10 ms, yet the file is read only when
// it may have changed: a write or a replacement is seen at once; a change
// nothing signals (here behind a symbolic link, whose target lives in a
// folder nobody watches) is seen with the next read, 500 ms on.
TEST(HostLinkUsb, StateChangesAreSeenAtOnceOrWithTheNextRead) {
    namespace fsys = std::filesystem;
    const std::string state = platform::path(platform::kUdcStateFile);
    const std::string elsewhere = platform::path("/elsewhere/state");
    ASSERT_TRUE(platform::makeParentDirs(state));
    ASSERT_TRUE(platform::makeParentDirs(elsewhere));
    auto write = [](const std::string& path, const char* text) {
        std::ofstream(path, std::ios::trunc) << text;
    };
    test::SleepClock clock;
    platform::setClock(&clock);
    HostLink link("/dev/fake", test::fakeSerial().first);

    const struct Step {
        const char* name;
        std::function<void()> change;
        long passMs;  // test time let pass before the look
        bool configured;
    } steps[] = {
        {"written", [&] { write(state, "configured\n"); }, 0, true},
        {"rewritten in place", [&] { write(state, "not attached\n"); }, 0, false},
        {"replaced by a rename",
         [&] {
             write(state + ".new", "configured\n");
             fsys::rename(state + ".new", state);
         },
         0, true},
        {"replaced by a link",
         [&] {
             write(elsewhere, "configured\n");
             fsys::remove(state);
             fsys::create_symlink(elsewhere, state);
         },
         0, true},
        {"changed behind the link, looked at once", [&] { write(elsewhere, "suspended\n"); }, 0,
         true},
        {"looked at again 500 ms on", [] {}, platform::kUdcRecheckMs, false},
    };
    for (const Step& s : steps) {
        s.change();
        clock.elapsedMs += s.passMs;
        EXPECT_EQ(link.usbConfigured(), s.configured) << s.name;
    }
    platform::setClock(nullptr);
    fsys::remove(state);
}

// What arrives before and around a request frame decides what readFrame gives.
TEST(HostLinkFrames, ReadFromALineInMemory) {
    const Crc16Table table = makeCrc16Table();
    const Bytes good = hostframe::encodeRequest(table, 300, 7, Bytes{1, 2});
    Bytes badCrc = good;
    if (!badCrc.empty()) badCrc.back() ^= 0x01;  // the guard keeps GCC 12 -O2 quiet
    const Bytes shortLength = {0x04, 0x01, 0x00, 0x00, 0x00, 0x00};  // LEN 1: below a code
    Bytes noisy = {0x00, 0x11};  // line noise before the start byte
    noisy.insert(noisy.end(), good.begin(), good.end());
    Bytes resend = {0x05};  // asks for the last reply, then a request follows
    resend.insert(resend.end(), good.begin(), good.end());
    const struct Case {
        const char* name;
        Bytes input;
        ResultCode result;
        bool repliesFirst;  // the last reply is written before the request is read
    } cases[] = {
        {"frame", good, ResultCode::Ok, false},
        {"damaged CRC", badCrc, ResultCode::FrameCrc, false},
        {"length below a code", shortLength, ResultCode::FrameLength, false},
        {"noise first", noisy, ResultCode::Ok, false},
        {"resend first", resend, ResultCode::Ok, true},
    };
    // All at once, in chunks and byte by byte: the same frames.
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{3}, std::size_t{1}}) {
        for (const Case& c : cases) {
            auto [port, line] = test::fakeSerial();
            line->chunk = chunk;
            HostLink link("/dev/fake", std::move(port));
            ASSERT_TRUE(link.open()) << c.name;
            line->feed(c.input);
            Result<CoreTransaction> t = link.readFrame();
            EXPECT_EQ(t.code(), c.result) << c.name << ", chunk " << chunk;
            if (c.result == ResultCode::Ok) {
                EXPECT_EQ(t->code(), 300) << c.name;
                EXPECT_EQ(t->id(), 7u) << c.name;
                EXPECT_EQ(t->data(), (Bytes{1, 2})) << c.name;
            }
            EXPECT_EQ(line->output.empty(), !c.repliesFirst) << c.name << ", chunk " << chunk;
        }
    }
}

// Bytes that were waiting before the port opened (sent to a register that
// was down) are never read as a request.
TEST(HostLinkFrames, InputFromBeforeTheOpenIsDropped) {
    test::SleepClock clock(1000);
    platform::setClock(&clock);
    auto [port, line] = test::fakeSerial();
    HostLink link("/dev/fake", std::move(port));
    line->feed(hostframe::encodeRequest(makeCrc16Table(), 21, 5, Bytes{0}));
    ASSERT_TRUE(link.open());
    EXPECT_EQ(link.readFrame().code(), ResultCode::NoFrame);
    platform::setClock(nullptr);
}

// A clock whose sleeps let a frame's tail arrive once enough time passed.
class TailClock final : public platform::Clock {
  public:
    TailClock(std::shared_ptr<test::FakeLine> line, Bytes tail, long arrivesMs)
        : line_(std::move(line)), tail_(std::move(tail)), arrivesMs_(arrivesMs) {}
    std::int64_t now() override { return 1700000000; }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsedMs_));
    }
    void sleepMs(long ms) override {
        elapsedMs_ += ms;
        if (!tail_.empty() && elapsedMs_ >= arrivesMs_) {
            line_->feed(tail_);
            tail_.clear();
        }
    }
    bool setTime(std::int64_t) override { return false; }

  private:
    std::shared_ptr<test::FakeLine> line_;
    Bytes tail_;
    long arrivesMs_;
    long elapsedMs_ = 0;
};

// Woken by a frame's first bytes, the reader gives the rest the 10 ms its
// poll would have given, and then answers 267 as for any frame cut short.
TEST(HostLinkFrames, TheTailOfAFrameIsWaitedForUpTo10Ms) {
    const Bytes frame = hostframe::encodeRequest(makeCrc16Table(), 307, 9, Bytes{1, 2});
    const struct Case {
        std::size_t head;  // bytes there when the reader wakes
        long tailMs;       // when the rest comes
        ResultCode result;
    } cases[] = {
        {1, 1, ResultCode::Ok},
        {6, 10, ResultCode::Ok},
        {6, 11, ResultCode::FrameLength},
        {2, 30, ResultCode::FrameLength},
    };
    for (const Case& c : cases) {
        auto [port, line] = test::fakeSerial();
        TailClock clock(line, Bytes(frame.begin() + static_cast<long>(c.head), frame.end()),
                        c.tailMs);
        platform::setClock(&clock);
        HostLink link("/dev/fake", std::move(port));
        ASSERT_TRUE(link.open());
        line->feed(ByteView(frame).first(c.head));
        EXPECT_EQ(link.readFrame().code(), c.result) << c.head << " bytes, " << c.tailMs << " ms";
        platform::setClock(nullptr);
    }
}

// After a length refusal the rest of the refused frame is dropped as it
// comes: a frame inside its text never runs, and the resend bytes in a split
// frame's second part earn no replies.
TEST(HostLinkFrames, TheRestOfARefusedFrameIsNeverParsed) {
    const Crc16Table table = makeCrc16Table();
    const Bytes payout = hostframe::encodeRequest(table, 420, 3, Bytes{0x10, 0x27});
    auto textWith = [&](std::size_t size) {
        Bytes text(size, 0x05);  // every byte asks for a resend, were it hunted through
        std::copy(payout.begin(), payout.end(), text.begin() + 40);
        return text;
    };
    const Bytes overLong = hostframe::encodeRequest(table, 451, 4, textWith(2100));
    const Bytes split = hostframe::encodeRequest(table, 451, 4, textWith(200));
    const struct Case {
        const char* name;
        Bytes head;  // there when the reader wakes
        Bytes tail;  // comes 40 ms later
    } cases[] = {
        {"over-long", overLong, {}},
        {"split", Bytes(split.begin(), split.begin() + 20), Bytes(split.begin() + 20, split.end())},
    };
    for (const Case& c : cases) {
        auto [port, line] = test::fakeSerial();
        TailClock clock(line, c.tail, 40);
        platform::setClock(&clock);
        HostLink link("/dev/fake", std::move(port));
        ASSERT_TRUE(link.open());
        line->feed(c.head);
        EXPECT_EQ(link.readFrame().code(), ResultCode::FrameLength) << c.name;
        EXPECT_EQ(link.readFrame().code(), ResultCode::NoFrame) << c.name;
        EXPECT_TRUE(line->output.empty()) << c.name;
        EXPECT_TRUE(line->input.empty()) << c.name;
        platform::setClock(nullptr);
    }
}

}  // namespace
}  // namespace kkt
