// Sells one item for cash and prints the fiscal sign: the whole receipt
// sequence through the host library.
//   sell PORT
#include <cstdio>
#include <string>

#include "base/cp866.h"
#include "tools/hostclient/kkthost.h"

using namespace kkt;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sell PORT\n");
        return 2;
    }
    std::string error;
    auto client = tools::HostClient::open(argv[1], &error);
    if (!client) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], error.c_str());
        return 3;
    }
    host::Register reg(std::move(*client));  // administrator 20, password 30

    const std::int64_t price = *host::parseAmount("45.90");
    host::TlvWriter item;
    item.byte(1212, 1)                    // goods
        .text(1030, utf8ToCp866("Хлеб"))  // name, CP866 on the wire
        .byte(1214, 4)                    // full settlement
        .byte(1199, 2)                    // VAT 10 %
        .vln(1079, price)                 // price in kopecks
        .fvln(1023, 0, 1)                 // quantity 1
        .vln(1043, price);                // item sum
    host::TlvWriter data;
    data.byte(1055, 1).nested(1059, item).vln(1031, price);  // tax system, item, cash

    // Each step answers a result; a refused step leaves the document open,
    // so cancel it. A lost reply is already fetched again with 05 inside
    // call(): never send the command a second time.
    host::Outcome o = reg.begin(21);
    if (o.ok()) o = reg.addData(data.data());
    if (o.ok()) o = reg.finishReceipt(1, static_cast<std::uint64_t>(price));
    if (!o.ok()) {
        if (o.replied()) reg.cancel();
        std::fprintf(stderr, "refused: %u %s\n", o.code, o.error.c_str());
        return 1;
    }
    auto done = host::decodeDocumentDone(o.data);
    std::printf("receipt %u, FD %u, fiscal sign %010u\n", done->number, done->fd, done->fiscalSign);
    return 0;
}
