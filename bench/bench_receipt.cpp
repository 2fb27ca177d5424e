// A receipt of 100 items, plain and marked: loading each item from the
// host's 1059 structure (with its 2007 marking for marked goods), checking,
// building the FS structure, and laying out the printed lines.
//   bench-receipt [--benchmark_* flags]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "fiscaldata/receipt_operation.h"
#include "printing/printing.h"

namespace {

using namespace kkt;

constexpr int kItems = 100;

// The items as the host sends them: a varied name, price and quantity, a
// unit, and for every fourth item an industry requisite.
std::vector<TlvList> hostItems() {
    std::vector<TlvList> out;
    for (int i = 0; i < kItems; ++i) {
        SimpleReceiptOperation op;
        op.subjectType = 1;
        op.name = std::string("Товар номер "_cp866) + std::to_string(i);
        op.setPrice(Decimal(Decimal::kMoney, 1999 + 37 * i));
        op.quantity = Decimal(Decimal::kQuantity, 100000 + 25000 * (i % 5));
        op.vatRate = static_cast<std::uint8_t>(1 + i % 12);
        op.unitOfMeasure = i % 3 ? 0 : 11;
        if (i % 4 == 0) op.industryRequisites.push_back({"30", 1706734800, "477", "mode=1"});
        out.push_back({op.toTlv()});
    }
    return out;
}

// The same items with a marking code each, sent after the item.
std::vector<TlvList> markedItems() {
    std::vector<TlvList> out = hostItems();
    for (TlvList& items : out)
        items.push_back(
            Tlv().setStruct(2007, {Tlv().setText(2000,
                                                 "0104600439931256"
                                                 "21ABC123"
                                                 "\x1D"
                                                 "91EE06"
                                                 "\x1D"
                                                 "92YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=")}));
    return out;
}

// One receipt: its items and the kind of item they load into.
struct Receipt {
    std::vector<TlvList> host;
    bool marked = false;
};

std::vector<ReceiptOperationPtr> loaded(const Receipt& r) {
    std::vector<ReceiptOperationPtr> ops;
    for (const TlvList& items : r.host) {
        ReceiptOperationPtr op = r.marked ? std::make_shared<ReceiptOperation>()
                                          : std::make_shared<SimpleReceiptOperation>();
        op->load(parseTlvList(items.front()));
        for (auto t = items.begin() + 1; t != items.end(); ++t) op->loadOne(*t);
        ops.push_back(op);
    }
    return ops;
}

void load(benchmark::State& state, const Receipt& r) {
    for (auto _ : state) benchmark::DoNotOptimize(loaded(r));
    state.SetItemsProcessed(state.iterations() * kItems);
}

void validate(benchmark::State& state, const Receipt& r) {
    const auto ops = loaded(r);
    for (const auto& op : ops)
        if (!op->isValid()) state.SkipWithError("an item does not pass its checks");
    for (auto _ : state)
        for (const auto& op : ops) benchmark::DoNotOptimize(op->validate());
    state.SetItemsProcessed(state.iterations() * kItems);
}

void toTlv(benchmark::State& state, const Receipt& r) {
    const auto ops = loaded(r);
    for (auto _ : state) {
        TlvList fs;
        for (const auto& op : ops) fs.push_back(op->toTlv());
        benchmark::DoNotOptimize(serializeTlvList(fs));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void print(benchmark::State& state, const Receipt& r) {
    setDefaultPaperWidth(57);
    const auto ops = loaded(r);
    for (auto _ : state)
        for (const auto& op : ops) benchmark::DoNotOptimize(render(op->printBlock()));
    state.SetItemsProcessed(state.iterations() * kItems);
}

}  // namespace

BENCHMARK_CAPTURE(load, plain, Receipt{hostItems(), false});
BENCHMARK_CAPTURE(load, marked, Receipt{markedItems(), true});
BENCHMARK_CAPTURE(validate, plain, Receipt{hostItems(), false});
BENCHMARK_CAPTURE(validate, marked, Receipt{markedItems(), true});
BENCHMARK_CAPTURE(toTlv, plain, Receipt{hostItems(), false});
BENCHMARK_CAPTURE(toTlv, marked, Receipt{markedItems(), true});
BENCHMARK_CAPTURE(print, plain, Receipt{hostItems(), false});
BENCHMARK_CAPTURE(print, marked, Receipt{markedItems(), true});

BENCHMARK_MAIN();
