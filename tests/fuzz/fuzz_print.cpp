// Print layout from arbitrary host texts and format words: line breaking
// must end, and on narrow paper no printed line may exceed the line width.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printing/printing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteReader r(kkt::ByteView(data, size));
    auto word = r.u32();
    auto kind = r.u8();
    if (!word || !kind) return 0;
    kkt::PrintFormat format(*word);
    kkt::ByteView content = r.rest();
    // Small input bytes are mostly control codes: make some of them spaces.
    std::string text = kkt::asText(content);
    for (char& c : text)
        if (c == 0x01) c = ' ';

    std::string wrapped = kkt::wrapLine(text, format);
    if (!format.widePaper()) {
        const auto width = static_cast<std::size_t>(kkt::lineWidth(format));
        std::size_t start = 0;
        for (std::size_t nl = wrapped.find('\n');; nl = wrapped.find('\n', start)) {
            std::size_t end = nl == std::string::npos ? wrapped.size() : nl;
            if (end - start > width) __builtin_trap();
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }

    kkt::PrintBlock block = kkt::PrintBlock::text(std::vector<std::string>{}, format);
    block.addLines(text);
    (void)kkt::render(block, (*kind & 1) != 0);
    block.setBarcode(text, static_cast<std::int8_t>(*kind));
    (void)kkt::render(block);
    block.setQr(text);
    kkt::Bytes qr = kkt::render(block);
    if (!qr.empty() && qr.size() != content.size() + 12 + 9 + 8 + 8 + 8 + 8) __builtin_trap();
    return 0;
}
