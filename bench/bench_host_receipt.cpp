// A whole receipt of ten items sold through the host library (Register::sell)
// against the real kktd, the FS emulator at the FS line speed and the
// virtual printer: each item in its own 7, then the items batched into one.
//   bench-host-receipt [receipts]   (default 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/receipt_rig.h"
#include "tools/hostclient/kkthost.h"

int main(int argc, char** argv) {
    using namespace kkt;
    using namespace kkt::bench;
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    ReceiptRig rig;
    host::Register reg(rig.dev.client());
    host::Receipt r;
    for (int i = 0; i < kItems; ++i) {
        host::Item it;
        it.name = std::string("Товар "_cp866) + std::to_string(i);
        it.price = price(i);
        r.items.push_back(it);
    }
    std::printf("receipt of %d items through the host library, FS at %d baud, %d receipts\n",
                kItems, kFsBaud, receipts);
    for (std::size_t batch : {std::size_t{0}, host::kMaxRequestData}) {
        const host::ReceiptPlan plan = host::planReceipt(r, batch);
        std::vector<double> ms;
        for (int i = 0; i <= receipts; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const host::Sale sale = reg.sell(plan);
            if (sale.state != host::SaleState::Done) fail(sale.message());
            if (i > 0) ms.push_back(msSince(t0));  // the first one warms up
        }
        std::printf("  %-28s %2zu requests  median %.1f ms  (min %.1f, max %.1f)\n",
                    batch == 0 ? "one item per 7:" : "items batched into one 7:",
                    plan.steps.size() + 2, median(ms), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()));
    }
    return 0;
}
