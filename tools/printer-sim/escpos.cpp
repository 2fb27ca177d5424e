/*
 * Decodes an ESC/POS byte stream into commands, lays them out on simulated paper and writes the
 * result as text or JSON. Tokenizer::feed cuts off complete commands with next and keeps an
 * unfinished tail for the following call; finish gives up that tail. Paper::apply needs the
 * commands in stream order, since modes set by one shape the text and codes after it. When it
 * returns true, a cut was made and the caller should collect the document with takeDocument before
 * going on. decode runs this chain over a whole capture.
 */
#include "tools/printer-sim/escpos.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/cp866.h"

namespace kkt::tools::escpos {
namespace {

constexpr std::uint8_t kDle = 0x10, kEsc = 0x1B, kFs = 0x1C, kGs = 0x1D;

// Commands of fixed length: prefix byte, code byte, count of parameter bytes.
struct Fixed {
    std::uint8_t prefix;
    std::uint8_t code;
    int params;
    const char* name;
};
// The names are the keys by which Paper::apply and isRealTime recognise a command, so a rename has
// to be made there too. Commands whose length depends on their content are decoded by hand in
// next.
constexpr Fixed kFixed[] = {
    {kEsc, '@', 0, "init"},          {kEsc, '!', 1, "print_mode"},
    {kEsc, '3', 1, "line_spacing"},  {kEsc, '2', 0, "default_spacing"},
    {kEsc, 'a', 1, "align"},         {kEsc, 't', 1, "code_table"},
    {kEsc, 'E', 1, "emphasis"},      {kEsc, 'G', 1, "double_strike"},
    {kEsc, '-', 1, "underline"},     {kEsc, 'M', 1, "font"},
    {kEsc, 'd', 1, "feed_lines"},    {kEsc, 'J', 1, "feed_dots"},
    {kEsc, 'i', 0, "cut"},           {kEsc, 'm', 0, "partial_cut"},
    {kEsc, 'R', 1, "intl_charset"},  {kEsc, '{', 1, "upside_down"},
    {kEsc, 'V', 1, "rotate"},        {kEsc, 'p', 3, "pulse"},
    {kEsc, '$', 2, "abs_position"},  {kEsc, '\\', 2, "rel_position"},
    {kEsc, ' ', 1, "char_spacing"},  {kGs, '!', 1, "char_size"},
    {kGs, 'B', 1, "reverse"},        {kGs, 'H', 1, "hri_position"},
    {kGs, 'h', 1, "barcode_height"}, {kGs, 'w', 1, "barcode_width"},
    {kGs, 'f', 1, "hri_font"},       {kGs, 'P', 2, "motion_units"},
    {kGs, 'a', 1, "auto_status"},    {kGs, 'r', 1, "status_query"},
    {kGs, 'd', 1, "gs_d"},           {kGs, 'L', 2, "left_margin"},
    {kGs, 'W', 2, "print_width"},    {kFs, '.', 0, "kanji_off"},
    {kDle, 0x04, 1, "dle_eot"},      {kDle, 0x05, 1, "dle_enq"},
};

// GS k symbologies: function A (0..7, NUL-terminated) and B (65..73, counted).
const char* symbologyName(int m) {
    // Both functions share this table: 65 maps to entry 0, UPC-A, and 73 to entry 8, CODE128.
    // CODE128 is reached only through the counted form.
    static constexpr const char* kNames[] = {"UPC-A", "UPC-E",   "EAN13",  "EAN8",   "CODE39",
                                             "ITF",   "CODABAR", "CODE93", "CODE128"};
    if (m >= 0 && m <= 7) return kNames[m];
    if (m >= 65 && m <= 73) return kNames[m - 65];
    return nullptr;
}

// Raster images larger than this are not taken as GS v 0 at all.
constexpr std::size_t kMaxRasterRowBytes = 1024;
constexpr std::size_t kMaxRasterRows = 4096;
// A function A barcode without its NUL within this many bytes is not one.
constexpr std::size_t kMaxBarcodeData = 255;

// Control bytes that start no command.
bool isStray(std::uint8_t b) {
    // Line feed, carriage return, tab and the four prefix bytes are left out because next gives
    // them a meaning; a stray run must stop at them.
    return b < 0x20 && b != 0x0A && b != 0x0D && b != 0x09 && b != kDle && b != kEsc && b != kGs &&
           b != kFs;
}

// The bytes are copied, so a command stays valid after the tokenizer erases its buffer. Their
// count is also how far feed moves on.
Command make(std::string_view name, ByteView bytes) {
    Command c;
    c.name = name;
    c.bytes.assign(bytes.begin(), bytes.end());
    return c;
}

// Decodes one command at the start of b. Nothing when more bytes are needed.
std::optional<Command> next(ByteView b) {
    // b must not be empty; feed calls this only while bytes are left. Each command returned must
    // hold at least one byte, or feed would never advance.
    const std::uint8_t first = b[0];
    // Text is handed out as far as it has arrived. A run split over two feeds therefore gives two
    // commands, which Paper::apply joins again in its record.
    if (first >= 0x20) {
        std::size_t n = 1;
        while (n < b.size() && b[n] >= 0x20) ++n;
        Command c = make("text", b.first(n));
        c.data = c.bytes;
        return c;
    }
    if (first == 0x0A) return make("lf", b.first(1));
    if (first == 0x0D) return make("cr", b.first(1));
    if (first == 0x09) return make("ht", b.first(1));
    if (isStray(first)) {
        // A run of stray control bytes is one unknown command.
        std::size_t n = 1;
        while (n < b.size() && isStray(b[n])) ++n;
        return make("unknown", b.first(n));
    }
    if (b.size() < 2) return std::nullopt;
    const std::uint8_t code = b[1];

    for (const Fixed& f : kFixed) {
        if (f.prefix != first || f.code != code) continue;
        // ESC p has three parameters and so takes five bytes. The arguments hold only what follows
        // the code byte.
        const std::size_t len = 2 + static_cast<std::size_t>(f.params);
        if (b.size() < len) return std::nullopt;
        Command c = make(f.name, b.first(len));
        for (std::size_t i = 2; i < len; ++i) c.args.push_back(b[i]);
        return c;
    }

    // The length depends on fn, so a third byte is needed first. fn itself becomes the first
    // argument. With an unlisted fn only these three bytes are consumed, and the rest is decoded
    // afresh.
    if (first == kDle && code == 0x14) {  // DLE DC4 fn ...
        if (b.size() < 3) return std::nullopt;
        const int fn = b[2];
        std::size_t len = 0;
        const char* name = nullptr;
        if (fn == 8)
            len = 10, name = "clear_buffers";
        else if (fn == 1)
            len = 5, name = "rt_pulse";
        else if (fn == 2)
            len = 5, name = "power_off";
        else if (fn == 7)
            len = 4, name = "rt_buzzer";
        else
            return make("unknown", b.first(3));
        if (b.size() < len) return std::nullopt;
        Command c = make(name, b.first(len));
        for (std::size_t i = 2; i < len; ++i) c.args.push_back(b[i]);
        return c;
    }

    if (first == kGs && code == 'k') {  // barcode
        if (b.size() < 3) return std::nullopt;
        const int m = b[2];
        if (m <= 7) {
            // The NUL may stand at index 258 at the latest, after 255 data bytes, so at most 259
            // bytes are searched.
            const std::size_t limit = std::min(b.size(), 3 + kMaxBarcodeData + 1);
            for (std::size_t i = 3; i < limit; ++i) {
                if (b[i] != 0) continue;
                // The closing NUL belongs to the command's bytes but not to its data.
                Command c = make("barcode", b.first(i + 1));
                c.args = {m};
                c.data.assign(b.begin() + 3, b.begin() + static_cast<long>(i));
                return c;
            }
            // With fewer than 259 bytes the NUL may still arrive. Beyond that the header alone is
            // marked unknown and what follows is read as ordinary input, so a lost NUL cannot hold
            // up the stream.
            if (b.size() < 3 + kMaxBarcodeData + 1) return std::nullopt;
            return make("unknown", b.first(3));
        }
        if (m >= 65 && m <= 73) {
            if (b.size() < 4) return std::nullopt;
            // The fourth byte counts the data: with 12 there the command is 16 bytes long.
            const std::size_t len = 4 + b[3];
            if (b.size() < len) return std::nullopt;
            Command c = make("barcode", b.first(len));
            c.args = {m};
            c.data.assign(b.begin() + 4, b.begin() + static_cast<long>(len));
            return c;
        }
        return make("unknown", b.first(3));
    }

    if (first == kGs && code == '(') {  // GS ( x pL pH body
        if (b.size() < 5) return std::nullopt;
        // The little-endian length covers the whole body, cn and fn included: 03 00 makes a
        // command of 8 bytes. Because the length is known, an unrecognised function is skipped in
        // full instead of spilling its body as text.
        const std::size_t len = 5 + loadLe16(b, 3);
        if (b.size() < len) return std::nullopt;
        const ByteView body = b.subspan(5, len - 5);
        if (b[2] != 'k' || body.size() < 2) return make("unknown", b.first(len));
        const int cn = body[0], fn = body[1];
        static constexpr struct {
            int cn, fn;
            const char* name;
        } kSymbolFns[] = {
            {49, 65, "qr_model"},       {49, 67, "qr_module"}, {49, 69, "qr_level"},
            {49, 80, "qr_store"},       {49, 81, "qr_print"},  {49, 82, "qr_size_info"},
            {48, 65, "pdf_columns"},    {48, 66, "pdf_rows"},  {48, 67, "pdf_module"},
            {48, 68, "pdf_row_height"}, {48, 69, "pdf_level"}, {48, 70, "pdf_options"},
            {48, 80, "pdf_store"},      {48, 81, "pdf_print"}, {48, 82, "pdf_size_info"},
        };
        // For 1D 28 6B 03 00 31 43 06 the body is 49, 67, 6, which gives qr_module with the single
        // argument 6.
        for (const auto& s : kSymbolFns) {
            if (s.cn != cn || s.fn != fn) continue;
            Command c = make(s.name, b.first(len));
            // The two store functions carry the symbol's content, which goes to data and not to
            // args.
            if (fn == 80) {
                // Store: m, then the data.
                if (body.size() < 3) return make("unknown", b.first(len));
                c.args = {body[2]};
                c.data.assign(body.begin() + 3, body.end());
            } else {
                for (std::size_t i = 2; i < body.size(); ++i) c.args.push_back(body[i]);
            }
            return c;
        }
        return make("unknown", b.first(len));
    }

    if (first == kGs && code == 'v') {  // GS v 0 m xL xH yL yH rows
        if (b.size() < 3) return std::nullopt;
        // Only two bytes are consumed, so the third is decoded on its own and may begin another
        // command.
        if (b[2] != '0') return make("unknown", b.first(2));
        if (b.size() < 8) return std::nullopt;
        // x counts bytes per row and y rows: 48 by 100 makes 8 + 4800 bytes. The limits keep a
        // damaged header from making the tokenizer wait for up to 65535 * 65535 bytes; such a
        // header is marked unknown and decoding goes on behind it.
        const std::size_t x = loadLe16(b, 4), y = loadLe16(b, 6);
        if (x == 0 || y == 0 || x > kMaxRasterRowBytes || y > kMaxRasterRows)
            return make("unknown", b.first(8));
        const std::size_t len = 8 + x * y;
        if (b.size() < len) return std::nullopt;
        Command c = make("raster", b.first(len));
        // Paper::apply reads these by position: mode, bytes per row, rows.
        c.args = {b[3], static_cast<int>(x), static_cast<int>(y)};
        c.data.assign(b.begin() + 8, b.begin() + static_cast<long>(len));
        return c;
    }

    if (first == kGs && code == 'V') {  // cut: m, or m n for the feed-and-cut forms
        if (b.size() < 3) return std::nullopt;
        const int m = b[2];
        std::size_t len = 0;
        // The mode may come as a number or as the digit '0' or '1', which are 48 and 49. The forms
        // 65 and 66 carry one more byte, which becomes the second argument.
        if (m == 0 || m == 1 || m == 48 || m == 49)
            len = 3;
        else if (m == 65 || m == 66)
            len = 4;
        else
            return make("unknown", b.first(3));
        if (b.size() < len) return std::nullopt;
        Command c = make("gs_cut", b.first(len));
        for (std::size_t i = 2; i < len; ++i) c.args.push_back(b[i]);
        return c;
    }

    return make("unknown", b.first(2));
}

// Code set selectors inside CODE128 data: {A {B {C switch sets, {S shifts,
// {1..{4 are function codes, {{ is a brace. In set C each byte is two digits.
std::string code128Text(ByteView data) {
    // Example: {B, the letters AB, {C and then the bytes 12 and 34 give "AB1234".
    std::string out;
    bool setC = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t ch = data[i];
        // The selector is swallowed together with its brace. Shift and function codes add no text
        // and leave the set as it is. A brace that ends the data has no selector and is handled as
        // data.
        if (ch == '{' && i + 1 < data.size()) {
            const std::uint8_t sel = data[++i];
            if (sel == 'A' || sel == 'B')
                setC = false;
            else if (sel == 'C')
                setC = true;
            else if (sel == '{')
                out.push_back('{');
            continue;
        }
        if (setC) {
            char digits[4];
            // Two places keep the leading zero: byte 5 stands for "05".
            std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(ch % 100));
            out += digits;
        } else {
            out.push_back(static_cast<char>(ch));
        }
    }
    return out;
}

// Gives the distance to the next tab stop and never 0: with a step of 96, position 36 is 60 away,
// while position 96 is a full 96 away.
int spacesTo(int dots, int step) {
    return step - dots % step;
}

std::string alignName(Align a) {
    return a == Align::Centre ? "centre" : a == Align::Right ? "right" : "left";
}

void jsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the control
        // range; the cast lets UTF-8 pass unchanged. The input must already be UTF-8.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

std::string utf8(ByteView cp866) {
    return cp866ToUtf8(asText(cp866));
}
std::string utf8(const std::string& cp866) {
    return cp866ToUtf8(cp866);
}

std::string runText(const Run& r) {
    // Runs keep their CP866 bytes until this point, so that one byte is one character cell
    // wherever widths are counted.
    return r.unknown ? unknownMarker(asBytes(r.text)) : utf8(r.text);
}

const char* levelName(int level) {
    static constexpr const char* kLevels[] = {"L", "M", "Q", "H"};
    return kLevels[std::clamp(level, 0, 3)];
}

}  // namespace

bool isRealTime(const Command& c) {
    // status_query is the only one here that does not begin with DLE.
    return c.name == "dle_eot" || c.name == "dle_enq" || c.name == "clear_buffers" ||
           c.name == "rt_pulse" || c.name == "power_off" || c.name == "rt_buzzer" ||
           c.name == "status_query";
}

std::string unknownMarker(ByteView bytes) {
    return "[?" + toHex(bytes) + "]";
}

std::vector<Command> Tokenizer::feed(ByteView bytes) {
    // New bytes join the tail left by the previous call, so a command may be split between calls
    // at any byte.
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    std::vector<Command> out;
    std::size_t pos = 0;
    while (pos < buf_.size()) {
        auto c = next(ByteView(buf_).subspan(pos));
        if (!c) break;
        pos += c->bytes.size();
        out.push_back(std::move(*c));
    }
    // Erased once after the loop, which saves moving the tail for every command. What remains is
    // the start of an unfinished command.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos));
    return out;
}

std::vector<Command> Tokenizer::finish() {
    std::vector<Command> out;
    // The whole tail becomes a single command, which Paper::apply shows as a marker just as it
    // does unknown bytes.
    if (!buf_.empty()) out.push_back(make("incomplete", buf_));
    buf_.clear();
    return out;
}

int printableDots(int paperMm) {
    // In the normal 12-dot font this makes 576 / 12 = 48 columns on wide paper and 408 / 12 = 34
    // on narrow.
    return paperMm > 60 ? 576 : 408;
}
int paperDots(int paperMm) {
    return paperMm > 60 ? 640 : 464;
}

Cell cellSize(const Style& s) {
    const Cell base = s.small ? Cell{9, 17} : Cell{12, 24};
    // The small font at double width and height takes 18 by 34 dots.
    return {base.width * s.widthMul, base.height * s.heightMul};
}

// ---- paper -------------------------------------------------------------------

Paper::Paper(int paperMm) : paperMm_(paperMm) {
    doc_.number = 1;
}

Style Paper::style() const {
    Style s;
    s.small = small_;
    s.emphasis = emphasis_;
    s.underline = underline_;
    s.reverse = reverse_;
    s.widthMul = widthMul_;
    s.heightMul = heightMul_;
    return s;
}

void Paper::resetModes() {
    // The line in progress is not touched, so callers flush it first. Stored QR and PDF417 data
    // goes too: a print command after a reset gives nothing until new data is stored.
    small_ = emphasis_ = underline_ = reverse_ = false;
    widthMul_ = heightMul_ = 1;
    spacing_ = kDefaultSpacing;
    align_ = Align::Left;
    barWidth_ = 3;
    barHeight_ = 162;
    hri_ = 0;
    qrModule_ = 3;
    qrLevel_ = 0;
    qrData_.clear();
    pdfModule_ = 3;
    pdfRow_ = 3;
    pdfData_.clear();
}

namespace {
int runDots(std::string_view text, bool unknown, const Style& s) {
    // A marker shows "[?", two digits and a space per byte, less the last space, and "]".
    const std::size_t chars = unknown ? 3 * text.size() + 2 : text.size();
    return static_cast<int>(chars) * cellSize(s).width;
}
}  // namespace

void Paper::append(std::string_view text, bool unknown) {
    // Markers have a fixed small style, whatever modes the stream has set.
    const Style s = unknown ? Style{.small = true} : style();
    const int dots = runDots(text, unknown, s);
    // What does not fit any more starts a new line, as the printer wraps on its own.
    if (!line_.empty() && lineDots_ + dots > printableDots(paperMm_)) newline();
    // The alignment is fixed by the first run. A change in mid-line takes effect from the next
    // line on.
    if (line_.empty()) lineAlign_ = align_;
    // Neighbouring text in the same style grows one run. Markers are never joined, so each keeps
    // the bytes of its own command.
    if (!line_.empty() && !unknown && !line_.back().unknown && line_.back().style == s) {
        line_.back().text += text;
    } else {
        line_.push_back(Run{std::string(text), s, unknown});
    }
    lineDots_ += dots;
}

void Paper::putText(ByteView text) {
    // One character at a time lets the line wrap between any two; passed in one piece, a long text
    // would move to the next line as a whole.
    for (std::uint8_t ch : text) {
        const char c = static_cast<char>(ch);
        append(std::string_view(&c, 1), false);
    }
}

void Paper::newline() {
    Element e;
    e.kind = Element::Kind::Line;
    // An empty line has no first run to take its alignment from and uses the current one.
    e.align = line_.empty() ? align_ : lineAlign_;
    e.feed = spacing_;
    // An empty line is as high as the current font, a full one as its highest run.
    e.height = line_.empty() ? cellSize(style()).height : 0;
    for (const Run& r : line_) e.height = std::max(e.height, cellSize(r.style).height);
    e.runs = std::move(line_);
    // A moved-from vector is in an unspecified state, so it is cleared before the next line uses
    // it.
    line_.clear();
    lineDots_ = 0;
    doc_.elements.push_back(std::move(e));
}

void Paper::flushLine() {
    // Unlike a line feed, this adds no blank line when nothing is pending.
    if (!line_.empty()) newline();
}

void Paper::addElement(Element e) {
    // Pending text is closed first so that it stands above the element and keeps its own
    // alignment.
    flushLine();
    e.align = align_;
    doc_.elements.push_back(std::move(e));
}

bool Paper::apply(const Command& c) {
    // Only the record is joined here. The layout below works on c alone, so text recorded earlier
    // is not printed twice.
    if (c.name == "text" && !doc_.commands.empty() && doc_.commands.back().name == "text") {
        auto& last = doc_.commands.back();
        last.bytes.insert(last.bytes.end(), c.bytes.begin(), c.bytes.end());
        last.data.insert(last.data.end(), c.data.begin(), c.data.end());
    } else {
        doc_.commands.push_back(c);
    }
    const int a0 = c.args.empty() ? 0 : c.args[0];
    const std::string_view n = c.name;
    if (n == "text") {
        putText(c.data);
    } else if (n == "lf") {
        newline();
    } else if (n == "ht") {
        const int step = 8 * cellSize(style()).width;
        // Rounded up to whole cells, since mixed widths can leave part of one. After three 12-dot
        // characters 60 dots remain to the stop at 96, and (60 + 11) / 12 gives 5 spaces.
        const int spaces =
            (spacesTo(lineDots_, step) + cellSize(style()).width - 1) / cellSize(style()).width;
        putText(Bytes(static_cast<std::size_t>(spaces), ' '));
    } else if (n == "init") {
        // The line is closed before the reset, while the modes it was written in still set its
        // spacing.
        flushLine();
        resetModes();
    } else if (n == "print_mode") {
        // One byte sets all five modes at once, so a clear bit switches its mode off: 0x30 gives
        // double width and height and ends small, emphasis and underline. Reverse is not affected.
        small_ = a0 & 0x01;
        emphasis_ = a0 & 0x08;
        heightMul_ = (a0 & 0x10) ? 2 : 1;
        widthMul_ = (a0 & 0x20) ? 2 : 1;
        underline_ = a0 & 0x80;
    } else if (n == "char_size") {
        // The high half holds the width and the low half the height, each less one: 0x11 is double
        // both ways, 0x07 is normal width and eightfold height.
        widthMul_ = ((a0 >> 4) & 7) + 1;
        heightMul_ = (a0 & 7) + 1;
    } else if (n == "emphasis" || n == "double_strike") {
        // Both commands drive the same flag, so the later one decides.
        emphasis_ = a0 & 1;
    } else if (n == "underline") {
        underline_ = (a0 & 3) != 0 && a0 != '0';
    } else if (n == "font") {
        small_ = a0 & 1;
    } else if (n == "reverse") {
        reverse_ = a0 & 1;
    } else if (n == "align") {
        // Accepts the number or its digit: 1 and '1', which is 49, both mean centre.
        const int v = a0 >= '0' ? a0 - '0' : a0;
        align_ = v == 1 ? Align::Centre : v == 2 ? Align::Right : Align::Left;
    } else if (n == "line_spacing") {
        spacing_ = a0;
    } else if (n == "default_spacing") {
        spacing_ = kDefaultSpacing;
    } else if (n == "hri_position") {
        hri_ = (a0 >= '0' ? a0 - '0' : a0) & 3;
    } else if (n == "barcode_height") {
        barHeight_ = std::max(1, a0);
    } else if (n == "barcode_width") {
        barWidth_ = std::clamp(a0, 1, 6);
    } else if (n == "feed_lines" || n == "feed_dots") {
        flushLine();
        Element e;
        e.kind = Element::Kind::Feed;
        // A line is never fed by less than the height of the current font: three lines at spacing
        // 30 feed 90 dots in the normal font, but 144 at double height.
        e.feed = n == "feed_dots" ? a0 : a0 * std::max(spacing_, cellSize(style()).height);
        doc_.elements.push_back(std::move(e));
    } else if (n == "raster") {
        Element e;
        e.kind = Element::Kind::Image;
        // The argument counts bytes of eight dots, so 48 becomes 384. Width and height stay
        // unscaled; doubling is kept apart in scaleX and scaleY.
        e.width = c.args[1] * 8;
        e.height = c.args[2];
        e.scaleX = (c.args[0] & 1) ? 2 : 1;
        e.scaleY = (c.args[0] & 2) ? 2 : 1;
        e.data = c.data;
        addElement(std::move(e));
    } else if (n == "barcode") {
        Element e;
        e.kind = Element::Kind::Barcode;
        const char* name = symbologyName(a0);
        e.symbology = name ? name : "BARCODE" + std::to_string(a0);
        // CODE128 loses its set selectors here, so the element holds readable content. Other
        // symbologies keep their data as received.
        e.data = e.symbology == "CODE128" ? toBytes(code128Text(c.data)) : c.data;
        e.module = barWidth_;
        e.height = barHeight_;
        e.hri = hri_;
        addElement(std::move(e));
    } else if (n == "qr_module") {
        qrModule_ = std::clamp(a0, 1, 16);
    } else if (n == "qr_level") {
        // The levels arrive as 48 to 51 and become 0 to 3, so 49 is 1, shown as "M". Values
        // outside are moved to the nearest end.
        qrLevel_ = std::clamp(a0 - 48, 0, 3);
    } else if (n == "qr_store") {
        qrData_ = c.data;
    } else if (n == "qr_print") {
        // The data is copied and stays stored, so a second print command repeats the symbol. With
        // nothing stored no element is made.
        if (!qrData_.empty()) {
            Element e;
            e.kind = Element::Kind::Qr;
            e.symbology = "QR";
            e.data = qrData_;
            e.module = qrModule_;
            e.level = qrLevel_;
            addElement(std::move(e));
        }
    } else if (n == "pdf_module") {
        pdfModule_ = std::clamp(a0, 1, 8);
    } else if (n == "pdf_row_height") {
        pdfRow_ = std::clamp(a0, 1, 16);
    } else if (n == "pdf_store") {
        pdfData_ = c.data;
    } else if (n == "pdf_print") {
        if (!pdfData_.empty()) {
            Element e;
            e.kind = Element::Kind::Pdf417;
            e.symbology = "PDF417";
            e.data = pdfData_;
            e.module = pdfModule_;
            // For PDF417 this field carries the row height, and json writes it out as row_height.
            e.level = pdfRow_;
            addElement(std::move(e));
        }
    } else if (n == "clear_buffers") {
        flushLine();
    } else if (n == "cut" || n == "partial_cut" || n == "gs_cut") {
        flushLine();
        // The pending line has been closed and the cut command recorded, so both belong to the
        // document that now ends.
        doc_.cut = true;
        return true;
    } else if (n == "unknown" || n == "incomplete") {
        // Bytes that could not be decoded appear on the paper in place, where the stream had them.
        append(asText(c.bytes), true);
    }
    // A command with no branch above, such as cr or code_table, is kept in the record but leaves
    // the paper as it was.
    return false;
}

Document Paper::takeDocument() {
    // Text without a final line feed still belongs to this document. Modes and stored symbol data
    // are kept for the next one; only the document starts anew, with the following number.
    flushLine();
    Document d = std::move(doc_);
    doc_ = Document{};
    doc_.number = d.number + 1;
    return d;
}

std::vector<Document> decode(ByteView bytes, int paperMm) {
    Tokenizer t;
    Paper paper(paperMm);
    std::vector<Document> docs;
    auto run = [&](const std::vector<Command>& cs) {
        // The document is taken right after the cut, before the next command is applied, or that
        // command would land in the finished one.
        for (const Command& c : cs)
            if (paper.apply(c)) docs.push_back(paper.takeDocument());
    };
    run(t.feed(bytes));
    run(t.finish());
    // The commands are tested, not the paper, so a tail that printed nothing, such as a lone init,
    // still yields a document, with cut left false.
    if (!paper.current().commands.empty()) docs.push_back(paper.takeDocument());
    return docs;
}

// ---- text and JSON -----------------------------------------------------------

std::string Document::text(int paperMm) const {
    std::string out;
    for (const Element& e : elements) {
        switch (e.kind) {
            case Element::Kind::Line: {
                std::string line;
                int chars = 0;
                int cell = 0;
                for (const Run& r : e.runs) {
                    const std::string t = runText(r);
                    line += t;
                    // Known text is counted in CP866 bytes, one per column, because its UTF-8 form
                    // may be longer. A marker is plain ASCII, so its own length is right.
                    chars += static_cast<int>(r.unknown ? t.size() : r.text.size());
                    // The first run that is not a marker sets the column width for the whole line;
                    // a line of markers alone counts in 12-dot columns.
                    if (!cell && !r.unknown) cell = cellSize(r.style).width;
                }
                // On 48 columns a text of 10 characters gets 19 spaces when centred and 38 when
                // set right. A line longer than the columns gives a negative pad, which is cut to
                // 0 below.
                const int cols = printableDots(paperMm) / (cell ? cell : 12);
                int pad = 0;
                if (chars == 0)
                    pad = 0;
                else if (e.align == Align::Centre)
                    pad = (cols - chars) / 2;
                if (e.align == Align::Right) pad = cols - chars;
                out.append(static_cast<std::size_t>(std::max(pad, 0)), ' ');
                out += line;
                out.push_back('\n');
                break;
            }
            // Paper feeds leave no trace in the text form; json lists them in dots.
            case Element::Kind::Feed:
                break;
            case Element::Kind::Image:
                out += "[IMAGE " + std::to_string(e.width) + "x" + std::to_string(e.height) + "]\n";
                break;
            case Element::Kind::Barcode:
                out += "[BARCODE " + e.symbology + " " + utf8(e.data) + "]\n";
                break;
            case Element::Kind::Qr:
            case Element::Kind::Pdf417:
                out += "[" + e.symbology + " " + utf8(e.data) + "]\n";
                break;
        }
    }
    return out;
}

std::string Document::json() const {
    std::string out = "{\"document\":" + std::to_string(number) +
                      ",\"cut\":" + (cut ? "true" : "false") + ",\n\"commands\":[";
    bool firstCmd = true;
    for (const Command& c : commands) {
        out += firstCmd ? "\n" : ",\n";
        firstCmd = false;
        out += "{\"cmd\":";
        jsonString(out, c.name);
        out += ",\"hex\":";
        // Longer commands, such as images, show their first 16 bytes followed by "..." and give
        // the full length in "size".
        if (c.bytes.size() <= 64) {
            jsonString(out, toHex(c.bytes));
        } else {
            jsonString(out, toHex(ByteView(c.bytes).first(16)) + " ...");
            out += ",\"size\":" + std::to_string(c.bytes.size());
        }
        if (!c.args.empty()) {
            out += ",\"args\":[";
            for (std::size_t i = 0; i < c.args.size(); ++i)
                out += (i ? "," : "") + std::to_string(c.args[i]);
            out += "]";
        }
        // These are the commands whose data is text; raster data is left out.
        if (c.name == "text" || c.name == "barcode" || c.name == "qr_store" ||
            c.name == "pdf_store") {
            out += ",\"text\":";
            jsonString(out, utf8(c.data));
        }
        out += "}";
    }
    out += "\n],\n\"paper\":[";
    bool firstEl = true;
    for (const Element& e : elements) {
        out += firstEl ? "\n" : ",\n";
        firstEl = false;
        switch (e.kind) {
            case Element::Kind::Line: {
                out += "{\"type\":\"line\",\"align\":\"" + alignName(e.align) + "\",\"text\":";
                std::string text;
                for (const Run& r : e.runs) text += runText(r);
                jsonString(out, text);
                out += ",\"runs\":[";
                for (std::size_t i = 0; i < e.runs.size(); ++i) {
                    const Run& r = e.runs[i];
                    out += i ? ",{\"text\":" : "{\"text\":";
                    jsonString(out, runText(r));
                    // Attributes are written only when they differ from plain text, so a missing
                    // key means off, or size 1 by 1.
                    if (r.unknown) out += ",\"unknown\":true";
                    if (r.style.small) out += ",\"small\":true";
                    if (r.style.emphasis) out += ",\"emphasis\":true";
                    if (r.style.underline) out += ",\"underline\":true";
                    if (r.style.reverse) out += ",\"reverse\":true";
                    if (r.style.widthMul != 1 || r.style.heightMul != 1)
                        out += ",\"size\":[" + std::to_string(r.style.widthMul) + "," +
                               std::to_string(r.style.heightMul) + "]";
                    out += "}";
                }
                out += "]}";
                break;
            }
            case Element::Kind::Feed:
                out += "{\"type\":\"feed\",\"dots\":" + std::to_string(e.feed) + "}";
                break;
            case Element::Kind::Image:
                out += "{\"type\":\"image\",\"align\":\"" + alignName(e.align) +
                       "\",\"width\":" + std::to_string(e.width) +
                       ",\"height\":" + std::to_string(e.height) + "}";
                break;
            case Element::Kind::Barcode:
                out += "{\"type\":\"barcode\",\"symbology\":\"" + e.symbology + "\",\"content\":";
                jsonString(out, utf8(e.data));
                // "width" is the width of one bar module, not of the whole barcode.
                out += ",\"width\":" + std::to_string(e.module) +
                       ",\"height\":" + std::to_string(e.height) +
                       ",\"hri\":" + std::to_string(e.hri) + "}";
                break;
            case Element::Kind::Qr:
                out += "{\"type\":\"qr\",\"content\":";
                jsonString(out, utf8(e.data));
                out += ",\"module\":" + std::to_string(e.module) + ",\"level\":\"" +
                       levelName(e.level) + "\"}";
                break;
            case Element::Kind::Pdf417:
                out += "{\"type\":\"pdf417\",\"content\":";
                jsonString(out, utf8(e.data));
                out += ",\"module\":" + std::to_string(e.module) +
                       ",\"row_height\":" + std::to_string(e.level) + "}";
                break;
        }
    }
    // The cut is a flag and not an element, so it is added last. firstEl is still true when
    // nothing was printed, and then no comma may come first.
    if (cut) out += firstEl ? "\n{\"type\":\"cut\"}" : ",\n{\"type\":\"cut\"}";
    out += "\n]}\n";
    return out;
}

}  // namespace kkt::tools::escpos
