#pragma once
// A fixture for tests of fiscal work through kktd: the register with the FS
// emulator and the virtual printer, the factory serial number written, and
// helpers to register the emulated FS, call commands and read what printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/kkt_harness.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {

inline bool contains(const std::string& text, std::string_view utf8) {
    return text.find(utf8) != std::string::npos;
}

class FiscalDeviceTest : public ::testing::Test {
  protected:
    static constexpr long kCashAt = 70;  // the cash record in the EEPROM
    static constexpr const char* kEeprom = "/sys/bus/i2c/devices/0-0050/eeprom";
    static constexpr std::uint32_t kCashierPassword = 1234;

    void SetUp() override {
        dev.startWithEmulators();
        waitReady();
        ASSERT_EQ(call(319, admin(toBytes(kDeviceSerial))).code, 0);
    }

    void waitReady() {
        using namespace std::chrono_literals;
        // A fresh client: kktd may have restarted, and it drops what came
        // before it listened, so the first call waits until it does.
        client = dev.client();
        ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not answer";
        // Let the start-up banner finish printing before counting documents.
        std::size_t last = SIZE_MAX;
        while (dev.printerSim->received().size() != last) {
            last = dev.printerSim->received().size();
            std::this_thread::sleep_for(150ms);
        }
        dev.printerSim->clearDocuments();
    }

    // Registers the emulated FS directly (dated `age` seconds ago) and
    // restarts kktd so that it loads the registration data at start-up;
    // whileStopped runs while kktd is down.
    void registerAndRestart(std::int64_t age = 120, const std::function<void()>& whileStopped = {},
                            std::uint8_t mode = 0, std::uint8_t extendedMode = 0) {
        const std::int64_t at = platform::clock().now() - age;
        dev.fsSim->withModel(
            [&](tools::FsModel& m) { ASSERT_TRUE(registerEmulatedFs(m, at, mode, extendedMode)); });
        dev.process.reset();
        if (whileStopped) whileStopped();
        dev.process = std::make_unique<KktProcess>(dev.root);
        waitReady();
    }

    // Writes cashier records (number, rights; password 1234, name "Kassir")
    // into the cashier store while kktd is down, then starts it again.
    void writeCashiers(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> cashiers) {
        dev.process.reset();
        auto file = dev.root.readFile("/nv/CASHIERS");
        ASSERT_TRUE(file);
        for (auto [number, rights] : cashiers) {
            const Bytes record = cashierRecord(number, rights).encode();
            ASSERT_GE(file->size(), number * Cashier::kRecordSize);
            std::copy(record.begin(), record.end(),
                      file->begin() + (number - 1) * Cashier::kRecordSize);
        }
        dev.root.writeFile("/nv/CASHIERS", *file);
        dev.process = std::make_unique<KktProcess>(dev.root);
        waitReady();
    }

    // The login header of a cashier of writeCashiers, then the command data.
    // Not inlined: GCC 12 at -O2 misreads the writer's growth inside a test
    // body as an overflow.
    [[gnu::noinline]] static Bytes as(std::uint8_t number, const Bytes& rest) {
        return ByteWriter().u8(number).u32(kCashierPassword).bytes(rest).take();
    }

    tools::Reply call(std::uint16_t code, const Bytes& data) {
        auto r = client.call(code, data, 0, 70000);
        EXPECT_TRUE(r) << "no reply to " << code;
        return r ? *r : tools::Reply{0xFFFF, 0, {}, {}};
    }

    // The document printed since the last look, as text.
    std::string printed() {
        using namespace std::chrono_literals;
        EXPECT_TRUE(dev.printerSim->waitForDocuments(1, 5000ms))
            << "nothing printed: " << dev.printerSim->pendingDocument().text();
        auto docs = dev.printerSim->documents();
        dev.printerSim->clearDocuments();
        EXPECT_LE(docs.size(), 1u);
        return docs.empty() ? std::string() : docs.back().text();
    }

    CashStatusData cashRecord() {
        auto eeprom = dev.root.readFile(kEeprom);
        if (!eeprom || eeprom->size() < kCashAt + CashStatusData::kSize) return {};
        auto c = CashStatusData::parse(ByteView(*eeprom).subspan(kCashAt, CashStatusData::kSize));
        return c ? *c : CashStatusData{};
    }

    // A cash record with cash moved in the last shift, and over the FS's life.
    static CashStatusData movedCash() {
        CashStatusData cash;
        cash.shiftCashInCount = 2;
        cash.shiftCashInSum = 1000;
        cash.shiftCashOutCount = 1;
        cash.shiftCashOutSum = 300;
        cash.totalCashInCount = 5;
        cash.totalCashInSum = 9000;
        return cash;
    }

    void setCashRecord(const CashStatusData& c) {
        auto eeprom = dev.root.readFile(kEeprom);
        ASSERT_TRUE(eeprom);
        const Bytes image = c.storedImage();
        std::copy(image.begin(), image.end(), eeprom->begin() + kCashAt);
        dev.root.writeFile(kEeprom, *eeprom);
    }

    Device dev;
    tools::HostClient client = dev.client();
};

}  // namespace kkt::test
