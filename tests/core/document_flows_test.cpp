// The document flows through dispatch against the FS emulator's model, in
// the test process: what each flow answers, sends to the FS in order and
// prints, and how it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "settings/settings.h"
#include "tests/core/register_in_process.h"

namespace kkt::test {
namespace {

constexpr std::uint8_t kIncome = 1;
constexpr std::uint8_t kIncomeRefund = 2;
constexpr std::uint8_t kVat20 = 1;
constexpr std::uint16_t kNoDocument = 285;
constexpr std::uint16_t kFsFailure = 0x503;  // FS error 3 as the host gets it

// The FS commands that open, fill or sign a document.
const std::vector<std::uint8_t> kDocumentCommands = {0x04, 0x05, 0x07, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                     0x16, 0x17, 0x18, 0x19, 0xA2, 0xA3, 0xB7};

// The basis of a correction made on the register's own initiative.
Bytes correctionBasis() {
    return list({Tlv().setByte(1173, 0), Tlv().setStruct(1174, {Tlv().setU32(1178, 1709251200),
                                                                Tlv().setText(1179, "12")})});
}

// The login header of cashier 1 (password 1234), then the command data.
Bytes asCashier1(const Bytes& rest) {
    return ByteWriter().u8(1).u32(1234).bytes(rest).take();
}

class DocumentFlows : public RegisterInProcess {
  protected:
    bool fsGotAnyDocumentCommand() const {
        for (std::uint8_t c : kDocumentCommands)
            if (fsGot(c)) return true;
        return false;
    }
};

// Every begin-and-finish document on its main path: the answer carries the
// FS's numbers, the FS gets begin, data and finish in order and nothing is
// cancelled, the paper shows the document with the number the FS gave it.
TEST_F(DocumentFlows, EachDocumentIsSignedInOrderAndPrinted) {
    struct Flow {
        const char* what;
        bool shiftOpen;       // the shift before the document
        std::uint16_t begin;  // begin command, sent with print flag 1
        Bytes data;           // sent with 7 between begin and finish; none when empty
        std::uint16_t finish;
        Bytes finishData;
        std::vector<std::uint8_t> fs;  // reaching the FS in this order
        std::size_t answerSize;        // of the finish's answer
        std::size_t fdAt;              // where the answer has the FD number
        const char* caption;           // on the paper
        bool shiftOpenAfter;
    };
    // clang-format off
    const Flow flows[] = {
        {"shift opening", false, 17, {}, 18, {}, {0x11, 0x12, 0x45}, 10, 2,
         "Отчет об откр. см.", true},
        {"settlement state", true, 24, {}, 25, {}, {0x18, 0x19, 0x45}, 15, 0, "Отчет о расч.",
         true},
        {"receipt", true, 21, saleData(100), 22, finishData(kIncome, 100), {0x15, 0x07, 0x16}, 10,
         2, "Чай", true},
        {"correction", true, 23, cat({correctionBasis(), saleData(2500)}), 22,
         finishData(kIncome, 2500), {0x17, 0x07, 0x16}, 10, 2, "Чек коррекции", true},
        {"shift closing", true, 19, {}, 20, {}, {0x13, 0x14, 0x45}, 11, 2, "Отч. о закр. см.",
         false},
        {"FS closing", false, 4, {}, 5, fsClosingData(), {0x04, 0x05, 0x45}, 8, 0,
         "Отч. о закр. ФН", false},
    };
    // clang-format on
    for (const Flow& f : flows) {
        SCOPED_TRACE(f.what);
        fresh();
        registered();
        if (f.shiftOpen) shiftOpened();
        const std::size_t archived = fs.archive().size();

        ASSERT_EQ(call(f.begin, beginData()), 0);
        EXPECT_NE(fs.openDocumentType(), 0);
        if (!f.data.empty()) {
            ASSERT_EQ(call(7, f.data), 0);
        }
        const Answer done = run(f.finish, f.finishData);
        ASSERT_EQ(done.code, 0);
        ASSERT_EQ(done.data.size(), f.answerSize);
        const std::uint32_t fd = loadLe32(done.data, f.fdAt);
        EXPECT_EQ(fd, fs.lastDocumentNumber());
        EXPECT_EQ(fs.archive().size(), archived + 1);
        EXPECT_EQ(fs.openDocumentType(), 0);
        EXPECT_EQ(fs.shiftOpen(), f.shiftOpenAfter);
        EXPECT_TRUE(fsGotInOrder(f.fs)) << ::testing::PrintToString(fsCommands());
        EXPECT_FALSE(fsGot(0x06)) << "nothing to cancel";
        EXPECT_TRUE(printed(f.caption)) << paperText();
        EXPECT_TRUE(printed("ФД " + std::to_string(fd))) << paperText();
        EXPECT_EQ(call(f.finish, f.finishData), kNoDocument) << "the document is done";
    }
}

// Refused before the FS is asked: no document opens in the FS or the
// register, nothing prints.
TEST_F(DocumentFlows, RefusalsBeforeTheFs) {
    enum class State { Blank, ShiftClosed, ShiftOpen };
    struct Case {
        const char* what;
        State state;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
        bool paperEnd = false;  // the printer reports paper end
    };
    const Case cases[] = {
        {"unregistered", State::Blank, 17, beginData(), 23},
        {"settlement report unregistered", State::Blank, 24, beginData(), 23},
        {"short login header", State::ShiftClosed, 17, Bytes{20, 30, 0}, 275},
        {"wrong password", State::ShiftClosed, 17, Bytes{20, 99, 0, 0, 0, 1}, 274},
        {"cashier without the right", State::ShiftClosed, 17, asCashier1({0, 0, 0, 0, 0, 1}), 14},
        {"receipt by a cashier without the right", State::ShiftOpen, 21,
         asCashier1({0, 0, 0, 0, 0, 1}), 14},
        {"no command data", State::ShiftClosed, 17, admin(), 1289},
        {"paper end", State::ShiftClosed, 17, beginData(), 977, true},
        {"receipt, shift closed", State::ShiftClosed, 21, beginData(), 25},
        {"correction, shift closed", State::ShiftClosed, 23, beginData(), 25},
        {"closing a closed shift", State::ShiftClosed, 19, beginData(), 25},
        {"opening an open shift", State::ShiftOpen, 17, beginData(), 24},
        {"FS closing, shift open", State::ShiftOpen, 4, beginData(), 24},
        {"shift opening finish, no document", State::ShiftClosed, 18, {}, kNoDocument},
        {"shift closing finish, no document", State::ShiftOpen, 20, {}, kNoDocument},
        {"receipt finish, no document", State::ShiftOpen, 22, Bytes(11, 0), kNoDocument},
        {"report finish, no document", State::ShiftOpen, 25, {}, kNoDocument},
        {"FS closing finish, no document", State::ShiftClosed, 5, fsClosingData(), kNoDocument},
        {"registration finish, no document", State::ShiftClosed, 163, Bytes(52, 0), kNoDocument},
        {"data, no document", State::ShiftOpen, 7, Tlv().setByte(1055, 1).serialize(), kNoDocument},
        {"marking data, no document", State::ShiftOpen, 183,
         cat({Bytes{1}, markingCode("4006381333931").serialize()}), kNoDocument},
        {"marked item, no document", State::ShiftOpen, 439,
         list({markingCode("4006381333931"), item("Сыр"_cp866, 100, 1, kVat20)}), kNoDocument},
        {"registration in another data format", State::ShiftClosed, 162, admin({0, 5, 1}), 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.state != State::Blank) registered();
        if (c.state == State::ShiftOpen) shiftOpened();
        cashier(1, 0x02);  // reports only
        printerReady = !c.paperEnd;

        EXPECT_EQ(call(c.code, c.data), c.want);
        EXPECT_FALSE(fsGotAnyDocumentCommand()) << ::testing::PrintToString(fsCommands());
        EXPECT_EQ(fs.openDocumentType(), 0);
        EXPECT_TRUE(paper.empty()) << paperText();
        printerReady = true;
        EXPECT_EQ(call(c.code == 17 ? 18 : 22, Bytes(11, 0)), kNoDocument) << "none held";
    }
}

// The FS refuses one step of a document: the host gets the FS's error, the
// FS's document is cancelled, nothing prints and the shift is as it was.
TEST_F(DocumentFlows, FsRefusalsCancelTheDocument) {
    struct Case {
        const char* what;
        bool shiftOpen;  // the shift before the document
        std::uint16_t begin;
        Bytes data;  // sent with 7; none when empty
        std::uint16_t finish;
        Bytes finishData;
        std::uint8_t refused;       // the FS command answered with error 3
        std::uint16_t finishAgain;  // the finish sent once more afterwards
    };
    const Case cases[] = {
        {"shift opening begin", false, 17, {}, 18, {}, 0x11, kNoDocument},
        // The register keeps its shift opening for the host to finish again;
        // the FS, having none, refuses that.
        {"shift opening finish", false, 17, {}, 18, {}, 0x12, 0x502},
        {"receipt data", true, 21, saleData(100), 22, finishData(kIncome, 100), 0x07, kNoDocument},
        {"receipt finish", true, 21, saleData(100), 22, finishData(kIncome, 100), 0x16,
         kNoDocument},
        {"shift closing finish", true, 19, {}, 20, {}, 0x14, kNoDocument},
        {"settlement report finish", true, 24, {}, 25, {}, 0x19, kNoDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        registered();
        if (c.shiftOpen) shiftOpened();
        const std::size_t archived = fs.archive().size();
        fsStandIn = [&](std::uint8_t command, ByteView) -> std::optional<tools::FsAnswer> {
            if (command == c.refused) return tools::FsAnswer{tools::fs_error::kFailure, {}};
            return std::nullopt;
        };

        std::uint16_t answer = call(c.begin, beginData());
        if (answer == 0 && !c.data.empty()) answer = call(7, c.data);
        if (answer == 0) answer = call(c.finish, c.finishData);
        EXPECT_EQ(answer, kFsFailure);
        EXPECT_EQ(fs.openDocumentType(), 0);
        EXPECT_EQ(fs.archive().size(), archived);
        EXPECT_EQ(fs.shiftOpen(), c.shiftOpen);
        if (c.refused != 0x11) {
            EXPECT_TRUE(fsGot(0x06)) << "the FS's document cancelled";
        }
        EXPECT_TRUE(paper.empty()) << paperText();
        fsStandIn = nullptr;
        EXPECT_EQ(call(c.finish, c.finishData), c.finishAgain);
    }
}

// A receipt with plain and marked items: the host's structures reach the FS
// unchanged and in order, then the cashier it did not send; the receipt
// prints with its items.
TEST_F(DocumentFlows, ReceiptWithMarkedItems) {
    registered(0, kExtModeMarkedGoods);
    shiftOpened();
    ASSERT_EQ(call(21, beginData()), 0);
    const Bytes plain = list({Tlv().setByte(1055, 1), item("Хлеб"_cp866, 5000, 2, kVat20)});
    ASSERT_EQ(call(7, plain), 0);
    const Tlv cheese = item("Сыр"_cp866, 30000, 1, kVat20);
    const Bytes cheeseCode = cat({Bytes{1}, markingCode("4006381333931").serialize()});
    const Bytes cheeseItem = cat({Bytes{2}, cheese.serialize()});
    ASSERT_EQ(call(183, cheeseCode), 0);
    ASSERT_EQ(call(183, cheeseItem), 0);
    const Tlv waterCode = markingCode("04606203098187abcdefghijklmno");
    const Tlv water = item("Вода"_cp866, 4550, 1, kVat20);
    ASSERT_EQ(call(439, list({waterCode, water})), 0);
    const Bytes payment = list({Tlv().setVln(1031, 44550)});
    ASSERT_EQ(call(7, payment), 0);
    const Answer done = run(22, finishData(kIncome, 44550));
    ASSERT_EQ(done.code, 0);
    ASSERT_EQ(done.data.size(), 10u);
    EXPECT_EQ(loadLe16(done.data, 0), 1) << "first receipt of the shift";

    EXPECT_EQ(fsRequests(0x07),
              (std::vector<Bytes>{plain, payment,
                                  list({Tlv().setText(1021, "СИС. АДМИНИСТРАТОР"_cp866)})}));
    EXPECT_EQ(fsRequests(0xB7),
              (std::vector<Bytes>{cheeseCode, cheeseItem, cat({Bytes{1}, waterCode.serialize()}),
                                  cat({Bytes{2}, water.serialize()})}));
    EXPECT_TRUE(fsGotInOrder({0x15, 0x07, 0xB7, 0x16}));
    EXPECT_FALSE(fsGot(0x45)) << "a receipt is not read back from the archive";
    EXPECT_TRUE(fs.archive().back().marked);
    for (const char* name : {"Хлеб", "Сыр", "Вода", "445.50"})
        EXPECT_TRUE(printed(name)) << name << " in\n" << paperText();
}

// Bad receipt data is refused and the receipt dropped in the FS as well.
TEST_F(DocumentFlows, BadReceiptDataDropsTheReceipt) {
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    };
    const Case cases[] = {
        {"not a TLV list", 7, Bytes{1, 2, 3}, 278},
        {"sum not price times quantity", 7, list({item("Чай"_cp866, 9999999999999, 1000, kVat20)}),
         35},
        {"marked item without its code", 439, list({item("Сыр"_cp866, 100, 1, kVat20)}), 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        registered();
        shiftOpened();
        ASSERT_EQ(call(21, beginData()), 0);
        EXPECT_NE(call(c.code, c.data), 0);
        EXPECT_EQ(fs.openDocumentType(), 0);
        EXPECT_FALSE(fsGot(0x16));
        EXPECT_EQ(call(22, finishData(kIncome, 100)), kNoDocument);
    }
    // Marking data belongs to receipts alone; the shift opening stays open.
    fresh();
    registered(0, kExtModeMarkedGoods);
    ASSERT_EQ(call(17, beginData()), 0);
    EXPECT_EQ(call(183, cat({Bytes{1}, markingCode("4006381333931").serialize()})), 286);
}

// The drawer follows the receipts paid in cash: a refund of what a sale
// brought in is paid out, one more is refused and leaves nothing open.
TEST_F(DocumentFlows, CashReceiptsMoveTheDrawer) {
    registered();
    shiftOpened();
    ASSERT_EQ(call(21, beginData(0)), 0);
    ASSERT_EQ(call(7, saleData(700)), 0);
    ASSERT_EQ(call(22, finishData(kIncome, 700)), 0);
    // The drawer is not asked for in between: asking computes it afresh.

    ASSERT_EQ(call(21, beginData(0)), 0);
    ASSERT_EQ(call(7, saleData(701)), 0);
    EXPECT_EQ(call(22, finishData(kIncomeRefund, 701)), 296) << "more than the drawer holds";
    EXPECT_EQ(fs.openDocumentType(), 0);
    EXPECT_EQ(call(22, finishData(kIncomeRefund, 701)), kNoDocument);

    ASSERT_EQ(call(21, beginData(0)), 0);
    ASSERT_EQ(call(7, saleData(700)), 0);
    EXPECT_EQ(call(22, finishData(kIncomeRefund, 700)), 0);
    EXPECT_EQ(cashRecord().cashInDrawer, 0);
    EXPECT_TRUE(paper.empty()) << "print flags 0 print nothing";
}

// Cancel drops the document in the FS and the register.
TEST_F(DocumentFlows, CancelDropsTheDocument) {
    registered();
    ASSERT_EQ(call(17, beginData()), 0);
    ASSERT_EQ(call(7, Tlv().setText(1276, "доп").serialize()), 0);
    EXPECT_EQ(call(6, {}), 0);
    EXPECT_TRUE(fsGotInOrder({0x11, 0x07, 0x06}));
    EXPECT_EQ(fs.openDocumentType(), 0);
    EXPECT_EQ(call(18, {}), kNoDocument);
    EXPECT_FALSE(fs.shiftOpen());
    EXPECT_EQ(call(6, {}), 0) << "nothing open is what was asked";
}

}  // namespace
}  // namespace kkt::test
