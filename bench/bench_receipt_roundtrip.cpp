// The host's round trip of a whole receipt (21, ten times 7, 22) through the
// real kktd against the FS emulator at the FS line speed, printed on the
// virtual printer, next to its floor (bench/receipt_rig.h says how it is
// worked out), with the figures per host command.
//   bench-receipt-roundtrip [receipts]   (default 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/receipt_rig.h"

int main(int argc, char** argv) {
    using namespace kkt::bench;
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    ReceiptRig rig;
    oneReceipt(rig, nullptr);  // warm-up
    std::map<std::uint16_t, std::pair<int, Sample>> perCommand;
    std::vector<double> measured, floors;
    Sample last;
    for (int i = 0; i < receipts; ++i) {
        last = oneReceipt(rig, &perCommand);
        measured.push_back(last.measuredMs);
        floors.push_back(last.floorMs);
    }
    const double m = median(measured);
    const double f = median(floors);
    std::printf("receipt of %d items (21, 7 x %d, 22), FS at %d baud, %d receipts\n", kItems,
                kItems, kFsBaud, receipts);
    std::printf("  FS exchanges per receipt:        %zu\n", last.exchanges);
    std::printf("  printer status queries:          %zu\n", last.statusQueries);
    std::printf("  measured round trip (median):    %.1f ms  (min %.1f, max %.1f)\n", m,
                *std::min_element(measured.begin(), measured.end()),
                *std::max_element(measured.begin(), measured.end()));
    std::printf("  floor (prescribed waits + wire): %.1f ms\n", f);
    std::printf("  measured / floor:                %.2f\n", f > 0 ? m / f : 0.0);
    std::printf(
        "  per command (mean): code, measured ms, floor ms, FS exchanges, status queries\n");
    for (const auto& [code, entry] : perCommand) {
        const auto& [calls, sum] = entry;
        const double n = calls;
        std::printf("    %3u  %7.1f  %7.1f  %5.1f  %4.1f\n", code, sum.measuredMs / n,
                    sum.floorMs / n, static_cast<double>(sum.exchanges) / n,
                    static_cast<double>(sum.statusQueries) / n);
    }
    return 0;
}
