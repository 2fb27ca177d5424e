// Host FS commands through the real kktd to a scripted FS on its FS port.
#include <gtest/gtest.h>

#include "fs/fs_frames.h"
#include "tests/fs/fs_standin.h"
#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

class FsPassThroughIt : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.startWithPrinter();
        client = dev.client();  // once kktd listens
        ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not answer";
    }

    // 0x30 gets its scripted answer; anything else the register asks on its
    // own (at start-up, say) is refused at once so it does not wait.
    Device dev;
    FsStandIn fs{dev.takeFs(), [](const Bytes& frame) {
                     return frame.size() > 3 && frame[3] == 0x30 ? reply(0, {0x03, 0x01, 0x00})
                                                                 : reply(0x02);
                 }};
    tools::HostClient client = dev.client();
};

TEST_F(FsPassThroughIt, CommandReachesFsAndAnswerComesBack) {
    auto r = client.call(0x30, Bytes{0x10, 0x20}, 0, 15000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->data, (Bytes{0x03, 0x01, 0x00}));
    auto requests = fs.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), FsReq(0x30, {0x10, 0x20}).serialize());

    auto refused = client.call(0x31, {}, 0, 15000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 0x502);
}

TEST_F(FsPassThroughIt, RefusedRequestIsNeverSent) {
    const std::size_t before = fs.bytesReceived();
    for (std::uint16_t code : {std::uint16_t{255}, std::uint16_t{0x23}}) {  // 0x23 takes 4 bytes
        auto r = client.call(code, Bytes(24, 0xAB), 0, 15000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 1534) << code;
        EXPECT_TRUE(r->data.empty());
    }
    EXPECT_EQ(fs.bytesReceived(), before);
}

}  // namespace
}  // namespace kkt::test
