// A long run of receipts through the host link against the FS emulator and
// the virtual printer, sampling kktd's resident memory, open descriptors and
// threads as it goes, to show that they stay flat.
//   bench-soak [receipts] [every]   (default 10000, a sample every 500)
// Exits 1 when a receipt fails, 2 when the memory grew by 64 KiB or more
// after the first receipt, or the descriptors or threads grew at all.
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "platform/platform.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/kkt_harness.h"

namespace {

using namespace kkt;

constexpr long kMaxRssGrowthKiB = 64;

struct Sample {
    long receipts = 0;
    long rssKiB = 0;
    long fds = 0;
    long threads = 0;
    double seconds = 0;
};

long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

long openDescriptors(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    long n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench-soak: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const long receipts = argc > 1 ? std::atol(argv[1]) : 10000;
    const long every = argc > 2 ? std::atol(argv[2]) : 500;
    if (receipts <= 0 || every <= 0) fail("usage: bench-soak [receipts] [every]");

    test::Device dev;
    dev.startWithEmulators();
    auto client = std::make_unique<tools::HostClient>(dev.client());
    auto expect = [&](std::uint16_t code, const Bytes& data) {
        auto r = client->call(code, data, 0, 70000);
        if (!r) fail("no answer to " + std::to_string(code));
        if (r->code != 0)
            fail("command " + std::to_string(code) + " answered " + std::to_string(r->code));
        return *r;
    };
    if (!client->call(307, {}, 1, 20000)) fail("kktd did not answer");
    expect(319, test::admin(toBytes(test::kDeviceSerial)));
    const std::int64_t at = platform::clock().now() - 120;
    if (!dev.fsSim->withModel([&](tools::FsModel& m) { return test::registerEmulatedFs(m, at); }))
        fail("the emulated FS refused its registration");
    dev.process.reset();
    dev.process = std::make_unique<test::KktProcess>(dev.root);
    *client = dev.client();  // listening: what came before is dropped
    if (!client->call(307, {}, 1, 20000)) fail("kktd did not answer after the restart");
    expect(17, test::beginData());
    expect(18, {});

    const Bytes items = test::cat(
        {test::item("Чай"_cp866, 2500, 2, 1).serialize(), Tlv().setVln(1031, 5000).serialize()});
    const Bytes finish = test::finishData(1, 5000);
    const pid_t pid = dev.process->pid();
    const auto began = std::chrono::steady_clock::now();
    std::vector<Sample> samples;
    auto sample = [&](long done) {
        dev.printerSim->clearDocuments();
        dev.printerSim->clearReceived();
        dev.fsSim->clearLog();
        Sample s{done, statusField(pid, "VmRSS"), openDescriptors(pid), statusField(pid, "Threads"),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
        samples.push_back(s);
        std::printf("%8ld receipts  RSS %6ld KiB  fds %3ld  threads %2ld  %8.1f s\n", s.receipts,
                    s.rssKiB, s.fds, s.threads, s.seconds);
        std::fflush(stdout);
    };
    sample(0);
    for (long i = 1; i <= receipts; ++i) {
        expect(21, test::beginData());
        expect(7, items);
        expect(22, finish);
        if (i == 1 || i % every == 0) sample(i);
    }

    // The first receipt pages in the code of its path and warms the allocator;
    // the growth that counts is from its end on (from the start it is printed too).
    const Sample& start = samples.front();
    const Sample& first = samples.size() > 2 ? samples[1] : samples.front();
    const Sample& last = samples.back();
    long peak = 0;
    for (const Sample& s : samples) peak = std::max(peak, s.rssKiB);
    std::printf(
        "RSS at start %ld KiB, after the first receipt %ld KiB (growth from the start %ld KiB)\n",
        start.rssKiB, first.rssKiB, last.rssKiB - start.rssKiB);
    std::printf(
        "RSS %ld -> %ld KiB (growth %ld KiB, peak %ld), fds %ld -> %ld, threads %ld -> %ld, "
        "%.1f ms per receipt\n",
        first.rssKiB, last.rssKiB, last.rssKiB - first.rssKiB, peak, first.fds, last.fds,
        first.threads, last.threads, 1000.0 * last.seconds / static_cast<double>(receipts));
    const bool flat = last.rssKiB - first.rssKiB < kMaxRssGrowthKiB && last.fds <= first.fds &&
                      last.threads <= first.threads;
    return flat ? 0 : 2;
}
