// What the host command table says of the FS-class codes.
#include "core/command_codes.h"

#include <gtest/gtest.h>

namespace kkt {
namespace {

TEST(CommandTable, FsClassCodes) {
    struct Case {
        std::uint16_t code;
        bool fs;
    };
    const Case cases[] = {{0, true},    {255, true},  {256, true},  {257, false},  {261, true},
                          {262, true},  {305, false}, {418, true},  {419, true},   {420, true},
                          {438, false}, {439, true},  {448, false}, {65535, false}};
    for (const auto& c : cases) EXPECT_EQ(isFsClass(c.code), c.fs) << c.code;
}

TEST(CommandTable, FsRequestOfATransaction) {
    CoreTransaction marked(439, 1, {9, 8});
    FsReq r = makeFsRequest(marked);
    EXPECT_EQ(r.code(), 0xB7);
    EXPECT_EQ(r.data(), (Bytes{9, 8}));
    EXPECT_EQ(makeFsRequest(CoreTransaction(256, 1)).code(), 0x00);
    EXPECT_EQ(makeFsRequest(CoreTransaction(255, 1, {1})).code(), 0xFF);
    FsReq none = makeFsRequest(CoreTransaction(257, 1, {1}));  // not FS class
    EXPECT_EQ(none.code(), 0x7F);
    EXPECT_FALSE(none.hasData());
}

}  // namespace
}  // namespace kkt
