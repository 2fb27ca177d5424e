#pragma once
// What goes on paper: print formats, the layout of text, raster images and
// print blocks, rendered to ESC/POS bytes. Every text here is CP866 bytes;
// line widths count bytes. The driver on the printer port is printing.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace kkt {

// ---- print format ------------------------------------------------------------

// Process-wide default paper width (mm) of the print format; 0 until set.
std::uint8_t defaultPaperWidth();
void setDefaultPaperWidth(std::uint8_t mm);

// One 32-bit word: bits 0-12 paper width (mm, above 60 is wide paper),
// 13-14 font (bit 14 set = large font), 15-19 line-spacing step, 24-31 the
// attribute byte.
class PrintFormat {
  public:
    // Attribute byte values.
    static constexpr std::uint8_t kLeft = 0x01;
    static constexpr std::uint8_t kRight = 0x02;
    static constexpr std::uint8_t kCentre = 0x04;
    static constexpr std::uint8_t kEmphasised = 0x08;
    static constexpr std::uint8_t kReverse = 0x20;
    static constexpr std::uint8_t kDoubleSize = 0x40;

    static constexpr std::uint16_t kWideAbove = 60;  // mm

    constexpr PrintFormat() = default;
    constexpr explicit PrintFormat(std::uint32_t word) : word_(word) {}
    // The process-wide default paper width, every other field 0.
    static PrintFormat standard();
    // Paper width, font and attributes in one go; line spacing 0.
    static PrintFormat make(std::uint16_t paperWidth, int font, std::uint8_t attributes);

    constexpr std::uint32_t word() const { return word_; }

    constexpr std::uint16_t paperWidth() const {
        return static_cast<std::uint16_t>(word_ & 0x1FFF);
    }
    constexpr bool widePaper() const { return paperWidth() > kWideAbove; }
    constexpr int font() const { return static_cast<int>((word_ >> 13) & 0x3); }
    constexpr bool largeFont() const { return (word_ & (1u << 14)) != 0; }
    constexpr int lineSpacing() const { return static_cast<int>((word_ >> 15) & 0x1F); }
    constexpr std::uint8_t attributes() const { return static_cast<std::uint8_t>(word_ >> 24); }
    constexpr bool has(std::uint8_t attribute) const { return (attributes() & attribute) != 0; }

    PrintFormat& setPaperWidth(std::uint16_t mm);
    PrintFormat& setFont(int font);         // low two bits
    PrintFormat& setLineSpacing(int step);  // low five bits
    PrintFormat& setAttributes(std::uint8_t attributes);

    constexpr bool operator==(const PrintFormat&) const = default;

  private:
    std::uint32_t word_ = 0;
};

// Characters per line: 44/34 on narrow paper, 64/48 on wide (small/large
// font), halved with double size.
int lineWidth(PrintFormat format);

// ESC/POS bytes that put a format into effect: line spacing, alignment,
// print mode, reverse.
Bytes formatBytes(PrintFormat format);

// Narrow paper gets its lines broken and aligned here; wide paper is sent
// unbroken and aligned by the printer. A tab splits a two-column line.
std::string wrapLine(std::string_view text, PrintFormat format);
std::string alignLine(std::string_view text, PrintFormat format);

// Bytes below 0x20 and 0x7F: printer commands, never text.
constexpr bool isControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}
// A text from outside (the host, the FS, a file) as it may print: every
// control byte, line feed and tab included, becomes a space, so that it can
// neither reach the printer as a command nor break or split a line. The
// letters above 0x7F stay as they are.
std::string printable(std::string_view text);

// ---- raster images ---------------------------------------------------------

// One bit per dot, most significant first, 1 = black. Each row takes
// 4 * ceil(width / 32) bytes, of which ceil(width / 8) are printed.
struct RasterImage {
    std::uint16_t width = 0;   // dots
    std::uint16_t height = 0;  // rows
    Bytes rows;

    std::size_t stride() const { return 4 * ((static_cast<std::size_t>(width) + 31) / 32); }
    std::size_t printedRowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    // Rows actually present in the data (never more than height).
    std::size_t completeRows() const;
    bool empty() const { return completeRows() == 0 || printedRowBytes() == 0; }
};

// Our 48 x 50 logo printed above the start-up banner (decoded once).
const RasterImage& builtinLogo();

// ---- print blocks ------------------------------------------------------------

// Barcode kinds: 1 to 4 and 10 (PDF417); blocks also take 6, 7 and 8 as 4.
inline constexpr int kBarcodeNone = -1;
inline constexpr int kBarcodePdf417 = 10;
inline constexpr std::size_t kMaxQrContent = 7000;

struct PrintBlock {
    enum class Kind : std::uint8_t { Text = 0, Image = 1, Barcode = 2, Qr = 3 };

    Kind kind = Kind::Text;
    int barcodeKind = kBarcodeNone;
    std::vector<std::string> lines;  // a barcode or QR block prints lines[0]
    RasterImage image;
    PrintFormat format = PrintFormat::standard();

    static PrintBlock text(std::vector<std::string> lines, PrintFormat format);
    static PrintBlock text(std::string line, PrintFormat format);
    // A notice across the paper: centred, emphasised, double size, at the
    // default paper width; text is split at its line feeds.
    static PrintBlock notice(std::string_view text);

    // Text blocks only: appends every piece between line feeds, the piece
    // after the last one included.
    void addLines(std::string_view text);
    void setQr(std::string content);
    void setBarcode(std::string content, int barcodeKind);
    // Appends the other text block's lines when both have lines and equal
    // formats.
    bool merge(const PrintBlock& other);
};

// The block's printer bytes, plus the cut sequence when asked. Image blocks
// give nothing at all (they are printed with Printer::printImage).
Bytes render(const PrintBlock& block, bool withCut = false);

// Bytes of a barcode or a QR code with their format; empty when the content
// or kind cannot be printed.
Bytes renderBarcode(ByteView content, int barcodeKind, PrintFormat format);
Bytes renderQr(ByteView content, PrintFormat format);

// ESC/POS sequences the layout and the driver share.
namespace escpos {
inline constexpr std::uint8_t kCut[] = {0x1B, 0x33, 0xFF, 0x0A, 0x1B, 0x69};
inline constexpr std::uint8_t kStatusQuery[] = {0x1D, 0x72, 0x01};
}  // namespace escpos

}  // namespace kkt
