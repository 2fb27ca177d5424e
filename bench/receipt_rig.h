#pragma once
// A registered kktd with an open shift, against the FS emulator at the FS
// line speed and the virtual printer, and the host's round trip of one
// 10-item receipt (21, ten times 7, 22) next to its floor.
//
// The floor is what the protocol itself costs, per host command: the host
// link's 10 ms pause before its reply, plus the wire time (10 bits per byte)
// of every FS request and answer frame at the FS line's speed and of every
// byte to and from the printer at its speed (the virtual printer paces its
// line here as a real one does). Waiting for a first byte costs nothing of
// its own: the lines wake on it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "platform/platform.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/kkt_harness.h"

namespace kkt::bench {

using namespace std::chrono_literals;

inline constexpr int kFsBaud = 115200;
inline constexpr int kItems = 10;
inline constexpr double kBitsPerByte = 10.0;
inline constexpr std::size_t kFsFrameOverhead = 6;  // start byte, length, code, CRC

// Prescribed waits, ms.
inline constexpr double kHostReplyDelay = 10;
inline constexpr int kPrinterBaud = 57600;
inline constexpr double kPortOpenPause = 10;
inline constexpr double kPrinterResetPause = 500;

inline double wireMs(std::size_t bytes, int baud = kFsBaud) {
    return 1000.0 * kBitsPerByte * static_cast<double>(bytes) / baud;
}

inline double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

struct ReceiptRig {
    test::Device dev;
    std::unique_ptr<tools::HostClient> client;
    double startupMs = 0;  // the registered register's start to its first answer
    double startupFloorMs = 0;

    ReceiptRig() {
        tools::FsSimOptions fs;
        fs.baud = kFsBaud;
        dev.printerBaud = kPrinterBaud;
        dev.startWithEmulators({}, fs);
        attach();
        expect(319, test::admin(toBytes(test::kDeviceSerial)));
        const std::int64_t at = platform::clock().now() - 120;
        if (!dev.fsSim->withModel(
                [&](tools::FsModel& m) { return test::registerEmulatedFs(m, at); }))
            fail("the emulated FS refused its registration");
        restart();
        expect(17, test::beginData());
        expect(18, {});
    }

    void restart() {
        dev.process.reset();
        dev.fsSim->clearLog();
        const std::size_t printed0 = dev.printerSim->received().size();
        const auto t0 = std::chrono::steady_clock::now();
        dev.process = std::make_unique<test::KktProcess>(dev.root);
        // Asked again and again with short waits: kktd drops what came
        // before it listened, and the first answer is the figure.
        client = std::make_unique<tools::HostClient>(tools::HostClient::attach(dev.host.master()));
        while (!client->call(307, {}, 1, 25))
            if (msSince(t0) > 20000) fail("kktd did not answer");
        startupMs = msSince(t0);
        // The floor: the three ports' opening pauses, the printer reset's
        // pause, the wire time of what the FS and the printer exchanged
        // before the first answer, one after the other, and that answer's
        // own pause.
        startupFloorMs = 3 * kPortOpenPause + kPrinterResetPause + kHostReplyDelay +
                         wireMs(dev.printerSim->received().size() - printed0, kPrinterBaud);
        for (const auto& e : dev.fsSim->requestLog()) {
            startupFloorMs += wireMs(e.data.size() + kFsFrameOverhead);
            if (e.status) startupFloorMs += wireMs(e.answer.size() + kFsFrameOverhead);
        }
        quiet();
    }

    // Waits for the first answer to 307.
    void attach() {
        client = std::make_unique<tools::HostClient>(dev.client());
        if (!client->call(307, {}, 1, 20000)) fail("kktd did not answer");
        quiet();
    }

    // Lets the start-up banner finish before anything is measured.
    void quiet() {
        std::size_t last = SIZE_MAX;
        while (dev.printerSim->received().size() != last) {
            last = dev.printerSim->received().size();
            std::this_thread::sleep_for(150ms);
        }
    }

    tools::Reply expect(std::uint16_t code, const Bytes& data) {
        auto r = client->call(code, data, 0, 70000);
        if (!r) fail("no reply to " + std::to_string(code));
        if (r->code != 0) fail(std::to_string(code) + " answered " + std::to_string(r->code));
        return *r;
    }

    pid_t pid() const { return dev.process->pid(); }
};

struct Sample {
    double measuredMs = 0;
    double floorMs = 0;
    std::size_t exchanges = 0;
    std::size_t statusQueries = 0;
};

inline std::int64_t price(int n) {
    return 1000 + 100 * n;
}

// One receipt; the per-command sums go to perCommand when given.
inline Sample oneReceipt(ReceiptRig& rig,
                         std::map<std::uint16_t, std::pair<int, Sample>>* perCommand) {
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
        rig.dev.fsSim->clearLog();
        const std::size_t queries0 = rig.dev.printerSim->statusQueries();
        const std::size_t printed0 = rig.dev.printerSim->received().size();
        const auto t0 = std::chrono::steady_clock::now();
        rig.expect(code, data);
        Sample c;
        c.measuredMs = msSince(t0);
        const auto log = rig.dev.fsSim->requestLog();
        c.statusQueries = rig.dev.printerSim->statusQueries() - queries0;
        // Each status query is answered with one byte.
        double work = wireMs(rig.dev.printerSim->received().size() - printed0 + c.statusQueries,
                             kPrinterBaud);
        for (const auto& e : log) {
            work += wireMs(e.data.size() + kFsFrameOverhead);
            if (e.status) work += wireMs(e.answer.size() + kFsFrameOverhead);
        }
        c.floorMs = kHostReplyDelay + work;
        c.exchanges = log.size();
        s.measuredMs += c.measuredMs;
        s.floorMs += c.floorMs;
        s.exchanges += c.exchanges;
        s.statusQueries += c.statusQueries;
        if (perCommand) {
            auto& [calls, sum] = (*perCommand)[code];
            ++calls;
            sum.measuredMs += c.measuredMs;
            sum.floorMs += c.floorMs;
            sum.exchanges += c.exchanges;
            sum.statusQueries += c.statusQueries;
        }
    }
    return s;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace kkt::bench
