#pragma once
// Building printed texts line by line: consecutive lines of one format share
// a block. Private to the archive library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/base_doc.h"
#include "printing/printing.h"

namespace kkt::archive_detail {

class TextBlocks {
  public:
    // One line in the given font selector and attribute byte.
    TextBlocks& line(int font, std::uint8_t attributes, std::string text);
    TextBlocks& append(std::vector<PrintBlock> blocks);
    std::vector<PrintBlock> take() { return std::move(blocks_); }

  private:
    std::vector<PrintBlock> blocks_;
};

// Caption, TAB, value; and "%d.%m.%Y %H:%M" in local time: as on documents.
using ::kkt::tabbed;
inline std::string dateTimeText(std::int64_t instant) { return docTimeText(instant); }

}  // namespace kkt::archive_detail
