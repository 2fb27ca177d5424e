// The FS exchange over a pseudo-terminal (the answer is read one byte at a
// time) and the parse of a fiscal document into each TLV container.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include "base/cp866.h"
#include "fiscaldata/fiscaldata.h"
#include "fs/fs.h"
#include "tests/fs/fs_standin.h"

namespace kkt {
namespace {

constexpr std::size_t kAnswerSize = 1024;

// A scripted FS answers every request with 1 KiB of data: one full round
// trip per iteration, including the 10 ms polls for the first answer byte.
void BM_FsExchange1KiB(benchmark::State& state) {
    const Bytes frame = test::fsFrame(0, Bytes(kAnswerSize, 0x5A));
    test::FsStandIn fs([&](const Bytes&) { return test::Answer{{0, frame}}; });
    FsLink link(fs.port());
    FsRep rep;
    for (auto _ : state) {
        if (!link.exec(FsReq(0x46), rep, 2000).ok()) state.SkipWithError("exchange failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FsExchange1KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same answer already waiting in the line when the request goes out:
// what is left is the cost of collecting 1030 bytes one read at a time.
void BM_FsExchange1KiBWaiting(benchmark::State& state) {
    auto pty = tools::Pty::create();
    if (!pty) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const Bytes frame = test::fsFrame(0, Bytes(kAnswerSize, 0x5A));
    FsLink link(pty->slavePath());
    FsRep rep;
    std::uint8_t sink[64];
    for (auto _ : state) {
        state.PauseTiming();
        if (::write(pty->master(), frame.data(), frame.size()) !=
            static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("write failed");
            break;
        }
        state.ResumeTiming();
        if (!link.exec(FsReq(0x46), rep, 2000).ok()) state.SkipWithError("exchange failed");
        state.PauseTiming();
        pollfd p{pty->master(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && ::read(pty->master(), sink, sizeof sink) > 0) {
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FsExchange1KiBWaiting)->Unit(benchmark::kMicrosecond);

// A receipt-like document of about 4 KiB: dates, numbers, texts and item
// structures with their own children.
Bytes document4KiB() {
    TlvList items;
    while (serializeTlvList(items).size() < 4096 - 80) {
        TlvList product = {Tlv().setText(1030, "Молоко пастеризованное 3,2% 1 л"_cp866),
                           Tlv().setVln(1079, 8990),
                           Tlv().setFvln(1023, Decimal(1000, 2000)),
                           Tlv().setVln(1043, 17980),
                           Tlv().setByte(1199, 1),
                           Tlv().setByte(1214, 4),
                           Tlv().setByte(1212, 1)};
        items.push_back(Tlv().setStruct(1059, product));
        items.push_back(Tlv().setU32(1012, 1700000000));
        items.push_back(Tlv().setInn(1018, "7707083893"));
    }
    return serializeTlvList(items);
}

template <typename Parse>
void parseBench(benchmark::State& state, Parse parse) {
    const Bytes doc = document4KiB();
    for (auto _ : state) {
        bool ok = false;
        auto c = parse(ByteView(doc), &ok);
        benchmark::DoNotOptimize(c);
        if (!ok) state.SkipWithError("document did not parse");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    state.counters["bytes"] = static_cast<double>(doc.size());
}

void BM_ParseTlvList(benchmark::State& state) {
    parseBench(state, [](ByteView b, bool* ok) { return parseTlvList(b, ok); });
}
void BM_ParseTlvMap(benchmark::State& state) {
    parseBench(state, [](ByteView b, bool* ok) { return parseTlvMap(b, ok); });
}
void BM_ParseTlvMultiMap(benchmark::State& state) {
    parseBench(state, [](ByteView b, bool* ok) { return parseTlvMultiMap(b, ok); });
}
BENCHMARK(BM_ParseTlvList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTlvMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTlvMultiMap)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kkt

BENCHMARK_MAIN();
