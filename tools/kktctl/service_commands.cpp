// Service work: free printing, and commands sent as raw frames.
#include <cstdio>
#include <iterator>
#include <sstream>

#include "base/cp866.h"
#include "tools/kktctl/commands.h"
#include "tools/kktctl/documents_json.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using nlohmann::json;

// Sends one command for each part given, in a fixed order, and each answer goes through need
// before the next part. The image and the choice of parts are checked first, so bad input leaves
// the paper untouched.
void print(Session& s, const PrintArgs& a) {
    const std::uint8_t align = a.align == "centre" || a.align == "center" ? 1
                               : a.align == "right"                       ? 2
                                                                          : 0;
    // A PBM (P4) picture: its rows are the printer's rows, one bit a dot.
    // Checked before anything prints.
    unsigned w = 0, h = 0;
    // Stays empty without an image and is never empty with a valid one, so it also tells below
    // whether to print a picture.
    std::string rows;
    if (!a.image.empty()) {
        std::istringstream in(readInput(a.image));
        std::string magic;
        in >> magic >> w >> h;
        // Drops the single whitespace byte between the header and the dots. Left in, it would
        // shift the whole picture by eight dots.
        in.get();
        // A size that cannot be read leaves a zero, so a damaged header, or one with a comment
        // line before the size, is refused here as well.
        if (magic != "P4" || w == 0 || h == 0 || w > 576 || h > 2000)
            throw InputError("--image: must be a binary PBM (P4) at most 576 dots wide");
        rows.assign(std::istreambuf_iterator<char>(in), {});
        // Rows are rounded up to whole bytes: 10 dots take 2 bytes, 576 take 72.
        const std::size_t size = std::size_t{(w + 7) / 8} * h;
        if (rows.size() < size) throw InputError("--image: the picture is cut short");
        // Bytes after the last row are dropped, so exactly the announced size is sent.
        rows.resize(size);
    }
    if (a.text.empty() && a.qr.empty() && a.barcode.empty() && a.image.empty())
        throw InputError("print: give --text, --qr, --barcode or --image");
    // The parts print in this order; only the last one cuts.
    const int parts = !a.text.empty() + !a.qr.empty() + !a.barcode.empty() + !rows.empty();
    int done = 0;
    // Must be called exactly once for each part, in printing order, because it counts them. With
    // text, a QR code and --cut there are two parts: the text goes without 0x10 and the QR code
    // with it.
    auto flagsFor = [&](std::uint8_t base) {
        ++done;
        return static_cast<std::uint8_t>(base | (a.cut && done == parts ? 0x10 : 0));
    };
    if (!a.text.empty()) {
        // Text takes its alignment as a separate argument and uses the flags for style; the other
        // parts carry the alignment in the flags byte itself.
        const auto style = flagsFor(static_cast<std::uint8_t>((a.bold ? 1 : 0) | (a.big ? 8 : 0)));
        s.need(s.reg().printText(utf8ToCp866(a.text), align, style), "print text");
    }
    if (!a.qr.empty()) s.need(s.reg().printQr(a.qr, flagsFor(align)), "print QR code");
    if (!a.barcode.empty())
        s.need(s.reg().printBarcode(static_cast<std::uint8_t>(a.barcodeKind), a.barcode,
                                    flagsFor(align)),
               "print barcode");
    if (!rows.empty())
        s.need(s.reg().printImage(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                  asBytes(rows), flagsFor(align)),
               "print image");
    s.out().fields()["printed"] = done;
}

// The request of raw: its code and its data, checked before anything is sent.
std::pair<std::uint16_t, Bytes> rawRequest(const std::string& codeText,
                                           const std::vector<std::string>& hexWords) {
    std::size_t used = 0;
    unsigned long code = 0;
    try {
        // Base 0 reads the prefix: "0x10" is 16, "16" is 16, and a leading zero means octal, so
        // "010" is 8. The count of characters used exposes trailing rubbish: "12x" stops after two
        // and is refused.
        code = std::stoul(codeText, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != codeText.size() || code > 0xFFFF)
        throw InputError("CODE: bad command code " + codeText);
    std::string hex;
    // The words are joined before decoding, so a byte may be split between two of them; only the
    // total number of digits has to be even.
    for (const auto& w : hexWords) hex += w;
    auto bytes = parseHex(hex);
    if (!bytes || hex.size() % 2 != 0) throw InputError("HEXDATA: bad hex data " + hex);
    // Too much data draws a warning only, and the request is still sent as typed.
    if (bytes->size() > host::kMaxRequestData)
        std::fprintf(stderr, "kktctl: warning: %zu data bytes; the register takes at most %zu\n",
                     bytes->size(), host::kMaxRequestData);
    return {static_cast<std::uint16_t>(code), *bytes};
}

// The reply as it came; a refusal still shows it, and exits 1.
void showRaw(Session& s, const Outcome& o) {
    if (!o.replied()) throw Stop{failureOf(o, "raw", s.opts().port)};
    // The fields are filled before the result is judged, so a refused command still shows its
    // whole reply.
    json& f = s.out().fields();
    f["result"] = resultJson(o.code);
    f["id"] = s.lastId;
    f["data"] = toHex(o.data, false);
    f["frame"] = toHex(s.lastFrame, false);
    // The empty message is what makes reportFailure print these fields as the normal output
    // instead of an error text.
    if (o.code != 0) throw Stop{{kExitRefused, "refused", "", o.code}};
}

}  // namespace

// The options write straight into cl, and the handlers capture it by reference and read it only
// when run, after the parse. The caller must keep cl alive until then.
void addServiceCommands(CLI::App& app, CommandLine& cl) {
    PrintArgs& pa = cl.print;
    auto* pr = app.add_subcommand("print", "print text, a QR code, a barcode or an image");
    pr->add_option("--text", pa.text, "text (UTF-8)");
    pr->add_option("--qr", pa.qr, "QR code content");
    pr->add_option("--barcode", pa.barcode, "barcode content");
    pr->add_option("--barcode-kind", pa.barcodeKind,
                   "1 to 4 (4: CODE128, the default) or 10 (PDF417)")
        ->check(CLI::IsMember({1, 2, 3, 4, 10}));
    pr->add_option("--image", pa.image, "a binary PBM file");
    pr->add_option("--align", pa.align, "left, centre or right")
        ->check(CLI::IsMember({"left", "centre", "center", "right"}));
    pr->add_flag("--bold", pa.bold, "emphasised text");
    pr->add_flag("--big", pa.big, "double-size text");
    pr->add_flag("--cut", pa.cut, "cut the paper afterwards");
    cl.on(pr, [&cl](Session& s) { print(s, cl.print); });
    auto* rw = app.add_subcommand("raw", "send command CODE with HEXDATA as it stands");
    rw->add_option("CODE", cl.rawCode, "decimal or 0x hex")->required();
    rw->add_option("HEXDATA", cl.rawHex, "data bytes in hex (several words are joined)");
    cl.on(rw, [&cl](Session& s) {
        // Built before s.raw is called, so a bad code or bad hex ends the command with nothing
        // sent.
        const auto [code, data] = rawRequest(cl.rawCode, cl.rawHex);
        showRaw(s, s.raw(code, data));
    });
    cl.on(app.add_subcommand("resend", "the byte 05: the register repeats its last reply"),
          [](Session& s) { showRaw(s, s.resend()); });
}

}  // namespace kkt::kktctl
