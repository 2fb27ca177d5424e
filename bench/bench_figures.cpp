// The register's figures side by side in one run, each round trip next to
// its floor: 307 (answered by the link), a queued command (320, read a
// device setting: the work is the main thread's CPU time for it), a 10-item
// receipt; idle CPU and wake-ups with the USB configured and not; RSS after
// start and after a run of receipts; start-up to the first answer.
//   bench-figures [receipts] [idle seconds]   (default 10000, 10)
// scripts/bench.sh builds Release, runs this and adds the binary sizes.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/receipt_rig.h"

namespace {

using namespace kkt;
using namespace kkt::bench;

std::string procFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> tasks(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return out;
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
    for (const std::string& t : tasks(pid)) {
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

}  // namespace

int main(int argc, char** argv) {
    const long receipts = argc > 1 ? std::atol(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    constexpr int kCalls = 50;
    constexpr int kReceipts = 20;

    ReceiptRig rig;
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

    std::printf("kktd, Release, against the FS emulator at %d baud and the virtual printer\n",
                kFsBaud);
    std::printf("round trips (median)\n");
    row("307, answered by the link", t307.medianMs, kHostReplyDelay);
    char queued[64];
    std::snprintf(queued, sizeof queued, "320, queued (work %.3f ms)", t320.workMs);
    row(queued, t320.medianMs, kHostReplyDelay + t320.workMs);
    row("receipt of 10 items (21, 7 x 10, 22)", median(measured), median(floors));
    std::printf("  (goal: the receipt at most x 1.15 of its floor)\n");
    std::printf("idle over %d s            stat CPU   sched CPU   wake-ups/s (goal at most 2)\n",
                idleSeconds);
    std::printf("  USB configured          %6.3f %%   %6.3f %%   %8.1f\n", configured.statPercent,
                configured.runPercent, configured.wakeupsPerSecond);
    std::printf("  USB not configured      %6.3f %%   %6.3f %%   %8.1f\n", detached.statPercent,
                detached.runPercent, detached.wakeupsPerSecond);
    std::printf("memory\n");
    std::printf("  RSS after start          %6ld KiB  (goal at most 5120 KiB)\n", rssStart);
    std::printf(
        "  RSS after %ld receipts  %6ld KiB  (%+ld KiB from start, %+ld after the first 500; "
        "goal under +64)\n",
        receipts, rssEnd, rssEnd - rssStart, rssEnd - rssWarm);
    std::printf("  %.1f ms per receipt of one item (21, 7, 22)\n",
                receipts > 0 ? soakMs / static_cast<double>(receipts) : 0.0);
    row("start-up to the first answer", rig.startupMs, rig.startupFloorMs);
    std::printf("  (goal: start-up at most x 1.10 of its floor)\n");
    return 0;
}
