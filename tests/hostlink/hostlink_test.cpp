// The host-link loop against a USB controller that reports a host while the
// port itself cannot be opened.
#include "hostlink/hostlink.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process_root.h"
#include "tests/support/sleep_clock.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

TEST(HostLinkLoop, PortThatWillNotOpenIsRetriedAfterAPause) {
    const std::string state = platform::path(platform::kUdcStateFile);
    ASSERT_TRUE(platform::makeParentDirs(state));
    ASSERT_TRUE(platform::writeAt(state, 0, toBytes("configured\n"), true));

    test::SleepClock clock(500);  // a millisecond of each pause is really taken
    platform::setClock(&clock);
    HostLink link(platform::path("/dev/no-such-port"));
    std::thread loop([&] { link.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.stop();
    loop.join();
    platform::setClock(nullptr);

    const std::vector<long> sleeps = clock.taken();
    EXPECT_GE(sleeps.size(), 3u) << "the loop never paused between failed opens";
    for (long ms : sleeps) EXPECT_GE(ms, 500);
    EXPECT_FALSE(link.isOpen());
}

}  // namespace
}  // namespace kkt
