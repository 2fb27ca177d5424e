// The host's printer commands through the real kktd: what each one puts on
// the printer port, byte for byte, and what 448 answers for the printer's
// three states.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/cp866.h"
#include "tests/support/kkt_harness.h"
#include "tools/hostclient/hostclient.h"
#include "tools/printer-sim/printer_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;
using kkt::operator""_cp866;

// Comes before the text of 451 and of the unknown-code line, but not before images, barcodes or QR
// codes. It ends with ESC t 7, the choice of character table.
const Bytes kPrepare = {0x1D, 0x64, 0x00, 0x1D, 0x50, 0x00, 0x00, 0x1B, 0x74, 0x07};
// GS r 1, the paper status request. 451 sends it after its text and cut, 454 before its cut, and
// 448 repeats it when the printer is silent.
const Bytes kQuery = {0x1D, 0x72, 0x01};
// Sets the line spacing to 255 and feeds one line before ESC i cuts.
const Bytes kCut = {0x1B, 0x33, 0xFF, 0x0A, 0x1B, 0x69};
// GS H with '2' puts the readable characters below the barcode.
const Bytes kHri = {0x1D, 0x48, 0x32};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// ESC 3 n | ESC a a | ESC ! m | GS B r
Bytes format(std::uint8_t spacing, std::uint8_t align, std::uint8_t mode,
             std::uint8_t reverse = 0) {
    return {0x1B, 0x33, spacing, 0x1B, 0x61, align, 0x1B, 0x21, mode, 0x1D, 0x42, reverse};
}
Bytes text(std::string_view s) {
    return toBytes(s);
}

class PrintingIt : public ::testing::Test {
  protected:
    // paperWidth: the printer setting kktd finds at start (none: its default).
    void start(std::optional<std::uint8_t> paperWidth = std::nullopt) {
        // Has to be written before dev.start(), since kktd reads the settings as it starts. The
        // first byte is the paper width.
        if (paperWidth) dev.root.writeFile("/nv/PRINTER_SETTINGS", Bytes{*paperWidth, 0, 0, 0, 0});
        tools::PrinterOptions options;
        options.link = dev.root.path("/dev/ttyS0");
        options.png = false;
        printer = tools::PrinterSim::start(options);
        ASSERT_TRUE(printer);
        dev.start();
        host.emplace(tools::HostClient::attach(dev.host.master()));
        // The link starts once start-up is over, printer reset included.
        bool up = false;
        // Up to 100 tries of 200 ms each, so a kktd that never answers fails the test after about
        // 20 s.
        for (int i = 0; i < 100 && !up; ++i) up = host->call(307, {}, 1, 200).has_value();
        ASSERT_TRUE(up) << "kktd did not answer";
        ASSERT_TRUE(printer->waitForBytes(1, 1s)) << "start-up left the printer alone";
        // Start-up output has to end before it is cleared, or its tail would be counted as part of
        // the first command.
        quiet();
        printer->clearReceived();
    }

    // The line has been idle for a while: every byte of the last command is in.
    void quiet() {
        // SIZE_MAX matches no real size, so there is at least one 150 ms wait. The loop ends when
        // two readings 150 ms apart agree.
        std::size_t last = SIZE_MAX;
        while (printer->received().size() != last) {
            last = printer->received().size();
            std::this_thread::sleep_for(150ms);
        }
    }

    std::uint16_t call(std::uint16_t code, ByteView data, std::uint32_t id = 0x01020304) {
        auto r = host->call(code, data, id, 20000);
        EXPECT_TRUE(r) << "no reply to " << code;
        // A missing reply is recorded as a failure but does not stop the test, so 0xFFFF stands in
        // for the result.
        return r ? r->code : 0xFFFF;
    }

    // The command's result and the bytes it put on the printer port.
    std::pair<std::uint16_t, Bytes> run(std::uint16_t code, ByteView data) {
        printer->clearReceived();
        std::uint16_t result = call(code, data);
        // The reply alone is not taken as the end of printing, so the port has to fall idle before
        // its bytes are read.
        quiet();
        return {result, printer->received()};
    }

    // dev is declared first and so destroyed last: printer and host both use the paths and
    // terminals it holds.
    Device dev;
    std::unique_ptr<tools::PrinterSim> printer;
    std::optional<tools::HostClient> host;
};

TEST_F(PrintingIt, CommandsOnNarrowPaper) {
    start();  // no settings file: 60 mm
    // In CP866 each letter is one byte, so the word fills 4 columns and centring gives (17 - 4) /
    // 2 = 6 spaces. In UTF-8 it would be 8 bytes.
    const std::string itog(std::string("ИТОГ"_cp866));
    // Each row takes 4 bytes here, but 9 dots need only 2. The 0xEE bytes are padding that must
    // not reach the printer, which gets F0 80 and 0F 00.
    const Bytes imageRows = {0xF0, 0x80, 0xEE, 0xEE, 0x0F, 0x00, 0xEE, 0xEE};  // 9 dots, 2 rows
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t result;
        Bytes port;
    };
    // On narrow paper the align argument of format() is 0 throughout, even where the command asks
    // for centre or right; 451 places its text with spaces instead. The tab case fills 44 columns:
    // A, 42 spaces, B. Lengths inside the printer commands include their own prefix: 07 is 7B 41
    // plus five digits, and the 06 of the QR data is 31 50 30 plus three characters. Refused
    // commands expect an empty port, so nothing may be printed before the data is checked.
    const Case cases[] = {
        {"451 centred, large font, emphasised, double, cut", 451,
         cat({{9, 1, 2, 0x19}, text(itog)}), 0,
         // step 9 % 6 = 3; 17 characters a line: 6 spaces in front
         cat({kPrepare,
              format(0x6A, 0, 0x38),
              text(std::string(6, ' ') + itog),
              {0x0A},
              kCut,
              kQuery})},
        {"451 with four bytes: an empty line",
         451,
         {0, 0, 0, 0},
         0,
         cat({kPrepare, format(0x01, 0, 0x01), {0x0A}, kQuery})},
        {"451 right, reverse, two columns", 451, cat({{0, 2, 0, 0x04}, text("A\tB")}), 0,
         cat({kPrepare,
              format(0x01, 0, 0x01, 1),
              text("A" + std::string(42, ' ') + "B"),
              {0x0A},
              kQuery})},
        {"451 short", 451, {0, 0, 0}, 278, {}},
        {"452 raw", 452, {0x1B, 0x40, 'x'}, 0, {0x1B, 0x40, 'x'}},
        {"452 empty", 452, {}, 278, {}},
        {"453 cut", 453, {}, 0, kCut},
        {"454 image, centre, cut", 454, cat({{9, 0, 2, 0, 0x11}, imageRows}), 0,
         cat({format(0x01, 0, 0x01),
              {0x1D, 0x76, 0x30, 0x30, 2, 0, 2, 0, 0xF0, 0x80, 0x0F, 0x00},
              kQuery,
              {0x0A},
              kCut})},
        {"454 four bytes", 454, {9, 0, 2, 0}, 278, {}},
        {"455 kind 4, right", 455, cat({{4, 0x02}, text("12345")}), 0,
         cat({format(0x01, 0, 0x01),
              kHri,
              {0x1D, 0x68, 0x60, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x49, 0x07, 0x7B, 0x41},
              text("12345")})},
        {"455 kind 1, cut", 455, cat({{1, 0x10}, text("1,5")}), 0,
         cat({format(0x01, 0, 0x01),
              kHri,
              {0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x06},
              text("1.5"),
              {0x00},
              kCut})},
        {"455 kind 6 is refused", 455, cat({{6, 0}, text("123")}), 1003, {}},
        {"455 four bytes", 455, {4, 0, '1', '2'}, 278, {}},
        {"456 QR", 456, cat({{0x01, 0xAA}, text("t=1")}), 0,
         cat({format(0x01, 0, 0x01),
              {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00},
              {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04},
              {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x33},
              {0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30},
              text("t=1"),
              {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}})},
        {"456 four bytes", 456, {0x01, 0, 'a', 'b'}, 278, {}},
    };
    // All cases run against one kktd, so each also shows that the one before, refused or not, left
    // nothing behind that changes the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [result, port] = run(c.code, c.data);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(toHex(port), toHex(c.port));
    }
}

TEST_F(PrintingIt, WidePaperIsAlignedByThePrinter) {
    // The same data bytes as the right-aligned narrow case, less the reverse flag, but here
    // alignment 2 goes to the printer in ESC a. The 100 characters go out as one line, neither
    // padded nor split.
    start(80);
    const std::string line(100, 'w');
    auto [result, port] = run(451, cat({{0, 2, 0, 0}, text(line)}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(toHex(port),
              toHex(cat({kPrepare, format(0x01, 2, 0x01), text(line), {0x0A}, kQuery})));
}

TEST_F(PrintingIt, StatusOfReadyPaperEndAndSilentPrinter) {
    start();
    EXPECT_EQ(call(448, {}), 0);
    printer->setState(tools::PrinterState::PaperEnd);
    EXPECT_EQ(call(448, {}), 977);
    printer->setState(tools::PrinterState::Silent);
    // Drops the queries of the two earlier calls, so that the count below belongs to the silent
    // printer alone.
    printer->clearReceived();
    EXPECT_EQ(call(448, {}), 976);
    // Five unanswered queries come before 976. The 20 s allowed in call() has to cover all of
    // them.
    EXPECT_EQ(printer->received(), cat({kQuery, kQuery, kQuery, kQuery, kQuery}));
    printer->setState(tools::PrinterState::Ready);
    // The printer is usable again at once, so the 976 before it is not remembered.
    EXPECT_EQ(call(448, {}), 0);
}

TEST_F(PrintingIt, UnknownCodePrintsItsLine) {
    start();
    printer->clearReceived();
    // The printed line is made of the code and the request id. run() cannot pass an id, so the
    // clearing and the wait are done by hand here.
    EXPECT_EQ(call(300, {}, 4242), 266);
    quiet();
    EXPECT_EQ(toHex(printer->received()),
              toHex(cat({kPrepare, text("300 - 4242\n"), kQuery, kCut})));
}

}  // namespace
}  // namespace kkt::test
