// The virtual printer: decoding of the byte sequences the register sends,
// layout on paper, rendering that scanners read back, and the pty device.
#include "tools/printer-sim/printer_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/cp866.h"
#include "platform/platform.h"

namespace kkt::tools {
namespace {

using escpos::Command;
using escpos::Document;
using escpos::Element;

// Dereferences the parse result unchecked, so the argument must be well-formed hex; spaces between
// the pairs are accepted, as the literals here show.
Bytes hex(std::string_view h) {
    return *parseHex(h);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> names(const std::vector<Command>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.emplace_back(c.name);
    return out;
}

// Every sequence the printer driver and the layout send, each as one command.
TEST(EscPosDecode, DriverSequencesAreRecognisedWholeAndByteByByte) {
    const struct {
        const char* bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"1D 64 00 1D 50 00 00 1B 74 07", {"gs_d", "motion_units", "code_table"}},  // prepare
        {"1B 33 FF 0A 1B 69", {"line_spacing", "lf", "cut"}},                       // cut sequence
        {"1D 72 01", {"status_query"}},
        {"10 14 08 01 03 14 01 06 02 08 1B 40", {"clear_buffers", "init"}},
        {"1D 61 00", {"auto_status"}},
        {"1B 33 6A 1B 61 01 1B 21 39 1D 42 01", {"line_spacing", "align", "print_mode", "reverse"}},
        {"1D 76 30 30 01 00 02 00 FF 81", {"raster"}},  // 8 x 2 dots
        {"1D 48 32 1D 77 02 1D 6B 06 31 2E 35 00", {"hri_position", "barcode_width", "barcode"}},
        {"1D 68 60 1D 77 03 1D 6B 49 07 7B 41 31 32 33 34 35",
         {"barcode_height", "barcode_width", "barcode"}},
        {"1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 04 1D 28 6B 03 00 31 45 33 "
         "1D 28 6B 05 00 31 50 30 41 42 1D 28 6B 03 00 31 51 30",
         {"qr_model", "qr_module", "qr_level", "qr_store", "qr_print"}},
        {"1D 28 6B 03 00 30 44 03 1D 28 6B 04 00 30 50 30 5A 1D 28 6B 03 00 30 51 30",
         {"pdf_row_height", "pdf_store", "pdf_print"}},
        {"10 04 01 10 04 04", {"dle_eot", "dle_eot"}},
        // Unknown ESC and a stray control byte stay visible as "unknown".
        {"1B 7A 41 07", {"unknown", "text", "unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes bytes = hex(c.bytes);
        escpos::Tokenizer whole;
        const auto all = whole.feed(bytes);
        EXPECT_EQ(names(all), c.names);
        EXPECT_EQ(whole.pending(), 0u);
        Bytes joined;
        for (const auto& cmd : all) joined.insert(joined.end(), cmd.bytes.begin(), cmd.bytes.end());
        EXPECT_EQ(joined, bytes);  // nothing lost or invented

        // Arriving one byte at a time changes nothing but text splitting.
        escpos::Tokenizer slow;
        std::vector<Command> pieces;
        for (auto b : bytes)
            for (auto& cmd : slow.feed(ByteView(&b, 1))) pieces.push_back(std::move(cmd));
        auto merged = names(pieces);
        // Drops only neighbouring "text" entries, since text fed byte by byte can come out in
        // pieces. Other repeats must stay: the row 10 04 01 10 04 04 expects two dle_eot in
        // succession.
        merged.erase(std::unique(merged.begin(), merged.end(),
                                 [](auto& a, auto& b) { return a == "text" && b == "text"; }),
                     merged.end());
        EXPECT_EQ(merged, c.names);
    }
}

// The length field 10 00 announces 16 bytes after the five-byte head, but only 31 50 arrive, so
// feed returns nothing and the 7 bytes are pending until finish gives them out as one command.
TEST(EscPosDecode, IncompleteCommandIsHeldThenShown) {
    escpos::Tokenizer t;
    EXPECT_TRUE(t.feed(hex("1D 28 6B 10 00 31 50")).empty());
    EXPECT_EQ(t.pending(), 7u);
    const auto rest = t.finish();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].name, "incomplete");
    // A function A barcode that never ends is not taken as one.
    escpos::Tokenizer b;
    // Parentheses matter here: Bytes(300, '7') is 300 sevens, where braces would make a list of
    // two bytes. The NUL that ends this form of the barcode command is absent, and the tokenizer
    // must give up on it during feed, without finish.
    const auto cs = b.feed(cat({hex("1D 6B 04"), Bytes(300, '7')}));
    ASSERT_FALSE(cs.empty());
    EXPECT_EQ(cs[0].name, "unknown");
}

TEST(EscPosPaper, FormatBytesReachTheLine) {
    // In the print mode 0x79, bit 0 selects font B, bit 3 emphasis, bit 4 double height and bit 5
    // double width. These settings persist, so the second half has to send the defaults before
    // "a".
    const Bytes bytes = cat({
        hex("1B 33 01 1B 61 01 1B 21 79 1D 42 01"),  // spacing 1, centre, double+emph+small,
                                                     // reverse
        toBytes("ИТОГ"_cp866),
        hex("0A"),
        hex("1B 33 FF 1B 61 00 1B 21 00 1D 42 00"),  // defaults again
        toBytes("a"),
        hex("09"),
        toBytes("b"),
        hex("0A 1B 69"),
    });
    const auto docs = escpos::decode(bytes);
    ASSERT_EQ(docs.size(), 1u);
    const Document& d = docs[0];
    EXPECT_TRUE(d.cut);
    ASSERT_EQ(d.elements.size(), 2u);
    const Element& first = d.elements[0];
    EXPECT_EQ(first.align, escpos::Align::Centre);
    ASSERT_EQ(first.runs.size(), 1u);
    const escpos::Style s = first.runs[0].style;
    EXPECT_TRUE(s.small && s.emphasis && s.reverse);
    EXPECT_EQ(s.widthMul, 2);
    EXPECT_EQ(s.heightMul, 2);
    EXPECT_EQ(first.feed, 1);
    EXPECT_EQ(first.height, 34);  // font B 17 dots, doubled
    EXPECT_EQ(d.elements[1].feed, 255);
    // Text form: UTF-8, centred at 64 / 2 / ... characters, the tab to column 8.
    EXPECT_EQ(d.text(80), std::string(14, ' ') + "ИТОГ\na       b\n");
}

TEST(EscPosPaper, UnknownBytesAndHeldLineAreShownNotDropped) {
    const auto docs = escpos::decode(cat({toBytes("x"), hex("1B 7A 0C"), toBytes("y")}));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_FALSE(docs[0].cut);
    // No line feed ends this stream, so the held line is flushed at its end and the text still
    // closes with a newline. The two unknown commands stay in place between x and y, with their
    // bytes in hex.
    EXPECT_EQ(docs[0].text(), "x[?1B 7A][?0C]y\n");
    EXPECT_NE(docs[0].json().find("\"unknown\":true"), std::string::npos);
}

// Settings come before the symbol they apply to, and the decoder has to carry them forward: 1D 68
// 60 gives height 96, 1D 77 03 module 3 and 1D 48 32 the digit 2 for hri. Storing QR data prints
// nothing by itself; the later print command makes the element.
TEST(EscPosPaper, SymbolsKeepTheirParameters) {
    const auto docs = escpos::decode(
        hex("1D 48 32 1D 68 60 1D 77 03 1D 6B 49 07 7B 41 31 32 33 34 35 "  // kind 4: CODE128 12345
            "1D 28 6B 03 00 31 43 04 1D 28 6B 03 00 31 45 33 "
            "1D 28 6B 05 00 31 50 30 41 42 1D 28 6B 03 00 31 51 30 "  // QR "AB", module 4, level H
            "1D 76 30 30 01 00 02 00 FF 81 1B 69"));
    ASSERT_EQ(docs.size(), 1u);
    const auto& e = docs[0].elements;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].symbology, "CODE128");
    // Length 07 counts the two selector bytes 7B 41 as well as the five digits.
    EXPECT_EQ(asText(e[0].data), "12345");  // code set selector removed
    EXPECT_EQ(e[0].module, 3);
    EXPECT_EQ(e[0].height, 96);
    EXPECT_EQ(e[0].hri, 2);
    EXPECT_EQ(e[1].kind, Element::Kind::Qr);
    EXPECT_EQ(asText(e[1].data), "AB");
    EXPECT_EQ(e[1].module, 4);
    EXPECT_EQ(e[1].level, 3);
    EXPECT_EQ(e[2].kind, Element::Kind::Image);
    // The raster header gives the width in bytes, so 01 00 is 8 dots, while the height 02 00 is
    // counted in rows.
    EXPECT_EQ(e[2].width, 8);
    EXPECT_EQ(e[2].height, 2);
    EXPECT_EQ(docs[0].text(), "[BARCODE CODE128 12345]\n[QR AB]\n[IMAGE 8x2]\n");
}

TEST(EscPosRender, RasterImageDotsLandOnPaper) {
    // 16 x 2 image: row 0 = 80 01 (first and last dot), row 1 = all black.
    const auto docs = escpos::decode(hex("1D 76 30 30 02 00 02 00 80 01 FF FF"));
    ASSERT_EQ(docs.size(), 1u);
    const auto bmp = escpos::renderBitmap(docs[0], 80);
    // Paper of 80 mm is 640 dots at 8 per mm. The check must stop the test on a mismatch, as dot
    // uses the width as its row stride.
    ASSERT_EQ(bmp.width, 640);
    // The 576 printable dots are centred, leaving 32 on each side, and the first row lies 16 dots
    // down.
    const int left = (640 - 576) / 2, top = 16;
    auto dot = [&](int x, int y) { return bmp.dots[static_cast<std::size_t>(y * bmp.width + x)]; };
    // The most significant bit is the leftmost dot: 0x80 blackens x = 0 and the final 0x01
    // blackens x = 15.
    EXPECT_EQ(dot(left, top), 1);
    EXPECT_EQ(dot(left + 1, top), 0);
    EXPECT_EQ(dot(left + 15, top), 1);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dot(left + x, top + 1), 1);
    EXPECT_EQ(dot(left + 16, top + 1), 0);
}

// Runs a command and returns its standard output.
std::string run(const std::string& cmd) {
    // Stays empty when the pipe cannot be opened as well as when the command prints nothing. The
    // exit status is dropped, so callers judge by the text.
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/kkt-printer-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// What a scanner reads from the picture: the QR of a receipt and 1D barcodes
// of kinds 2 (CODE39) and 4 (CODE128), as the layout sends them.
TEST(EscPosRender, ScannerReadsQrAndBarcodesFromThePng) {
    ASSERT_EQ(std::system("command -v zbarimg >/dev/null"), 0) << "zbarimg (zbar-tools) missing";
    // These 67 characters plus the three bytes 31 50 30 give a length of 70, which fits the low
    // length byte; the high byte is fixed at 0, so the payload cannot exceed 252.
    const std::string qr = "t=20250101T1200&s=123.45&fn=9999078900001234&i=12&fp=3456789012&n=1";
    const Bytes bytes = cat({
        hex("1B 33 01 1B 61 01 1B 21 00 1D 42 00"),
        hex("1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 04 1D 28 6B 03 00 31 45 33"),
        hex("1D 28 6B"),
        Bytes{static_cast<std::uint8_t>(qr.size() + 3), 0},
        hex("31 50 30"),
        toBytes(qr),
        hex("1D 28 6B 03 00 31 51 30"),
        hex("1D 48 32 1D 68 60 1D 77 03 1D 6B 49 0A 7B 41"),
        toBytes("98765432"),
        hex("1D 48 32 1D 77 01 1D 6B 04"),
        toBytes("KKT-42"),
        hex("00"),
        hex("1B 33 FF 0A 1B 69"),
    });
    const auto docs = escpos::decode(bytes, 80);
    ASSERT_EQ(docs.size(), 1u);
    TempDir dir;
    ASSERT_TRUE(writeDocumentFiles(docs[0], dir.path(), 80, true));
    const std::string scanned =
        run("zbarimg --quiet --raw " + dir.path() + "/doc-0001.png 2>/dev/null");
    // With --raw the scanner prints bare data, one symbol a line, so the trailing newline proves
    // the symbol ended there.
    EXPECT_NE(scanned.find(qr + "\n"), std::string::npos) << scanned;
    EXPECT_NE(scanned.find("98765432\n"), std::string::npos) << scanned;
    EXPECT_NE(scanned.find("KKT-42\n"), std::string::npos) << scanned;
    for (const char* ext : {".txt", ".json", ".bin"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/doc-0001" + ext)) << ext;
}

// A symbol left with no data (a CODE39 of only its asterisks, an empty QR)
// is drawn as a note; the encoder never reads past the data.
TEST(EscPosRender, SymbolWithoutDataIsANote) {
    // Both barcode forms are tried: 04 runs to a NUL, 45 carries a length of 1. In the QR row the
    // store length 03 covers only 31 50 30 and leaves no data.
    for (const char* sent : {"1D 6B 04 2A 00", "1D 6B 04 2A 2A 00", "1D 6B 45 01 2A",
                             "1D 28 6B 03 00 31 50 30 1D 28 6B 03 00 31 51 30"}) {
        const auto docs = escpos::decode(cat({hex(sent), hex("1B 69")}), 80);
        ASSERT_EQ(docs.size(), 1u) << sent;
        EXPECT_GT(escpos::renderBitmap(docs[0], 80).height, 0) << sent;
    }
}

// ---- the device on a pty -----------------------------------------------------

class PrinterDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        PrinterOptions o;
        o.link = dir_.path() + "/dev/ttyS0";
        o.outputDir = dir_.path() + "/out";
        o.png = false;
        std::string error;
        sim_ = PrinterSim::start(o, &error);
        ASSERT_TRUE(sim_) << error;
        fd_ = ::open(o.link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GT(fd_, 0);
    }
    void TearDown() override {
        if (fd_ > 0) ::close(fd_);
    }
    void send(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    // The answer bytes within the wait, or fewer.
    Bytes answer(std::size_t n, int ms = 300) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        // The descriptor is non-blocking by now, so a read without data returns at once and the
        // loop sleeps 2 ms before trying again. The mode stays on fd_ for later calls.
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            std::uint8_t b;
            if (::read(fd_, &b, 1) == 1)
                out.push_back(b);
            else
                ::usleep(2000);
        }
        return out;
    }

    // Declared before sim_, so it is destroyed after it and the emulator is gone before its folder
    // is deleted.
    TempDir dir_;
    std::unique_ptr<PrinterSim> sim_;
    int fd_ = -1;
};

TEST_F(PrinterDevice, StatusAnswersFollowTheState) {
    const Bytes query = hex("1D 72 01"), eot = hex("10 04 01 10 04 04");
    send(query);
    EXPECT_EQ(answer(1), Bytes{0x00});
    send(eot);
    EXPECT_EQ(answer(2), hex("12 12"));
    sim_->setState(PrinterState::PaperEnd);
    send(query);
    EXPECT_EQ(answer(1), Bytes{0x0C});
    send(eot);
    // Compared with the ready answers 12 12, the first gains bit 3 and the second gains 0x6C: 0x12
    // + 0x08 = 0x1A and 0x12 + 0x6C = 0x7E.
    EXPECT_EQ(answer(2), hex("1A 7E"));
    sim_->setState(PrinterState::Silent);
    send(query);
    EXPECT_TRUE(answer(1, 150).empty());
    // 1 + 2 + 1 + 2 + 1 requests; the silent printer still counts the one it leaves unanswered.
    EXPECT_EQ(sim_->statusQueries(), 7u);  // DLE EOT counts per request
    ASSERT_TRUE(sim_->waitForBytes(15, std::chrono::milliseconds(500)));
    EXPECT_EQ(sim_->received(), cat({query, eot, query, eot, query}));
}

TEST_F(PrinterDevice, PaperEndHoldsDataUntilReadyOrCleared) {
    sim_->setState(PrinterState::PaperEnd);
    send(cat({toBytes("lost"), hex("0A 1B 69")}));
    send(hex("10 14 08 01 03 14 01 06 02 08"));  // the driver's reset clears it
    send(cat({toBytes("kept"), hex("0A 1B 69")}));
    // 7 bytes for "lost" with its feed and cut, 10 for the reset and 7 for "kept" make 24. Waiting
    // for them gives the next check its meaning: the data has arrived and is still held back.
    ASSERT_TRUE(sim_->waitForBytes(24, std::chrono::milliseconds(500)));
    EXPECT_TRUE(sim_->documents().empty());
    sim_->setState(PrinterState::Ready);
    ASSERT_TRUE(sim_->waitForDocuments(1, std::chrono::milliseconds(500)));
    const auto docs = sim_->documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].text(), "kept\n");
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/out/doc-0001.txt"));
}

TEST(PrinterTool, ArgumentsAndOfflineDecode) {
    const std::string tool = KKT_PRINTER_SIM;
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " --help >/dev/null").c_str())), 0);
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " --paper 70 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " --bogus 2>/dev/null").c_str())), 2);
    TempDir dir;
    {
        std::ofstream f(dir.path() + "/in.bin", std::ios::binary);
        f << "Hello\n\x1b\x69"
          << "tail";
    }
    const std::string out =
        run(tool + " --decode " + dir.path() + "/in.bin --out " + dir.path() + "/o --no-png");
    // 1B 69 ends the first document. "tail" has neither line feed nor cut, yet it is printed as a
    // second document and marked as uncut.
    EXPECT_EQ(out, "---- document 1 ----\nHello\n---- document 2 (no cut) ----\ntail\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/o/doc-0002.json"));
}

TEST(PrinterTool, ServesOnTheLinkAndRemovesItOnSigterm) {
    TempDir dir;
    const std::string link = dir.path() + "/dev/ttyS0";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KKT_PRINTER_SIM, KKT_PRINTER_SIM, "--link", link.c_str(), "--quiet", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::is_symlink(link); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(::write(fd, "\x1d\x72\x01", 3), 3);
    // Starts at a value other than the expected 0x00, so a byte that was not filled in cannot
    // pass.
    std::uint8_t b = 0xFF;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    ASSERT_EQ(::read(fd, &b, 1), 1);
    EXPECT_EQ(b, 0x00);
    ::close(fd);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // exists follows the link and reports false for a dangling one, so the link itself is tested
    // too.
    EXPECT_FALSE(std::filesystem::exists(link) || std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace kkt::tools
