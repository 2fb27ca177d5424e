// Routing of FS-class codes through kktd to the FS emulator.
#include <gtest/gtest.h>

#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

class DispatchIt : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.startWithEmulators();
        client = dev.client();  // once kktd listens
        ASSERT_TRUE(client.call(307, {}, 1, 30000)) << "kktd did not answer";
        dev.fsSim->clearLog();
    }
    Device dev;
    tools::HostClient client = dev.client();
};

TEST_F(DispatchIt, PlainFsCommandsPassDocumentCodesDoNot) {
    auto status = client.call(0x30, {}, 2, 5000);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(status->data.size(), 30u);
    ASSERT_EQ(dev.fsSim->requestLog().size(), 1u);
    dev.fsSim->clearLog();

    // Each payload would pass the length rule of the code's low byte. The
    // document codes go to the documents worker, which refuses them without
    // a login (or a document in progress) before the FS sees anything.
    struct Case {
        std::uint16_t code;
        Bytes data;
    };
    const Case refused[] = {
        {4, {}},        {5, Bytes(25)}, {7, {1}},       {17, Bytes(5)},   {18, {}},
        {19, Bytes(5)}, {20, {}},       {21, Bytes(5)}, {22, Bytes(11)},  {23, Bytes(5)},
        {24, Bytes(5)}, {25, {}},       {162, {1, 4}},  {163, Bytes(52)}, {183, {1}},
        {262, {}},      {439, {1}},
    };
    for (const auto& c : refused) {
        auto r = client.call(c.code, c.data, 3, 5000);
        ASSERT_TRUE(r) << c.code;
        EXPECT_NE(r->code, 0) << c.code;
    }
    EXPECT_TRUE(dev.fsSim->requestLog().empty());
}

}  // namespace
}  // namespace kkt::test
