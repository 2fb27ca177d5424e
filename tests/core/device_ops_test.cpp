// The shared device operations, the cash record and the clock rule, against
// a scripted FS and an EEPROM file under a temporary device root.
#include "core/device_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "archive/fs_status.h"
#include "core/clock_rule.h"
#include "core/device_state.h"
#include "core/worker_base.h"
#include "fs/fs.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "settings/cash_status.h"
#include "settings/eeprom.h"
#include "tests/fs/scripted_fs.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

using test::Answer;
using test::FsStandIn;
using test::reply;
using test::ScriptedFs;

constexpr std::int64_t kLastDoc = 1709636820;

// ---- the cash record ------------------------------------------------------------

TEST(CashStatusData, LayoutRoundTrip) {
    CashStatusData c;
    c.shiftCashInCount = 0x0102;
    c.shiftCashInSum = 0x1112131415161718;
    c.shiftCashOutCount = 0x0304;
    c.shiftCashOutSum = 5;
    c.totalCashInCount = 0x0506;
    c.totalCashInSum = 6;
    c.totalCashOutCount = 0x0708;
    c.totalCashOutSum = 7;
    c.cashInDrawer = -2;
    const Bytes b = c.serialize();
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(loadLe16(b, 0), 0x0102);                           // shift cash-in count
    EXPECT_EQ(loadLe64(b, 2), 0x1112131415161718u);              // shift cash-in sum
    EXPECT_EQ(loadLe16(b, 10), 0x0304);                          // shift cash-out count
    EXPECT_EQ(loadLe64(b, 12), 5u);                              // shift cash-out sum
    EXPECT_EQ(loadLe16(b, 20), 0x0506);                          // all-time cash-in count
    EXPECT_EQ(loadLe64(b, 22), 6u);                              // all-time cash-in sum
    EXPECT_EQ(loadLe16(b, 30), 0x0708);                          // all-time cash-out count
    EXPECT_EQ(loadLe64(b, 32), 7u);                              // all-time cash-out sum
    EXPECT_EQ(loadLe64(b, 40), static_cast<std::uint64_t>(-2));  // drawer, signed
    EXPECT_EQ(CashStatusData::parse(b), c);
}

TEST(CashStatusData, ErasedAndWrongSizes) {
    EXPECT_EQ(CashStatusData::parse(Bytes(48, 0xFF)), CashStatusData());
    Bytes almost(48, 0xFF);
    almost[47] = 0x7F;
    ASSERT_TRUE(CashStatusData::parse(almost));
    EXPECT_EQ(CashStatusData::parse(almost)->cashInDrawer, 0x7FFFFFFFFFFFFFFF);
    EXPECT_FALSE(CashStatusData::parse(Bytes(47, 0)));
    EXPECT_FALSE(CashStatusData::parse(Bytes(49, 0)));
}

// ---- operations -------------------------------------------------------------------

Bytes statusAnswer(std::uint8_t phase, bool shiftOpen, std::int64_t last) {
    return test::statusAnswer(phase, shiftOpen, last ? 12 : 0, last);
}

// A 354-byte 0x36 answer with the cash of the four operation blocks.
Bytes countersAnswer(std::uint64_t sale, std::uint64_t saleReturn, std::uint64_t expense,
                     std::uint64_t expenseReturn) {
    Bytes b(354, 0);
    auto put48 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 6; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Block at 6 + 76 k: count (4), total (6), then cash (6).
    put48(6 + 10, sale);
    put48(82 + 10, saleReturn);
    put48(158 + 10, expense);
    put48(234 + 10, expenseReturn);
    return b;
}

class DeviceOpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DeviceState::instance().setFsStatus(std::make_shared<const FsFullStatus>());
        eepromFile = platform::path(platform::kEepromFile);
        platform::makeParentDirs(eepromFile);
        platform::writeAt(eepromFile, 0, Bytes(platform::kEepromSize, 0xFF), true);
        CashStatusData::forget();  // a new chip, as at a start
        set(0x30, reply(0, statusAnswer(3, false, kLastDoc)));
        // The link opens on its first exchange.
        ASSERT_TRUE(link.readStatus().ok());
    }
    void set(std::uint8_t cmd, Answer a) { script.set(cmd, std::move(a)); }
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> out;
        for (const Bytes& r : standIn.requests()) out.push_back(r[3]);
        return out;
    }

    std::string eepromFile;
    ScriptedFs script;
    FsStandIn standIn{script.handler()};
    FsLink link{standIn.port()};
    Printer closedPrinter{"/nonexistent/printer"};
    BaseWorker worker{&closedPrinter, &link};
};

TEST_F(DeviceOpsTest, MissingDevices) {
    EXPECT_EQ(code(printerReady(BaseWorker(nullptr, nullptr))), 976);
    EXPECT_EQ(code(printerReady(worker)), 976);

    // A closed link is opened for the request; one whose port will not open
    // answers 1534 without a request.
    FsLink neverOpened("/nonexistent/ttyS1");
    using Op = std::function<std::uint16_t(const BaseWorker&)>;
    const Op ops[] = {
        [](const BaseWorker& w) { return code(readFsStatus(w)); },
        [](const BaseWorker& w) { return code(readFsLifetime(w)); },
        [](const BaseWorker& w) { return code(readFsMemoryResource(w)); },
        [](const BaseWorker& w) { return code(readFsShiftParams(w, true)); },
        [](const BaseWorker& w) { return code(readFsExchangeStatus(w)); },
        [](const BaseWorker& w) { return code(readFsLabelsExchangeStatus(w)); },
        [](const BaseWorker& w) { return code(loadCashStatus(w)); },
    };
    const std::size_t before = standIn.requests().size();
    for (const Op& op : ops) {
        EXPECT_EQ(op(BaseWorker(nullptr, nullptr)), 1534);
        EXPECT_EQ(op(BaseWorker(nullptr, &neverOpened)), 1534);
    }
    EXPECT_EQ(standIn.requests().size(), before);
}

TEST_F(DeviceOpsTest, RefreshesMergeIntoTheSharedStatus) {
    set(0x3D, reply(0, Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    set(0x32, reply(0, {0x1B, 0x0C, 0x1F, 29, 1}));
    set(0x3B, reply(0, {0x2C, 0x01}));
    set(0x20, reply(0, Bytes(13, 0x01)));
    set(0xBA, reply(0, Bytes(13, 0x02)));
    set(0x10, reply(0, {1, 4, 0, 2, 0}));
    auto before = DeviceState::instance().fsStatus();

    const auto st = readFsStatus(worker);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->phase, 3);
    const auto mem = readFsMemoryResource(worker);
    ASSERT_TRUE(mem.ok());
    EXPECT_EQ(mem->second, 2u);
    const auto life = readFsLifetime(worker);
    ASSERT_TRUE(life.ok());
    EXPECT_EQ(life->daysLeft, 300);
    EXPECT_TRUE(readFsExchangeStatus(worker).ok());
    EXPECT_TRUE(readFsLabelsExchangeStatus(worker).ok());
    const auto shift = readFsShiftParams(worker, false);
    ASSERT_TRUE(shift.ok());
    EXPECT_EQ(shift->receiptNumber, 2);

    auto now = DeviceState::instance().fsStatus();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->status, *st);
    EXPECT_EQ(now->memory, *mem);
    EXPECT_EQ(now->lifetime, *life);
    ASSERT_TRUE(now->exchange);
    EXPECT_EQ(now->exchange->unsentCount, 0x0101);
    ASSERT_TRUE(now->labelsExchange);
    EXPECT_EQ(now->labelsExchange->status, 2);
    EXPECT_EQ(now->shift, *shift);
    // The earlier handle is a snapshot: never changed in place.
    EXPECT_FALSE(before->status);
}

TEST_F(DeviceOpsTest, ShiftParamsWithTheLastShiftTimes) {
    set(0x30, reply(0, statusAnswer(3, true, kLastDoc)));  // last document 12
    set(0x10, reply(0, {1, 4, 0, 2, 0}));                  // shift 4 open, 2 receipts
    {
        std::lock_guard lock(script.mutex);
        script.archive[10] = test::shiftReport(2, kLastDoc - 600, 10, 4);
    }
    ASSERT_TRUE(readFsStatus(worker).ok());
    EXPECT_TRUE(readFsShiftParams(worker, false).ok());
    EXPECT_EQ(DeviceState::instance().fsStatus()->lastShiftOpenTime, 0);
    EXPECT_TRUE(readFsShiftParams(worker, true).ok());
    EXPECT_EQ(DeviceState::instance().fsStatus()->lastShiftOpenTime, kLastDoc - 600);
    // No opening report where it should be: the search's code.
    {
        std::lock_guard lock(script.mutex);
        script.archive.clear();
    }
    EXPECT_EQ(code(readFsShiftParams(worker, true)), 0x508);
}

TEST_F(DeviceOpsTest, FailedRefreshLeavesTheSharedStatus) {
    set(0x3D, reply(0, Bytes(7, 0)));  // one byte short
    EXPECT_EQ(code(readFsMemoryResource(worker)), 1533);
    EXPECT_FALSE(DeviceState::instance().fsStatus()->memory);
    set(0x32, reply(0, {0x1B, 0x0C, 0x1F, 29, 1}));
    set(0x3B, reply(0x02));
    EXPECT_EQ(code(readFsLifetime(worker)), 0x502);
    // The lifetime itself was read and is kept, days left unknown.
    ASSERT_TRUE(DeviceState::instance().fsStatus()->lifetime);
    EXPECT_EQ(DeviceState::instance().fsStatus()->lifetime->daysLeft, -1);
}

TEST_F(DeviceOpsTest, CashInTheDrawer) {
    struct Case {
        const char* what;
        bool shiftOpen;
        std::uint64_t cashIn, cashOut;  // all-time sums in the record
        std::int64_t drawer;
    } cases[] = {
        // FS: 1000.00 + 50.00 - 300.00 - 20.00 = 730.00; shift: 10.00.
        {"closed shift", false, 0, 0, 73000},
        {"open shift adds the shift counters", true, 0, 0, 74000},
        {"cash in and out", false, 5000, 2000, 76000},
        {"never below zero", false, 0, 100000, 0},
    };
    {
        std::lock_guard lock(script.mutex);
        script.counters[1] = reply(0, countersAnswer(100000, 2000, 30000, 5000));
        script.counters[0] = reply(0, countersAnswer(1000, 0, 0, 0));
    }
    for (const Case& c : cases) {
        CashStatusData record;
        record.totalCashInSum = c.cashIn;
        record.totalCashOutSum = c.cashOut;
        record.shiftCashInCount = 3;
        record.cashInDrawer = 999;  // recomputed, never trusted
        ASSERT_TRUE(record.writeEeprom());
        set(0x30, reply(0, statusAnswer(3, c.shiftOpen, kLastDoc)));
        const auto loaded = loadCashStatus(worker);
        ASSERT_TRUE(loaded.ok()) << c.what;
        const CashStatusData& out = *loaded;
        EXPECT_EQ(out.cashInDrawer, c.drawer) << c.what;
        EXPECT_EQ(out.shiftCashInCount, 3) << c.what;
        auto shared = DeviceState::instance().cashStatus();
        ASSERT_TRUE(shared);
        EXPECT_EQ(*shared, out) << c.what;
    }
}

TEST_F(DeviceOpsTest, CashStatusFailures) {
    {
        std::lock_guard lock(script.mutex);
        script.counters[1] = reply(0, countersAnswer(100, 0, 0, 0));
        script.counters[0] = reply(0x02);
    }
    // An erased record counts as zeros.
    const auto out = loadCashStatus(worker);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->cashInDrawer, 100);

    set(0x30, reply(0, statusAnswer(3, true, kLastDoc)));
    EXPECT_EQ(code(loadCashStatus(worker)), 0x502);                      // shift counters refused
    EXPECT_EQ(DeviceState::instance().cashStatus()->cashInDrawer, 100);  // not published
    {
        std::lock_guard lock(script.mutex);
        script.counters[1] = reply(0, Bytes(353, 0));
    }
    EXPECT_EQ(code(loadCashStatus(worker)), 1533);
    // A record that cannot be read at a start: 281 before any FS talk.
    platform::writeAt(eepromFile, 0, Bytes(), true);
    ASSERT_EQ(::truncate(eepromFile.c_str(), 100), 0);
    CashStatusData::forget();
    const std::size_t before = standIn.requests().size();
    EXPECT_EQ(code(loadCashStatus(worker)), 281);
    EXPECT_EQ(standIn.requests().size(), before);
}

// The chip is read at the first use; the record then comes from memory, also
// after a write, until a write fails and leaves what the chip holds unknown.
TEST_F(DeviceOpsTest, TheCashRecordIsReadFromTheChipOnlyWhenNotKnown) {
    {
        std::lock_guard lock(script.mutex);
        script.counters[1] = reply(0, countersAnswer(100, 0, 0, 0));
    }
    CashStatusData stored;
    stored.totalCashInSum = 300;
    platform::writeAt(eepromFile, eeprom::kCashRecordOffset, stored.storedImage(), false);
    std::uint64_t before = eeprom::bytesRead();
    EXPECT_EQ(loadCashStatus(worker)->totalCashInSum, 300u);
    EXPECT_EQ(eeprom::bytesRead() - before, CashStatusData::kSlotSize) << "the record alone";

    before = eeprom::bytesRead();
    CashStatusData moved;
    moved.totalCashInSum = 500;
    ASSERT_TRUE(moved.writeEeprom());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loadCashStatus(worker)->totalCashInSum, 500u);
    EXPECT_EQ(eeprom::bytesRead(), before);

    // A chip that takes no write and reads nothing, then holds another record.
    ASSERT_EQ(::unlink(eepromFile.c_str()), 0);
    ASSERT_EQ(::mkdir(eepromFile.c_str(), 0700), 0);
    CashStatusData refused;
    refused.totalCashInSum = 900;
    EXPECT_FALSE(refused.writeEeprom());
    ASSERT_EQ(::rmdir(eepromFile.c_str()), 0);
    CashStatusData other;
    other.totalCashInSum = 700;
    platform::writeAt(eepromFile, 0, Bytes(platform::kEepromSize, 0xFF), true);
    platform::writeAt(eepromFile, eeprom::kCashRecordOffset, other.storedImage(), false);
    EXPECT_EQ(loadCashStatus(worker)->totalCashInSum, 700u);
}

// ---- clock rule ---------------------------------------------------------------------

TEST_F(DeviceOpsTest, ClockRuleUsesTheCachedStatusFirst) {
    const std::int64_t build = buildTime();
    ASSERT_GT(build, 0);
    const std::int64_t later = build + 86400;
    auto cached = [](std::optional<std::uint8_t> phase, std::int64_t last) {
        auto s = std::make_shared<FsFullStatus>();
        if (phase) {
            s->status = FsStatus{};
            s->status->phase = *phase;
            s->status->dateTime = last;
        }
        DeviceState::instance().setFsStatus(s);
    };
    const std::size_t before = standIn.requests().size();
    cached(1, later);  // readiness phase: the document time does not count
    EXPECT_TRUE(isAcceptableTime(build, &link));
    EXPECT_FALSE(isAcceptableTime(build - 1, &link));
    cached(3, later);
    EXPECT_FALSE(isAcceptableTime(later - 1, &link));
    EXPECT_TRUE(isAcceptableTime(later, &link));
    cached(3, build - 86400);  // an older document: the build time rules
    EXPECT_FALSE(isAcceptableTime(build - 1, &link));
    EXPECT_EQ(standIn.requests().size(), before);  // all from the cache

    // Nothing cached: the FS is asked.
    cached(std::nullopt, 0);
    set(0x30, reply(0, statusAnswer(3, false, later)));
    EXPECT_FALSE(isAcceptableTime(later - 60, &link));
    EXPECT_EQ(standIn.requests().size(), before + 1);
    // Neither cache nor FS: the build time only.
    set(0x30, reply(0x02));
    EXPECT_TRUE(isAcceptableTime(build, &link));
    EXPECT_TRUE(isAcceptableTime(build, nullptr));
}

}  // namespace
}  // namespace kkt
