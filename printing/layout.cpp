// Print formats, line breaking and the bytes of each kind of print block.
#include <algorithm>
#include <atomic>

#include "printing/print_block.h"

namespace kkt {
namespace {

// Read when a format is built from the default, so a change does not reach formats made earlier.
// While it is 0 such formats count as narrow paper, as 0 is not above kWideAbove.
std::atomic<std::uint8_t> paperWidth{0};

constexpr std::uint8_t kHriBelow[] = {0x1D, 0x48, 0x32};
// In these 1D 28 6B commands the two bytes after 6B are the length of what follows, low byte
// first: 04 00 here counts 31 41 32 00. A parameter added or removed must change that length too.
constexpr std::uint8_t kQrModel[] = {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00};
constexpr std::uint8_t kQrModule[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04};
constexpr std::uint8_t kQrCorrection[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x33};
constexpr std::uint8_t kQrPrint[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};
constexpr std::uint8_t kPdfRowHeight[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x44, 0x03};
constexpr std::uint8_t kPdfPrint[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x51, 0x30};

// Symbol store command: 1D 28 6B pL pH <symbology> 50 30, data follows.
constexpr std::size_t kMaxStored = 0xFFFF - 3;
// The length counts the symbology, 50 and 30 besides the content, so 100 bytes are announced as
// 103. It is a 16-bit field: callers must keep content within kMaxStored, or the cast would cut
// the length and the printer would take content as commands.
void storeSymbol(ByteWriter& w, std::uint8_t symbology, ByteView content) {
    w.u8(0x1D)
        .u8(0x28)
        .u8(0x6B)
        .u16(static_cast<std::uint16_t>(content.size() + 3))
        .u8(symbology)
        .u8(0x50)
        .u8(0x30)
        .bytes(content);
}

// Barcode symbologies of kinds 1 to 3: bar width, then GS k m.
struct LinearKind {
    int kind;
    std::uint8_t barWidth;
    std::uint8_t symbology;
};
constexpr LinearKind kLinearKinds[] = {{1, 2, 6}, {2, 1, 4}, {3, 2, 7}};

// Kinds 6, 7 and 8 arrive only through a print block, since Printer::printBarcode turns them down
// before rendering.
bool isCode128Kind(int kind) {
    return kind == 4 || kind == 6 || kind == 7 || kind == 8;
}

// Works on a copy, so the caller's content keeps its commas. Linear and Code 128 symbols pass
// through here; PDF417 content is stored unchanged.
Bytes commasToStops(ByteView content) {
    Bytes out(content.begin(), content.end());
    std::replace(out.begin(), out.end(), std::uint8_t{','}, std::uint8_t{'.'});
    return out;
}

// The symbol bytes of a barcode kind without format and HRI; empty for a kind
// that prints nothing.
Bytes barcodeSymbol(ByteView content, int kind) {
    ByteWriter w;
    if (kind == kBarcodePdf417) {
        // The empty result travels up through renderBarcode, and Printer::printBarcode reports it
        // as a code too long.
        if (content.size() > kMaxStored) return {};
        w.bytes(kPdfRowHeight);
        storeSymbol(w, 0x30, content);
        w.bytes(kPdfPrint);
        return w.take();
    }
    for (const auto& k : kLinearKinds) {
        if (k.kind != kind) continue;
        w.u8(0x1D).u8(0x77).u8(k.barWidth).u8(0x1D).u8(0x6B).u8(k.symbology);
        // This form of the command carries no length; the closing zero byte marks the end of the
        // data.
        w.bytes(commasToStops(content)).u8(0x00);
        return w.take();
    }
    if (isCode128Kind(kind)) {
        // Height 96 dots, bar width 3, symbology 73 with the length counting
        // the code set selector "{A".
        w.u8(0x1D).u8(0x68).u8(0x60).u8(0x1D).u8(0x77).u8(0x03);
        w.u8(0x1D).u8(0x6B).u8(0x49).u8(static_cast<std::uint8_t>(content.size() + 2));
        w.u8(0x7B).u8(0x41).bytes(commasToStops(content));
        return w.take();
    }
    return {};
}

// Declared ahead because the two functions call each other: breakLong hands the part before a tab
// back to wrapInto. That part has neither tab nor line feed, so the recursion ends there.
void wrapInto(std::string& out, std::string_view text, PrintFormat f, std::size_t width);

// The last guard of a text line: only the layout's own line feeds and tabs
// stay; any other control byte is printed as a space, never sent as one.
std::string lineText(std::string_view line) {
    std::string out(line);
    for (char& c : out)
        if (isControlByte(static_cast<unsigned char>(c)) && c != '\n' && c != '\t') c = ' ';
    return out;
}

// Narrow paper only: a text without line feeds and longer than the width.
void breakLong(std::string& out, std::string_view text, PrintFormat f, std::size_t width) {
    while (text.size() > width) {
        // A two-column line that does not fit is split at its tab: the left part is wrapped on its
        // own lines and the rest starts a new one. If that rest fits, the closing alignLine places
        // it.
        if (auto tab = text.find('\t'); tab != std::string_view::npos) {
            wrapInto(out, text.substr(0, tab), f, width);
            out += '\n';
            text.remove_prefix(tab + 1);
            continue;
        }
        std::size_t first = text.find(' ');
        // No space lies within reach, so the word itself is cut. Every pass of the loop removes at
        // least one byte, as lineWidth is never below 17.
        if (first == std::string_view::npos || first > width) {
            out.append(text.substr(0, width));  // a hard cut is not aligned
            out += '\n';
            text.remove_prefix(width);
            continue;
        }
        // Breaks at the last space before the width, or right at the width when the first space
        // stands there. With width 44 and spaces at 10, 40 and 50, the line takes bytes 0 to 39
        // and the space at 40 is dropped.
        std::size_t at = first == width ? first : text.rfind(' ', width - 1);
        out += alignLine(text.substr(0, at), f);
        out += '\n';
        text.remove_prefix(at + 1);
    }
    out += alignLine(text, f);
}

void wrapInto(std::string& out, std::string_view text, PrintFormat f, std::size_t width) {
    for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
        wrapInto(out, text.substr(0, nl), f, width);
        out += '\n';
        text.remove_prefix(nl + 1);
    }
    // Wide paper leaves here even when the text is too long.
    if (f.widePaper() || text.size() <= width) {
        out += alignLine(text, f);
        return;
    }
    breakLong(out, text, f, width);
}

}  // namespace

std::uint8_t defaultPaperWidth() {
    return paperWidth.load();
}
void setDefaultPaperWidth(std::uint8_t mm) {
    paperWidth.store(mm);
}

// The width fills the lowest bits of the word, so the number of millimetres is itself a valid
// format word.
PrintFormat PrintFormat::standard() {
    return PrintFormat(defaultPaperWidth());
}

PrintFormat PrintFormat::make(std::uint16_t paperWidth, int font, std::uint8_t attributes) {
    PrintFormat f;
    f.setPaperWidth(paperWidth).setFont(font).setAttributes(attributes);
    return f;
}

// Each setter clears its own bits before setting them, so the other fields survive and calls can
// be chained in any order. Values too large lose their high bits: a width of 8192 becomes 0.
PrintFormat& PrintFormat::setPaperWidth(std::uint16_t mm) {
    word_ = (word_ & ~0x1FFFu) | (mm & 0x1FFFu);
    return *this;
}
// Fonts 2 and 3 both set bit 14 and so count as large; 0 and 1 are small.
PrintFormat& PrintFormat::setFont(int font) {
    word_ = (word_ & ~(0x3u << 13)) | ((static_cast<std::uint32_t>(font) & 0x3u) << 13);
    return *this;
}
PrintFormat& PrintFormat::setLineSpacing(int step) {
    word_ = (word_ & ~(0x1Fu << 15)) | ((static_cast<std::uint32_t>(step) & 0x1Fu) << 15);
    return *this;
}
PrintFormat& PrintFormat::setAttributes(std::uint8_t attributes) {
    word_ = (word_ & 0x00FFFFFFu) | (static_cast<std::uint32_t>(attributes) << 24);
    return *this;
}

// Double size also doubles the character width, hence half as many fit: large font on narrow paper
// drops from 34 to 17.
int lineWidth(PrintFormat f) {
    int w = f.widePaper() ? (f.largeFont() ? 48 : 64) : (f.largeFont() ? 34 : 44);
    return f.has(PrintFormat::kDoubleSize) ? w / 2 : w;
}

Bytes formatBytes(PrintFormat f) {
    int step = f.lineSpacing();
    // Step 0 gives 1, step 2 gives 71 and step 5 gives 176; every higher step gives 255.
    auto spacing = static_cast<std::uint8_t>(step <= 5 ? 35 * step + 1 : 255);
    std::uint8_t align = 0;
    // Narrow paper stays at left alignment because alignLine has already padded its lines with
    // spaces; aligning in the printer as well would shift them twice.
    if (f.widePaper()) {
        if (f.has(PrintFormat::kRight))
            align = 2;
        else if (f.has(PrintFormat::kCentre))
            align = 1;
    }
    std::uint8_t mode = 0;
    if (f.has(PrintFormat::kDoubleSize)) mode |= 0x30;
    if (f.has(PrintFormat::kEmphasised)) mode |= 0x08;
    if (!f.largeFont()) mode |= 0x01;
    std::uint8_t reverse = f.has(PrintFormat::kReverse) ? 1 : 0;
    return {0x1B, 0x33, spacing, 0x1B, 0x61, align, 0x1B, 0x21, mode, 0x1D, 0x42, reverse};
}

// Lengths are bytes, which equal characters in CP866. The tab splits columns only when the text is
// shorter than the line.
std::string alignLine(std::string_view text, PrintFormat f) {
    const auto width = static_cast<std::size_t>(lineWidth(f));
    const std::size_t len = text.size();
    if (len >= width) {
        // No room for two columns; a raw tab would send the printer to its
        // next tab stop.
        std::string out(text);
        std::replace(out.begin(), out.end(), '\t', ' ');
        return out;
    }
    if (auto tab = text.find('\t'); tab != std::string_view::npos) {
        // Two columns: the right part ends at the end of the line.
        std::string out(text.substr(0, tab));
        // The tab is counted in len but not printed, hence the one extra space: "A\tB" on 44
        // columns gets 42 spaces, 1 + 42 + 1 = 44. Further tabs in the right part become single
        // spaces.
        out.append(width - len + 1, ' ');
        out.append(text.substr(tab + 1));
        std::replace(out.begin(), out.end(), '\t', ' ');
        return out;
    }
    if (f.widePaper()) return std::string(text);
    std::size_t pad = 0;
    // An odd remainder goes to the right: 5 bytes on 44 columns get 19 spaces before them and
    // leave 20 after.
    if (f.has(PrintFormat::kCentre))
        pad = (width - len) / 2;
    else if (f.has(PrintFormat::kRight))
        pad = width - len;
    return std::string(pad, ' ') + std::string(text);
}

// The result has no closing line feed; render adds one after each line.
std::string wrapLine(std::string_view text, PrintFormat f) {
    std::string out;
    out.reserve(text.size() + 8);
    wrapInto(out, text, f, static_cast<std::size_t>(lineWidth(f)));
    return out;
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (isControlByte(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// A row cut short at the end of the data is not counted: width 48 has a stride of 8, so 100 bytes
// hold 12 rows. Printer::printImage loops up to this count, which keeps its row slices inside the
// data.
std::size_t RasterImage::completeRows() const {
    std::size_t s = stride();
    // Width 0 gives stride 0, which must not reach the division.
    if (s == 0) return 0;
    return std::min<std::size_t>(height, rows.size() / s);
}

PrintBlock PrintBlock::text(std::vector<std::string> lines, PrintFormat format) {
    PrintBlock b;
    b.lines = std::move(lines);
    b.format = format;
    return b;
}

PrintBlock PrintBlock::text(std::string line, PrintFormat format) {
    std::vector<std::string> lines;
    lines.push_back(std::move(line));
    return text(std::move(lines), format);
}

PrintBlock PrintBlock::notice(std::string_view text) {
    // The empty vector is typed in full to select the overload taking several lines; addLines then
    // fills it.
    PrintBlock b =
        PrintBlock::text(std::vector<std::string>{},
                         PrintFormat::make(defaultPaperWidth(), 0,
                                           PrintFormat::kCentre | PrintFormat::kEmphasised |
                                               PrintFormat::kDoubleSize));
    b.addLines(text);
    return b;
}

// An empty piece still makes a line: "a\n" adds "a" and "", and an empty text adds one blank line.
void PrintBlock::addLines(std::string_view text) {
    if (kind != Kind::Text) return;
    for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    lines.emplace_back(text);
}

// Replaces whatever lines the block had. As the kind is no longer Text, later addLines and merge
// calls change nothing.
void PrintBlock::setQr(std::string content) {
    lines.clear();
    lines.push_back(std::move(content));
    kind = Kind::Qr;
}

// The kind is stored unchecked; one that barcodeSymbol does not know makes the block render
// without a symbol.
void PrintBlock::setBarcode(std::string content, int kindOfBarcode) {
    lines.clear();
    lines.push_back(std::move(content));
    kind = Kind::Barcode;
    barcodeKind = kindOfBarcode;
}

// On false neither block has changed, and the caller still has to print the other one separately.
bool PrintBlock::merge(const PrintBlock& other) {
    if (kind != Kind::Text || other.kind != Kind::Text || lines.empty() || other.lines.empty() ||
        !(format == other.format))
        return false;
    lines.insert(lines.end(), other.lines.begin(), other.lines.end());
    return true;
}

Bytes renderBarcode(ByteView content, int barcodeKind, PrintFormat format) {
    if (content.empty()) return {};
    Bytes symbol = barcodeSymbol(content, barcodeKind);
    // Checked before the format goes out, so a symbol that cannot be printed leaves no stray
    // format bytes.
    if (symbol.empty()) return {};
    ByteWriter w;
    w.bytes(formatBytes(format)).bytes(kHriBelow).bytes(symbol);
    return w.take();
}

Bytes renderQr(ByteView content, PrintFormat format) {
    // The limit of 7000 lies well below kMaxStored, so the length in storeSymbol fits.
    if (content.empty() || content.size() > kMaxQrContent) return {};
    ByteWriter w;
    // Order matters: the settings come before the content is stored, and the print command last,
    // as it prints what the printer has stored.
    w.bytes(formatBytes(format)).bytes(kQrModel).bytes(kQrModule).bytes(kQrCorrection);
    storeSymbol(w, 0x31, content);
    w.bytes(kQrPrint);
    return w.take();
}

Bytes render(const PrintBlock& block, bool withCut) {
    ByteWriter w;
    switch (block.kind) {
        case PrintBlock::Kind::Image:
            // Returns at once, so an image block yields no cut either, even with withCut set.
            return {};
        case PrintBlock::Kind::Text:
            w.bytes(formatBytes(block.format));
            // Control bytes are replaced before wrapping, while the line feeds and tabs wrapLine
            // needs are still there. The format goes out once and holds for all the lines.
            for (const auto& line : block.lines)
                w.text(wrapLine(lineText(line), block.format)).u8(0x0A);
            break;
        case PrintBlock::Kind::Barcode:
            if (!block.lines.empty())
                w.bytes(
                    renderBarcode(asBytes(block.lines.front()), block.barcodeKind, block.format));
            break;
        case PrintBlock::Kind::Qr:
            if (!block.lines.empty()) w.bytes(renderQr(asBytes(block.lines.front()), block.format));
            break;
    }
    // Also reached when a barcode or QR block gave no bytes, so the result can be the cut alone.
    if (withCut) w.bytes(escpos::kCut);
    return w.take();
}

}  // namespace kkt
