/*
 * Collects printed output in as few blocks as it can, by comparing each new line or block with the
 * last one held.
 */
#include "archive/text_blocks.h"

#include "platform/platform.h"

namespace kkt::archive_detail {

TextBlocks& TextBlocks::line(int font, std::uint8_t attributes, std::string text) {
    const PrintFormat format = PrintFormat::standard().setFont(font).setAttributes(attributes);
    // The kind is checked as well as the format, so text lines never land in a block of another
    // kind.
    if (blocks_.empty() || !(blocks_.back().format == format) ||
        blocks_.back().kind != PrintBlock::Kind::Text)
        blocks_.push_back(PrintBlock::text(std::vector<std::string>{}, format));
    blocks_.back().lines.push_back(std::move(text));
    return *this;
}

TextBlocks& TextBlocks::append(std::vector<PrintBlock> blocks) {
    for (PrintBlock& b : blocks) {
        if (blocks_.empty() || !blocks_.back().merge(b)) blocks_.push_back(std::move(b));
    }
    return *this;
}

}  // namespace kkt::archive_detail
