// Round trips through the real kktd over a pty, and its idle CPU.
//   bench-hostlink [--benchmark_* flags]
// 307 is answered by the link itself; 300 goes through the queue, the main
// loop and the dispatcher (and prints its line on a printer that answers).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "hostframe/frame.h"
#include "tests/support/kkt_harness.h"

namespace {

using namespace kkt;
using namespace std::chrono_literals;
const Crc16Table kTable = makeCrc16Table();

// One running device shared by the benchmarks and the idle measurements, with the bytes read from
// its host line but not yet cut into frames.
struct Rig {
    test::Device dev;
    // Kept between calls because a read can end inside a frame or run past one; the remainder
    // starts the next cut.
    Bytes pending;

    Rig() {
        dev.startWithPrinter();
        // Repeats 307 until the first answer, so start-up is over before anything is timed.
        for (int i = 0; i < 200 && !call(307, 1); ++i) {
        }
    }

    bool call(std::uint16_t code, std::uint32_t id) {
        test::writeBytes(dev.host.master(), hostframe::encodeRequest(kTable, code, id, {}));
        auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            Bytes more = test::readFor(dev.host.master(), 5);
            pending.insert(pending.end(), more.begin(), more.end());
            auto cut = hostframe::cutFrame(kTable, pending);
            if (cut.status == hostframe::Cut::NeedMore) continue;
            // Erased before the status is tested, so bytes that were consumed without yielding a
            // frame are dropped too and the loop reads on until the deadline.
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(cut.consumed));
            if (cut.status == hostframe::Cut::Frame) return true;
        }
        return false;
    }
};

Rig& rig() {
    // Built on the first call and reused after it, so start-up falls outside the timed intervals.
    static Rig r;
    return r;
}

void roundTrip(benchmark::State& state, std::uint16_t code) {
    Rig& r = rig();
    std::uint32_t id = 100;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!r.call(code, ++id)) state.SkipWithError("no reply");
        // With manual time this value alone is the iteration's reported time.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_RoundTrip307(benchmark::State& s) {
    roundTrip(s, 307);
}
void BM_RoundTrip300(benchmark::State& s) {
    roundTrip(s, 300);
}
// The fixed count keeps the library from choosing its own number of round trips.
BENCHMARK(BM_RoundTrip307)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RoundTrip300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// CPU seconds (user + system) the process has used.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so the split
    // starts two characters after the last ')', at field 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    // Skips fields 3 to 13, which leaves utime (14) and stime (15) next.
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both are in clock ticks: at 100 ticks a second, 250 ticks give 2.5 s.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double idleShare(pid_t pid, std::chrono::seconds span) {
    double c0 = cpuSeconds(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For example, 0.05 CPU seconds over 10 s of wall time give 0.5.
    return 100.0 * (cpuSeconds(pid) - c0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    Rig& r = rig();
    std::printf("idle CPU, waiting for frames:     %.3f %% of one core\n",
                idleShare(r.dev.process->pid(), 10s));
    r.dev.root.setUsbState("not attached");
    // Keeps the work caused by the state change out of the span measured next.
    std::this_thread::sleep_for(1s);
    std::printf("idle CPU, USB not configured:     %.3f %% of one core\n",
                idleShare(r.dev.process->pid(), 10s));
    benchmark::Shutdown();
    return 0;
}
