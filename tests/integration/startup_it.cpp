// Start-up of the real kktd against the FS emulator: what it asks the FS,
// how it corrects the clock, and the banner it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "platform/platform.h"
#include "tests/support/kkt_harness.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;
using kkt::operator""_cp866;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool contains(const Bytes& haystack, std::string_view needle) {
    const ByteView n = asBytes(needle);
    return std::search(haystack.begin(), haystack.end(), n.begin(), n.end()) != haystack.end();
}

// Well after any build time of this source.
const std::int64_t kRegisteredAt = *platform::parseLocal("2031-01-10 10:00", "%Y-%m-%d %H:%M");

class StartupIt : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.takeFs();
        tools::FsSimOptions options;
        options.link = dev.root.path("/dev/ttyS1");
        std::string error;
        fs = tools::FsSim::start(options, &error);
        ASSERT_TRUE(fs) << error;
    }

    // A registration report signed at kRegisteredAt with owner details.
    void registerFs() {
        fs->withModel([](tools::FsModel& m) {
            ASSERT_EQ(m.execute(0xA2, Bytes{0, 4}).status, 0);
            TlvList items{Tlv().setText(1048, "ООО Ромашка"_cp866),
                          Tlv().setText(1009, "г. Москва"_cp866),
                          Tlv().setText(1187, "Магазин"_cp866), Tlv().setText(1013, "0000000001")};
            Bytes data;
            for (const Tlv& t : items) data = cat({data, t.serialize()});
            ASSERT_EQ(m.execute(0x07, data).status, 0);
            // INN (12), registration number (20), tax systems, mode, extended mode, OFD INN (12).
            Bytes block = cat({toBytes("7707083893  "), toBytes("0000000001012345    "),
                               Bytes{0x01, 0x00, 0x00}, toBytes("7704211201  ")});
            ASSERT_EQ(m.execute(0xA3, cat({fsDateTime(kRegisteredAt), block})).status, 0);
        });
    }

    void start() {
        dev.startWithPrinter();
        ASSERT_TRUE(dev.client().call(307, {}, 1, 20000)) << "kktd did not answer";
        // The banner ends with a cut; give the printer a moment to get it all.
        std::size_t last = SIZE_MAX;
        while (dev.printerSim->received().size() != last) {
            last = dev.printerSim->received().size();
            std::this_thread::sleep_for(150ms);
        }
    }

    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> out;
        for (const auto& e : fs->requestLog()) out.push_back(e.command);
        return out;
    }

    std::int64_t clockOffset() const {
        auto text = dev.root.readFile("/clock_offset");
        return text ? std::stoll(asText(*text)) : 0;
    }

    Device dev;
    std::unique_ptr<tools::FsSim> fs;
};

TEST_F(StartupIt, FreshFs) {
    start();
    using Cmds = std::vector<std::uint8_t>;
    // The full status read, the marking exchange, then the counters; the
    // clock rule needs no read of its own (the status is cached by then), and
    // an FS in its readiness phase has no registration data to load.
    EXPECT_EQ(commands(), (Cmds{0x31, 0x3A, 0x30, 0x32, 0x33, 0x3F, 0x3D, 0x10, 0xBA, 0x36, 0x30}));
    const Bytes paper = dev.printerSim->received();
    EXPECT_TRUE(contains(paper, "ЗН"_cp866));
    EXPECT_FALSE(contains(paper, "ИНН"_cp866));
    EXPECT_TRUE(contains(paper, platform::formatLocal(std::time(nullptr), "%d.%m.%Y")));
}

TEST_F(StartupIt, ClockBeforeTheBuildTimeIsMovedToIt) {
    dev.root.setClockOffset(-20LL * 365 * 86400);
    start();
    // Set to the build time, which is in the past of the host clock.
    EXPECT_LT(clockOffset(), 0);
    EXPECT_GT(clockOffset(), -20LL * 365 * 86400 + 86400);
}

TEST_F(StartupIt, FiscalFsLoadsRegistrationAndMovesTheClockToTheLastDocument) {
    registerFs();
    dev.root.setClockOffset(-20LL * 365 * 86400);
    start();
    const auto cmds = commands();
    // Exchange status, serial number and the 31 registration parameters.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), 0x20), cmds.end());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x44), 1 + 31);
    const std::int64_t now = std::time(nullptr) + clockOffset();
    EXPECT_GE(now, kRegisteredAt);
    EXPECT_LT(now, kRegisteredAt + 120);

    const Bytes paper = dev.printerSim->received();
    EXPECT_TRUE(contains(paper, "ООО Ромашка"_cp866));
    EXPECT_TRUE(contains(paper, "г. Москва"_cp866));
    EXPECT_TRUE(contains(paper, "Магазин"_cp866));
    EXPECT_TRUE(contains(paper, "ИНН"_cp866));
    EXPECT_TRUE(contains(paper, "7707083893"));
    EXPECT_TRUE(contains(paper, "РН ККТ"_cp866));
    EXPECT_TRUE(contains(paper, "0000000001012345"));
}

}  // namespace
}  // namespace kkt::test
