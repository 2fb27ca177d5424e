// The FS service commands through kktd against the FS emulator and the
// virtual printer: cash record, cash in and out with their vouchers, times of
// the last shift, archive documents and registration records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

// Builds the eight-byte amount that the cash commands take after the login. The cast keeps a
// negative value's bit pattern, so amount(-5) really puts a negative number on the wire for the
// refusal tests.
Bytes amount(std::int64_t kopecks) {
    return ByteWriter().u64(static_cast<std::uint64_t>(kopecks)).take();
}

// Builds a four-byte document number, with a flags byte added only when one is given. Leaving the
// flags out differs from passing 0: number(2) is four bytes long, number(2, 0x04) five, and the
// archive test sends both forms.
Bytes number(std::uint32_t n, std::optional<std::uint8_t> flags = std::nullopt) {
    ByteWriter w;
    w.u32(n);
    if (flags) w.u8(*flags);
    return w.take();
}

// Fixture whose shift helpers collect their own printouts, so that a later printed() or
// nothingPrinted() sees only what the test itself caused.
class ServiceIt : public FiscalDeviceTest {
  protected:
    // Command 17 begins the opening and 18 completes it. A failed ASSERT leaves only this helper,
    // not the calling test, so the test would run on with the shift still closed.
    void openShift() {
        ASSERT_EQ(call(17, beginData()).code, 0);
        ASSERT_EQ(call(18, {}).code, 0);
        printed();
    }
    void closeShift() {
        ASSERT_EQ(call(19, beginData()).code, 0);
        ASSERT_EQ(call(20, {}).code, 0);
        printed();
    }

    // Printing arrives from another process, so an immediate look could miss it; each call
    // therefore costs 300 ms. Both finished documents and the one still being received must be
    // empty. Collect expected printouts with printed() first, or they count here.
    bool nothingPrinted() {
        std::this_thread::sleep_for(300ms);
        return dev.printerSim->documents().empty() &&
               dev.printerSim->pendingDocument().text().empty();
    }

    // What the emulated FS itself answers to a command.
    tools::FsAnswer fsAnswer(std::uint8_t command, const Bytes& data) {
        // Runs the command on the model directly, bypassing kktd, to get the expected value for a
        // pass-through answer. The model really executes it, so a command that changes the FS
        // would change the state under test.
        return dev.fsSim->withModel([&](tools::FsModel& m) { return m.execute(command, data); });
    }
};

TEST_F(ServiceIt, CashInAndOutChangeTheRecordAndPrintVouchers) {
    registerAndRestart();
    const CashStatusData before = cashRecord();
    // Code 25 must come before any effect: the record stays equal to the one read at the start and
    // no voucher appears.
    EXPECT_EQ(call(419, admin(amount(10000))).code, 25) << "cash in while the shift is closed";
    EXPECT_EQ(cashRecord(), before);
    EXPECT_TRUE(nothingPrinted());

    openShift();
    auto in = call(419, admin(amount(12345)));
    ASSERT_EQ(in.code, 0);
    EXPECT_TRUE(in.data.empty());
    std::string voucher = printed();
    for (std::string_view s :
         {"ВНЕСЕНИЕ", "СМЕНА 1", "СУММА", "123.45", "НАЛИЧНОСТЬ В КАССЕ", "ООО Ромашка",
          "г. Москва", "ЗН ККТ 00000000000000012345", "РН ККТ", "ФН ", "ИНН 7707083893"})
        EXPECT_TRUE(contains(voucher, s)) << s << " in\n" << voucher;

    // Counts and sums are compared with the record read before the shift opened, so the test
    // doesn't rely on the all-time totals starting at zero.
    CashStatusData c = cashRecord();
    EXPECT_EQ(c.shiftCashInCount, before.shiftCashInCount + 1);
    EXPECT_EQ(c.totalCashInCount, before.totalCashInCount + 1);
    EXPECT_EQ(c.shiftCashInSum, before.shiftCashInSum + 12345);
    EXPECT_EQ(c.totalCashInSum, before.totalCashInSum + 12345);

    auto record = call(418, {});
    ASSERT_EQ(record.code, 0);
    ASSERT_EQ(record.data.size(), CashStatusData::kSize);
    auto reported = CashStatusData::parse(record.data);
    ASSERT_TRUE(reported);
    // The drawer is taken from the answer to 418. It equals the single deposit, 12345 kopecks,
    // which is also the bound for the payouts below.
    EXPECT_EQ(reported->cashInDrawer, 12345);
    EXPECT_EQ(reported->totalCashInSum, c.totalCashInSum);

    // The limit is inclusive: with 12345 in the drawer, 12346 is refused with 296 and the record
    // stays as it was, while 12345 is paid out and leaves 0.
    EXPECT_EQ(call(420, admin(amount(12346))).code, 296) << "one kopeck more than the drawer";
    EXPECT_EQ(cashRecord(), c);
    ASSERT_EQ(call(420, admin(amount(12345))).code, 0) << "exactly the drawer";
    std::string payout = printed();
    EXPECT_TRUE(contains(payout, "ВЫПЛАТА")) << payout;
    EXPECT_TRUE(contains(payout, "0.00")) << payout;
    c = cashRecord();
    EXPECT_EQ(c.shiftCashOutCount, 1);
    EXPECT_EQ(c.shiftCashOutSum, 12345u);
    EXPECT_EQ(CashStatusData::parse(call(418, {}).data)->cashInDrawer, 0);
}

// The shift is opened first so that code 25 cannot hide the code expected for each bad payload.
// The drawer is empty, yet the payouts expect 1289, 274 or 275 and not 296, so form and login are
// judged before the drawer.
TEST_F(ServiceIt, CashCommandsRefuseBadAmountsAndLogins) {
    registerAndRestart();
    openShift();
    const CashStatusData before = cashRecord();
    struct Case {
        Bytes data;
        std::uint16_t code;
        const char* what;
    } cases[] = {
        {admin(amount(0)), 1289, "zero"},
        {admin(amount(-5)), 1289, "negative"},
        {admin(Bytes(7, 1)), 1289, "7 bytes"},
        {admin(Bytes(9, 1)), 1289, "9 bytes"},
        {admin(), 1289, "no amount"},
        {ByteWriter().u8(20).u32(build::kAdminPassword + 1).bytes(amount(100)).take(), 274,
         "wrong password"},
        {Bytes{20, 1}, 275, "no login header"},
    };
    // Both commands must give the same code for each payload. The record and the printer are
    // checked once, after all 14 calls, so a failure there doesn't tell which call caused it.
    for (const Case& k : cases) {
        EXPECT_EQ(call(419, k.data).code, k.code) << "cash in, " << k.what;
        EXPECT_EQ(call(420, k.data).code, k.code) << "cash out, " << k.what;
    }
    EXPECT_EQ(cashRecord(), before);
    EXPECT_TRUE(nothingPrinted());
}

// The steps build on each other and their order matters. After kMax goes in, one more kopeck would
// overfill the drawer. After kMax is paid out the drawer is 0 and could take that kopeck, but the
// cash-in sum is still kMax and would become 2^48, so it is refused again.
TEST_F(ServiceIt, CashSumsStayWithinWhatTheFsCarries) {
    registerAndRestart();
    openShift();
    constexpr std::int64_t kMax = (std::int64_t{1} << 48) - 1;  // six bytes of kopecks
    struct Step {
        std::uint16_t command;
        std::int64_t amount;
        std::uint16_t code;
        const char* what;
    } steps[] = {
        {419, INT64_MAX, 1289, "the largest 64-bit amount"},
        {419, kMax + 1, 1289, "one kopeck over six bytes"},
        {420, kMax + 1, 1289, "a payout over six bytes"},
        {419, kMax, 0, "the largest amount"},
        {419, 1, 1289, "the drawer would pass the limit"},
        {420, kMax, 0, "the drawer emptied"},
        {419, 1, 1289, "the cash-in sums would pass the limit"},
    };
    for (const Step& s : steps) {
        const CashStatusData before = cashRecord();
        // ASSERT, because a step with the wrong outcome leaves a drawer and sums that make the
        // later expectations meaningless.
        ASSERT_EQ(call(s.command, admin(amount(s.amount))).code, s.code) << s.what;
        if (s.code == 0) {
            // Takes the voucher away; otherwise the next refused step would find it and fail its
            // nothingPrinted() check.
            printed();
        } else {
            EXPECT_EQ(cashRecord(), before) << s.what;
            EXPECT_TRUE(nothingPrinted()) << s.what;
        }
    }
    const CashStatusData c = cashRecord();
    EXPECT_EQ(c.totalCashInSum, static_cast<std::uint64_t>(kMax));
    EXPECT_EQ(c.totalCashOutSum, static_cast<std::uint64_t>(kMax));
    EXPECT_EQ(CashStatusData::parse(call(418, {}).data)->cashInDrawer, 0);
}

// Each cashier is refused with 14 what only the other may do, then succeeds with what its own
// right covers. The open shift keeps 25 from standing in for the missing right.
TEST_F(ServiceIt, RightsOfTheCashierDecide) {
    registerAndRestart();
    openShift();
    // Cashier 1 may read the archive, cashier 2 may move cash; nothing else.
    writeCashiers({{1, 0x02}, {2, 0x80}});

    EXPECT_EQ(call(419, as(1, amount(100))).code, 14);
    EXPECT_EQ(call(420, as(1, amount(100))).code, 14);
    EXPECT_EQ(call(64, as(2, number(1, 0x01))).code, 14);
    EXPECT_EQ(call(261, as(2, number(1))).code, 14);
    EXPECT_TRUE(nothingPrinted());
    EXPECT_EQ(call(419, as(2, amount(100))).code, 0) << "one of the two cash rights is enough";
    printed();
    EXPECT_EQ(call(64, as(1, number(1, 0x01))).code, 0);
    printed();
}

// The answer to 256 is two four-byte times, opening then closing, with 0 for a time that doesn't
// exist yet.
TEST_F(ServiceIt, LastShiftTimes) {
    registerAndRestart();
    auto none = call(256, {});
    ASSERT_EQ(none.code, 0);
    EXPECT_EQ(none.data, Bytes(8, 0)) << "no shift yet";

    const auto now = static_cast<std::uint32_t>(platform::clock().now());
    openShift();
    auto open = call(256, {});
    ASSERT_EQ(open.code, 0);
    ASSERT_EQ(open.data.size(), 8u);
    // The wide tolerance covers the run time of the commands and the seconds the FS drops: a shift
    // opened at 10:00:45 is stored as 10:00.
    EXPECT_NEAR(double(loadLe32(open.data, 0)), double(now), 300.0);
    EXPECT_EQ(loadLe32(open.data, 4), 0u) << "the shift is open";

    closeShift();
    auto closed = call(256, {});
    ASSERT_EQ(closed.code, 0);
    ASSERT_EQ(closed.data.size(), 8u);
    EXPECT_EQ(loadLe32(closed.data, 0), loadLe32(open.data, 0));
    // Not strictly greater: a shift opened and closed within the same minute has two equal times.
    EXPECT_GE(loadLe32(closed.data, 4), loadLe32(open.data, 0));
}

TEST_F(ServiceIt, ArchiveCommandsPassThroughOrPrint) {
    registerAndRestart();
    openShift();  // FD 2

    // Four bytes, or a flags byte without the print bits: the FS's own answer.
    for (const Bytes& data : {number(2), number(2, 0x04)}) {
        // The host's numbers equal the FS's own, 64 being 0x40 and 65 being 0x41, so one value
        // serves both sides.
        for (int code : {64, 65}) {
            // The FS is asked with the bare number in both rounds, so the 0x04 round also proves
            // that kktd strips the flags byte before passing the request on.
            auto expected = fsAnswer(static_cast<std::uint8_t>(code), number(2));
            auto r = call(static_cast<std::uint16_t>(code), admin(data));
            // The qualifier is needed because the loop variable hides the function of the same
            // name. The expected code is derived from the FS's status, so the check holds whether
            // or not the FS has what is asked for.
            EXPECT_EQ(r.code, kkt::code(fsResultCode(expected.status))) << code;
            EXPECT_EQ(r.data, expected.data) << code;
        }
    }
    EXPECT_TRUE(nothingPrinted());

    // With print bit 0x01 the document is printed and the host still gets the FS's data unchanged.
    auto doc = call(64, admin(number(2, 0x01)));
    EXPECT_EQ(doc.code, 0);
    EXPECT_EQ(doc.data, fsAnswer(0x40, number(2)).data);
    std::string text = printed();
    EXPECT_TRUE(contains(text, "СМЕНА")) << text;

    EXPECT_EQ(call(64, admin(number(0, 0x01))).code, 6);
    // 0xFFFFFFFF is -1 as a signed 32-bit number and is refused like 0.
    EXPECT_EQ(call(64, admin(number(0xFFFFFFFF, 0x01))).code, 6) << "negative number";
    EXPECT_EQ(call(64, admin(Bytes{2, 0, 0})).code, 1289);
    EXPECT_EQ(call(65, admin(Bytes{})).code, 1289);

    // Once the OFD has answered: its receipt, under the register header, and
    // the document with the receipt's block.
    dev.fsSim->withModel([](tools::FsModel& m) { m.acknowledgeAll(); });
    // Bit 0x02 asks command 65 to print the receipt. It needs the acknowledgement above, which
    // gives FD 2 a receipt to read.
    auto ticket = call(65, admin(number(2, 0x02)));
    EXPECT_EQ(ticket.code, 0);
    EXPECT_EQ(ticket.data, fsAnswer(0x41, number(2)).data);
    std::string ticketText = printed();
    EXPECT_TRUE(contains(ticketText, "ЗН ККТ 00000000000000012345")) << ticketText;
    EXPECT_TRUE(contains(ticketText, "ИНН 7707083893")) << ticketText;
    ASSERT_EQ(call(64, admin(number(2, 0x01))).code, 0);
    std::string withTicket = printed();
    EXPECT_TRUE(contains(withTicket, "ФПО")) << withTicket;

    // Registration record: flags 0 passes only the report number on.
    auto reg = call(67, admin(Bytes{0x00, 0x01}));
    auto expected = fsAnswer(0x43, Bytes{0x01});
    EXPECT_EQ(reg.code, code(fsResultCode(expected.status)));
    EXPECT_EQ(reg.data, expected.data);
    EXPECT_TRUE(nothingPrinted());
    // The flags byte alone, with no report number, is accepted when printing is asked for.
    auto printedReg = call(67, admin(Bytes{0x01}));
    EXPECT_EQ(printedReg.code, 0);
    std::string regText = printed();
    EXPECT_TRUE(contains(regText, "7707083893")) << regText;
}

// The numbers in the table depend on the order here: registration is FD 1, the opening 2, the
// receipt 3 and the closing 4. The receipt is made in the FS model directly, so its copy can only
// come from what the FS stored.
TEST_F(ServiceIt, CopiesOfStoredDocuments) {
    registerAndRestart();
    openShift();                                  // FD 2
    dev.fsSim->withModel([](tools::FsModel& m) {  // a receipt, FD 3
        const Bytes now = fsDateTime(platform::clock().now());
        ASSERT_EQ(m.execute(0x15, now).status, 0);
        // One item of 100.00 without VAT, paid in cash.
        const TlvList item = {Tlv().setText(1030, "Чай"_cp866), Tlv().setVln(1043, 10000),
                              Tlv().setByte(1199, 6)};
        const Bytes data =
            serializeTlvList({Tlv().setStruct(1059, item), Tlv().setVln(1031, 10000)});
        ASSERT_EQ(m.execute(0x07, data).status, 0);
        // Date-time, settlement kind 1, total 100.00 in five bytes.
        Bytes finish = now;
        // The total has its low byte first: 0x10 + 0x27 * 256 = 10000 kopecks, the same as the
        // item and the cash payment sent before it.
        const Bytes kindAndTotal{1, 0x10, 0x27, 0, 0, 0};
        finish.insert(finish.end(), kindAndTotal.begin(), kindAndTotal.end());
        ASSERT_EQ(m.execute(0x16, finish).status, 0);
    });
    closeShift();  // FD 4

    struct Case {
        std::uint32_t fd;
        const char* title;
        const char* detail;
    } cases[] = {
        {1, "Отчет о рег.", "7707083893"},
        {2, "Отчет об откр. см.", "СМЕНА 1"},
        {3, "Кассовый чек", "100.00"},
        {4, "Отч. о закр. см.", "Счетчики итогов смены"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(call(261, admin(number(k.fd))).code, 0) << k.fd;
        std::string copy = printed();
        EXPECT_TRUE(contains(copy, k.title)) << copy;
        EXPECT_TRUE(contains(copy, "(КОПИЯ)")) << copy;
        EXPECT_TRUE(contains(copy, k.detail)) << copy;
    }
    EXPECT_EQ(call(261, admin(number(0))).code, 6);
    EXPECT_EQ(call(261, admin(Bytes{1, 0, 0})).code, 1289);
    // Only four documents exist, so 50 is absent. The test requires a failure without fixing its
    // code.
    EXPECT_NE(call(261, admin(number(50))).code, 0) << "no such document";
    EXPECT_EQ(call(261, Bytes{20, 1}).code, 275);
    EXPECT_TRUE(nothingPrinted());

    // Command 262 takes no document number; it finds the registration report itself.
    EXPECT_EQ(call(262, admin()).code, 0);
    std::string reg = printed();
    EXPECT_TRUE(contains(reg, "Отчет о рег.")) << reg;
    EXPECT_TRUE(contains(reg, "(КОПИЯ)")) << reg;
}

TEST_F(ServiceIt, RegistrationCopyOnlyWithinThirtyDays) {
    // The FS keeps minutes, so the ages stay clear of the limit by two.
    constexpr std::int64_t kLimit = 2591999;
    // Thirty days are 2592000 seconds and the limit is one less. This report is 2592119 seconds
    // old, and dropped seconds could only make it look older.
    registerAndRestart(kLimit + 120);
    EXPECT_EQ(call(262, admin()).code, 1535);
    EXPECT_TRUE(nothingPrinted());
}

TEST_F(ServiceIt, RegistrationCopyJustInsideThirtyDays) {
    // The report starts 2591879 seconds old. Up to 59 seconds lost to whole minutes still leave
    // about a minute for the restart and the call before the limit is reached.
    registerAndRestart(2591999 - 120);
    EXPECT_EQ(call(262, admin()).code, 0);
    EXPECT_TRUE(contains(printed(), "(КОПИЯ)"));
}

}  // namespace
}  // namespace kkt::test
