// The FS link over a pseudo-terminal against a scripted FS: the exchange,
// its result codes and the pass-through of host FS commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/core_worker.h"
#include "core/fs_worker.h"
#include "fs/fs.h"
#include "tests/fs/fs_standin.h"
#include "tools/common/pty.h"

namespace kkt {
namespace {

using test::Answer;
using test::fsFrame;
using test::FsStandIn;
using test::reply;

// The time-out for exchanges that are meant to run out. The late answer in
// LeftoverBytesNeverAnswerTheNextRequest is timed from it, so a change here moves that case too.
constexpr int kShortTimeoutMs = 300;

TEST(FsExchange, NoiseBeforeReplyIsDropped) {
    // None of these four bytes is 0x04, the byte a request frame begins with in the dumps below.
    // Status, data, open port and empty text must come out as if the noise had not been there.
    Bytes noisy = {0x00, 0xFF, 0x13, 0x05};
    Bytes frame = fsFrame(0, {0x31, 0x32});
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    FsStandIn fs([&](const Bytes&) { return Answer{{0, noisy}}; });
    FsLink link(fs.port());
    FsRep rep;
    EXPECT_EQ(code(link.exec(FsReq(0x31), rep, 2000)), 0);
    EXPECT_EQ(rep.data(), (Bytes{0x31, 0x32}));
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(link.lastText(), "");
}

TEST(FsExchange, ReplyInTwoWrites) {
    Bytes frame = fsFrame(0, Bytes(40, 0x5A));
    // The first write ends between the two length bytes, and the rest follows 150 ms later. The
    // link has to keep a partial header and go on reading within the 2000 ms, not judge the frame
    // by what one read returned.
    Bytes head(frame.begin(), frame.begin() + 2);  // cut inside the length field
    Bytes tail(frame.begin() + 2, frame.end());
    FsStandIn fs([&](const Bytes&) { return Answer{{0, head}, {150, tail}}; });
    FsLink link(fs.port());
    FsRep rep;
    EXPECT_EQ(code(link.exec(FsReq(0x3F), rep, 2000)), 0);
    EXPECT_EQ(rep.data(), Bytes(40, 0x5A));
}

TEST(FsExchange, NoAnswer) {
    FsStandIn fs;  // silent
    FsLink link(fs.port());
    FsRep rep;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(code(link.exec(FsReq(0x30), rep, kShortTimeoutMs)), 1534);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // The lower bound shows that exec waits out the whole time-out before it reports 1534.
    EXPECT_GE(ms, kShortTimeoutMs);
    // With no frame read, rep holds these two values, so a caller can tell silence from a real FS
    // status.
    EXPECT_EQ(rep.parseStatus(), FsRep::kNotParsed);
    EXPECT_EQ(rep.code(), 0x7F);
    // The text is compared byte for byte, missing separators included. In the dump, length 01 00
    // is low byte first and counts the command byte alone; FF CD closes the frame.
    EXPECT_EQ(link.lastText(),
              "IN:\n04 01 00 30 FF CD \nAPI EXEC ERROR\nPORT IS OPENEDNOT DONE\nOUT\n");
    // One request in all: a time-out does not make exec send the command again.
    EXPECT_EQ(fs.requests().size(), 1u);
}

TEST(FsExchange, EndlessNoiseEndsAtTheTimeOut) {
    // A faulty line that never stops chattering must not hold the link.
    Answer noise;
    // Each delay runs from the chunk before it, so 300 chunks 5 ms apart last at least 1500 ms. A
    // time-out restarted by each arriving byte would therefore outlast the 1200 ms limit below.
    for (int i = 0; i < 300; ++i) noise.push_back({5, Bytes(8, 0x55)});
    FsStandIn fs([&](const Bytes&) { return noise; });
    FsLink link(fs.port());
    FsRep rep;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(code(link.exec(FsReq(0x30), rep, kShortTimeoutMs)), 1534);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_LT(ms, 1200);  // the noise goes on for well over 1.5 s
}

TEST(FsExchange, BadCrcKeepsCodeAndData) {
    Bytes frame = fsFrame(0x02, {7, 8, 9});
    // Only the last byte, part of the checksum, is changed, so status 0x02 and the three data
    // bytes arrive intact. The result is 1533 and not 0x502, because the checksum is judged before
    // the status, yet rep still shows what was received.
    frame.back() ^= 0x55;
    FsStandIn fs([&](const Bytes&) { return Answer{{0, frame}}; });
    FsLink link(fs.port());
    FsRep rep;
    EXPECT_EQ(code(link.exec(FsReq(0x30), rep, 2000)), 1533);
    EXPECT_EQ(rep.parseStatus(), 4);
    EXPECT_EQ(rep.code(), 0x02);
    EXPECT_EQ(rep.data(), (Bytes{7, 8, 9}));
    EXPECT_EQ(link.lastText(), "");
}

TEST(FsExchange, InvalidRequestIsNotWritten) {
    FsStandIn fs([](const Bytes&) { return reply(0); });
    FsLink link(fs.port());
    FsRep rep;
    // Command 0x05 takes 25 bytes, so 24 are refused with 1534, the same result as a time-out;
    // only lastText tells the two apart. The dump shows the frame as it would have gone out:
    // length 0x19 is 25, one command byte plus 24 of data.
    EXPECT_EQ(code(link.exec(FsReq(0x05, Bytes(24, 0xAB)), rep, 2000)), 1534);
    EXPECT_EQ(link.lastText(),
              "IN:\n04 19 00 05 AB AB AB AB  AB AB AB AB AB AB AB AB  \nAB AB AB AB AB AB AB AB  "
              "AB AB AB AB 47 B5 \nAPI EXEC ERROR\nREQ DATA SIZE = 24\n"
              "AB AB AB AB AB AB AB AB  AB AB AB AB AB AB AB AB  \nAB AB AB AB AB AB AB AB  ");
    // The next, valid request is the first thing the FS ever sees.
    EXPECT_EQ(code(link.exec(FsReq(0x05, Bytes(25, 0xAB)), rep, 2000)), 0);
    auto requests = fs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], FsReq(0x05, Bytes(25, 0xAB)).serialize());
    // The byte count catches even a fragment of the refused frame, which the list of requests
    // might not show.
    EXPECT_EQ(fs.bytesReceived(), requests[0].size());
}

// A known status gives 0x500 plus its low seven bits: 0x08 gives 0x508, which is 1288, and 0x81
// gives 0x501. The statuses 0x3E and 0x0F share 1535, which is 0x5FF, and zero stays zero.
TEST(FsExchange, StatusToResultCode) {
    struct Case {
        std::uint8_t status;
        std::uint16_t result;
    } cases[] = {{0x08, 1288}, {0x3E, 1535}, {0x0F, 1535}, {0x81, 0x501}, {0x00, 0}};
    for (const Case& c : cases) {
        FsStandIn fs([&](const Bytes&) { return reply(c.status, {0x44}); });
        FsLink link(fs.port());
        FsRep rep;
        EXPECT_EQ(code(link.exec(FsReq(0x30), rep, 2000)), c.result) << int(c.status);
        EXPECT_EQ(rep.data(), Bytes{0x44});  // the data stays readable
    }
}

TEST(FsExchange, LinkStaysOpenAcrossExchanges) {
    FsStandIn fs(FsStandIn::script({reply(0, {1}), reply(0, {2}), reply(0, {3})}));
    FsLink link(fs.port());
    FsRep rep;
    // One link and one rep serve all three exchanges. The data must equal {n} exactly, so each
    // exchange has to replace what the one before left in rep.
    for (std::uint8_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(code(link.exec(FsReq(0x31), rep, 2000)), 0);
        EXPECT_EQ(rep.data(), Bytes{n});
    }
}

// The stray is a well-formed frame with status 0, so the result code alone could not expose it;
// only the data, 0xEE against 0x02, can. In the first case it arrives 20 ms after the first exec
// gives up, when the second may already be running. In the last, the 150 ms pause lets it reach
// the port before the second request is made.
TEST(FsExchange, LeftoverBytesNeverAnswerTheNextRequest) {
    Bytes damaged = fsFrame(0, {0x55});
    damaged.back() ^= 0x55;
    const Bytes stray = fsFrame(0, {0xEE});  // what the second request must not see
    struct Case {
        const char* what;
        Answer first;  // the answer to the first request
        std::uint16_t firstResult;
        int pauseMs;  // between the two requests
    } cases[] = {
        {"answer after its time-out", {{kShortTimeoutMs + 20, stray}}, 1534, 0},
        {"damaged frame with more behind it", {{0, damaged}, {30, stray}}, 1533, 0},
        {"a spare frame after a good answer", {{0, fsFrame(0, {0x01})}, {30, stray}}, 0, 150},
    };
    for (const Case& c : cases) {
        FsStandIn fs(FsStandIn::script({c.first, reply(0, {0x02})}));
        FsLink link(fs.port());
        FsRep rep;
        EXPECT_EQ(code(link.exec(FsReq(0x30), rep, kShortTimeoutMs)), c.firstResult) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        EXPECT_EQ(code(link.exec(FsReq(0x31), rep, 2000)), 0) << c.what;
        EXPECT_EQ(rep.data(), Bytes{0x02}) << c.what;
    }
}

TEST(FsExchange, BytesWaitingWhenThePortOpensAreDropped) {
    // What the FS sent to a run that was killed before reading it.
    auto pty = tools::Pty::create();
    ASSERT_TRUE(pty);
    const Bytes stray = fsFrame(0, {0xEE});
    // The write must come before the FsLink below opens the slave side, or the bytes would not be
    // waiting at that moment.
    ASSERT_EQ(::write(pty->master(), stray.data(), stray.size()),
              static_cast<ssize_t>(stray.size()));
    FsStandIn fs(pty->master(), FsStandIn::script({reply(0, {0x02})}));
    FsLink link(pty->slavePath());
    FsRep rep;
    EXPECT_EQ(code(link.exec(FsReq(0x30), rep, 2000)), 0);
    EXPECT_EQ(rep.data(), Bytes{0x02});
}

// ---- pass-through -------------------------------------------------------------

class PassThrough : public ::testing::Test {
  protected:
    // The worker lives for one transaction, while core_ lasts for the whole test and is new in the
    // next one.
    CoreApiResult run(FsLink& link, const CoreTransaction& t) {
        FsFiscalWorker worker(nullptr, &link);
        return worker.exec(core_, t);
    }
    CoreWorker core_;
};

TEST_F(PassThrough, HostCommandReachesFsUnchanged) {
    const Bytes answer = {0x03, 0x01};
    FsStandIn fs([&](const Bytes&) { return reply(0x00, answer); });
    FsLink link(fs.port());
    CoreApiResult r = run(link, CoreTransaction(0x30, 77, {0x10, 0x20}));
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.data(), answer);
    auto requests = fs.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The frame carries the command and its data only; the transaction id 77 does not go to the
    // FS.
    EXPECT_EQ(requests[0], FsReq(0x30, {0x10, 0x20}).serialize());
}

TEST_F(PassThrough, FsErrorComesBackWithItsData) {
    FsStandIn fs([](const Bytes&) { return reply(0x85, {0xEE}); });
    FsLink link(fs.port());
    CoreApiResult r = run(link, CoreTransaction(0x31, 1));
    // 0x85 without its top bit is 5, hence 0x505, the same mapping as in StatusToResultCode.
    EXPECT_EQ(r.code(), 0x505);
    EXPECT_EQ(r.data(), Bytes{0xEE});
}

TEST_F(PassThrough, RefusedByLengthRule) {
    FsStandIn fs([](const Bytes&) { return reply(0); });
    FsLink link(fs.port());
    for (const CoreTransaction& t :
         {CoreTransaction(255, 1, {1, 2}), CoreTransaction(0x05, 2, Bytes(24)),
          CoreTransaction(0x3E, 3)}) {
        CoreApiResult r = run(link, t);
        EXPECT_EQ(r.code(), 1534) << t.code();
        EXPECT_TRUE(r.data().empty());
    }
    // Checked once after the loop, as the count covers all three refused transactions.
    EXPECT_EQ(fs.bytesReceived(), 0u);
}

TEST_F(PassThrough, RegisterCodesNeverReachTheFs) {
    FsStandIn fs([](const Bytes&) { return reply(0); });
    FsLink link(fs.port());
    // Each payload passes the length rule of the code's low byte.
    for (const CoreTransaction& t :
         {CoreTransaction(256, 1), CoreTransaction(261, 2, Bytes(25)), CoreTransaction(262, 3),
          CoreTransaction(418, 4, {1, 4}), CoreTransaction(419, 5, Bytes(52)),
          CoreTransaction(420, 6), CoreTransaction(439, 7, {1})}) {
        CoreApiResult r = run(link, t);
        EXPECT_EQ(r.code(), 1281) << t.code();
        EXPECT_TRUE(r.data().empty());
    }
    EXPECT_EQ(fs.bytesReceived(), 0u);
}

}  // namespace
}  // namespace kkt
