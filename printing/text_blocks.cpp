/*
 * Builds the text blocks of documents and reports and turns finished blocks into printer bytes.
 * Captions and names go through printable() here, while textBlock and TextBlocks::line take their
 * text as given. TextBlocks collects lines and whole blocks in print order, and renderText joins a
 * finished list into one byte string.
 */
#include "printing/text_blocks.h"

#include <cstdio>

#include "base/cp866.h"
#include "platform/platform.h"

namespace kkt {
namespace {

constexpr int kSignFont = 3;
constexpr std::uint8_t kCentreBold = PrintFormat::kCentre | PrintFormat::kEmphasised;

}  // namespace

PrintBlock textBlock(int font, std::uint8_t attributes, std::vector<std::string> lines) {
    return PrintBlock::text(std::move(lines),
                            PrintFormat::make(defaultPaperWidth(), font, attributes));
}

std::string tabbed(std::string_view caption, std::string_view value) {
    std::string s = printable(caption);
    s += '\t';
    s += printable(value);
    return s;
}

std::string cashierLine(std::string_view name, CashierLayout layout) {
    if (name.empty()) return {};
    constexpr std::string_view kCaption = "КАССИР"_cp866;
    // Only the search uses the upper-cased copy; the name prints in its own case.
    const std::string upper = upperCp866(name);
    if (layout == CashierLayout::Tabbed) {
        if (upper.find(kCaption) != std::string::npos) return printable(name);
        return tabbed(kCaption, name);
    }
    if (upper.starts_with(kCaption)) return " " + printable(name);
    return std::string(kCaption) + " " + printable(name);
}

std::string docTimeText(std::int64_t instant) {
    return platform::formatLocal(instant, "%d.%m.%Y %H:%M");
}

PrintBlock fiscalSignBlock(std::uint32_t fiscalSign) {
    // Padded with zeros: 1234567 gives 0001234567. The largest 32-bit value has ten digits, so the
    // buffer also holds the NUL.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010u", static_cast<unsigned>(fiscalSign));
    return textBlock(kSignFont, kCentreBold, {std::string("ФП"_cp866) + " " + digits});
}

Bytes renderText(const DocText& text, bool withCut) {
    Bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut belongs to the last block, so an empty text gives no bytes and no cut.
        Bytes part = render(text[i], withCut && i + 1 == text.size());
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TextBlocks& TextBlocks::line(int font, std::uint8_t attributes, std::string text) {
    const PrintFormat format = PrintFormat::standard().setFont(font).setAttributes(attributes);
    // empty() is tested first because back() needs a block.
    if (blocks_.empty() || !(blocks_.back().format == format) ||
        blocks_.back().kind != PrintBlock::Kind::Text)
        blocks_.push_back(PrintBlock::text(std::vector<std::string>{}, format));
    blocks_.back().lines.push_back(std::move(text));
    return *this;
}

TextBlocks& TextBlocks::append(std::vector<PrintBlock> blocks) {
    for (PrintBlock& b : blocks) {
        // A block is moved only after merge() has refused it.
        if (blocks_.empty() || !blocks_.back().merge(b)) blocks_.push_back(std::move(b));
    }
    return *this;
}

}  // namespace kkt
