// The PNG picture of a document: glyphs from the built-in bitmap fonts,
// symbols drawn from their content by libzint, raster images as sent.
#include <png.h>
#include <zint.h>

#include <algorithm>
#include <memory>

#include "tools/printer-sim/escpos.h"

namespace kkt::tools::escpos {
namespace {

#include "tools/printer-sim/font/font_cp866.inc"

// renderBitmap() starts its cursor below the top margin and adds the bottom one at the end, so
// even an empty document gives 32 white rows.
constexpr int kTopMargin = 16;
constexpr int kBottomMargin = 16;

// A paper strip that grows downwards as it is printed.
class Canvas {
  public:
    explicit Canvas(int width) : width_(width) {}
    // Only ever grows the strip. The width is fixed and rows are appended at the end, so dots
    // already drawn keep their index, and new rows start white (0).
    void ensure(int rows) {
        if (rows > height_) {
            height_ = rows;
            dots_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows), 0);
        }
    }
    // Dots left of, right of or above the strip are clipped, while one below the last row
    // lengthens it. Content wider than the paper therefore loses its edge instead of wrapping into
    // the next row.
    void set(int x, int y, bool black) {
        if (x < 0 || y < 0 || x >= width_) return;
        ensure(y + 1);
        dots_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
              static_cast<std::size_t>(x)] = black ? 1 : 0;
    }
    void fill(int x, int y, int w, int h, bool black) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) set(x + i, y + j, black);
    }
    int width() const { return width_; }
    // Cuts or pads the strip to exactly this height and moves the dots out. The canvas must not be
    // drawn on afterwards: height_ still counts rows that dots_ no longer holds.
    Bitmap take(int height) {
        ensure(height);
        Bitmap b;
        b.width = width_;
        b.height = height;
        dots_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height));
        b.dots = std::move(dots_);
        return b;
    }

  private:
    int width_;
    int height_ = 0;
    std::vector<std::uint8_t> dots_;
};

// Points outside the glyph are white, so a cell may be larger than its glyph. The highest bit of a
// byte is the leftmost dot: in the large font x = 9, y = 2 gives bit 41, which is byte 5 shifted
// right by 6.
bool glyphDot(std::uint8_t ch, bool small, int x, int y) {
    if (small) {
        if (x >= kSmallWidth || y >= kSmallHeight) return false;
        return (kSmallGlyphs[ch][y] >> (7 - x)) & 1;
    }
    if (x >= kLargeWidth || y >= kLargeHeight) return false;
    const int bit = y * 16 + x;  // two bytes per row
    return (kLargeGlyphs[ch][bit / 8] >> (7 - bit % 8)) & 1;
}

// Draws one character cell with its top-left corner at (x, y).
void drawChar(Canvas& c, std::uint8_t ch, const Style& s, int x, int y) {
    const Cell cell = cellSize(s);
    if (s.reverse) c.fill(x, y, cell.width, cell.height, true);
    // Back to the unscaled cell, because glyphs are looked up dot by dot and enlarged only when
    // drawn.
    const int w = cell.width / s.widthMul, h = cell.height / s.heightMul;
    for (int gy = 0; gy < h; ++gy) {
        for (int gx = 0; gx < w; ++gx) {
            bool on = glyphDot(ch, s.small, gx, gy);
            // Bold is the glyph laid over itself one dot to the right; the first column has no
            // left neighbour to take from.
            if (s.emphasis && gx > 0) on = on || glyphDot(ch, s.small, gx - 1, gy);
            // These two rows are counted before scaling, so at heightMul 2 the underline is four
            // dots thick.
            if (s.underline && gy >= h - 2) on = true;
            if (!on) continue;
            for (int sy = 0; sy < s.heightMul; ++sy)
                for (int sx = 0; sx < s.widthMul; ++sx)
                    c.set(x + gx * s.widthMul + sx, y + gy * s.heightMul + sy, !s.reverse);
        }
    }
}

// Puts the text to print in *shown, with unknown bytes turned into their marker, and returns its
// width in dots. One byte takes one cell, so three bytes in a 12-dot cell are 36 dots wide.
int runWidth(const Run& r, std::string* shown) {
    *shown = r.unknown ? unknownMarker(asBytes(r.text)) : r.text;
    return static_cast<int>(shown->size()) * cellSize(r.style).width;
}

// Content wider than the printable area starts at its left edge, as a negative remainder is raised
// to 0. With left 32 and printable 576, a width of 100 centres at 32 + 238 = 270.
int alignedX(Align a, int width, int left, int printable) {
    if (a == Align::Centre) return left + std::max(0, (printable - width) / 2);
    if (a == Align::Right) return left + std::max(0, printable - width);
    return left;
}

// Draws a text line (used for HRI and error notes too) and returns its height.
int drawRuns(Canvas& c, const std::vector<Run>& runs, Align a, int left, int printable, int y,
             int height) {
    int width = 0;
    std::string shown;
    // The full width must be known before the first character can be placed, so the runs are
    // measured here and drawn in a second pass.
    for (const Run& r : runs) width += runWidth(r, &shown);
    int x = alignedX(a, width, left, printable);
    for (const Run& r : runs) {
        runWidth(r, &shown);
        Style s = r.style;
        if (r.unknown) s.reverse = true;
        const Cell cell = cellSize(s);
        for (char ch : shown) {
            drawChar(c, static_cast<std::uint8_t>(ch), s, x, y + height - cell.height);
            x += cell.width;
        }
    }
    return height;
}

// Returns 0 for a name not in the table. EAN13 and EAN8 share an id because libzint picks the
// variant from the number of digits.
int zintSymbology(const std::string& name) {
    static constexpr struct {
        const char* name;
        int id;
    } kIds[] = {
        {"UPC-A", BARCODE_UPCA},      {"UPC-E", BARCODE_UPCE},    {"EAN13", BARCODE_EANX},
        {"EAN8", BARCODE_EANX},       {"CODE39", BARCODE_CODE39}, {"ITF", BARCODE_C25INTER},
        {"CODABAR", BARCODE_CODABAR}, {"CODE93", BARCODE_CODE93}, {"CODE128", BARCODE_CODE128},
        {"QR", BARCODE_QRCODE},       {"PDF417", BARCODE_PDF417}};
    for (const auto& k : kIds)
        if (name == k.name) return k.id;
    return 0;
}

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Draws a symbol with libzint; on failure returns the reason instead.
std::string drawSymbol(Canvas& c, const Element& e, int left, int printable, int* y) {
    // *y moves only on success and nothing is drawn before a failure, so the caller can print its
    // note at the same place.
    const int id = zintSymbology(e.symbology);
    if (!id) return "unknown symbology";
    std::unique_ptr<zint_symbol, ZintDeleter> sym(ZBarcode_Create());
    if (!sym) return "no memory";
    sym->symbology = id;
    sym->input_mode = DATA_MODE;
    // The readable text is left out here because renderBitmap() draws it in the printer's own
    // font.
    sym->show_hrt = 0;
    sym->output_options = BARCODE_QUIET_ZONES;
    // At scale 1 libzint draws two dots per module.
    sym->scale = static_cast<float>(std::max(1, e.module)) / 2.0f;
    // A copy, so that stripping the asterisks below leaves the element's data whole for the
    // readable text.
    Bytes content = e.data;
    if (e.kind == Element::Kind::Qr) {
        // libzint numbers the QR error correction levels from 1 (L) to 4 (H), while level counts
        // from 0.
        sym->option_1 = e.level + 1;
    } else if (e.kind == Element::Kind::Barcode) {
        // libzint wants the height in modules, not dots: 162 dots at module 3 become 54.
        sym->height = static_cast<float>(e.height) / static_cast<float>(std::max(1, e.module));
        if (e.symbology == "CODE39") {
            // The printer takes the start and stop asterisks as optional.
            if (!content.empty() && content.front() == '*') content.erase(content.begin());
            // A lone asterisk is already gone here, so emptiness is tested again; such data ends
            // as "no data".
            if (!content.empty() && content.back() == '*') content.pop_back();
        }
    }
    // libzint takes a length of 0 as a NUL-terminated string and reads on.
    if (content.empty()) return "no data";
    const int rc =
        ZBarcode_Encode_and_Buffer(sym.get(), content.data(), static_cast<int>(content.size()), 0);
    // Codes below ZINT_ERROR are warnings, and the symbol is still drawn.
    if (rc >= ZINT_ERROR) return sym->errtxt;
    const int w = sym->bitmap_width, h = sym->bitmap_height;
    const int x0 = alignedX(e.align, w, left, printable);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const unsigned char* px =
                sym->bitmap + (static_cast<std::size_t>(j) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(i)) *
                                  3;
            // The bitmap has three bytes per pixel; the symbol is black on white, so the first one
            // decides.
            c.set(x0 + i, *y + j, px[0] < 128);
        }
    }
    c.ensure(*y + h);
    *y += h;
    return {};
}

void drawImage(Canvas& c, const Element& e, int left, int printable, int y) {
    // Rows are packed eight dots to a byte, highest bit leftmost, so the width must be a multiple
    // of 8. At width 16, row 2, column 10 is byte 2 * 2 + 1 = 5, shifted right by 5.
    const int rowBytes = e.width / 8;
    const int x0 = alignedX(e.align, e.width * e.scaleX, left, printable);
    for (int row = 0; row < e.height; ++row) {
        for (int col = 0; col < e.width; ++col) {
            const std::size_t at =
                static_cast<std::size_t>(row) * static_cast<std::size_t>(rowBytes) +
                static_cast<std::size_t>(col / 8);
            if (!((e.data[at] >> (7 - col % 8)) & 1)) continue;
            c.fill(x0 + col * e.scaleX, y + row * e.scaleY, e.scaleX, e.scaleY, true);
        }
    }
    c.ensure(y + e.height * e.scaleY);
}

std::vector<Run> textRuns(const std::string& text, bool unknown) {
    return {Run{text, Style{}, unknown}};
}

}  // namespace

// The cursor y is the top of the next element: each case draws there and moves it down by the rows
// used.
Bitmap renderBitmap(const Document& doc, int paperMm) {
    const int printable = printableDots(paperMm);
    Canvas c(paperDots(paperMm));
    const int left = (c.width() - printable) / 2;
    int y = kTopMargin;
    for (const Element& e : doc.elements) {
        switch (e.kind) {
            case Element::Kind::Line: {
                // The text sits at the bottom of its advance: with feed 30 and height 24 it starts
                // at y + 6 and the cursor moves 30. A feed smaller than the text is raised to the
                // text height, so lines never overlap.
                const int advance = std::max(e.feed, e.height);
                drawRuns(c, e.runs, e.align, left, printable, y + advance - e.height, e.height);
                y += advance;
                break;
            }
            case Element::Kind::Feed:
                y += e.feed;
                break;
            case Element::Kind::Image:
                drawImage(c, e, left, printable, y);
                y += e.height * e.scaleY;
                break;
            case Element::Kind::Barcode:
            case Element::Kind::Qr:
            case Element::Kind::Pdf417: {
                const int hriHeight = cellSize(Style{}).height;
                const std::string hri = asText(e.data);
                // Bit 1 of hri puts the text above the bars and bit 2 below, so 3 prints both. If
                // the symbol fails, the note takes the place of the lower one.
                if (e.kind == Element::Kind::Barcode && (e.hri & 1))
                    y += drawRuns(c, textRuns(hri, false), e.align, left, printable, y, hriHeight);
                const std::string failed = drawSymbol(c, e, left, printable, &y);
                if (!failed.empty()) {
                    // Shown rather than dropped, like unknown bytes.
                    const std::string note = "[?" + e.symbology + ": " + failed + "]";
                    y += drawRuns(c, textRuns(note, false), e.align, left, printable, y, hriHeight);
                } else if (e.kind == Element::Kind::Barcode && (e.hri & 2)) {
                    y += drawRuns(c, textRuns(hri, false), e.align, left, printable, y, hriHeight);
                }
                break;
            }
        }
    }
    return c.take(y + kBottomMargin);
}

namespace {

// Fills in the header and returns one byte per dot, black 0 and white 255, so a row's stride
// equals the width.
std::vector<std::uint8_t> grayOf(const Bitmap& bitmap, png_image& image) {
    std::vector<std::uint8_t> gray(bitmap.dots.size());
    std::transform(bitmap.dots.begin(), bitmap.dots.end(), gray.begin(),
                   [](std::uint8_t d) { return static_cast<std::uint8_t>(d ? 0 : 255); });
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width);
    image.height = static_cast<png_uint_32>(bitmap.height);
    image.format = PNG_FORMAT_GRAY;
    return gray;
}

}  // namespace

// Encodes twice: the first call has no buffer and only reports the size needed, the second writes.
// Empty bytes mean failure.
Bytes encodePng(const Bitmap& bitmap) {
    png_image image{};
    const auto gray = grayOf(bitmap, image);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, gray.data(), bitmap.width, nullptr)) {
        png_image_free(&image);
        return {};
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, gray.data(), bitmap.width,
                                   nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.resize(size);
    return out;
}

bool writePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
    png_image image{};
    const auto gray = grayOf(bitmap, image);
    if (!png_image_write_to_file(&image, path.c_str(), 0, gray.data(), bitmap.width, nullptr)) {
        if (error) *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace kkt::tools::escpos
