// The roll: the documents the printer received, listed, found, drawn and
// read back as text or bytes.
#include <algorithm>
#include <iterator>

#include "base/cp866.h"
#include "tools/bench/bench.h"
#include "tools/bench/bench_parts.h"
#include "tools/bench/fiscal_items.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

constexpr std::size_t kPngsKept = 200;

// The first QR code of the document, or an empty string.
std::string qrOf(const tools::escpos::Document& d) {
    for (const auto& e : d.elements)
        if (e.kind == tools::escpos::Element::Kind::Qr) return cp866ToUtf8(asText(e.data));
    return "";
}

}  // namespace

// What the document is: documents open with centred lines (the user, the
// address, ...) and the last of them is the title. The register centres
// with spaces, so a line is centred when its margins are about equal.
std::string titleOf(const tools::escpos::Document& d) {
    std::vector<std::string> lines;  // CP866, one byte a character
    std::size_t width = 0;
    for (const auto& e : d.elements) {
        if (e.kind != tools::escpos::Element::Kind::Line) continue;
        std::string text;
        for (const auto& r : e.runs) text += r.unknown ? "" : r.text;
        // For a line of spaces find_last_not_of gives npos, and npos + 1 is 0, so the whole line
        // is erased and skipped below.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text.empty()) continue;
        // The longest line stands for the width of the paper, so all lines must be gathered before
        // any margin is measured.
        width = std::max(width, text.size());
        lines.push_back(std::move(text));
    }
    std::string title;
    // Lines ahead of the first centred one are passed over, and the first uncentred one after it
    // ends the search, so centred lines further down do not count.
    for (const auto& l : lines) {
        // With a width of 20, a line of 14 characters that starts with 6 spaces has 6 on each side
        // and is centred. A line without leading spaces never is, even at full width.
        const std::size_t left = l.find_first_not_of(' ');
        const std::size_t right = width - l.size();
        const bool centred = left > 0 && (left > right ? left - right : right - left) <= 1;
        if (centred)
            title = l.substr(left);
        else if (!title.empty())
            break;
    }
    // Without a centred line the first line that is not blank serves as the title.
    if (title.empty() && !lines.empty())
        title = lines.front().substr(lines.front().find_first_not_of(' '));
    return cp866ToUtf8(title);
}

// The FD number the document prints ("ФД 12" on a line of its own), 0 for
// a document without one (the start-up banner, a copy's header).
std::uint32_t fdOf(const tools::escpos::Document& d) {
    // The lines are CP866, so the mark is converted once and compared byte by byte.
    static const std::string kFd = utf8ToCp866("ФД ");
    for (const auto& e : d.elements) {
        if (e.kind != tools::escpos::Element::Kind::Line) continue;
        std::string text;
        for (const auto& r : e.runs) text += r.unknown ? "" : r.text;
        const auto at = text.find_first_not_of(' ');
        // The mark counts only at the start of a line, after any spaces; in the middle of other
        // text it is passed over.
        if (at == std::string::npos || text.compare(at, kFd.size(), kFd) != 0) continue;
        std::uint64_t n = 0;
        // Ten digits are enough for 4294967295, and n has 64 bits, so it cannot overflow before
        // the range is checked.
        std::size_t i = at + kFd.size(), digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
            n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // A mark without digits, or with a number too large, does not end the search; the next
        // lines are still tried.
        if (digits > 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
    }
    return 0;
}

// An FD of 0 means none was found and goes to the page as null.
json documentSummary(const tools::escpos::Document& d) {
    const std::uint32_t fd = fdOf(d);
    return {{"number", d.number},
            {"title", titleOf(d)},
            {"qr", qrOf(d)},
            {"cut", d.cut},
            {"fd", fd ? json(fd) : json(nullptr)}};
}

Bytes rawOf(const tools::escpos::Document& d) {
    Bytes out;
    for (const auto& c : d.commands) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// Looks at the document being printed first, then at the finished ones; nullopt when neither has
// the number.
std::optional<tools::escpos::Document> findDocument(tools::PrinterSim& p, int number) {
    // The one printing answers to 0 and to its own number.
    if (auto pending = p.pendingDocument(); number == 0 || number == pending.number) return pending;
    for (auto& d : p.documents())
        if (d.number == number) return d;
    return std::nullopt;
}

// Newest first: the document being printed, if it has anything on it yet, then the finished ones
// in reverse.
json Bench::paper() {
    json list = json::array();
    const auto pending = printer_->pendingDocument();
    if (!pending.elements.empty()) {
        json p = documentSummary(pending);
        p["printing"] = true;
        list.push_back(p);
    }
    // Held in a variable because both iterators of the loop must come from the same list.
    const auto docs = printer_->documents();
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) list.push_back(documentSummary(*it));
    return list;
}

std::optional<json> Bench::paperEntry(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    json j = documentSummary(*d);
    j["text"] = d->text(options_.paperMm);
    // If the printer's JSON cannot be parsed, the entry still goes out, with an empty list of
    // commands.
    json decoded = json::parse(d->json(), nullptr, false);
    j["commands"] = decoded.is_discarded() ? json::array() : decoded["commands"];
    return j;
}

// Finished images are kept by number. The lock is not held while drawing, so two callers may draw
// the same document at once; the second just stores it again. Number 0 is not kept, as it means
// another document each time the printing moves on.
std::optional<Bytes> Bench::paperPng(int number) {
    if (number > 0) {
        std::lock_guard lock(pngMutex_);
        if (auto it = pngs_.find(number); it != pngs_.end()) return it->second;
    }
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    Bytes png = tools::escpos::encodePng(tools::escpos::renderBitmap(*d, options_.paperMm));
    if (png.empty()) return std::nullopt;
    if (number > 0 && d->cut) {  // one still printing is drawn again next time
        std::lock_guard lock(pngMutex_);
        pngs_[number] = png;
        // Bounds the images held in memory; one that is dropped is drawn again when asked for.
        if (pngs_.size() > kPngsKept) pngs_.erase(pngs_.begin());
    }
    return png;
}

// Lists the documents that pass every filter given, newest first with the one being printed on
// top. An empty `type` or `text`, or no `fd`, lets everything through.
json Bench::documents(const std::string& type, std::optional<std::uint32_t> fd,
                      const std::string& text) {
    // The archive's type of each FD, read once.
    const auto types = fs_->withModelRead([](const tools::FsModel& m) {
        std::map<std::uint32_t, std::string> t;
        for (const auto& d : m.archive()) t[d.number] = documentTypeName(d.type);
        return t;
    });
    std::vector<tools::escpos::Document> docs;
    if (auto p = printer_->pendingDocument(); !p.elements.empty()) docs.push_back(std::move(p));
    auto done = printer_->documents();
    // The finished documents come oldest first and are moved over in reverse; `done` is not used
    // after this.
    docs.insert(docs.end(), std::make_move_iterator(done.rbegin()),
                std::make_move_iterator(done.rend()));
    json out = json::array();
    for (const auto& d : docs) {
        json j = documentSummary(d);
        const std::uint32_t n = fdOf(d);
        const auto t = types.find(n);
        // A document without an FD number, or with one the archive does not have, is shown as
        // non-fiscal.
        j["type"] = n && t != types.end() ? t->second : "non-fiscal";
        j["printing"] = !d.cut;
        if (fd && n != *fd) continue;
        // `type` may be part of the archive's type name or of the printed title; upper and lower
        // case differ.
        if (!type.empty() && j["type"].get<std::string>().find(type) == std::string::npos &&
            j["title"].get<std::string>().find(type) == std::string::npos)
            continue;
        // Checked last, so the full text is made only for documents that passed the other filters.
        if (!text.empty() && d.text(options_.paperMm).find(text) == std::string::npos) continue;
        out.push_back(std::move(j));
    }
    return out;
}

std::optional<Bytes> Bench::paperRaw(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    return rawOf(*d);
}

std::optional<std::string> Bench::paperText(int number) {
    auto d = findDocument(*printer_, number);
    if (!d) return std::nullopt;
    return d->text(options_.paperMm);
}

// The images must go with the documents: paperPng looks among them before it asks the printer, so
// one left behind would still be served for a document that is gone.
void Bench::clearRoll() {
    printer_->clearDocuments();
    {
        std::lock_guard lock(pngMutex_);
        pngs_.clear();
    }
    events_.publish("roll-cleared", json::object());
}

}  // namespace kkt::bench
