/*
 * Checks the host frame codec in memory, with no port: requests and replies are encoded to bytes,
 * payloads are decoded back, and frames are cut out of a stream. A frame is 04, a two-byte length
 * with the low byte first, the payload and a two-byte CRC; the length counts the payload alone.
 * The tests share one CRC table, which they only read.
 */
#include "hostframe/frame.h"

#include <gtest/gtest.h>

namespace kkt {
namespace {

const Crc16Table kTable = makeCrc16Table();

TEST(HostFrame, RequestExampleBytes) {
    // 04 | LEN 6 | code 257 | id 1 | CRC
    const Bytes want = {0x04, 0x06, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xB0, 0x28};
    EXPECT_EQ(hostframe::encodeRequest(kTable, 257, 1, {}), want);
}

TEST(HostFrame, DecodeRequestByLength) {
    struct Case {
        Bytes payload;
        std::uint16_t code;
        std::uint32_t id;
        Bytes data;
    };
    const Case cases[] = {
        {{0x33, 0x01}, 307, 0, {}},                        // code only
        {{0x33, 0x01, 0xAA, 0xBB}, 307, 0, {}},            // 1..3 extra bytes ignored
        {{0x2C, 0x01, 1, 0, 0, 0}, 300, 1, {}},            // code and id
        {{0x2C, 0x01, 2, 0, 0, 0, 9, 8}, 300, 2, {9, 8}},  // code, id and data
    };
    for (const auto& c : cases) {
        CoreTransaction t = hostframe::decodeRequest(c.payload);
        EXPECT_EQ(t.code(), c.code);
        EXPECT_EQ(t.id(), c.id);
        EXPECT_EQ(t.data(), c.data);
    }
}

// The limit falls between 4092 and 4093 data bytes: with the code and id they make payloads of
// 4098, sent whole, and 4099, replaced by a bare code.
TEST(HostFrame, OversizedReplyShrinksToCode) {
    CoreApiResult big(0, Bytes(4093, 0x11));
    big.setId(5);
    Bytes frame = hostframe::encodeReply(kTable, big);
    ASSERT_EQ(frame.size(), 7u);
    // A length of 2 holds just the code, so the id 5 set above is not sent.
    EXPECT_EQ(frame[1], 2);  // LEN
    EXPECT_EQ(frame[3], 0x0B);
    EXPECT_EQ(frame[4], 0x00);

    CoreApiResult fits(0x0116, Bytes(4092, 0x11));
    Bytes ok = hostframe::encodeReply(kTable, fits);
    EXPECT_EQ(ok.size(), 3u + 2 + 4 + 4092 + 2);

    // Only the low byte is replaced: 0x0116 goes out as 0x010B.
    CoreApiResult bigError(0x0116, Bytes(5000, 0));
    Bytes err = hostframe::encodeReply(kTable, bigError);
    EXPECT_EQ(err[3], 0x0B);
    EXPECT_EQ(err[4], 0x01);  // high byte kept
}

TEST(HostFrame, CutFrameSkipsNoiseAndChecksCrc) {
    CoreApiResult r(273);
    r.setId(9);
    Bytes frame = hostframe::encodeReply(kTable, r);
    Bytes stream = {0x00, 0x55};
    stream.insert(stream.end(), frame.begin(), frame.end());

    auto cut = hostframe::cutFrame(kTable, stream);
    ASSERT_EQ(cut.status, hostframe::Cut::Frame);
    // The two noise bytes count as consumed along with the frame.
    EXPECT_EQ(cut.consumed, stream.size());
    auto decoded = hostframe::decodeReply(cut.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code(), 273);
    EXPECT_EQ(decoded->id(), 9u);

    Bytes partial(stream.begin(), stream.end() - 1);
    EXPECT_EQ(hostframe::cutFrame(kTable, partial).status, hostframe::Cut::NeedMore);

    stream.back() ^= 0xFF;
    EXPECT_EQ(hostframe::cutFrame(kTable, stream).status, hostframe::Cut::BadCrc);
}

}  // namespace
}  // namespace kkt
