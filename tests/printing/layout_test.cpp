// Print formats, line breaking and block bytes.
#include <gtest/gtest.h>

#include <string>

#include "base/cp866.h"
#include "printing/print_block.h"

namespace kkt {
namespace {

using F = PrintFormat;

// Fixes how a print format packs into one word, how a line is broken and aligned for it, and which
// bytes a block turns into. The format decides the line width for wrapLine and the command bytes
// of formatBytes; render puts the format bytes first, then the wrapped lines or the code symbol,
// then the cut if asked for. Narrow paper is aligned with spaces put into the text, while wide
// paper is aligned by the printer's own command, so the two take different paths through most
// cases.
constexpr std::uint16_t kNarrow = 57;
constexpr std::uint16_t kWide = 80;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(std::string_view s) {
    return toBytes(s);
}

TEST(PrintFormat, FieldsShareOneWord) {
    PrintFormat f = F::make(kWide, 3, F::kCentre | F::kEmphasised | F::kDoubleSize);
    f.setLineSpacing(5);
    // Width sits in the low 13 bits, font from bit 13, spacing from bit 15 and attributes in the
    // top byte: 0x50 + 0x6000 + 0x28000 + 0x4C000000 = 0x4C02E050.
    EXPECT_EQ(f.word(), 80u | (3u << 13) | (5u << 15) | (0x4Cu << 24));
    EXPECT_EQ(f.paperWidth(), 80);
    EXPECT_TRUE(f.widePaper());
    EXPECT_TRUE(f.largeFont());
    EXPECT_EQ(f.lineSpacing(), 5);
    // Out-of-range values stay in their fields.
    f.setFont(6).setLineSpacing(33).setPaperWidth(0x2000 | 60);
    // Too large values lose their high bits instead of spilling into the next field: font 6
    // (binary 110) leaves 2, spacing 33 leaves 1, and 0x2000 lies just above the width field, so
    // 60 remains.
    EXPECT_EQ(f.font(), 2);
    EXPECT_EQ(f.lineSpacing(), 1);
    EXPECT_EQ(f.paperWidth(), 60);
    EXPECT_FALSE(f.widePaper());
    EXPECT_EQ(f.attributes(), 0x4C);
}

TEST(PrintFormat, StandardFollowsTheDefaultPaperWidth) {
    setDefaultPaperWidth(80);
    EXPECT_EQ(F::standard().word(), 80u);
    EXPECT_EQ(PrintBlock().format.word(), 80u);
    // The default is shared by the whole program and a new PrintBlock picks it up, so the test
    // ends with 0 and not 80.
    setDefaultPaperWidth(0);
    EXPECT_EQ(F::standard().word(), 0u);
}

TEST(PrintFormat, LineWidth) {
    struct Case {
        std::uint16_t paper;
        int font;
        std::uint8_t attrs;
        int width;
    };
    // Paper counts as wide from 61 mm up, and a width of 0 counts as narrow. Double size halves
    // the columns: 44 gives 22 and 48 gives 24.
    const Case cases[] = {
        {60, 0, 0, 44}, {60, 1, 0, 44}, {60, 0, F::kDoubleSize, 22}, {60, 2, 0, 34},
        {61, 0, 0, 64}, {80, 3, 0, 48}, {80, 3, F::kDoubleSize, 24}, {0, 0, 0, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paper << " mm, font " << c.font);
        EXPECT_EQ(lineWidth(F::make(c.paper, c.font, c.attrs)), c.width);
    }
}

TEST(PrintFormat, FormatBytes) {
    struct Case {
        const char* what;
        PrintFormat format;
        Bytes bytes;  // ESC 3 n | ESC a a | ESC ! m | GS B r
    };
    // Steps 0, 3, 5 and 6 give the spacing byte 1, 106, 176 and 255: step 0 still sends 1, and
    // step 6 already reaches the largest value a byte holds.
    auto spaced = [](int step) { return F::make(kNarrow, 2, 0).setLineSpacing(step); };
    // The ESC ! byte adds up bits: 0x01 for fonts 0 and 1, 0x08 for emphasised and 0x30 for double
    // size, so all three give 0x39. The ESC a byte stays 0 on narrow paper even for right
    // alignment, since the spaces do that work and the printer would otherwise shift the line
    // twice.
    const Case cases[] = {
        {"step 0", spaced(0), {0x1B, 0x33, 0x01, 0x1B, 0x61, 0, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0}},
        {"step 3", spaced(3), {0x1B, 0x33, 0x6A, 0x1B, 0x61, 0, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0}},
        {"step 5", spaced(5), {0x1B, 0x33, 0xB0, 0x1B, 0x61, 0, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0}},
        {"step 6", spaced(6), {0x1B, 0x33, 0xFF, 0x1B, 0x61, 0, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0}},
        {"narrow pads itself",
         F::make(kNarrow, 0, F::kRight | F::kReverse),
         {0x1B, 0x33, 0x01, 0x1B, 0x61, 0, 0x1B, 0x21, 0x01, 0x1D, 0x42, 1}},
        {"wide centre",
         F::make(kWide, 0, F::kCentre | F::kLeft),
         {0x1B, 0x33, 0x01, 0x1B, 0x61, 1, 0x1B, 0x21, 0x01, 0x1D, 0x42, 0}},
        {"wide right wins",
         F::make(kWide, 2, F::kRight | F::kCentre | F::kEmphasised),
         {0x1B, 0x33, 0x01, 0x1B, 0x61, 2, 0x1B, 0x21, 0x08, 0x1D, 0x42, 0}},
        {"double, emphasised, small",
         F::make(kWide, 1, F::kDoubleSize | F::kEmphasised),
         {0x1B, 0x33, 0x01, 0x1B, 0x61, 0, 0x1B, 0x21, 0x39, 0x1D, 0x42, 0}},
        {"unused bits ignored",
         PrintFormat(0x90F00000u | kNarrow | (3u << 13)),
         {0x1B, 0x33, 0x01, 0x1B, 0x61, 0, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatBytes(c.format), c.bytes);
    }
}

TEST(Layout, WrapAndAlign) {
    using kkt::operator""_cp866;
    // CP866 takes one byte a letter, so the byte count is the column count: 3 + 12 = 15 columns of
    // text leave 44 - 15 = 29 spaces for the tab to fill.
    const std::string inn = std::string("ИНН"_cp866) + "\t123456789012";
    const std::string fifty(50, 'x');
    // The space at 46 is past the 44 columns, so the break falls at 10. The 39 characters after it
    // fit on one line and keep their own space.
    std::string spaced(50, 'y');  // spaces at 10 and 46
    spaced[10] = ' ';
    spaced[46] = ' ';
    std::string atWidth = std::string(44, 'a') + " tail";       // first space exactly at the width
    std::string lastSpace = "aaa bbb " + std::string(40, 'c');  // 48 chars, last space < 44 at 7

    struct Case {
        const char* what;
        PrintFormat format;
        std::string in;
        std::string out;
    };
    const F narrow = F::make(kNarrow, 0, F::kLeft);
    // Centre and right win over a left bit set together with them.
    const F centre = F::make(kNarrow, 0, F::kCentre | F::kLeft);
    const F right = F::make(kNarrow, 0, F::kRight | F::kLeft);
    const F wide = F::make(kWide, 0, F::kCentre);
    // Centring rounds down: 10 characters get (44 - 10) / 2 = 17 spaces, 7 get 18. A first tab
    // stretches to fill the line only if the line fits the width; in a longer narrow line it is a
    // place to break, and in a longer wide line a single space. The space, tab or line feed at
    // which a line breaks is not printed.
    const Case cases[] = {
        {"two columns, narrow", narrow, inn,
         std::string("ИНН"_cp866) + std::string(29, ' ') + "123456789012"},
        {"two columns, wide", wide, "a\tb", "a" + std::string(62, ' ') + "b"},
        {"further tabs become spaces", narrow, "a\tb\tc", "a" + std::string(40, ' ') + "b c"},
        {"centre", centre, "0123456789", std::string(17, ' ') + "0123456789"},
        {"right", right, "0123456789", std::string(34, ' ') + "0123456789"},
        {"left stays", narrow, "abc", "abc"},
        {"wide is left to the printer", wide, "abc", "abc"},
        {"wide long line unbroken", wide, std::string(100, 'w'), std::string(100, 'w')},
        {"no spaces: hard cut", narrow, fifty, std::string(44, 'x') + "\n" + std::string(6, 'x')},
        {"hard cut is not aligned", centre, fifty,
         std::string(44, 'x') + "\n" + std::string(19, ' ') + std::string(6, 'x')},
        {"break at the last space below the width", narrow, spaced,
         std::string(10, 'y') + "\n" + spaced.substr(11)},
        {"first space exactly at the width", narrow, atWidth, std::string(44, 'a') + "\ntail"},
        {"last space before the width", narrow, lastSpace, "aaa bbb\n" + std::string(40, 'c')},
        {"pieces are aligned", centre, lastSpace,
         std::string(18, ' ') + "aaa bbb\n" + std::string(2, ' ') + std::string(40, 'c')},
        {"line feeds split first", centre, "ab\ncd",
         std::string(21, ' ') + "ab\n" + std::string(21, ' ') + "cd"},
        {"long line with a tab breaks at it", narrow,
         std::string(30, 'L') + "\t" + std::string(20, 'R'),
         std::string(30, 'L') + "\n" + std::string(20, 'R')},
        {"exactly the width stays", narrow, std::string(44, 'e'), std::string(44, 'e')},
        {"a tab in a line of the width becomes a space", narrow,
         std::string(20, 'L') + "\t" + std::string(23, 'R'),
         std::string(20, 'L') + " " + std::string(23, 'R')},
        {"a tab in a long wide line becomes a space", wide,
         std::string(40, 'L') + "\t" + std::string(40, 'R'),
         std::string(40, 'L') + " " + std::string(40, 'R')},
        {"double size halves", F::make(kNarrow, 0, F::kDoubleSize), std::string(23, 'd'),
         std::string(22, 'd') + "\nd"},
        {"empty", narrow, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wrapLine(c.in, c.format), c.out);
    }
}

// At 44 columns a line this text makes more than 4500 pieces, so a nested call for each piece
// would use up stack in step with the length of the text.
TEST(Layout, WrapsHugeTextsWithoutDeepRecursion) {
    std::string huge(200000, 'z');
    // Every seventh character is a separator, and every third of those is a tab, so both kinds of
    // break come up throughout the text.
    for (std::size_t i = 0; i < huge.size(); i += 7) huge[i] = (i % 3) ? ' ' : '\t';
    std::string out = wrapLine(huge, F::make(kNarrow, 0, F::kCentre));
    std::size_t start = 0;
    // The body moves start past the line feed before the loop searches again, so nl - start is the
    // length of the line just ended, with its centring spaces.
    for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        ASSERT_LE(nl - start, 44u);
        start = nl + 1;
    }
}

TEST(PrintBlock, AddLinesAndMerge) {
    const F f = F::make(kNarrow, 0, 0);
    PrintBlock b = PrintBlock::text(std::vector<std::string>{}, f);
    b.addLines("a\nb");
    EXPECT_EQ(b.lines, (std::vector<std::string>{"a", "b"}));
    // A line feed at the end opens one more, empty line, which prints as a blank one.
    b.addLines("c\n");
    EXPECT_EQ(b.lines, (std::vector<std::string>{"a", "b", "c", ""}));

    PrintBlock qr;
    qr.setQr("content");
    // A QR block keeps its content in lines, so text added there would change the code; addLines
    // leaves the block alone.
    qr.addLines("ignored");
    EXPECT_EQ(qr.kind, PrintBlock::Kind::Qr);
    EXPECT_EQ(qr.lines, std::vector<std::string>{"content"});

    PrintBlock same = PrintBlock::text("d", f);
    EXPECT_TRUE(b.merge(same));
    EXPECT_EQ(b.lines.back(), "d");
    // Refused here are a block with another format, one with no lines, and a QR block from either
    // side.
    EXPECT_FALSE(b.merge(PrintBlock::text("e", F::make(kNarrow, 0, F::kCentre))));
    EXPECT_FALSE(b.merge(PrintBlock::text(std::vector<std::string>{}, f)));
    EXPECT_FALSE(b.merge(qr));
    EXPECT_FALSE(qr.merge(b));
}

TEST(PrintBlock, RenderText) {
    const F f = F::make(kNarrow, 2, F::kCentre);
    const Bytes fmt = formatBytes(f);
    // Widest line spacing, one line feed, then the cut command: the feed moves the paper on before
    // the knife.
    const Bytes cut = {0x1B, 0x33, 0xFF, 0x0A, 0x1B, 0x69};
    PrintBlock b = PrintBlock::text(std::vector<std::string>{"ab", ""}, f);
    // Font 2 on narrow paper has 34 columns, so "ab" gets 16 spaces, and even an empty line is
    // padded, with 17.
    Bytes lines = cat({text(std::string(16, ' ') + "ab\n"), text(std::string(17, ' ') + "\n")});
    EXPECT_EQ(render(b), cat({fmt, lines}));
    EXPECT_EQ(render(b, true), cat({fmt, lines, cut}));

    PrintBlock image;
    image.kind = PrintBlock::Kind::Image;
    image.image = builtinLogo();
    // An image block gives no bytes here, not even the cut, whereas the empty barcode below still
    // gives the cut, without format bytes.
    EXPECT_TRUE(render(image, true).empty());

    PrintBlock emptyBarcode;
    emptyBarcode.setBarcode("", 4);
    EXPECT_EQ(render(emptyBarcode, true), cut);
}

TEST(PrintBlock, RenderBarcodes) {
    const F f = F::make(kNarrow, 0, F::kLeft);
    const Bytes head = cat({formatBytes(f), {0x1D, 0x48, 0x32}});
    struct Case {
        int kind;
        std::string content;
        Bytes symbol;  // after format bytes and HRI below
    };
    // Kinds 1 to 3 end with a zero byte. Kinds 4 and 7 carry a length instead, which counts the
    // two bytes 7B 41 before the text: 5 + 2 = 7 and 3 + 2 = 5. Commas become points except in
    // kind 10.
    const Case cases[] = {
        {1, "1,5", cat({{0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x06}, text("1.5"), {0x00}})},
        {2, "7,", cat({{0x1D, 0x77, 0x01, 0x1D, 0x6B, 0x04}, text("7."), {0x00}})},
        {3, "9", cat({{0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x07}, text("9"), {0x00}})},
        {4, "12345",
         cat({{0x1D, 0x68, 0x60, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x49, 0x07, 0x7B, 0x41},
              text("12345")})},
        {7, "a,b",
         cat({{0x1D, 0x68, 0x60, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x49, 0x05, 0x7B, 0x41},
              text("a.b")})},
        {10, "p,1",
         cat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x44, 0x03},  // row height 3
              {0x1D, 0x28, 0x6B, 0x06, 0x00, 0x30, 0x50, 0x30},  // store 3 + 3 bytes
              text("p,1"),                                       // commas stay
              {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x51, 0x30}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PrintBlock b;
        b.format = f;
        b.setBarcode(c.content, c.kind);
        EXPECT_EQ(render(b), cat({head, c.symbol}));
    }
    for (int kind : {-1, 0, 5, 9, 11, 255}) {
        PrintBlock b;
        b.setBarcode("123", kind);
        EXPECT_TRUE(render(b).empty()) << kind;
    }
}

TEST(PrintBlock, RenderQrUpTo7000Bytes) {
    const F f = F::make(kWide, 0, F::kCentre);
    PrintBlock b;
    b.format = f;
    b.setQr(std::string(7000, 'q'));
    // The store length counts three command bytes besides the content and goes low byte first:
    // 7003 = 0x1B5B is sent as 5B 1B.
    Bytes expected = cat({formatBytes(f),
                          {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00},  // model 2
                          {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04},        // module 4
                          {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x33},        // correction
                          {0x1D, 0x28, 0x6B, 0x5B, 0x1B, 0x31, 0x50, 0x30},        // store 7003
                          text(std::string(7000, 'q')),
                          {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}});
    EXPECT_EQ(render(b), expected);
    // One byte over the limit drops the whole block, format bytes included; the content is not cut
    // short.
    b.setQr(std::string(7001, 'q'));
    EXPECT_TRUE(render(b).empty());
    b.setQr("");
    EXPECT_TRUE(render(b).empty());
}

TEST(Logo, IsA48By50Picture) {
    const RasterImage& logo = builtinLogo();
    EXPECT_EQ(logo.width, 48);
    EXPECT_EQ(logo.height, 50);
    // 48 dots need 6 bytes, but rows are padded to a multiple of 4, so 50 rows take 50 * 8 = 400
    // bytes.
    EXPECT_EQ(logo.rows.size(), 400u);
    EXPECT_EQ(logo.printedRowBytes(), 6u);
    EXPECT_EQ(logo.completeRows(), 50u);
    // Each call hands out the same object, not a fresh copy.
    EXPECT_EQ(&logo, &builtinLogo());
}

}  // namespace
}  // namespace kkt
