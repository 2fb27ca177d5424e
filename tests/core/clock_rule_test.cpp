// Clock writes (260) and the clock rule: never earlier than the build time,
// never past what the FS can still sign, and local times in the zone's own
// summer time.
#include "core/clock_rule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "core/config_worker.h"
#include "core/device_state.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

// A clock that keeps the time it is set to.
class SetClock final : public platform::Clock {
  public:
    std::int64_t now() override { return time; }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::time_point{};
    }
    void sleepMs(long) override {}
    bool setTime(std::int64_t t) override {
        time = t;
        return true;
    }
    std::int64_t time = 0;
};

// Runs every test in a zone, the clock injected and the cashier store made.
class ClockRule : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(platform::path(platform::kCashiersFile)).parent_path());
        ASSERT_TRUE(CashierStore::ensureExists());
        clock.time = buildTime() + 60;
        platform::setClock(&clock);
    }
    void TearDown() override {
        platform::setClock(nullptr);
        DeviceState::instance().setFsStatus(nullptr);
        inZone("UTC");
    }

    static void inZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

    // A registered FS whose last document is at `last` and whose life ends
    // on the day of `expiry` (0: no lifetime known).
    static void fsWith(std::int64_t last, std::int64_t expiry) {
        auto full = std::make_shared<FsFullStatus>();
        FsStatus st;
        st.phase = 3;
        st.dateTime = last;
        full->status = st;
        if (expiry) full->lifetime = FsLifetime{expiry, 10, 1, 100};
        DeviceState::instance().setFsStatus(full);
    }

    std::uint16_t write(std::int64_t t) {
        ConfigWorker worker(nullptr, nullptr);
        const Bytes data = ByteWriter()
                               .u8(20)
                               .u32(build::kAdminPassword)
                               .u32(static_cast<std::uint32_t>(t))
                               .take();
        return worker.exec(CoreTransaction(260, 1, data)).code();
    }

    SetClock clock;
};

constexpr std::int64_t kDay = 86400;
// 1 June 2030 00:00 UTC: the day the FS's life ends in the expiry rows.
constexpr std::int64_t kExpiry2030 = 1906502400;

TEST_F(ClockRule, WritesStopWhereTheFsCanNoLongerSign) {
    struct Case {
        const char* what;
        std::int64_t t;       // the time written, seconds since 1970 (UTC zone)
        std::int64_t expiry;  // the FS's expiry day, 0 when the FS has not told it
        std::uint16_t code;   // 0 taken, 279 refused
    } cases[] = {
        {"2038, past 2^31", 2147483648, 0, 0},
        {"the last second of 2099", 4102444799, 0, 0},
        {"2100", 4102444800, 0, 279},
        {"2106, the last 32-bit second", 4294967295, 0, 279},
        {"the day before the FS's expiry", kExpiry2030 - 1, kExpiry2030, 0},
        {"the FS's expiry day", kExpiry2030, kExpiry2030, 279},
        {"2038 after the FS's expiry", 2147483648, kExpiry2030, 279},
        {"before the build time", buildTime() - kDay, 0, 279},
    };
    for (const Case& c : cases) {
        fsWith(buildTime(), c.expiry);
        clock.time = buildTime() + 60;
        EXPECT_EQ(write(c.t), c.code) << c.what;
        EXPECT_EQ(clock.time, c.code == 0 ? c.t : buildTime() + 60) << c.what;
    }
    // Start-up sets the clock through the same rule.
    fsWith(buildTime(), 0);
    EXPECT_FALSE(setClock(4102444800, nullptr));
    EXPECT_EQ(clock.time, buildTime() + 60);
}

TEST_F(ClockRule, SummerTimeIsTheZonesOwn) {
    inZone("Europe/Berlin");
    // The end of 2099 is winter time there: UTC+1.
    EXPECT_EQ(latestClockTime(nullptr), 4102444799 - 3600);

    // FS date-times are local minutes; read back they give the instant they
    // were made from, in summer as in winter and on both sides of a change.
    struct Case {
        const char* what;
        std::int64_t t;  // UTC, on a whole minute
    } cases[] = {
        {"winter", 1736942400},                   // 2025-01-15 12:00 UTC
        {"summer", 1751371200},                   // 2025-07-01 12:00 UTC
        {"the last winter minute", 1743296340},   // 2025-03-30 00:59 UTC, 01:59 local
        {"the first summer minute", 1743296400},  // 2025-03-30 01:00 UTC, 03:00 local
        {"the first winter minute", 1761444000},  // 2025-10-26 02:00 UTC, 03:00 local
    };
    for (const Case& c : cases) EXPECT_EQ(fromFsDateTime(fsDateTime(c.t)), c.t) << c.what;

    // The FS's last document one minute before a clock write in summer
    // time: the write is not an hour too early.
    const std::int64_t summer = 1814443200;  // 2027-07-01 12:00 UTC
    const std::int64_t last = fromFsDateTime(fsDateTime(summer));
    fsWith(last, 0);
    EXPECT_EQ(write(summer + 60), 0);
    EXPECT_EQ(write(summer - 60), 279);
}

}  // namespace
}  // namespace kkt
