// The configuration file's settings where the firmware looks for them, and
// the log's rate limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "tests/support/sleep_clock.h"

namespace kkt::platform {
namespace {

// Runs settings from text through parseConfig and applyConfig and asks path and portSpeed what the
// firmware would then use, and sends log lines through the macros to a capturing sink.
// Configuration, log level, sink and clock are shared by the whole process, so both tests put back
// what they change.
TEST(ConfigTest, SettingsMoveTheFixedPathsAndSpeedsUntilReset) {
    // Comments, blank lines, spaces around '=' and CRLF line ends are all fine.
    const ConfigResult r = parseConfig(
        "# board\r\n\n  fs_port=/dev/ttyUSB0 \r\nfs_speed = 9600\nprinter_speed\t=\t38400\n"
        "nv_dir = /data/nv\nusb_controller = ci_hdrc.0\neeprom = /dev/eeprom\n"
        "log_level = debug");
    ASSERT_TRUE(r.ok()) << r.error;
    const LogLevel before = logLevel();
    applyConfig(r.config);
    EXPECT_EQ(path(kFsPort), "/dev/ttyUSB0");
    EXPECT_EQ(path(kHostPort), root() + "/dev/ttyGS0") << "a key left out keeps its fixed value";
    // nv_dir replaces the root prefix as well as /nv: root() + "/nv/CASHIERS" becomes
    // "/data/nv/CASHIERS".
    EXPECT_EQ(path(kCashiersFile), "/data/nv/CASHIERS");
    EXPECT_EQ(path(kFrSettingsFile), "/data/nv/FR_SETTINGS");
    EXPECT_EQ(path(kEepromFile), "/dev/eeprom");
    EXPECT_EQ(path(kUdcModeFile), root() + "/sys/class/udc/ci_hdrc.0/device/mode");
    EXPECT_EQ(portSpeed(kFsPort, 115200), 9600);
    EXPECT_EQ(portSpeed(kPrinterPort, 57600), 38400);
    EXPECT_EQ(portSpeed(kHostPort, 115200), 115200);
    EXPECT_EQ(logLevel(), LogLevel::Debug);

    applyConfig({});
    setLogLevel(before);
    EXPECT_EQ(path(kFsPort), root() + "/dev/ttyS1");
    EXPECT_EQ(path(kCashiersFile), root() + "/nv/CASHIERS");
    EXPECT_EQ(portSpeed(kFsPort, 115200), 115200);
    EXPECT_TRUE(parseConfig("").ok());
    EXPECT_TRUE(parseConfig("# nothing set\n\n").ok());
}

std::vector<std::string> gLines;
void capture(LogLevel, const char* line) {
    gLines.emplace_back(line);
}

TEST(LogTest, AStormIsCutAndWhatWasDroppedIsCounted) {
    test::SleepClock clock;
    setClock(&clock);
    setLogSink(capture);
    // Numbering starts at 0, so the last line let through is kLogBurst - 1 and the remaining 150
    // are only counted.
    for (unsigned i = 0; i < kLogBurst + 150; ++i) KKT_LOG_ERROR("fault %u", i);
    ASSERT_EQ(gLines.size(), kLogBurst);
    EXPECT_EQ(gLines.back(), "fault " + std::to_string(kLogBurst - 1));

    logTick();  // the window has not passed: nothing yet
    EXPECT_EQ(gLines.size(), kLogBurst);
    clock.elapsedMs += kLogWindowMs;
    logTick();
    ASSERT_EQ(gLines.size(), kLogBurst + 1);
    EXPECT_EQ(gLines.back(), "log: 150 lines dropped in 10 s (more than 100)");
    KKT_LOG_INFO("after the storm");
    EXPECT_EQ(gLines.back(), "after the storm");
    // Needs a level above Debug, which is why the configuration test restores the level it saved.
    KKT_LOG_DEBUG("below the level");
    EXPECT_EQ(gLines.back(), "after the storm");

    setLogSink(nullptr);
    // The clock is a local of this test, so the platform must let go of it before the test
    // returns.
    setClock(nullptr);
}

}  // namespace
}  // namespace kkt::platform
