// The crash-point sweep: one fixed workload (a cashier, both settings, cash
// in and out, a receipt, the shift closed and opened again) is run once per
// write-like call kktd makes on its stores and the EEPROM, with that call
// made to end the process, fail with ENOSPC or EIO, or write half its bytes
// and end the process. After a clean restart every store parses, every
// value the host was told is the one in force, the cash record is whole and
// moved by exactly what was told (or the step under way), the model data
// and the device id are as they were, and every signed document is on paper
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crc.h"
#include "platform/platform.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/faults/fault_flows.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/kkt_harness.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test::faults {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

constexpr const char* kEeprom = "/sys/bus/i2c/devices/0-0050/eeprom";
constexpr std::uint8_t kCashier = 3;
constexpr std::uint32_t kOldPassword = 1234;
constexpr std::uint32_t kNewPassword = 4321;
constexpr std::uint64_t kCashIn = 50000;
constexpr std::uint64_t kCashOut = 10000;
constexpr int kSlices = 24;  // each (mode, slice) is one ctest test

const std::vector<std::string> kModes = {"crash", "nospace", "eio", "torn"};

Cashier cashier(std::uint32_t password) {
    Cashier c;
    c.number = kCashier;
    c.rights = 2048;
    c.password = password;
    c.passwordText = std::to_string(password);
    c.name = c.shortName = "Kassir";
    return c;
}

struct Step {
    std::string name;
    std::uint16_t code;
    Bytes data;
};

// The workload, after the shift was opened.
std::vector<Step> workload() {
    std::vector<Step> w = {
        {"cashier", 258, admin(cat({{1}, cashier(kNewPassword).encode()}))},
        {"rounding", 321, admin({1, 1})},
        {"paper", 450, admin({1, 80})},
        {"cash_in", 419, admin(ByteWriter().u64(kCashIn).take())},
        {"cash_out", 420, admin(ByteWriter().u64(kCashOut).take())},
    };
    for (const char* flow : {"receipt", "shift_close", "shift_open"})
        for (const auto& s : flowNamed(flow).steps) w.push_back({flow, s.code, s.data});
    return w;
}

// One register: the emulators, kktd, and what the host was told.
class Register {
  public:
    Register() {
        dev.startWithEmulators();
        ready();
        expectDone(319, admin(toBytes(kDeviceSerial)));
        const std::int64_t at = platform::clock().now() - 120;
        dev.fsSim->withModel([&](tools::FsModel& m) {
            EXPECT_TRUE(registerEmulatedFs(m, at, 0, kExtModeMarkedGoods));
        });
        Bytes store = *dev.root.readFile("/nv/CASHIERS");
        const Bytes record = cashier(kOldPassword).encode();
        std::copy(record.begin(), record.end(), store.begin() + (kCashier - 1) * 345);
        dev.root.writeFile("/nv/CASHIERS", store);
        restart();
        expectDone(17, beginData());
        expectDone(18, {});
        quiet();
        firstFd = lastFd();
    }

    void restart(const std::map<std::string, std::string>& env = {}) {
        dev.process.reset();
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        dev.process = std::make_unique<KktProcess>(dev.root);
        for (const auto& [k, v] : env) ::unsetenv(k.c_str());
        ready();
    }

    void ready() {
        client = dev.client(20000);  // listening: what came before is dropped
        EXPECT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not answer";
        quiet();
    }

    // Until the FS and the printer have been quiet for a while.
    void quiet() {
        std::size_t last = SIZE_MAX;
        for (int i = 0; i < 40; ++i) {
            const std::size_t n =
                dev.fsSim->requestLog().size() + dev.printerSim->received().size();
            if (n == last) return;
            last = n;
            std::this_thread::sleep_for(150ms);
        }
    }

    // The answer, or nothing when kktd ended meanwhile.
    std::optional<tools::Reply> call(std::uint16_t code, const Bytes& data) {
        if (!dev.process->running()) return std::nullopt;
        auto r = client.call(code, data, 0, 15000);
        if (!dev.process->running()) return std::nullopt;
        return r;
    }
    void expectDone(std::uint16_t code, const Bytes& data) {
        auto r = call(code, data);
        EXPECT_TRUE(r && r->code == 0) << code << " answered " << (r ? r->code : -1);
    }

    std::uint32_t lastFd() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); });
    }

    Device dev;
    tools::HostClient client = dev.client();
    std::uint32_t firstFd = 0;
};

struct TraceLine {
    long n;
    std::string call;  // write, fsync, close, rename, fsync-folder
    std::size_t step;  // the workload step under way
};

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The write-like calls of the workload, each with its step.
std::vector<TraceLine> traceWorkload() {
    Register reg;
    const std::string trace = reg.dev.root.path("/trace");
    reg.restart({{"KKT_FAULT_TRACE", trace}});
    const std::size_t startup = readLines(trace).size();
    std::vector<TraceLine> out;
    const auto steps = workload();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        reg.expectDone(steps[i].code, steps[i].data);
        reg.quiet();
        const auto lines = readLines(trace);
        for (std::size_t l = startup + out.size(); l < lines.size(); ++l) {
            std::istringstream s(lines[l]);
            TraceLine t;
            s >> t.n >> t.call;
            t.step = i;
            out.push_back(t);
        }
    }
    EXPECT_EQ(startup, 0u) << "a healthy start writes nothing";
    return out;
}

const std::vector<TraceLine>& points() {
    static const std::vector<TraceLine> p = traceWorkload();
    return p;
}

bool cashRecordWhole(const Bytes& chip) {
    const ByteView a = ByteView(chip).subspan(70, CashStatusData::kSlotSize);
    return loadLe32(a, CashStatusData::kSize) == crc32(a.first(CashStatusData::kSize));
}

int failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct Sweep {
    int swept = 0;
    int held = 0;
};

// One cell: the workload with call n made to fail as mode says.
void runCell(const TraceLine& point, const std::string& mode, Sweep& sweep) {
    const auto steps = workload();
    const Step& failing = steps[point.step];
    SCOPED_TRACE(mode + " at call " + std::to_string(point.n) + " (" + point.call + ", step " +
                 failing.name + " " + std::to_string(failing.code) + ")");
    const int failuresBefore = failures();
    Register reg;
    const Bytes identity = *reg.dev.root.readFile(kEeprom);
    reg.restart({{"KKT_FAULT", std::to_string(point.n) + ":" + mode}});
    std::map<std::uint16_t, int> told;  // code -> 0 done, 1 refused; absent: no answer
    std::optional<std::size_t> lost;    // the step kktd ended in
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto r = reg.call(steps[i].code, steps[i].data);
        if (!r) {
            lost = i;
            break;
        }
        told[steps[i].code] = r->code == 0 ? 0 : 1;
        reg.quiet();
    }

    reg.restart();
    // Every store parses and start-up found nothing to put aside.
    const auto cashiers = reg.dev.root.readFile("/nv/CASHIERS");
    EXPECT_TRUE(cashiers && cashiers->size() == 20u * 345);
    for (const auto& [f, size] : {std::pair{"/nv/FR_SETTINGS", 1u}, {"/nv/PRINTER_SETTINGS", 5u}}) {
        const auto b = reg.dev.root.readFile(f);
        EXPECT_TRUE(!b || b->size() == size) << f;
    }
    for (const auto& e : fsys::directory_iterator(reg.dev.root.path("/nv")))
        EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
    const Bytes chip = *reg.dev.root.readFile(kEeprom);
    EXPECT_TRUE(cashRecordWhole(chip));
    EXPECT_TRUE(std::equal(chip.begin(), chip.begin() + 70, identity.begin()))
        << "the model data as it was";
    EXPECT_TRUE(std::equal(chip.end() - 16, chip.end(), identity.end() - 16))
        << "the device id as it was";
    const auto cash = CashStatusData::parse(ByteView(chip).subspan(70, CashStatusData::kSize));
    ASSERT_TRUE(cash);

    // A value is in force when it was told done, not when it was refused;
    // the step kktd ended in may go either way.
    auto inForce = [&](std::uint16_t code, bool holds) {
        const auto it = told.find(code);
        if (it == told.end()) {
            const bool reached = lost && steps[*lost].code == code;
            if (!reached) {
                EXPECT_FALSE(holds) << code << " never ran";
            }
            return;
        }
        EXPECT_EQ(holds, it->second == 0) << code << " answered " << it->second;
    };
    const auto login = [&](std::uint32_t password) {
        const Bytes data = ByteWriter().u8(kCashier).u32(password).u8(1).u8(kCashier).take();
        const auto r = reg.call(257, data);
        return r && r->code == 0;
    };
    const bool newPassword = login(kNewPassword);
    EXPECT_NE(newPassword, login(kOldPassword)) << "one password in force";
    inForce(258, newPassword);
    const auto rounding = reg.call(320, admin({1}));
    inForce(321, rounding && rounding->data == Bytes{1});
    const auto width = reg.call(449, admin({1}));
    inForce(450, width && width->data == Bytes{80});
    inForce(419, cash->totalCashInSum == kCashIn);
    inForce(420, cash->totalCashOutSum == kCashOut);
    EXPECT_TRUE(cash->totalCashInSum == 0 || cash->totalCashInSum == kCashIn);
    EXPECT_TRUE(cash->totalCashOutSum == 0 || cash->totalCashOutSum == kCashOut);
    // The shift opened again starts its sums from zero.
    if (told.count(18) && told[18] == 0) {
        EXPECT_EQ(cash->shiftCashInSum, 0u);
    }
    EXPECT_EQ(reg.dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); }), 0);

    // Paper: every signed document once, a voucher for every cash move in
    // force. A cut after the paper and before the journal was cleared gives
    // a reprint under its own caption: never a second plain print, never
    // nothing.
    std::vector<std::string> plain;
    std::vector<std::string> reprints;
    for (const auto& d : reg.dev.printerSim->documents()) {
        std::string t = d.text();
        (t.find("ПОВТОРНАЯ ПЕЧАТЬ") != std::string::npos ? reprints : plain)
            .push_back(std::move(t));
    }
    const auto count = [](const std::vector<std::string>& texts, auto matches) {
        long n = 0;
        for (const auto& t : texts) n += matches(t) ? 1 : 0;
        return n;
    };
    std::vector<std::string> paperFaults;
    const auto once = [&](const std::string& what, long expected, auto matches) {
        const long p = count(plain, matches);
        const long r = count(reprints, matches);
        if (p > expected || p + r < expected)
            paperFaults.push_back(what + ": " + std::to_string(p) + " printed, " +
                                  std::to_string(r) + " reprinted for " + std::to_string(expected));
    };
    for (std::uint32_t fd = reg.firstFd + 1; fd <= reg.lastFd(); ++fd) {
        const std::regex number("ФД\\s+" + std::to_string(fd) + "(\\D|$)");
        once("FD " + std::to_string(fd), 1,
             [&](const std::string& t) { return std::regex_search(t, number); });
    }
    for (const auto& [word, moves] :
         {std::pair{"ВНЕСЕНИЕ", cash->totalCashInCount}, {"ВЫПЛАТА", cash->totalCashOutCount}}) {
        const std::string w = word;
        once(w + " vouchers", static_cast<long>(moves),
             [&](const std::string& t) { return t.find(w) != std::string::npos; });
    }
    for (const auto& f : paperFaults) ADD_FAILURE() << f;

    ++sweep.swept;
    if (failures() == failuresBefore) ++sweep.held;
}

using Cell = std::tuple<std::string, int>;  // mode, slice

class CrashSweep : public ::testing::TestWithParam<Cell> {};

TEST_P(CrashSweep, EveryCallOfTheWorkloadFailedOnceLeavesWhatTheHostWasTold) {
    const auto& [mode, slice] = GetParam();
    ASSERT_FALSE(points().empty());
    Sweep sweep;
    for (const TraceLine& p : points()) {
        if (p.n % kSlices != slice) continue;
        if (mode == "torn" && p.call != "write") continue;  // only writes tear
        runCell(p, mode, sweep);
    }
    std::printf("sweep %s slice %d: %zu calls in the workload, %d points swept, %d held\n",
                mode.c_str(), slice, points().size(), sweep.swept, sweep.held);
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Calls, CrashSweep,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Range(0, kSlices)),
                         cellName);

}  // namespace
}  // namespace kkt::test::faults
