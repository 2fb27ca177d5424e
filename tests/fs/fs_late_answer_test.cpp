// The FS link on an in-memory line: an answer that comes after its request
// timed out must not be taken as the answer to the next request; answers
// read whole whatever pieces they come in; a lost link is opened again.
#include <gtest/gtest.h>

#include <vector>

#include "fs/fs.h"
#include "tests/support/fake_serial.h"
#include "tests/support/sleep_clock.h"

namespace kkt {
namespace {

Bytes frame(std::uint8_t status, Bytes data = {}) {
    return FsReq(status, std::move(data)).serialize();
}

// A 0x30 answer: fiscal mode, nothing open, shift open, last FD 5.
Bytes statusData() {
    ByteWriter w;
    w.u8(3).u8(0).u8(0).u8(1).u8(0).bytes(fsDateTime(1700000000));
    w.text("9999000000000001").u32(5);
    return w.take();
}

class LateAnswer : public ::testing::Test {
  protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }

    test::SleepClock clock_{1000};
};

TEST_F(LateAnswer, SetAsideWhenItDoesNotFitTheNextRequest) {
    const Bytes late = frame(0, Bytes(10, 7));  // a shift opening's answer
    const Bytes status = frame(0, statusData());
    struct Case {
        const char* what;
        std::vector<Bytes> onStatusRequest;  // what the line carries once 0x30 is out
        std::uint16_t result;
    } cases[] = {
        {"the late answer, then the status", {late, status}, 0},
        {"a late error, then the status", {frame(0x02), status}, 0},
        {"nothing after an error: it is this request's", {frame(0x02)}, 0x502},
        {"nothing after the late answer: it is the bad answer", {late}, 1533},
        {"a second answer that does not fit is taken", {late, frame(0, {1, 2})}, 1533},
    };
    for (const Case& c : cases) {
        auto [port, line] = test::fakeSerial();
        FsLink link("fs", std::move(port));
        int writes = 0;
        line->peer = [&](test::FakeLine& l, ByteView) {
            if (++writes != 2) return;
            for (const Bytes& b : c.onStatusRequest) l.feed(b);
        };
        FsRep rep;
        ASSERT_EQ(code(link.exec(FsReq(fs_cmd::kFinishShiftOpen), rep, 100)), 1534) << c.what;
        const auto st = link.readStatus();
        EXPECT_EQ(code(st), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(st->lastFdNumber, 5u) << c.what;
        }
    }
}

TEST_F(LateAnswer, WithoutATimeOutBeforeAnAnswerThatDoesNotFitIsTheAnswer) {
    auto [port, line] = test::fakeSerial();
    FsLink link("fs", std::move(port));
    line->peer = [](test::FakeLine& l, ByteView) { l.feed(frame(0, Bytes(10, 7))); };
    EXPECT_EQ(code(link.readStatus()), 1533);
    EXPECT_LT(clock_.elapsedMs.load(), fsTimeoutMs(fs_cmd::kStatus)) << "not waited out";
}

TEST_F(LateAnswer, AnAnswerInPiecesIsTheSameAnswer) {
    Bytes noisy = {0xFF, 0x00, 0x55};  // line noise before the start byte
    const Bytes status = frame(0, statusData());
    noisy.insert(noisy.end(), status.begin(), status.end());
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{5}, std::size_t{1}}) {
        auto [port, line] = test::fakeSerial();
        line->chunk = chunk;
        FsLink link("fs", std::move(port));
        line->peer = [&](test::FakeLine& l, ByteView) { l.feed(noisy); };
        const auto st = link.readStatus();
        ASSERT_EQ(code(st), 0) << "chunk " << chunk;
        EXPECT_EQ(st->lastFdNumber, 5u) << "chunk " << chunk;
    }
}

// One request fails while the link is gone; once it is back, the next
// request opens it again. Meanwhile failed opens are tried with back-off.
TEST_F(LateAnswer, ALostLinkIsOpenedAgainForTheNextRequest) {
    auto [port, line] = test::fakeSerial();
    FsLink link("fs", std::move(port));
    line->peer = [](test::FakeLine& l, ByteView) { l.feed(frame(0, statusData())); };
    ASSERT_EQ(code(link.readStatus()), 0);

    line->writes = false;  // the FS went away: writes fail, the port will not open
    line->opens = false;
    EXPECT_EQ(code(link.readStatus()), 1534);
    EXPECT_FALSE(link.isOpen());
    const int tried = line->opensTried;
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(line->opensTried, tried) << "tried again within the back-off";

    line->writes = true;  // back
    line->opens = true;
    clock_.elapsedMs += FsLink::kMaxReopenPauseMs;
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(code(link.readStatus()), 0);
}

}  // namespace
}  // namespace kkt
