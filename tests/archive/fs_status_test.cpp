// The full FS status read and the last-shift search against a scripted FS
// that answers by command code.
#include "archive/fs_status.h"

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "tests/fs/scripted_fs.h"

namespace kkt {
namespace {

using test::Answer;
using test::FsStandIn;
using test::reply;
using test::ScriptedFs;
using test::shiftReport;

// FS date-times hold minutes only, so a value with seconds in it would not come back equal from a
// status or report. 1709636820 is 28493947 * 60, and the tests only subtract multiples of 60 from
// it.
constexpr std::int64_t kLastDoc = 1709636820;  // 2024-03-05, whole minutes

// Fixes the time of the last document, so that a test varies only the phase, the shift flag and
// the last document number.
Bytes statusAnswer(std::uint8_t phase, bool shiftOpen, std::uint32_t lastFd) {
    return test::statusAnswer(phase, shiftOpen, lastFd, kLastDoc);
}

// 0x10: open flag, shift number (2), receipt number (2).
Bytes shiftAnswer(bool open, std::uint16_t shift, std::uint16_t receipts) {
    return ByteWriter().u8(open ? 1 : 0).u16(shift).u16(receipts).take();
}

// 0x33: 16 bytes of text, production flag.
Bytes versionAnswer(std::string_view text) {
    // The text field is always 16 bytes, zero-padded, and the flag must land right behind it as
    // byte 17. The copy does not grow the vector, so text may be at most 16 bytes long.
    Bytes b(16, 0);
    std::copy(text.begin(), text.end(), b.begin());
    b.push_back(1);
    return b;
}

// Scripts an FS with no registration done. The table also answers 0x3B, 0x20, 0x44 and 0xBA, which
// such an FS is not asked: a needless query would succeed, so the tests have to compare the list
// of commands sent to notice one.
void fillFreshFs(ScriptedFs& fs) {
    std::lock_guard lock(fs.mutex);
    fs.answers = {
        {0x31, reply(0, toBytes("9999000000000001"))},
        {0x3A, reply(0, {0x04, 0x04})},
        {0x30, reply(0, statusAnswer(1, false, 0))},
        {0x32, reply(0, {0x1B, 0x0C, 0x1F, 30, 0})},  // 31.12.2027, 30 left, 0 done
        {0x3B, reply(0, {0x10, 0x04})},
        {0x33, reply(0, versionAnswer("fs v1.0"))},
        {0x3F, reply(0, Bytes(48, 'R'))},
        {0x3D, reply(0, {1, 0, 0, 0, 2, 0, 0, 0, 3})},
        {0x10, reply(0, shiftAnswer(false, 0, 0))},
        {0x20, reply(0, Bytes(13, 0))},
        {0x44, reply(0, Tlv(1013, toBytes("  0001234567  ")).serialize())},
        {0xBA, reply(0, Bytes(13, 0))},
    };
}

std::vector<std::uint8_t> commands(const FsStandIn& standIn) {
    std::vector<std::uint8_t> out;
    for (const Bytes& r : standIn.requests()) out.push_back(r[3]);
    return out;
}

class FsStatusTest : public ::testing::Test {
  protected:
    void SetUp() override { fillFreshFs(script); }
    // Replaces the answer to one command; the others keep what fillFreshFs gave them.
    void answer(std::uint8_t cmd, Answer a) { script.set(cmd, std::move(a)); }

    ScriptedFs script;
    FsStandIn standIn{script.handler()};
    FsLink link{standIn.port()};
    // Starts null and is created by the first readFullStatus. Passing the same pointer again lets
    // the next read build on what the previous one left.
    FsFullStatusPtr status;
};

using Cmds = std::vector<std::uint8_t>;

// The second read shows the caching: with readCode 0 and no registration done, there is nothing
// left to ask, so the request count must not move.
TEST_F(FsStatusTest, FreshFsReadsEveryItemOnceThenNothing) {
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::Ok);
    ASSERT_TRUE(status);
    // No days-left query: nothing registered yet, so the count is 0.
    EXPECT_EQ(commands(standIn), (Cmds{0x31, 0x3A, 0x30, 0x32, 0x33, 0x3F, 0x3D, 0x10}));
    EXPECT_EQ(status->readCode, 0);
    EXPECT_EQ(status->fsNumber(), "9999000000000001");
    EXPECT_EQ(status->ffdVersion, 4);
    ASSERT_TRUE(status->lifetime);
    EXPECT_EQ(status->lifetime->regsLeft, 30);
    EXPECT_EQ(status->lifetime->daysLeft, 0);
    // Only the seven characters sent are compared, since the rest of the 16-byte field is padding.
    EXPECT_EQ(status->versionText.substr(0, 7), "fs v1.0");
    ASSERT_TRUE(status->memory);
    EXPECT_EQ(status->memory->third, 3);
    EXPECT_FALSE(status->isRegistered());
    EXPECT_FALSE(status->isShiftOpen());
    EXPECT_FALSE(status->exchange);  // only for a registered FS

    const std::size_t before = standIn.requests().size();
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::Ok);
    EXPECT_EQ(standIn.requests().size(), before);
}

// A reply can carry code 0 and still be refused for its content. The read then stops at 0x30, and
// the stored readCode makes the next read start from the beginning.
TEST_F(FsStatusTest, RejectedStatusStopsTheReadAndForcesARefresh) {
    answer(0x30, reply(0, statusAnswer(0, false, 0)));  // phase 0 is not a phase
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::FsBadAnswer);
    EXPECT_EQ(status->readCode, 1533);
    EXPECT_EQ(commands(standIn), (Cmds{0x31, 0x3A, 0x30}));
    EXPECT_FALSE(status->status);
    EXPECT_EQ(status->fsNumberText, "9999000000000001");  // kept

    answer(0x30, reply(0, statusAnswer(1, false, 0)));
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::Ok);
    // Everything again, the FS number included.
    EXPECT_EQ(commands(standIn).size(), 3u + 8u);
    // The first read sent three requests, at indexes 0 to 2, so index 3 is the first request of
    // the second read.
    EXPECT_EQ(commands(standIn)[3], 0x31);
}

// Two kinds of failure leave different traces: an error code from the FS at 0x33 leaves readCode
// at kNeverRead, while a malformed 0x3D answer stores 1533.
TEST_F(FsStatusTest, VersionFailureKeepsReadCode) {
    answer(0x33, reply(0x02));
    EXPECT_EQ(readFullStatus(link, status, 0, 0), fsErrorCode(2));
    EXPECT_EQ(status->readCode, FsFullStatus::kNeverRead);
    // The 0x3D answer is nine bytes when complete. The read gets that far only once 0x33 succeeds,
    // so both answers change together.
    answer(0x3D, reply(0, Bytes(7, 0)));  // too short
    answer(0x33, reply(0, versionAnswer("v2")));
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::FsBadAnswer);
    EXPECT_EQ(status->readCode, 1533);
}

// The fourth byte of the 0x32 answer is the registrations left, here 0, and the fifth those done,
// here 1. No registrations left drops the lifetime without failing the read.
TEST_F(FsStatusTest, LifetimeWithoutRegistrationsLeftIsAbsent) {
    answer(0x32, reply(0, {0x1B, 0x0C, 0x1F, 0, 1}));
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::Ok);
    EXPECT_FALSE(status->lifetime);
    // On the first read the days-left query still goes out.
    EXPECT_EQ(commands(standIn), (Cmds{0x31, 0x3A, 0x30, 0x32, 0x3B, 0x33, 0x3F, 0x3D, 0x10}));
}

// Three reads of one status. In the second, the later steps succeed and their Ok replaces the
// days-left error; in the third, days left is the only query, so its error becomes the result. A
// daysLeft of -1 means unknown, unlike the 0 of an FS without registrations.
TEST_F(FsStatusTest, DaysLeftFailureDoesNotEndTheReadButIsReported) {
    answer(0x32, reply(0, {0x1B, 0x0C, 0x1F, 29, 1}));
    answer(0x3B, reply(0x02));
    answer(0x33, reply(0x02));  // so nothing succeeds after the days left...
    EXPECT_EQ(readFullStatus(link, status, 0, 0), fsErrorCode(2));
    // ...with days left failing, the read goes on and ends at the version.
    EXPECT_EQ(commands(standIn), (Cmds{0x31, 0x3A, 0x30, 0x32, 0x3B, 0x33}));
    EXPECT_EQ(status->lifetime->daysLeft, -1);

    answer(0x33, reply(0, versionAnswer("v")));
    EXPECT_EQ(readFullStatus(link, status, 0, 0), ResultCode::Ok);  // later steps read fine
    EXPECT_EQ(status->readCode, 0);
    EXPECT_EQ(status->lifetime->daysLeft, -1);
    // With readCode 0 only the days left are asked again.
    const std::size_t before = standIn.requests().size();
    EXPECT_EQ(readFullStatus(link, status, 0, 0), fsErrorCode(2));
    EXPECT_EQ(status->readCode, 0);
    EXPECT_EQ(commands(standIn).size(), before + 1);
    EXPECT_EQ(commands(standIn).back(), 0x3B);
}

// The first row meets every condition for the 0xBA query, and each other row changes one argument
// of it, so a failing row points at the condition that broke.
TEST_F(FsStatusTest, RegisteredFsReadsExchangeSerialAndMarkingWhenAllowed) {
    answer(0x30, reply(0, statusAnswer(3, false, 5)));
    // Two registrations done: this 2 returns as the first byte of the expected 0x44 request. The
    // bytes after it, F5 03, are tag 1013 in little-endian order (0x03F5).
    answer(0x32, reply(0, {0x1B, 0x0C, 0x1F, 29, 2}));
    struct Case {
        const char* what;
        std::uint32_t regFlags, usage;
        std::optional<RegFlagsView> current;
        bool labels;
    } cases[] = {
        {"online with marked goods", 0, 0x100, RegFlagsView{0, 0x100}, true},
        {"no current registration data", 0, 0x100, std::nullopt, false},
        {"given flags say offline", 0x2, 0x100, RegFlagsView{0, 0x100}, false},
        {"current data without marked goods", 0, 0x100, RegFlagsView{0, 0}, false},
        {"start-up: no flags", 0, 0, RegFlagsView{0, 0x100}, false},
    };
    for (const Case& c : cases) {
        // A new null pointer per case forces a complete read; a shared status would be served from
        // the earlier case and send almost nothing.
        FsFullStatusPtr s;
        const std::size_t before = standIn.requests().size();
        EXPECT_EQ(readFullStatus(link, s, c.regFlags, c.usage, c.current), ResultCode::Ok)
            << c.what;
        auto all = standIn.requests();
        Cmds sent;
        for (std::size_t i = before; i < all.size(); ++i) sent.push_back(all[i][3]);
        Cmds expected{0x31, 0x3A, 0x30, 0x32, 0x3B, 0x33, 0x3F, 0x3D, 0x10, 0x20, 0x44};
        if (c.labels) expected.push_back(0xBA);
        EXPECT_EQ(sent, expected) << c.what;
        EXPECT_TRUE(s->isRegistered());
        EXPECT_EQ(s->kktSerial, "0001234567") << c.what;
        EXPECT_EQ(s->labelsExchange.has_value(), c.labels) << c.what;
        // The serial is asked for in the report of the last registration.
        EXPECT_EQ(all[before + 10], FsReq(0x44, Bytes{2, 0xF5, 0x03}).serialize());
    }
}

// Only phase 3 counts as registered here. The number read by 0x31 wins over the one inside the
// status, and with neither present the result is empty.
TEST(FsFullStatus, DerivedQueries) {
    FsFullStatus s;
    EXPECT_FALSE(s.isRegistered());
    EXPECT_FALSE(s.isShiftOpen());
    EXPECT_EQ(s.fsNumber(), "");
    s.status = FsStatus{};
    s.status->phase = 3;
    s.status->shiftOpen = true;
    s.status->fsNumber = "from-status";
    EXPECT_TRUE(s.isRegistered());
    EXPECT_TRUE(s.isShiftOpen());
    EXPECT_EQ(s.fsNumber(), "from-status");
    s.fsNumberText = "from-0x31";
    EXPECT_EQ(s.fsNumber(), "from-0x31");
    s.status->phase = 1;
    EXPECT_FALSE(s.isRegistered());
}

// ---- last shift times ----------------------------------------------------------

class ShiftTimesTest : public FsStatusTest {
  protected:
    // Builds a status by hand, without asking the FS. The open flag goes into both the status and
    // the shift data so that the two agree, and lastFd is where the search starts.
    FsFullStatus registered(bool open, std::uint32_t lastFd, std::int32_t shift,
                            std::int32_t receipts) {
        FsFullStatus s;
        s.status = FsStatus{};
        s.status->phase = 3;
        s.status->shiftOpen = open;
        s.status->lastFdNumber = lastFd;
        s.status->dateTime = kLastDoc;
        s.shift = ShiftParams{open, shift, receipts};
        return s;
    }
    void archive(std::uint32_t fd, Bytes record) {
        std::lock_guard lock(script.mutex);
        script.archive[fd] = std::move(record);
    }
    // The document number follows the command byte, little-endian, which shows exactly which
    // documents a search fetched and in what order.
    std::vector<std::uint32_t> archiveReads() const {
        std::vector<std::uint32_t> out;
        for (const Bytes& r : standIn.requests())
            if (r[3] == 0x40) out.push_back(loadLe32(r, 4));
        return out;
    }
};

TEST_F(ShiftTimesTest, NothingToSearch) {
    EXPECT_EQ(readLastShiftTimes(link, nullptr), ResultCode::FsError3);
    FsFullStatus noShift;
    const auto t = readLastShiftTimes(link, &noShift);
    EXPECT_EQ(t, ResultCode::Ok);
    EXPECT_EQ(t->open, 0);
    // The assignment yields noShift itself, so the pointer refers to a living object and not to a
    // temporary.
    EXPECT_EQ(readLastShiftTimes(link, &(noShift = registered(false, 0, 1, 0))), ResultCode::Ok);
    EXPECT_EQ(readLastShiftTimes(link, &(noShift = registered(false, 9, 0, 0))), ResultCode::Ok);
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(ShiftTimesTest, ClosedShiftFindsCloseThenOpenBelowItsReceipts) {
    // 10 close (shift 4), 9 receipt, 8 receipt, 7 open; 11 a later receipt.
    archive(11, Bytes{3, 1});  // too short to decode: must not be reached
    // The first argument is the kind of report: 5 closes a shift, 2 opens one. The two times
    // differ, so swapped results would show.
    archive(10, shiftReport(5, kLastDoc - 60, 10, 4));
    archive(7, shiftReport(2, kLastDoc - 3600, 7, 4));
    FsFullStatus s = registered(false, 10, 4, 2);
    const auto t = readLastShiftTimes(link, &s);
    EXPECT_EQ(t, ResultCode::Ok);
    EXPECT_EQ(t->close, kLastDoc - 60);
    EXPECT_EQ(t->open, kLastDoc - 3600);
    // From 10 down to the close, then from 10 - 1 - 2 receipts = 7.
    EXPECT_EQ(archiveReads(), (std::vector<std::uint32_t>{10, 7}));
}

// An open shift needs an opening report. Closing reports do not stand in for it, and both times
// stay 0 beside the error.
TEST_F(ShiftTimesTest, OpenShiftWithoutOpeningReport) {
    // Documents 3..1 exist but none is an opening report.
    archive(3, shiftReport(5, kLastDoc, 3, 1));
    archive(2, shiftReport(5, kLastDoc, 2, 1));
    FsFullStatus s = registered(true, 3, 2, 0);
    const auto t = readLastShiftTimes(link, &s);
    EXPECT_EQ(t, ResultCode::FsError8);
    EXPECT_EQ(t->open, 0);
    EXPECT_EQ(t->close, 0);
}

TEST_F(ShiftTimesTest, FullReadRefreshesKnownShiftTimes) {
    answer(0x30, reply(0, statusAnswer(3, true, 7)));
    answer(0x32, reply(0, {0x1B, 0x0C, 0x1F, 29, 1}));
    answer(0x10, reply(0, shiftAnswer(true, 4, 0)));
    archive(7, shiftReport(2, kLastDoc - 120, 7, 4));
    auto s = std::make_shared<FsFullStatus>();
    // Any nonzero time counts as known. With no receipts in the shift, the opening report is the
    // last document, 7, so one archive read is enough.
    s->lastShiftOpenTime = 1;  // known before: searched again
    EXPECT_EQ(readFullStatus(link, s, 0, 0), ResultCode::Ok);
    EXPECT_EQ(s->lastShiftOpenTime, kLastDoc - 120);
    EXPECT_EQ(archiveReads(), (std::vector<std::uint32_t>{7}));

    // Never known: no search at all.
    FsFullStatusPtr fresh;
    EXPECT_EQ(readFullStatus(link, fresh, 0, 0), ResultCode::Ok);
    EXPECT_EQ(fresh->lastShiftOpenTime, 0);
    EXPECT_EQ(archiveReads().size(), 1u);
}

}  // namespace
}  // namespace kkt
