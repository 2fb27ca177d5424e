/*
 * Pins down the byte layout of FS frames and the rules around them: parse failures, data lengths
 * by command, status mapping, the five-byte date-time and the hex dump. No port is opened. Frames
 * are built with FsReq and read with FsRep, and both use one layout, so a request frame also
 * serves as a reply whose status is the command byte. The date tests run in a fixture that fixes
 * the process time zone and restores it afterwards.
 */
#include "fs/fs_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fs/fs_port.h"
#include "platform/platform.h"

namespace kkt {
namespace {

// ---- frame layout --------------------------------------------------------------

TEST(FsFrame, EmptyRequestIsSixBytes) {
    // The length counts the command and data, not the start byte, itself or the CRC. The CRC
    // leaves out the start byte only.
    const Bytes expected = {
        0x04,        // start
        0x01, 0x00,  // length: code only
        0x30,        // command
        0xFF, 0xCD,  // CRC16 of 01 00 30, little-endian
    };
    EXPECT_EQ(FsReq(0x30).serialize(), expected);

    FsRep rep(expected);
    EXPECT_EQ(rep.parseStatus(), 0);
    EXPECT_EQ(rep.code(), 0x30);
    EXPECT_FALSE(rep.hasData());
}

// The frame is written out by hand, so an error made alike in building and in parsing cannot
// cancel itself out.
TEST(FsFrame, DataRoundTrip) {
    const Bytes frame = {
        0x04,        // start
        0x03, 0x00,  // length: code + 2 data bytes
        0x00,        // status: success
        0x02, 0x04,  // data
        0x38, 0xD9,  // CRC16 of 03 00 00 02 04
    };
    FsRep rep(frame);
    ASSERT_EQ(rep.parseStatus(), 0);
    EXPECT_EQ(rep.data(), (Bytes{0x02, 0x04}));
    EXPECT_TRUE(rep.isValid());
    EXPECT_EQ(FsReq(0x00, {0x02, 0x04}).serialize(), frame);
}

TEST(FsFrame, ParseStatuses) {
    Bytes good = FsReq(0x00, {1, 2, 3}).serialize();
    Bytes badStart = good;
    // Each damaged frame breaks one rule, and the status names the first check that failed.
    badStart[0] = 0x05;
    Bytes badCrc = good;
    // The last CRC byte; the test keeps GCC 12 at -O2 from reporting an overflow.
    if (!badCrc.empty()) badCrc.back() ^= 0x01;
    Bytes longer = good;
    longer.push_back(0);
    Bytes shorterLength = good;
    // The true length is 4, the code and three data bytes. This byte is also covered by the CRC,
    // yet status 3 is expected, so the length must be checked before the CRC.
    shorterLength[1] = 3;

    struct Case {
        const char* name;
        Bytes frame;
        std::uint8_t status;
    } cases[] = {
        {"good", good, 0},
        {"empty", {}, 2},
        {"five bytes", Bytes(good.begin(), good.begin() + 5), 2},
        {"start byte", badStart, 1},
        {"one byte too many", longer, 3},
        {"length field too small", shorterLength, 3},
        {"crc", badCrc, 4},
    };
    for (const Case& c : cases) {
        FsRep rep;
        EXPECT_EQ(rep.parse(c.frame), c.status) << c.name;
        EXPECT_EQ(rep.parseStatus(), c.status) << c.name;
        EXPECT_EQ(rep.isValid(), c.status == 0) << c.name;
    }

    FsRep crc(badCrc);  // code and data survive a CRC mismatch
    EXPECT_EQ(crc.code(), 0x00);
    EXPECT_EQ(crc.data(), (Bytes{1, 2, 3}));
}

TEST(FsFrame, Defaults) {
    FsReq req;
    // 0x7F is the code for no usable status, so a default object cannot be taken for success,
    // which is 0.
    EXPECT_EQ(req.code(), 0x7F);
    EXPECT_FALSE(req.isValid());
    FsRep rep;
    EXPECT_EQ(rep.code(), 0x7F);
    EXPECT_EQ(rep.parseStatus(), FsRep::kNotParsed);
    EXPECT_FALSE(rep.isValid());
    EXPECT_EQ(FsReq(0xA2, 1, 4).data(), (Bytes{1, 4}));
}

// ---- request-length rule ----------------------------------------------------------

TEST(FsRequestRule, LengthsByCommand) {
    // A command may take any length, one fixed length, one of several (0xA3 takes 52 or 56 but not
    // 53) or any but zero, as 0x07 suggests by refusing 0 and taking 1. The length field counts
    // the command byte as well, so 65534 data bytes fill it with 65535 and one more cannot be
    // expressed.
    struct Case {
        std::uint8_t code;
        std::size_t size;
        bool valid;
    } cases[] = {
        {0x30, 0, true},     {0x30, 300, true},    {0x46, 0, true},   {0xBE, 7, true},
        {0x21, 1, true},     {0x21, 0, false},     {0x21, 2, false},  {0xA2, 2, true},
        {0xA2, 1, false},    {0x45, 4, true},      {0x45, 5, false},  {0x11, 5, true},
        {0x11, 4, false},    {0x16, 11, true},     {0x16, 10, false}, {0x05, 25, true},
        {0x05, 24, false},   {0xA3, 52, true},     {0xA3, 56, true},  {0xA3, 53, false},
        {0xA3, 0, false},    {0x07, 0, false},     {0x07, 1, true},   {0xB7, 900, true},
        {0xD6, 1, true},     {0xFF, 0, false},     {0xFF, 1, false},  {0x00, 0, false},
        {0x3E, 0, false},    {0xA7, 0, false},     {0x34, 1, false},  {0xD2, 5, false},
        {0x30, 65534, true}, {0x30, 65535, false},  // the 16-bit length field is full
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FsReq(c.code, Bytes(c.size, 0)).isValid(), c.valid)
            << std::hex << int(c.code) << " with " << std::dec << c.size;
    }
}

TEST(FsRequestRule, SizeOfEachGroup) {
    // Every length that some rule accepts, to find the codes that take any.
    const std::size_t sizes[] = {0, 1, 2, 4, 5, 11, 25, 52, 56};
    // A code that accepts all the sample lengths counts as taking any; one that accepts at least
    // one counts as sendable. A rule with a new length needs that length among the samples, or its
    // code is missed.
    int anyLength = 0, someLength = 0;
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<std::uint8_t>(code);
        bool some = false, all = true;
        for (std::size_t s : sizes) {
            bool v = FsReq(c, Bytes(s, 0)).isValid();
            some = some || v;
            all = all && v;
        }
        anyLength += all;
        someLength += some;
    }
    EXPECT_EQ(anyLength, 28);
    EXPECT_EQ(someLength, 61);  // the other 195 codes are never sent
}

// ---- status mapping -------------------------------------------------------------

TEST(FsStatusMapping, ErrorsAndResultCodes) {
    // The high bit is dropped first, so 0x81 is error 1 and gives 0x501. Unlisted statuses become
    // error 0x7F and result 1535, which is 0x5FF. 0x3E is the odd one: it is a known error but
    // still gives 1535.
    struct Case {
        std::uint8_t status;
        std::uint8_t error;
        std::uint16_t result;
    } cases[] = {
        {0x00, 0x00, 0},     {0x80, 0x00, 0},     {0x01, 0x01, 0x501}, {0x81, 0x01, 0x501},
        {0x08, 0x08, 1288},  {0x0E, 0x0E, 0x50E}, {0x0F, 0x7F, 1535},  {0x13, 0x7F, 1535},
        {0x36, 0x36, 0x536}, {0x3C, 0x3C, 1340},  {0x3D, 0x7F, 1535},  {0x3E, 0x3E, 1535},
        {0x7F, 0x7F, 1535},  {0xFF, 0x7F, 1535},  {0x20, 0x20, 0x520}, {0x21, 0x7F, 1535},
    };
    for (const Case& c : cases) {
        FsRep rep(FsReq(c.status).serialize());
        EXPECT_EQ(rep.fsError(), c.error) << std::hex << int(c.status);
        EXPECT_EQ(code(rep.fsResultCode()), c.result) << std::hex << int(c.status);
        EXPECT_EQ(code(fsResultCode(c.status)), c.result) << std::hex << int(c.status);
        // A sound frame is not enough for a valid reply; its status must be known as well. A known
        // error such as 0x01 counts as valid.
        EXPECT_EQ(rep.isValid(), c.error != 0x7F);
    }
    int known = 0;
    for (int e = 0; e < 128; ++e) known += isKnownFsError(static_cast<std::uint8_t>(e));
    EXPECT_EQ(known, 35);
}

TEST(FsStatusMapping, ResultFromReply) {
    // The data survives into the result even though the status is an error, so callers can read
    // details of a refusal.
    CoreApiResult res = makeApiResult(FsRep(FsReq(0x88, {5}).serialize()));
    EXPECT_EQ(res.code(), 1288);
    EXPECT_EQ(res.data(), Bytes{5});
}

// ---- FS date-time --------------------------------------------------------------

class FsDateTime : public ::testing::Test {
  protected:
    // In a POSIX zone string the sign is reversed, so MSK-3 is three hours ahead of UTC. The old
    // value is copied into a string because the pointer from getenv may not survive setenv.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        if (old) saved_ = old;
        hadTz_ = old != nullptr;
        ::setenv("TZ", "MSK-3", 1);  // fixed offset, no daylight saving
        ::tzset();
    }
    // Without this the fixed zone would leak into later tests of the same process. tzset makes the
    // C library take up the restored value.
    void TearDown() override {
        if (hadTz_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string saved_;
    // Tells an unset variable from one set to an empty string, which saved_ alone cannot do.
    bool hadTz_ = false;
};

TEST_F(FsDateTime, EncodeAndDecode) {
    const std::int64_t t = 1709636820;  // 2024-03-05 11:07:00 UTC = 14:07 local
    EXPECT_EQ(fsDateTime(t), (Bytes{24, 3, 5, 14, 7}));
    EXPECT_EQ(fromFsDateTime(fsDateTime(t)), t);
    EXPECT_EQ(fromFsDateTime(fsDateTime(t + 59)), t);  // seconds are dropped
    // A bare date means local midnight, so the 14 hours and 7 minutes, 50820 seconds, are taken
    // off.
    EXPECT_EQ(fromFsDate(Bytes{24, 3, 5}), t - (14 * 60 + 7) * 60);
}

TEST_F(FsDateTime, DatesPastTheSigned32BitSecondsOf2038) {
    // The FS counts years to 2255; a 32-bit time_t ends on 2038-01-19.
    const std::int64_t t = 2524608000;  // 2050-01-01 00:00 UTC = 03:00 local
    EXPECT_EQ(fsDateTime(t), (Bytes{50, 1, 1, 3, 0}));
    EXPECT_EQ(fromFsDateTime(Bytes{50, 1, 1, 3, 0}), t);
    EXPECT_EQ(fromFsDate(Bytes{50, 1, 1}), t - 3 * 3600);
    EXPECT_EQ(platform::formatLocal(t, "%d.%m.%Y %H:%M"), "01.01.2050 03:00");
    EXPECT_EQ(platform::parseLocal("01.01.2050 03:00", "%d.%m.%Y %H:%M"), t);
}

// Encoding gives five zero bytes for a date it cannot hold, and decoding gives 0 for zero bytes or
// a wrong length. Year byte 0 belongs to that empty value, so the year 2000 cannot be stored and
// 2001 is the first that can.
TEST_F(FsDateTime, OutOfRange) {
    EXPECT_EQ(fsDateTime(915148800), Bytes(5, 0));             // 1999
    EXPECT_EQ(fsDateTime(978296400 - 60), Bytes(5, 0));        // 2000-12-31 23:59 local
    EXPECT_EQ(fsDateTime(978296400), (Bytes{1, 1, 1, 0, 0}));  // 2001-01-01 00:00 local
    EXPECT_EQ(fromFsDateTime(Bytes{24, 3, 5, 14}), 0);
    EXPECT_EQ(fromFsDateTime(Bytes{24, 3, 5, 14, 7, 0}), 0);
    EXPECT_EQ(fromFsDate(Bytes{24, 3}), 0);
    EXPECT_EQ(fromFsDate(Bytes{24, 3, 5, 0, 0}), 0);
    EXPECT_EQ(fromFsDateTime(Bytes(5, 0)), 0);  // no date, not a day in 1999
    EXPECT_EQ(fromFsDate(Bytes(3, 0)), 0);
}

// ---- diagnostics ----------------------------------------------------------------

TEST(FsHexDump, GroupsOfEightLinesOfSixteen) {
    // Seventeen bytes are the fewest that show the wider gap after eight, the line break after
    // sixteen and the start of a second line.
    Bytes b(17);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(fsHexDump(b),
              "A0 A1 A2 A3 A4 A5 A6 A7  A8 A9 AA AB AC AD AE AF  \n"
              "B0 ");
    EXPECT_EQ(fsHexDump({}), "");
}

}  // namespace
}  // namespace kkt
