#pragma once
// The register's workers in the test process: commands go through dispatch
// as the host link hands them over, the FS side is the FS emulator's model
// behind an in-memory serial line, the printer a line that answers its status
// query and keeps every byte, the files under a temporary device root and the
// clock one that moves only when slept. Each test starts from a blank device
// with its factory serial number written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "core/core_worker.h"
#include "core/device_state.h"
#include "core/documents_worker.h"
#include "core/startup.h"
#include "fiscaldata/tlv.h"
#include "platform/platform.h"
#include "printing/print_block.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/fuzz/fake_devices.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/fs_request_frames.h"
#include "tests/support/kkt_root.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {

// ---- command data the flows send

// One plain item (VAT 20%) paid in cash, for 7 in a receipt.
inline Bytes saleData(std::int64_t kopecks) {
    return list({item("Чай"_cp866, kopecks, 1, 1), Tlv().setVln(1031, kopecks)});
}

// 5: a date-time (replaced) and the registration number.
inline Bytes fsClosingData() {
    return cat({Bytes(5, 0), toBytes(validRegNumber() + "    ")});
}

// The registration parameters the host sends with 7 (no serial number).
inline Bytes hostParams(std::string_view address, std::string_view place) {
    return list({Tlv().setText(1048, "ООО Ромашка"_cp866), Tlv().setText(1009, address),
                 Tlv().setText(1187, place), Tlv().setText(1046, "ОФД"_cp866),
                 Tlv().setText(1060, "www.nalog.gov.ru"), Tlv().setText(1117, "kkt@example.ru")});
}

// 163: a date-time (replaced), then the block.
inline Bytes regFinish(const Bytes& block) {
    return cat({Bytes(5, 0), block});
}

// One request the FS got and the status it answered.
struct FsExchange {
    std::uint8_t command;
    Bytes data;
    std::uint8_t status;
    long long atMs = 0;    // the test clock when it came
    bool answered = true;  // else lost on the line or never taken
};

// The test clock as the register sees it: every sleep of the register's own
// is noted (the fake lines' waits go to the test clock directly).
class NotingClock final : public platform::Clock {
  public:
    explicit NotingClock(fuzz::FakeClock& clock) : clock_(clock) {}
    std::int64_t now() override { return clock_.now(); }
    std::chrono::steady_clock::time_point monotonic() override { return clock_.monotonic(); }
    void sleepMs(long ms) override {
        slept.push_back(ms);
        clock_.sleepMs(ms);
    }
    bool setTime(std::int64_t t) override { return clock_.setTime(t); }

    std::vector<long> slept;

  private:
    fuzz::FakeClock& clock_;
};

class RegisterInProcess : public ::testing::Test {
  protected:
    static constexpr std::uint16_t kSerialNumber = 319;

    void SetUp() override { fresh(); }

    void TearDown() override {
        core_.reset();
        for (auto path : {platform::kFsPort, platform::kPrinterPort})
            serial().port(platform::path(path)).peer = nullptr;
    }

    // A blank device again, for a test that runs a table of cases.
    void fresh() {
        core_.reset();
        root().reset();
        fs = tools::FsModel();
        fsStandIn = nullptr;
        fsLoses = nullptr;
        fsSilent = false;
        printerReady = true;
        fsIn_.clear();
        static bool installed = [] {
            platform::setClock(&notingClock());
            platform::setSerialDevices(&serial());
            return true;
        }();
        (void)installed;
        serial().port(platform::path(platform::kFsPort)).peer =
            [this](ByteView w, fuzz::FakePort& p) { answerFs(w, p); };
        serial().port(platform::path(platform::kPrinterPort)).peer =
            [this](ByteView w, fuzz::FakePort& p) { answerPrinter(w, p); };
        // What an earlier test left in the process-wide state.
        CashierStore::clearCache();
        CurrentDocument::reset();
        DeviceState& state = DeviceState::instance();
        state.setModelData(ModelData{});
        state.setRegData(RegData{});
        state.setCashStatus(CashStatusData{});
        core_ = std::make_unique<CoreWorker>();
        runStartup(*core_);
        ASSERT_EQ(call(kSerialNumber, admin(toBytes(kDeviceSerial))), 0);
        forget();
    }

    // ---- the device's state before the test's commands

    // The FS registered directly (dated two minutes ago) and the register
    // started again, as after a restart, so that it has the registration.
    void registered(std::uint8_t mode = 0, std::uint8_t extendedMode = 0) {
        ASSERT_TRUE(registerEmulatedFs(fs, clock().now() - 120, mode, extendedMode));
        restart();
    }
    void restart() {
        core_ = std::make_unique<CoreWorker>();
        runStartup(*core_);
        forget();
    }
    void shiftOpened() {
        ASSERT_EQ(call(17, beginData()), 0);
        ASSERT_EQ(call(18, {}), 0);
        forget();
    }
    // A cashier record with these rights, password 1234.
    void cashier(std::uint8_t number, std::uint32_t rights) {
        ASSERT_TRUE(CashierStore::write(cashierRecord(number, rights)));
    }
    // The log of the FS, the paper and the register's sleeps emptied.
    void forget() {
        fsLog.clear();
        paper.clear();
        notingClock().slept.clear();
    }

    // ---- commands

    struct Answer {
        std::uint16_t code;
        Bytes data;
    };
    Answer run(std::uint16_t code, const Bytes& data) {
        const CoreApiResult r = dispatch(*core_, CoreTransaction(code, ++id_, data));
        return {r.code(), r.data()};
    }
    std::uint16_t call(std::uint16_t code, const Bytes& data) { return run(code, data).code; }

    // ---- what happened

    std::vector<std::uint8_t> fsCommands() const {
        std::vector<std::uint8_t> out;
        for (const auto& e : fsLog) out.push_back(e.command);
        return out;
    }
    bool fsGot(std::uint8_t command) const {
        return std::any_of(fsLog.begin(), fsLog.end(),
                           [&](const FsExchange& e) { return e.command == command; });
    }
    // The requests of one command, in order.
    std::vector<Bytes> fsRequests(std::uint8_t command) const {
        std::vector<Bytes> out;
        for (const auto& e : fsLog)
            if (e.command == command) out.push_back(e.data);
        return out;
    }
    // Whether `wanted` reached the FS in this order (other commands between).
    bool fsGotInOrder(const std::vector<std::uint8_t>& wanted) const {
        auto at = fsLog.begin();
        for (std::uint8_t c : wanted) {
            at = std::find_if(at, fsLog.end(), [&](const FsExchange& e) { return e.command == c; });
            if (at == fsLog.end()) return false;
            ++at;
        }
        return true;
    }
    // Whether the paper holds the text (given in UTF-8, printed in CP866).
    bool printed(std::string_view utf8) const { return timesPrinted(utf8) > 0; }
    std::string paperText() const { return cp866ToUtf8(asText(paper)); }
    // How often the paper holds the text.
    int timesPrinted(std::string_view utf8) const {
        const Bytes text = toBytes(utf8ToCp866(utf8));
        int n = 0;
        for (auto at = paper.begin();
             (at = std::search(at, paper.end(), text.begin(), text.end())) != paper.end(); ++at)
            ++n;
        return n;
    }
    // The register's own sleeps since the last forget(), in order.
    static const std::vector<long>& slept() { return notingClock().slept; }

    CashStatusData cashRecord() {
        const Answer r = run(418, {});
        EXPECT_EQ(r.code, 0);
        auto c = CashStatusData::parse(r.data);
        return c ? *c : CashStatusData{};
    }

    static fuzz::FakeClock& clock() {
        static fuzz::FakeClock c;
        return c;
    }
    static NotingClock& notingClock() {
        static NotingClock c(clock());
        return c;
    }

    tools::FsModel fs;
    std::vector<FsExchange> fsLog;
    Bytes paper;  // every byte the printer got but its status queries
    // Answers a request in the model's place when it gives an answer.
    std::function<std::optional<tools::FsAnswer>(std::uint8_t command, ByteView data)> fsStandIn;
    // The FS acts on the request but its answer is lost on the line.
    std::function<bool(std::uint8_t command)> fsLoses;
    bool fsSilent = false;     // the FS takes nothing and answers nothing
    bool printerReady = true;  // else it reports paper end

  private:
    // KKT_ROOT is read once per process: one root, laid out again per test;
    // in memory where the system has a folder there, so syncs cost nothing.
    static KktRoot& root() {
        static KktRoot r(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
        static const bool set = ::setenv("KKT_ROOT", r.dir().c_str(), 1) == 0;
        (void)set;
        return r;
    }
    static fuzz::FakeSerial& serial() {
        static fuzz::FakeSerial s(clock());
        return s;
    }

    void answerFs(ByteView written, fuzz::FakePort& port) {
        bool lost = false;
        auto answer = [&](std::uint8_t command, ByteView data) {
            std::optional<tools::FsAnswer> a;
            lost = fsSilent;
            if (fsSilent) a = tools::FsAnswer{};
            if (!a && fsStandIn) a = fsStandIn(command, data);
            if (!a) a = fs.execute(command, data);
            // Asked after the FS acted: the stand-in may have silenced it.
            lost = lost || fsSilent || (fsLoses && fsLoses(command));
            fsLog.push_back(
                {command, Bytes(data.begin(), data.end()), a->status, clock().elapsedMs, !lost});
            return *a;
        };
        answerFsFrames(fsIn_, written, answer, [&](const Bytes& frame) {
            if (!lost) port.send(frame);
        });
    }

    void answerPrinter(ByteView written, fuzz::FakePort& port) {
        static constexpr std::uint8_t kReady = 0x00, kPaperEnd = 0x0C;
        const ByteView query(escpos::kStatusQuery);
        if (std::equal(written.begin(), written.end(), query.begin(), query.end())) {
            port.send(Bytes{printerReady ? kReady : kPaperEnd});
            return;
        }
        paper.insert(paper.end(), written.begin(), written.end());
    }

    std::unique_ptr<CoreWorker> core_;
    Bytes fsIn_;
    std::uint32_t id_ = 0;
};

}  // namespace kkt::test
