// Layout cost of a typical receipt: its text block, a long wrapped note and
// the QR code, on narrow paper.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "printing/printing.h"

namespace {

using kkt::PrintFormat;

// Two lines per item, 80 in all: item 0 gives a name line ending in 100.00 and a quantity line,
// and item 39 ends in 139.00.
std::vector<std::string> receiptLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
        lines.push_back("Item " + std::to_string(i) + " of a longish description text\t" +
                        std::to_string(100 + i) + ".00");
        lines.push_back("1.000 x " + std::to_string(100 + i) + ".00\t=" + std::to_string(100 + i) +
                        ".00");
    }
    return lines;
}

void BM_RenderReceiptBlock(benchmark::State& state) {
    // Built once outside the loop, so the timing covers render alone and not the making of the
    // strings.
    auto block =
        kkt::PrintBlock::text(receiptLines(), PrintFormat::make(57, 0, PrintFormat::kLeft));
    for (auto _ : state) benchmark::DoNotOptimize(kkt::render(block, true));
}
BENCHMARK(BM_RenderReceiptBlock);

void BM_WrapLongParagraph(benchmark::State& state) {
    // The phrase is 22 characters long, so the loop stops after 91 copies, at 2002 characters.
    std::string text;
    while (text.size() < 2000) text += "word and another word ";
    const auto f = PrintFormat::make(57, 0, PrintFormat::kCentre);
    for (auto _ : state) benchmark::DoNotOptimize(kkt::wrapLine(text, f));
}
BENCHMARK(BM_WrapLongParagraph);

void BM_RenderReceiptQr(benchmark::State& state) {
    const std::string content =
        "t=20250101T1200&s=1234.00&fn=9999078900001234&i=12345&fp=1234567890&n=1";
    const auto f = PrintFormat::make(57, 0, PrintFormat::kCentre);
    // The conversion to bytes is inside the loop and counts towards the time; DoNotOptimize keeps
    // the compiler from discarding the unused result.
    for (auto _ : state) benchmark::DoNotOptimize(kkt::renderQr(kkt::asBytes(content), f));
}
BENCHMARK(BM_RenderReceiptQr);

}  // namespace

BENCHMARK_MAIN();
