// Registration, cash moves, copies of stored documents and the commands of
// the register itself through dispatch against the FS emulator's model, in
// the test process.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/core/register_in_process.h"

namespace kkt::test {
namespace {

constexpr std::uint8_t kIncome = 1;
constexpr std::uint8_t kVat20 = 1;
// The answer to command 163 when no document is open; the refused registrations below expect it on
// a second try.
constexpr std::uint16_t kNoDocument = 285;

// Deposits and payouts carry their sum as eight bytes of kopecks, so 10000 appears on the voucher
// as 100.00.
Bytes amount(std::uint64_t kopecks) {
    return admin(ByteWriter().u64(kopecks).take());
}

using ServiceFlows = RegisterInProcess;

// ---- registration --------------------------------------------------------------------

TEST_F(ServiceFlows, RegistrationThroughTheHostStartsACleanCashRecord) {
    // The record is dirtied on purpose: were it blank beforehand, the comparison with an empty
    // CashStatusData at the end would pass even if registration cleared nothing.
    CashStatusData leftover;
    leftover.totalCashInCount = 3;
    leftover.totalCashInSum = 500;
    ASSERT_TRUE(leftover.writeEeprom());

    // The sequence is begin (162), data (7), finish (163). The steps before the finish are
    // asserted because a finish without an open document could only fail for a different reason.
    ASSERT_EQ(call(162, admin({0, 4, 1})), 0);
    EXPECT_EQ(fs.openDocumentType(), 1);
    ASSERT_EQ(call(7, hostParams("г. Москва"_cp866, "Магазин"_cp866)), 0);
    const Answer done = run(163, regFinish(regBlock()));
    ASSERT_EQ(done.code, 0);
    EXPECT_EQ(done.data.size(), 8u);
    // The eight-byte answer begins with the document number, low byte first.
    EXPECT_EQ(loadLe32(done.data, 0), fs.lastDocumentNumber());
    EXPECT_EQ(fs.phase(), 3);
    // Host codes 162, 7 and 163 are 0xA2, 0x07 and 0xA3 in hex, so the FS sees the same three
    // numbers in the same order.
    EXPECT_TRUE(fsGotInOrder({0xA2, 0x07, 0xA3}));
    EXPECT_TRUE(printed("Отчет о рег.")) << paperText();
    EXPECT_EQ(cashRecord(), CashStatusData{}) << "the first registration starts from nothing";

    // The new registration data is in force at once.
    forget();
    // The paper was forgotten just before, so the shop name found below must come from the shift
    // opening and not from the registration report.
    ASSERT_EQ(call(17, beginData()), 0);
    ASSERT_EQ(call(18, {}), 0);
    EXPECT_TRUE(printed("Магазин")) << paperText();
}

TEST_F(ServiceFlows, ReRegistrationPutsTheNewDataInForce) {
    registered();
    // The leading 1 takes the place of the 0 that a first registration sends; the FS then archives
    // type 11 instead of 1.
    ASSERT_EQ(call(162, admin({1, 4, 1})), 0);
    ASSERT_EQ(call(7, hostParams("г. Тула"_cp866, "Склад"_cp866)), 0);
    // The request is put together by hand because a 32-bit value, here 1, follows the registration
    // block.
    const Answer done = run(163, ByteWriter().bytes(Bytes(5, 0)).bytes(regBlock()).u32(1).take());
    ASSERT_EQ(done.code, 0);
    EXPECT_EQ(fs.archive().back().type, 11) << "a re-registration report";
    EXPECT_TRUE(printed("г. Тула")) << paperText();
    forget();
    ASSERT_EQ(call(17, beginData()), 0);
    ASSERT_EQ(call(18, {}), 0);
    EXPECT_TRUE(printed("Склад")) << paperText();
}

// A refused registration leaves the FS as it was, its document cancelled,
// and says why on paper.
TEST_F(ServiceFlows, RefusedRegistrations) {
    struct Case {
        const char* what;
        Bytes block;
        std::uint8_t fsRefuses;  // the FS command answered with error 3; 0 for none
        std::uint16_t want;
        const char* onPaper;
    };
    // The two rows fail at different depths. For 7707083893 the weighted sum of the first nine
    // digits is 267, which leaves 3 modulo 11, so a last digit of 4 fails the check. In the other
    // row FS error 3 becomes 0x500 + 3 = 0x503, printed in decimal as 1283.
    const Case cases[] = {
        {"INN that fails its check", regBlock("7707083894  "), 0, 12, "7707083894"},
        {"FS refusing to sign", regBlock(), 0xA3, 0x503, "1283"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ASSERT_EQ(call(162, admin({0, 4, 1})), 0);
        ASSERT_EQ(call(7, hostParams("г. Москва"_cp866, "Магазин"_cp866)), 0);
        // Installed after 162 and 7 have gone through, so only the finish can meet the refusal.
        // Returning nullopt leaves a command to the FS model, which is how the cancel still takes
        // effect there.
        fsStandIn = [&](std::uint8_t command, ByteView) -> std::optional<tools::FsAnswer> {
            if (command == c.fsRefuses) return tools::FsAnswer{tools::fs_error::kFailure, {}};
            return std::nullopt;
        };
        EXPECT_EQ(call(163, regFinish(c.block)), c.want);
        EXPECT_EQ(fs.openDocumentType(), 0);
        EXPECT_TRUE(fsGot(0x06)) << "the FS's document cancelled";
        EXPECT_NE(fs.phase(), 3) << "not registered";
        EXPECT_TRUE(printed(c.onPaper)) << paperText();
        EXPECT_EQ(call(163, regFinish(regBlock())), kNoDocument);
    }
}

// ---- cash ----------------------------------------------------------------------------

TEST_F(ServiceFlows, CashInAndOutKeepTheRecordAndPrintTheirVouchers) {
    registered();
    shiftOpened();
    ASSERT_EQ(call(419, amount(10000)), 0);
    EXPECT_TRUE(fsGot(0x10)) << "the shift read from the FS";
    EXPECT_TRUE(printed("ВНЕСЕНИЕ")) << paperText();
    EXPECT_TRUE(printed("100.00")) << paperText();
    // Without this the payout checks could be met by text left from the deposit voucher.
    forget();
    ASSERT_EQ(call(420, amount(3000)), 0);
    EXPECT_TRUE(printed("ВЫПЛАТА")) << paperText();
    EXPECT_TRUE(printed("70.00")) << "left in the drawer\n" << paperText();

    // 10000 in and 3000 out leave 7000 in the drawer, and in the first shift the shift sums equal
    // the life totals.
    CashStatusData cash = cashRecord();
    EXPECT_EQ(cash.shiftCashInCount, 1);
    EXPECT_EQ(cash.shiftCashInSum, 10000u);
    EXPECT_EQ(cash.shiftCashOutCount, 1);
    EXPECT_EQ(cash.shiftCashOutSum, 3000u);
    EXPECT_EQ(cash.totalCashInSum, 10000u);
    EXPECT_EQ(cash.totalCashOutSum, 3000u);
    EXPECT_EQ(cash.cashInDrawer, 7000);

    // A new shift starts its own sums from zero; the life totals and the
    // drawer stay.
    ASSERT_EQ(call(19, beginData(0)), 0);
    // The record is read only after the next opening, so the test does not settle whether closing
    // or opening zeroes the shift sums.
    ASSERT_EQ(call(20, {}), 0);
    shiftOpened();
    cash = cashRecord();
    EXPECT_EQ(cash.shiftCashInCount, 0);
    EXPECT_EQ(cash.shiftCashInSum, 0u);
    EXPECT_EQ(cash.shiftCashOutCount, 0);
    EXPECT_EQ(cash.shiftCashOutSum, 0u);
    EXPECT_EQ(cash.totalCashInCount, 1);
    EXPECT_EQ(cash.totalCashOutSum, 3000u);
    EXPECT_EQ(cash.cashInDrawer, 7000);
}

// Refused cash moves change no record and print nothing.
TEST_F(ServiceFlows, RefusedCashMoves) {
    struct Case {
        const char* what;
        bool shiftOpen;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    };
    // The drawer holds 5000 from the setup deposit, so 5001 is the smallest payout that must fail.
    // The last two rows differ in kind: 274 is a login that fails, 14 a login that succeeds
    // without the needed right.
    const Case cases[] = {
        {"payout beyond the drawer", true, 420, amount(5001), 296},
        {"nothing to deposit", true, 419, amount(0), 1289},
        {"amount of 7 bytes", true, 419, admin(Bytes(7, 1)), 1289},
        {"shift closed", false, 419, amount(100), 25},
        {"wrong password", true, 419, ByteWriter().u8(20).u32(99).u64(100).take(), 274},
        {"cashier without the right", true, 420, ByteWriter().u8(1).u32(1234).u64(100).take(), 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        registered();
        cashier(1, 0x02);  // reports only
        shiftOpened();
        ASSERT_EQ(call(419, amount(5000)), 0);
        // The shift is closed after the deposit, so this row also starts with a filled record.
        if (!c.shiftOpen) {
            ASSERT_EQ(call(19, beginData(0)), 0);
            ASSERT_EQ(call(20, {}), 0);
        }
        // Taken after the whole setup, so the comparison covers the refused command alone; the
        // setup's paper is dropped for the same reason.
        const CashStatusData before = cashRecord();
        forget();
        EXPECT_EQ(call(c.code, c.data), c.want);
        EXPECT_EQ(cashRecord(), before);
        EXPECT_TRUE(paper.empty()) << paperText();
    }
}

// ---- copies ----------------------------------------------------------------------------

TEST_F(ServiceFlows, CopyOfAStoredReceipt) {
    registered();
    shiftOpened();
    ASSERT_EQ(call(21, beginData(0)), 0);
    // One item at 2500 and a cash payment (1031) of 2500 match the total given to the finish.
    ASSERT_EQ(call(7, list({item("Чай"_cp866, 2500, 1, kVat20), Tlv().setVln(1031, 2500)})), 0);
    const Answer done = run(22, finishData(kIncome, 2500));
    ASSERT_EQ(done.code, 0);
    // In a receipt's finish answer the document number sits at offset 2, not at 0 as after a
    // registration.
    const std::uint32_t fd = loadLe32(done.data, 2);
    EXPECT_EQ(call(261, admin(ByteWriter().u32(fd).take())), 0);
    EXPECT_TRUE(fsGotInOrder({0x45, 0x46}));
    for (const char* s : {"(КОПИЯ)", "Чай", "25.00"}) EXPECT_TRUE(printed(s)) << s << paperText();

    forget();
    // Number 0 gets code 6, while a number past the last document comes back as FS error 8, 0x500
    // + 8 = 0x508.
    EXPECT_EQ(call(261, admin(ByteWriter().u32(0).take())), 6) << "no document 0";
    EXPECT_EQ(call(261, admin(ByteWriter().u32(fd + 5).take())), 0x508) << "not stored";
    EXPECT_TRUE(paper.empty()) << paperText();
}

// An FS that never ends a document's data holds the register only so long:
// the read gives up and nothing prints.
TEST_F(ServiceFlows, EndlessDocumentDataIsGivenUp) {
    registered();
    constexpr int kEndsAfter = 5000;  // reads, beyond the register's patience
    int reads = 0;
    // A complete, well-formed item, so the read cannot stop early on broken data.
    const Bytes oneItem = Tlv().setText(1009, "г. Москва"_cp866).serialize();
    fsStandIn = [&](std::uint8_t command, ByteView) -> std::optional<tools::FsAnswer> {
        if (command != 0x46) return std::nullopt;
        if (++reads >= kEndsAfter) return tools::FsAnswer{tools::fs_error::kNoData, {}};
        return tools::FsAnswer{0, oneItem};
    };
    // 0x5FF lies above 0x53D, the end of the range for the FS's own errors, so it cannot be taken
    // for one.
    EXPECT_EQ(call(261, admin(ByteWriter().u32(1).take())), 0x5FF);
    EXPECT_LT(reads, kEndsAfter);
    EXPECT_TRUE(paper.empty()) << paperText();
}

// ---- the configuration and core workers -----------------------------------------------

// A cashier record written through the host logs in at once, with the
// rights it was given.
TEST_F(ServiceFlows, ACashierWrittenThroughTheHostLogsInAtOnce) {
    registered();
    const Cashier shifts = cashierRecord(3, 0x40 | 0x80);  // shift opening and closing
    ASSERT_EQ(call(258, admin(cat({Bytes{1}, shifts.encode()}))), 0);
    // A login is the cashier's number in one byte, then the password in four.
    const Bytes login = ByteWriter().u8(3).u32(shifts.password).take();
    ASSERT_EQ(call(17, cat({login, Bytes{0, 0, 0, 0, 0, 1}})), 0);
    ASSERT_EQ(call(18, {}), 0);
    EXPECT_TRUE(printed("Kassir")) << paperText();
    // The login bytes are those that opened the shift, so 14 means the password was accepted and
    // the right was missing.
    EXPECT_EQ(call(21, cat({login, Bytes{0, 0, 0, 0, 0, 1}})), 14) << "no right to receipts";
}

// The commands of the register itself: answer and paper.
TEST_F(ServiceFlows, DeviceCommands) {
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
        const char* onPaper;  // nullptr: nothing printed
        bool paperEnd = false;
    };
    // The first two rows differ by one byte: with three bytes there is no style byte and the
    // command is refused. Code 999 is refused too, yet leaves a trace on paper, unlike the other
    // refusals here.
    const Case cases[] = {
        {"text", 451, cat({Bytes{0, 1, 0, 0}, toBytes("ПРИВЕТ"_cp866)}), 0, "ПРИВЕТ"},
        {"text without its style byte", 451, Bytes{0, 1, 0}, 278, nullptr},
        {"raw bytes, none", 452, {}, 278, nullptr},
        {"printer status, paper end", 448, {}, 977, nullptr, true},
        {"serial number once more", 319, admin(toBytes(kDeviceSerial)), 280, nullptr},
        {"clock of 3 bytes", 260, admin(Bytes{1, 2, 3}), 278, nullptr},
        {"cashier record by a wrong password", 257, ByteWriter().u8(20).u32(99).u8(1).u8(20).take(),
         274, nullptr},
        {"cashier record written by a cashier without the right", 258,
         cat({ByteWriter().u8(1).u32(1234).u8(1).take(), cashierRecord(2, 0x02).encode()}), 14,
         nullptr},
        {"unknown code, traced on paper", 999, {}, 266, "999 - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No registration follows, so these answers hold for a register that has not been
        // registered.
        fresh();
        cashier(1, 0x02);  // reports only
        // Set for each row, so the paper end of one does not carry over to the next.
        printerReady = !c.paperEnd;
        EXPECT_EQ(call(c.code, c.data), c.want);
        if (c.onPaper) {
            EXPECT_TRUE(printed(c.onPaper)) << paperText();
        } else {
            EXPECT_TRUE(paper.empty()) << paperText();
        }
    }
}

}  // namespace
}  // namespace kkt::test
