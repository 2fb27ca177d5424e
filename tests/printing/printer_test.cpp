// The driver on a pseudo-terminal, with a stand-in printer on the master side
// and a clock that counts the waits instead of taking them in full.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "printing/printing.h"
#include "tests/support/sleep_clock.h"
#include "tools/common/pty.h"

namespace kkt {
namespace {

using namespace std::chrono_literals;
using F = PrintFormat;

const Bytes kQuery = {0x1D, 0x72, 0x01};
const Bytes kPrepare = {0x1D, 0x64, 0x00, 0x1D, 0x50, 0x00, 0x00, 0x1B, 0x74, 0x07};
const Bytes kNoAutoStatus = {0x1D, 0x61, 0x00};
const Bytes kClear = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
const Bytes kInit = {0x1B, 0x40};
const Bytes kCut = {0x1B, 0x33, 0xFF, 0x0A, 0x1B, 0x69};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Reads everything the driver writes; answers each status query with the
// next scripted byte, then with the standing answer (-1 = silent).
class StandInPrinter {
  public:
    explicit StandInPrinter(int master) : master_(master), thread_([this] { run(); }) {}
    ~StandInPrinter() {
        stop_ = true;
        thread_.join();
    }
    void answer(int standing, std::deque<int> script = {}) {
        std::lock_guard lock(mutex_);
        standing_ = standing;
        script_ = std::move(script);
    }
    // All bytes received, once the line has been quiet for a moment and
    // nothing written is left unread (a busy machine may keep this thread
    // from reading for longer than the quiet).
    Bytes received() {
        std::size_t last = SIZE_MAX;
        for (;;) {
            std::this_thread::sleep_for(30ms);
            std::lock_guard lock(mutex_);
            pollfd p{master_, POLLIN, 0};
            const bool unread = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
            if (!unread && seen_.size() == last) return seen_;
            last = seen_.size();
        }
    }
    // A byte of the printer's own, not asked for.
    void send(std::uint8_t b) { (void)!::write(master_, &b, 1); }
    int queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }

  private:
    void run() {
        std::uint8_t buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
            // Read and kept under the lock, so received() never sees bytes
            // that have left the line but are not yet kept.
            std::lock_guard lock(mutex_);
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                seen_.push_back(buf[i]);
                if (seen_.size() >= 3 &&
                    std::equal(kQuery.begin(), kQuery.end(), seen_.end() - 3)) {
                    ++queries_;
                    int reply = standing_;
                    if (!script_.empty()) {
                        reply = script_.front();
                        script_.pop_front();
                    }
                    if (reply >= 0) {
                        auto b = static_cast<std::uint8_t>(reply);
                        (void)!::write(master_, &b, 1);
                    }
                }
            }
        }
    }

    int master_;
    std::mutex mutex_;
    Bytes seen_;
    int queries_ = 0;
    int standing_ = 0;
    std::deque<int> script_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PrinterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock(&clock);
        ASSERT_TRUE(pty);
        printer.emplace(pty->slavePath());
        ASSERT_TRUE(printer->open());
        peer.emplace(pty->master());
    }
    void TearDown() override {
        peer.reset();
        printer.reset();
        platform::setClock(nullptr);
    }

    // Each wait taken in full: the stand-in printer answers from a thread of
    // its own, and a busy machine can keep it from answering within a share.
    test::SleepClock clock{1};
    std::optional<tools::Pty> pty = tools::Pty::create();
    std::optional<Printer> printer;
    std::optional<StandInPrinter> peer;
};

TEST(PrinterClosed, AnswersWithoutWriting) {
    auto pty = tools::Pty::create();
    ASSERT_TRUE(pty);
    Printer p(pty->slavePath());  // never opened
    const Bytes some = {'x'};
    RasterImage img{48, 1, Bytes(8, 0xFF)};
    EXPECT_FALSE(p.isOpen());
    EXPECT_EQ(p.writeAll(some), -1);
    EXPECT_EQ(p.writeRaw(some), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.preparePrinter(), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.cut(), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.queryStatus(), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.printText(some), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.printImage(img, F()), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.printQr("q", F()), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(p.printBarcode("1", 1, F()), ResultCode::PrinterNotAvailable);
    // Content checks come first.
    EXPECT_EQ(p.printQr("", F()), ResultCode::Ok);
    EXPECT_EQ(p.printBarcode("1", 5, F()), ResultCode::PrinterCodeTooLong);
    pollfd pf{pty->master(), POLLIN, 0};
    EXPECT_EQ(::poll(&pf, 1, 50), 0) << "something reached the port";

    Printer missing("/nonexistent/ttyS0");
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.isOpen());
}

TEST_F(PrinterTest, StatusRule) {
    struct Case {
        int answer;  // -1: silent
        ResultCode status;
    };
    constexpr ResultCode kOk = ResultCode::Ok;
    constexpr ResultCode kPaperEnd = ResultCode::PrinterPaperEnd;
    for (Case c : {Case{0x00, kOk}, Case{0x04, kOk}, Case{0x08, kOk}, Case{0x0C, kPaperEnd},
                   Case{0xFF, kPaperEnd}, Case{0x7B, kOk}}) {
        SCOPED_TRACE(c.answer);
        peer->answer(c.answer);
        EXPECT_EQ(printer->queryStatus(), c.status);
    }
    EXPECT_EQ(peer->queries(), 6);
}

TEST_F(PrinterTest, SilentPrinterIsAskedFiveTimes) {
    peer->answer(-1);
    EXPECT_EQ(printer->queryStatus(), ResultCode::PrinterNotAvailable);
    EXPECT_EQ(peer->received(), repeat(kQuery, 5));
    // Each attempt waits 100 ms for the answer; 100 ms between attempts.
    const std::vector<long> expected(9, 100);
    EXPECT_EQ(clock.sleeps, expected);
}

TEST_F(PrinterTest, LateAnswerOnTheThirdAttempt) {
    peer->answer(0x00, {-1, -1});
    EXPECT_EQ(printer->queryStatus(), ResultCode::Ok);
    EXPECT_EQ(peer->queries(), 3);
}

TEST_F(PrinterTest, LateByteOfAnEarlierQueryIsDropped) {
    peer->answer(-1);
    EXPECT_EQ(printer->queryStatus(), ResultCode::PrinterNotAvailable);
    peer->answer(0x00);
    peer->send(0x0C);  // paper end, too late for the query that gave up
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(printer->queryStatus(), ResultCode::Ok);
}

TEST_F(PrinterTest, PrintTextWhenReady) {
    const Bytes body = {'a', 'b', 0x0A};
    EXPECT_EQ(printer->printText(body), ResultCode::Ok);
    EXPECT_EQ(peer->received(), cat({kPrepare, body, kQuery}));
}

TEST_F(PrinterTest, PaperEndResetsThePrinter) {
    // Paper end at the print and at the reset's first query; the next query
    // goes unanswered once, then the printer is ready again.
    peer->answer(0x00, {0x0C, 0x0C, -1});
    const Bytes body = {'z'};
    EXPECT_EQ(printer->printText(body), ResultCode::PrinterPaperEnd);
    EXPECT_EQ(peer->received(), cat({kPrepare, body, kQuery, kClear, kInit, kQuery, kQuery, kQuery,
                                     kPrepare, kNoAutoStatus}));
    EXPECT_TRUE(printer->isOpen());
}

TEST_F(PrinterTest, ResetGivesUpAfterTenQueries) {
    peer->answer(0x0C);
    EXPECT_EQ(printer->resetPrinter(), ResultCode::PrinterPaperEnd);
    EXPECT_EQ(peer->received(), cat({kClear, kInit, repeat(kQuery, 10)}));
    std::vector<long> expected = {500}, waits;
    for (int i = 1; i < 10; ++i) expected.push_back(200);
    std::copy_if(clock.sleeps.begin(), clock.sleeps.end(), std::back_inserter(waits),
                 [](long ms) { return ms != 100; });  // the waits for each answer
    EXPECT_EQ(waits, expected);
}

TEST_F(PrinterTest, ImageInBandsOf1024Rows) {
    // 48 dots: rows of 8 bytes, 6 printed; the padding is marked to catch it.
    RasterImage img;
    img.width = 48;
    img.height = 2500;
    for (int r = 0; r < 2500; ++r) {
        for (int i = 0; i < 6; ++i) img.rows.push_back(static_cast<std::uint8_t>(r + i));
        img.rows.push_back(0xEE);
        img.rows.push_back(0xEE);
    }
    const F f = F::make(57, 0, F::kCentre);
    EXPECT_EQ(printer->printImage(img, f), ResultCode::Ok);

    Bytes expected = formatBytes(f);
    int top = 0;
    for (int band : {1024, 1024, 452}) {
        Bytes header = {0x1D,
                        0x76,
                        0x30,
                        0x30,
                        6,
                        0,
                        static_cast<std::uint8_t>(band),
                        static_cast<std::uint8_t>(band >> 8)};
        expected.insert(expected.end(), header.begin(), header.end());
        for (int r = top; r < top + band; ++r)
            for (int i = 0; i < 6; ++i) expected.push_back(static_cast<std::uint8_t>(r + i));
        expected.insert(expected.end(), kQuery.begin(), kQuery.end());
        top += band;
    }
    expected.push_back(0x0A);
    EXPECT_EQ(peer->received(), expected);
}

TEST_F(PrinterTest, ImagePrintsOnlyTheRowsItHas) {
    RasterImage noData{48, 10, {}};
    EXPECT_EQ(printer->printImage(noData, F()), ResultCode::Ok);
    // Height says 100 rows, the data holds two and a half.
    RasterImage shortData{9, 100, Bytes(10, 0xAB)};  // 9 dots: stride 4, 2 printed
    EXPECT_EQ(printer->printImage(shortData, F()), ResultCode::Ok);
    EXPECT_EQ(peer->received(), cat({formatBytes(F()),
                                     {0x1D, 0x76, 0x30, 0x30, 2, 0, 2, 0},
                                     {0xAB, 0xAB, 0xAB, 0xAB},
                                     kQuery,
                                     {0x0A}}));
}

TEST_F(PrinterTest, QrUpTo7000Bytes) {
    const F f = F::make(57, 0, F::kLeft);
    EXPECT_EQ(printer->printQr(std::string(7001, 'q'), f), ResultCode::PrinterCodeTooLong);
    EXPECT_EQ(printer->printQr("", f), ResultCode::Ok);
    EXPECT_EQ(printer->printQr(std::string(7000, 'q'), f), ResultCode::Ok);
    EXPECT_EQ(peer->received(), renderQr(asBytes(std::string(7000, 'q')), f));
}

TEST_F(PrinterTest, Barcodes) {
    const F f = F::make(57, 0, F::kLeft);
    const Bytes head = cat({formatBytes(f), {0x1D, 0x48, 0x32}});
    EXPECT_EQ(printer->printBarcode("12345", 4, f), ResultCode::Ok);
    EXPECT_EQ(peer->received(),
              cat({head,
                   {0x1D, 0x68, 0x60, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x49, 0x07, 0x7B, 0x41},
                   toBytes("12345")}));
    EXPECT_EQ(printer->printBarcode("1,5", 1, f), ResultCode::Ok);
    EXPECT_EQ(peer->received(),
              cat({head,
                   {0x1D, 0x68, 0x60, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x49, 0x07, 0x7B, 0x41},
                   toBytes("12345"),
                   head,
                   {0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x06},
                   toBytes("1.5"),
                   {0x00}}));
    // Kinds 6 to 8 are for print blocks only.
    for (int kind : {0, 5, 6, 7, 8, 9, 11})
        EXPECT_EQ(printer->printBarcode("1", kind, f), ResultCode::PrinterCodeTooLong) << kind;
    EXPECT_EQ(printer->printBarcode("", 77, f), ResultCode::Ok);
}

TEST_F(PrinterTest, RawCutAndPrepare) {
    EXPECT_EQ(printer->writeRaw(Bytes{}), ResultCode::Ok);
    EXPECT_EQ(printer->writeRaw(Bytes{0x01, 0x02}), ResultCode::Ok);
    EXPECT_EQ(printer->cut(), ResultCode::Ok);
    EXPECT_EQ(printer->preparePrinter(), ResultCode::Ok);
    EXPECT_EQ(peer->received(), cat({{0x01, 0x02}, kCut, kPrepare}));
    printer->close();
    EXPECT_FALSE(printer->isOpen());
    EXPECT_EQ(printer->cut(), ResultCode::PrinterNotAvailable);
}

}  // namespace
}  // namespace kkt
