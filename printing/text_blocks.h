#pragma once
// Building the printed texts of documents and reports: consecutive lines of
// one format share a block.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "printing/print_block.h"

namespace kkt {

// The printed form of a document part.
using DocText = std::vector<PrintBlock>;

// One text block in the default paper width with the given font selector
// and attribute byte.
PrintBlock textBlock(int font, std::uint8_t attributes, std::vector<std::string> lines);
// Caption, TAB, value: the caption at the left margin, the value flush right.
// Either may come from outside: both are made printable.
std::string tabbed(std::string_view caption, std::string_view value);
// How a document lays out its cashier line.
enum class CashierLayout {
    Tabbed,  // "КАССИР", TAB, name; the name alone when the word is anywhere in it
    Spaced,  // "КАССИР name"; " name" when the name begins with the word
};
// The cashier's line in the document's layout (the word matched in any
// case); empty without a name. The name is made printable.
std::string cashierLine(std::string_view name, CashierLayout layout);
// "%d.%m.%Y %H:%M" in local time.
std::string docTimeText(std::int64_t instant);
// "ФП" and the fiscal sign in ten digits, in font 3, centred and bold.
PrintBlock fiscalSignBlock(std::uint32_t fiscalSign);
// The printer bytes of every block in order, then the cut when asked.
Bytes renderText(const DocText& text, bool withCut = false);

class TextBlocks {
  public:
    // One line in the given font selector and attribute byte.
    TextBlocks& line(int font, std::uint8_t attributes, std::string text);
    TextBlocks& append(std::vector<PrintBlock> blocks);
    std::vector<PrintBlock> take() { return std::move(blocks_); }

  private:
    std::vector<PrintBlock> blocks_;
};

}  // namespace kkt
