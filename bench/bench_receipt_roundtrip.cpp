// The host's round trip of a whole receipt (21, ten times 7, 22) through the
// real kktd against the FS emulator at the FS line speed, printed on the
// virtual printer, next to its floor: the waits the register's own design
// prescribes plus the wire time of every FS frame.
//   bench-receipt-roundtrip [receipts]   (default 20)
//
// The floor is a lower bound from the waits the register's design
// prescribes, worked out per host command from what that command did:
// - the host link's 10 ms pause before its reply, and its 10 ms poll for the
//   next frame (the client's request arrives just after the link looked);
// - the main thread's work: per FS exchange the 10 ms poll for the first
//   answer byte or, when longer, the wire time of request and answer frames
//   (10 bits per byte); per printer status query its 10 ms poll;
// - exec polls every 20 ms, so the work is seen on the next 20 ms tick after
//   it ends (one tick at least); the main loop's own 20 ms poll may align and
//   is counted as nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"
#include "platform/platform.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/kkt_harness.h"

namespace {

using namespace kkt;
using namespace std::chrono_literals;

constexpr int kBaud = 115200;
constexpr int kItems = 10;
constexpr double kBitsPerByte = 10.0;
constexpr std::size_t kFsFrameOverhead = 6;  // start byte, length, code, CRC

// Prescribed waits, ms.
constexpr double kHostReplyDelay = 10;
constexpr double kHostBytePoll = 10;
constexpr double kExecPoll = 20;
constexpr double kFsFirstBytePoll = 10;
constexpr double kPrinterStatusPoll = 10;

double wireMs(std::size_t bytes) {
    return 1000.0 * kBitsPerByte * static_cast<double>(bytes) / kBaud;
}

struct Rig {
    test::Device dev;
    std::unique_ptr<tools::HostClient> client;

    Rig() {
        tools::FsSimOptions fs;
        fs.baud = kBaud;
        dev.startWithEmulators({}, fs);
        attach();
        expect(319, test::admin(toBytes(test::kDeviceSerial)));
        const std::int64_t at = platform::clock().now() - 120;
        if (!dev.fsSim->withModel(
                [&](tools::FsModel& m) { return test::registerEmulatedFs(m, at); }))
            fail("the emulated FS refused its registration");
        dev.process.reset();
        dev.process = std::make_unique<test::KktProcess>(dev.root);
        attach();
        expect(17, test::beginData());
        expect(18, {});
    }

    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "bench-receipt-roundtrip: %s\n", why.c_str());
        std::exit(1);
    }

    void attach() {
        client = std::make_unique<tools::HostClient>(dev.client());
        if (!client->call(307, {}, 1, 20000)) fail("kktd did not answer");
        // Let the start-up banner finish before anything is measured.
        std::size_t last = SIZE_MAX;
        while (dev.printerSim->received().size() != last) {
            last = dev.printerSim->received().size();
            std::this_thread::sleep_for(150ms);
        }
    }

    void expect(std::uint16_t code, const Bytes& data) {
        auto r = client->call(code, data, 0, 70000);
        if (!r) fail("no reply to " + std::to_string(code));
        if (r->code != 0) fail(std::to_string(code) + " answered " + std::to_string(r->code));
    }
};

std::int64_t price(int n) {
    return 1000 + 100 * n;
}

struct Sample {
    double measuredMs = 0;
    double floorMs = 0;
    std::size_t exchanges = 0;
    std::size_t statusQueries = 0;
};

// Sums per host command over every measured receipt.
struct PerCommand {
    int calls = 0;
    Sample sum;
};
std::map<std::uint16_t, PerCommand> perCommand;

Sample oneReceipt(Rig& rig) {
    std::vector<std::pair<std::uint16_t, Bytes>> commands;
    commands.emplace_back(21, test::beginData());
    std::int64_t total = 0;
    for (int i = 0; i < kItems; ++i) {
        const std::string name = std::string("Товар "_cp866) + std::to_string(i);
        commands.emplace_back(7, test::item(name, price(i), 1, 1).serialize());
        total += price(i);
    }
    Bytes cash = Tlv().setVln(1031, total).serialize();
    commands.back().second.insert(commands.back().second.end(), cash.begin(), cash.end());
    commands.emplace_back(22, test::finishData(1, static_cast<std::uint64_t>(total)));

    Sample s;
    for (const auto& [code, data] : commands) {
        const Sample before = s;
        rig.dev.fsSim->clearLog();
        const std::size_t queries0 = rig.dev.printerSim->statusQueries();
        const auto t0 = std::chrono::steady_clock::now();
        rig.expect(code, data);
        s.measuredMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        const auto log = rig.dev.fsSim->requestLog();
        const std::size_t queries = rig.dev.printerSim->statusQueries() - queries0;
        double work = kPrinterStatusPoll * static_cast<double>(queries);
        for (const auto& e : log) {
            double wire = wireMs(e.data.size() + kFsFrameOverhead);
            if (e.status) wire += wireMs(e.answer.size() + kFsFrameOverhead);
            work += std::max(kFsFirstBytePoll, wire);
        }
        const double ticks = std::max(1.0, std::ceil(work / kExecPoll));
        s.floorMs += kHostReplyDelay + kHostBytePoll + ticks * kExecPoll;
        s.exchanges += log.size();
        s.statusQueries += queries;
        PerCommand& c = perCommand[code];
        ++c.calls;
        c.sum.measuredMs += s.measuredMs - before.measuredMs;
        c.sum.floorMs += s.floorMs - before.floorMs;
        c.sum.exchanges += log.size();
        c.sum.statusQueries += queries;
    }
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Rig rig;
    oneReceipt(rig);  // warm-up
    perCommand.clear();
    std::vector<double> measured, floors;
    Sample last;
    for (int i = 0; i < receipts; ++i) {
        last = oneReceipt(rig);
        measured.push_back(last.measuredMs);
        floors.push_back(last.floorMs);
    }
    const double m = median(measured);
    const double f = median(floors);
    std::printf("receipt of %d items (21, 7 x %d, 22), FS at %d baud, %d receipts\n", kItems,
                kItems, kBaud, receipts);
    std::printf("  FS exchanges per receipt:        %zu\n", last.exchanges);
    std::printf("  printer status queries:          %zu\n", last.statusQueries);
    std::printf("  measured round trip (median):    %.1f ms  (min %.1f, max %.1f)\n", m,
                *std::min_element(measured.begin(), measured.end()),
                *std::max_element(measured.begin(), measured.end()));
    std::printf("  floor (prescribed waits + wire): %.1f ms\n", f);
    std::printf("  measured / floor:                %.2f\n", f > 0 ? m / f : 0.0);
    std::printf(
        "  per command (mean): code, measured ms, floor ms, FS exchanges, status queries\n");
    for (const auto& [code, c] : perCommand) {
        const double n = c.calls;
        std::printf("    %3u  %7.1f  %7.1f  %5.1f  %4.1f\n", code, c.sum.measuredMs / n,
                    c.sum.floorMs / n, static_cast<double>(c.sum.exchanges) / n,
                    static_cast<double>(c.sum.statusQueries) / n);
    }
    return 0;
}
