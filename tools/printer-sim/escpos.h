#pragma once
// ESC/POS decoding for the virtual printer. A byte stream is cut into
// commands (Tokenizer), the commands are laid out on paper (Paper), and each
// document, everything up to a cut, is rendered as UTF-8 text, JSON and a
// PNG picture. No I/O here except writePng; the device lives in printer_sim.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace kkt::tools::escpos {

// One command of the stream with the exact bytes it took.
struct Command {
    std::string_view name;  // a literal: "text", "lf", "line_spacing", "barcode", "unknown", ...
    Bytes bytes;            // as received
    Bytes data;             // text (CP866), symbol content or raster rows; empty otherwise
    std::vector<int> args;  // numeric parameters in stream order
};

// Commands the printer answers or acts on at once, even while offline:
// DLE EOT, DLE ENQ, DLE DC4 and GS r.
bool isRealTime(const Command& c);

// Cuts a byte stream into commands. A command that is not complete yet is kept
// until more bytes arrive; printable bytes are handed out as they come.
class Tokenizer {
  public:
    std::vector<Command> feed(ByteView bytes);
    // Whatever is still pending, as one "incomplete" command (none when empty).
    std::vector<Command> finish();
    std::size_t pending() const { return buf_.size(); }

  private:
    Bytes buf_;
};

struct Style {
    bool small = false;  // font B (ESC ! bit 0)
    bool emphasis = false;
    bool underline = false;
    bool reverse = false;
    int widthMul = 1;
    int heightMul = 1;
    bool operator==(const Style&) const = default;
};

// A piece of a printed line; unknown bytes travel inside the line as markers.
struct Run {
    std::string text;  // CP866; for an unknown marker the raw bytes
    Style style;
    bool unknown = false;
};

enum class Align { Left = 0, Centre = 1, Right = 2 };

// One thing on the paper, top to bottom.
struct Element {
    enum class Kind { Line, Feed, Image, Barcode, Qr, Pdf417 };
    Kind kind = Kind::Line;
    Align align = Align::Left;
    std::vector<Run> runs;       // Line
    int feed = 0;                // Line: line spacing in dots; Feed: dots
    int width = 0;               // Image: dots
    int height = 0;              // Image: rows; Barcode: bar height in dots
    int scaleX = 1, scaleY = 1;  // Image: GS v 0 double width / height
    Bytes data;                  // Image: rows of ceil(width / 8) bytes; symbols: content
    std::string symbology;       // Barcode: "CODE39", "CODE128", ...; Qr: "QR"; Pdf417: "PDF417"
    int module = 0;              // bar width, QR module size or PDF417 module width in dots
    int hri = 0;                 // Barcode: 0 none, 1 above, 2 below, 3 both
    int level = 0;               // Qr: correction 0 L .. 3 H; Pdf417: row height in modules
};

struct Document {
    int number = 0;
    bool cut = false;
    std::vector<Command> commands;  // everything decoded, in order
    std::vector<Element> elements;  // what reached the paper

    // The paper as UTF-8 text: lines aligned at the printer's width, symbols
    // and images as [QR ...] / [BARCODE ...] / [IMAGE ...] lines, unknown
    // bytes as [?1B 7A] in place.
    std::string text(int paperMm = 80) const;
    std::string json() const;
};

// Printable width and whole paper width in dots (8 dots per millimetre).
int printableDots(int paperMm);
int paperDots(int paperMm);
// Character cell of a style in dots: font A 12 x 24, font B 9 x 17, times the
// width and height multipliers.
struct Cell {
    int width;
    int height;
};
Cell cellSize(const Style& s);
// What an unknown-bytes marker shows: "[?1B 7A]".
std::string unknownMarker(ByteView bytes);

// Executes commands on a virtual paper roll.
class Paper {
  public:
    explicit Paper(int paperMm = 80);
    // Applies one command; true when it was a cut that finished a document.
    bool apply(const Command& c);
    // Prints a line still waiting for its line feed.
    void flushLine();
    // The document being printed (after a cut: the one just finished).
    Document takeDocument();
    const Document& current() const { return doc_; }
    int paperMm() const { return paperMm_; }

  private:
    static constexpr int kDefaultSpacing = 30;
    void resetModes();
    Style style() const;
    void putText(ByteView text);
    void append(std::string_view text, bool unknown);
    void newline();
    void addElement(Element e);

    int paperMm_;
    Document doc_;
    // Modes set by commands.
    bool small_ = false, emphasis_ = false, underline_ = false, reverse_ = false;
    int widthMul_ = 1, heightMul_ = 1;
    int spacing_ = kDefaultSpacing;
    Align align_ = Align::Left;
    int barWidth_ = 3, barHeight_ = 162, hri_ = 0;
    int qrModule_ = 3, qrLevel_ = 0;
    Bytes qrData_;
    int pdfModule_ = 3, pdfRow_ = 3;
    Bytes pdfData_;
    // The line being filled.
    std::vector<Run> line_;
    int lineDots_ = 0;
    Align lineAlign_ = Align::Left;
};

// Decodes a whole byte capture: one document per cut, plus a last one without
// a cut when anything followed the last cut.
std::vector<Document> decode(ByteView bytes, int paperMm = 80);

// A picture of the paper, one byte per dot, 1 = black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dots;
};
Bitmap renderBitmap(const Document& doc, int paperMm = 80);
bool writePng(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);
// The same picture as PNG bytes; empty when encoding failed.
Bytes encodePng(const Bitmap& bitmap);

}  // namespace kkt::tools::escpos
