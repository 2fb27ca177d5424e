// The register's figures side by side in one run, each round trip next to
// its floor: 307 (answered by the link), a queued command (320, read a
// device setting: the work is the main thread's CPU time for it), a 10-item
// receipt; idle CPU and wake-ups with the USB configured and not; RSS after
// start and after a run of receipts; start-up to the first answer (the median
// of five); where
// strace and valgrind are installed, system calls per byte on the lines,
// EEPROM bytes and instructions per receipt.
//   bench-figures [receipts] [idle seconds]   (default 10000, 10)
// scripts/bench.sh builds Release, runs this and adds the binary sizes.
// KKT_KKTD names another kktd to measure; KKT_BENCH_TABLE names a file that
// gets each figure as one line "figure<TAB>value<TAB>floor or goal", for
// scripts/bench.sh --compare.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/receipt_rig.h"
#include "bench/traced.h"
#include "settings/cash_status.h"

namespace {

using namespace kkt;
using namespace kkt::bench;

std::string procFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long statusField(const std::string& statusPath, const std::string& field) {
    std::istringstream in(procFile(statusPath));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// What the process has used so far: CPU by the tick counts of stat and by
// the scheduler's own nanoseconds, and its threads' wake-ups (switches).
struct Usage {
    double statSeconds = 0;
    double runSeconds = 0;
    long switches = 0;
};

Usage usage(pid_t pid) {
    Usage u;
    const std::string stat = procFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    u.statSeconds = (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const std::string& t : threads(pid)) {
        u.runSeconds += std::strtod(procFile(t + "/schedstat").c_str(), nullptr) / 1e9;
        u.switches += statusField(t + "/status", "voluntary_ctxt_switches") +
                      statusField(t + "/status", "nonvoluntary_ctxt_switches");
    }
    return u;
}

// The main thread's CPU seconds: the work the queued commands take.
double mainThreadSeconds(pid_t pid) {
    const std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return std::strtod(procFile(p + "/schedstat").c_str(), nullptr) / 1e9;
}

struct Idle {
    double statPercent = 0;
    double runPercent = 0;
    double wakeupsPerSecond = 0;
};

Idle idle(pid_t pid, int seconds) {
    const Usage a = usage(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage b = usage(pid);
    const double wall = msSince(t0) / 1000.0;
    return {100.0 * (b.statSeconds - a.statSeconds) / wall,
            100.0 * (b.runSeconds - a.runSeconds) / wall,
            static_cast<double>(b.switches - a.switches) / wall};
}

// Median round trip of one command, and the main thread's CPU per call.
struct Trip {
    double medianMs = 0;
    double workMs = 0;
};

Trip roundTrip(ReceiptRig& rig, std::uint16_t code, const Bytes& data, int calls) {
    std::vector<double> ms;
    const double cpu0 = mainThreadSeconds(rig.pid());
    for (int i = 0; i < calls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.expect(code, data);
        ms.push_back(msSince(t0));
    }
    return {median(ms), 1000.0 * (mainThreadSeconds(rig.pid()) - cpu0) / calls};
}

long rssKiB(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

void row(const char* what, double measured, double floor) {
    std::printf("  %-34s %9.2f ms  floor %8.2f ms  x %.2f\n", what, measured, floor,
                floor > 0 ? measured / floor : 0.0);
}

std::string format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// The figures for scripts/bench.sh --compare, when KKT_BENCH_TABLE names a file.
struct Table {
    std::FILE* out = nullptr;
    Table() {
        if (const char* f = std::getenv("KKT_BENCH_TABLE"); f && *f) out = std::fopen(f, "w");
    }
    ~Table() {
        if (out) std::fclose(out);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    void add(const std::string& figure, const std::string& value, const std::string& goal) {
        if (out) std::fprintf(out, "%s\t%s\t%s\n", figure.c_str(), value.c_str(), goal.c_str());
    }
};

std::string tempDir() {
    char dir[] = "/tmp/bench-figures.XXXXXX";
    if (!::mkdtemp(dir)) fail("no temporary folder");
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const long receipts = argc > 1 ? std::atol(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    constexpr int kCalls = 50;
    constexpr int kReceipts = 20;
    constexpr int kStartups = 5;

    ReceiptRig rig;
    // One start-up is one sample, with whatever else the machine did in it:
    // the median of five. Kept now: the callgrind window starts it again.
    std::vector<std::pair<double, double>> startups{{rig.startupMs, rig.startupFloorMs}};
    for (int i = 1; i < kStartups; ++i) {
        rig.restart();
        startups.emplace_back(rig.startupMs, rig.startupFloorMs);
    }
    std::sort(startups.begin(), startups.end());
    const auto [startupMs, startupFloorMs] = startups[startups.size() / 2];
    const long rssStart = rssKiB(rig.pid());

    std::this_thread::sleep_for(1s);
    const Idle configured = idle(rig.pid(), idleSeconds);
    rig.dev.root.setUsbState("not attached");
    std::this_thread::sleep_for(1s);
    const Idle detached = idle(rig.pid(), idleSeconds);
    rig.dev.root.setUsbState("configured");
    rig.attach();

    const Trip t307 = roundTrip(rig, 307, {}, kCalls);
    const Trip t320 = roundTrip(rig, 320, test::admin(Bytes{1}), kCalls);

    oneReceipt(rig, nullptr);  // warm-up
    std::vector<double> measured, floors;
    for (int i = 0; i < kReceipts; ++i) {
        const Sample s = oneReceipt(rig, nullptr);
        measured.push_back(s.measuredMs);
        floors.push_back(s.floorMs);
    }

    const Bytes items = test::cat(
        {test::item("Чай"_cp866, 2500, 2, 1).serialize(), Tlv().setVln(1031, 5000).serialize()});
    const Bytes finish = test::finishData(1, 5000);
    const auto soak0 = std::chrono::steady_clock::now();
    long rssWarm = rssStart;  // after the first block, which warms the allocator
    for (long i = 1; i <= receipts; ++i) {
        rig.expect(21, test::beginData());
        rig.expect(7, items);
        rig.expect(22, finish);
        if (i % 500 == 0) {
            // The emulators keep what they saw; the register's memory is measured.
            rig.dev.printerSim->clearDocuments();
            rig.dev.printerSim->clearReceived();
            rig.dev.fsSim->clearLog();
            const long rss = rssKiB(rig.pid());
            if (i == 500) rssWarm = rss;
            std::fprintf(stderr, "bench-figures: %ld receipts, RSS %ld KiB\n", i, rss);
        }
    }
    const double soakMs = msSince(soak0);
    const long rssEnd = rssKiB(rig.pid());

    // The traced windows last: callgrind restarts the register.
    constexpr int kTraced = 10;
    const std::string dir = tempDir();
    const Window traced = straceWindow(rig, kTraced, dir);
    std::string noInstructions;
    const auto instructions = callgrindWindow(rig, kTraced, dir, &noInstructions);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    std::printf(
        "kktd, Release, against the FS emulator at %d baud and the virtual printer "
        "paced at %d baud\n",
        kFsBaud, kPrinterBaud);
    std::printf("round trips (median)\n");
    row("307, answered by the link", t307.medianMs, kHostReplyDelay);
    char queued[64];
    std::snprintf(queued, sizeof queued, "320, queued (work %.3f ms)", t320.workMs);
    row(queued, t320.medianMs, kHostReplyDelay + t320.workMs);
    const double receiptMs = median(measured), receiptFloor = median(floors);
    row("receipt of 10 items (21, 7 x 10, 22)", receiptMs, receiptFloor);
    std::printf("  (goal: the receipt at most x 1.15 of its floor)\n");
    std::printf("idle over %d s            stat CPU   sched CPU   wake-ups/s (goal at most 2)\n",
                idleSeconds);
    std::printf("  USB configured          %6.3f %%   %6.3f %%   %8.1f\n", configured.statPercent,
                configured.runPercent, configured.wakeupsPerSecond);
    std::printf("  USB not configured      %6.3f %%   %6.3f %%   %8.1f\n", detached.statPercent,
                detached.runPercent, detached.wakeupsPerSecond);
    std::printf("memory\n");
    std::printf("  RSS after start          %6ld KiB  (goal at most 5120 KiB)\n", rssStart);
    const bool warmed = receipts >= 500;
    std::printf("  RSS after %ld receipts  %6ld KiB  (%+ld KiB from start", receipts, rssEnd,
                rssEnd - rssStart);
    if (warmed) std::printf(", %+ld after the first 500", rssEnd - rssWarm);
    std::printf("; goal under +64 after the first 500)\n");
    const double oneItemMs = receipts > 0 ? soakMs / static_cast<double>(receipts) : 0.0;
    std::printf("  %.1f ms per receipt of one item (21, 7, 22)\n", oneItemMs);
    row("start-up to the first answer", startupMs, startupFloorMs);
    std::printf("  (goal: start-up at most x 1.10 of its floor)\n");

    std::printf("inside kktd, over %d receipts of 10 items\n", kTraced);
    if (traced.why.empty()) {
        std::printf("  system calls per byte read, FS line    %6.3f  (goal at most 0.1)\n",
                    traced.fsCallsPerByte);
        std::printf("  system calls per byte read, host line  %6.3f  (goal at most 0.1)\n",
                    traced.hostCallsPerByte);
        std::printf("  EEPROM bytes read per receipt          %6.1f  (goal at most %zu)\n",
                    traced.eepromBytesPerReceipt, CashStatusData::kSize);
        std::printf(
            "  (strace -f -y attached for the window: the poll, read and ioctl calls on\n"
            "   each line's descriptor per byte read from it; the bytes that reads of\n"
            "   the EEPROM file returned)\n");
    } else {
        std::printf("  system calls per byte read, EEPROM bytes per receipt: n/a (%s)\n",
                    traced.why.c_str());
    }
    if (instructions)
        std::printf(
            "  instructions per receipt  %.0f  (callgrind: counters zeroed after one\n"
            "   receipt, dumped after the window, both threads, divided by its receipts)\n",
            *instructions);
    else
        std::printf("  instructions per receipt  n/a (%s)\n", noInstructions.c_str());

    Table table;
    const std::string na = "n/a";
    table.add("receipt of 10 items",
              format("%.1f ms (floor %.1f, x %.2f)", receiptMs, receiptFloor,
                     receiptFloor > 0 ? receiptMs / receiptFloor : 0),
              "x 1.15 of its floor");
    table.add("one-item receipt", format("%.1f ms", oneItemMs), "-");
    table.add("307 round trip", format("%.2f ms", t307.medianMs), "floor 10 ms");
    table.add("start-up to the first answer",
              format("%.1f ms (floor %.1f, x %.2f)", startupMs, startupFloorMs,
                     startupFloorMs > 0 ? startupMs / startupFloorMs : 0),
              "x 1.10 of its floor");
    table.add("idle wake-ups/s, USB configured", format("%.1f", configured.wakeupsPerSecond),
              "at most 2");
    table.add("idle wake-ups/s, USB not configured", format("%.1f", detached.wakeupsPerSecond),
              "at most 2");
    table.add("RSS after start", format("%.0f KiB", static_cast<double>(rssStart)),
              "at most 5120 KiB");
    table.add(warmed ? "RSS growth after the first 500 receipts" : "RSS growth over the receipts",
              format("%+.0f KiB", static_cast<double>(rssEnd - (warmed ? rssWarm : rssStart))),
              "under 64 KiB after the first 500");
    table.add("system calls per byte, FS line",
              traced.why.empty() ? format("%.3f", traced.fsCallsPerByte) : na, "at most 0.1");
    table.add("system calls per byte, host line",
              traced.why.empty() ? format("%.3f", traced.hostCallsPerByte) : na, "at most 0.1");
    table.add("EEPROM bytes read per receipt",
              traced.why.empty() ? format("%.1f", traced.eepromBytesPerReceipt) : na,
              "at most " + std::to_string(CashStatusData::kSize));
    table.add("instructions per receipt (x86-64)",
              instructions ? format("%.0f", *instructions) : na, "-");
    return 0;
}
