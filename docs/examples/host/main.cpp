// Sells one receipt through the host library and says what became of it.
//   sell PORT
#include <cstdio>
#include <string>

#include "base/cp866.h"
#include "tools/hostclient/kkthost.h"

namespace host = kkt::host;

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: sell PORT\n"), 2;
    std::string error;
    auto client = host::HostClient::open(argv[1], &error);  // ours alone, or "port busy"
    if (!client) return std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str()), 3;
    host::Register reg(std::move(*client));  // administrator 20, password 30

    host::Receipt receipt;
    using host::Vat;
    receipt.items.push_back({.name = kkt::utf8ToCp866("Хлеб"), .price = 4590, .vat = Vat::Rate22});
    receipt.items.push_back({.name = kkt::utf8ToCp866("Яблоки"),  // 1.250 kg at 129.90
                             .price = 12990,
                             .quantity = 1250,
                             .quantityPlaces = 3,
                             .vat = Vat::Rate10,
                             .unit = *host::unitByName("кг")});
    receipt.cash = 20828;
    receipt.cashGiven = 25000;  // the change is printed under the receipt

    try {
        const host::Sale sale = reg.sell(host::planReceipt(receipt));  // checked before sending
        std::printf("%s\n", sale.message().c_str());
        if (sale.outcome.replied() && sale.outcome.code != 0)
            std::printf("result %s\n", host::describeResult(sale.outcome.code).c_str());
        // Signed is fiscal even when the printer failed: never sell it again.
        return sale.state == host::SaleState::Done ? 0 : 1;
    } catch (const host::PlanError& e) {
        std::fprintf(stderr, "%s\n", e.what());  // names the field; nothing was sent
        return 2;
    }
}
