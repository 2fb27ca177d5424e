// A finish whose answer is lost, damaged or never comes, in the test process:
// the register asks the FS what became of the document before it answers,
// and what stays open is settled before the next document command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fs/fs_commands.h"
#include "tests/core/register_in_process.h"

namespace kkt::test {
namespace {

constexpr std::uint8_t kIncome = 1;
constexpr std::uint16_t kNoDocument = 285;
constexpr std::uint16_t kNoAnswer = 0x5FE;
constexpr std::uint16_t kBadAnswer = 0x5FD;
constexpr std::uint8_t kStatus = 0x30, kDocumentRead = 0x45, kCancel = 0x06;
constexpr std::uint8_t kBeginReceipt = 0x15, kFinishReceipt = 0x16;

enum class State { Blank, ShiftClosed, ShiftOpen };

class FinishSettlement : public RegisterInProcess {
  protected:
    void prepared(State s) {
        if (s != State::Blank) registered();
        if (s == State::ShiftOpen) shiftOpened();
    }

    // A receipt whose finish the FS signs; the stand-in then answers in the
    // model's place (silence included) and the finish's answer is lost.
    // Returns what the host was told.
    std::uint16_t receiptSignedThen(
        std::function<std::optional<tools::FsAnswer>(std::uint8_t command)> after) {
        registered();
        shiftOpened();
        EXPECT_EQ(call(21, beginData()), 0);
        EXPECT_EQ(call(7, saleData(100)), 0);
        bool signedIt = false;
        fsStandIn = [&](std::uint8_t command, ByteView data) -> std::optional<tools::FsAnswer> {
            if (signedIt) return after(command);
            if (command != kFinishReceipt) return std::nullopt;
            signedIt = true;
            return fs.execute(command, data);
        };
        fsLoses = [](std::uint8_t command) { return command == kFinishReceipt; };
        forget();
        const std::uint16_t told = call(22, finishData(kIncome, 100));
        fsStandIn = nullptr;
        fsLoses = nullptr;
        return told;
    }
    std::uint16_t receiptSignedThenSilence() {
        return receiptSignedThen([this](std::uint8_t) -> std::optional<tools::FsAnswer> {
            fsSilent = true;
            return std::nullopt;
        });
    }

    // The times the FS was asked for its status before the document was
    // cancelled.
    std::vector<long long> settlementTimes() const {
        std::vector<long long> out;
        for (const auto& e : fsLog) {
            if (e.command == kCancel) break;
            if (e.command == kStatus) out.push_back(e.atMs);
        }
        return out;
    }
};

// The FS signed but its answer never came or came damaged: the host gets
// what the FS would have answered, the document prints once.
TEST_F(FinishSettlement, SignedFinishIsTheHostsWhateverBecameOfItsAnswer) {
    struct Flow {
        const char* what;
        State state;  // before the document
        std::uint16_t begin;
        Bytes beginWith;
        Bytes data;  // sent with 7; none when empty
        std::uint16_t finish;
        Bytes finishData;
        std::uint8_t fsFinish;  // the FS command that signs
        bool damaged;           // the answer comes cut short instead of not at all
        std::size_t fdAt;       // where the answer has the FD number
        const char* caption;    // on the paper
    };
    // clang-format off
    const Flow flows[] = {
        {"shift opening", State::ShiftClosed, 17, beginData(), {}, 18, {}, 0x12, false, 2,
         "Отчет об откр. см."},
        {"receipt", State::ShiftOpen, 21, beginData(), saleData(100), 22, finishData(kIncome, 100),
         kFinishReceipt, false, 2, "Чай"},
        {"receipt, answer damaged", State::ShiftOpen, 21, beginData(), saleData(100), 22,
         finishData(kIncome, 100), kFinishReceipt, true, 2, "Чай"},
        {"settlement report", State::ShiftOpen, 24, beginData(), {}, 25, {}, 0x19, false, 0,
         "Отчет о расч."},
        {"shift closing", State::ShiftOpen, 19, beginData(), {}, 20, {}, 0x14, false, 2,
         "Отч. о закр. см."},
        {"FS closing", State::ShiftClosed, 4, beginData(), {}, 5, fsClosingData(), 0x05, false, 0,
         "Отч. о закр. ФН"},
        {"registration", State::Blank, 162, admin({0, 4, 1}),
         hostParams("г. Москва"_cp866, "Магазин"_cp866), 163, regFinish(regBlock()), 0xA3, false,
         0, "Отчет о рег."},
    };
    // clang-format on
    for (const Flow& f : flows) {
        SCOPED_TRACE(f.what);
        fresh();
        prepared(f.state);
        ASSERT_EQ(call(f.begin, f.beginWith), 0);
        if (!f.data.empty()) {
            ASSERT_EQ(call(7, f.data), 0);
        }
        const std::size_t archived = fs.archive().size();
        tools::FsAnswer given;  // what the FS answered and the register never got
        fsStandIn = [&](std::uint8_t command, ByteView data) -> std::optional<tools::FsAnswer> {
            if (command != f.fsFinish) return std::nullopt;
            given = fs.execute(command, data);
            if (!f.damaged) return given;
            return tools::FsAnswer{0, Bytes(given.data.begin(), given.data.begin() + 3)};
        };
        fsLoses = [&](std::uint8_t command) { return !f.damaged && command == f.fsFinish; };
        forget();

        const Answer done = run(f.finish, f.finishData);
        ASSERT_EQ(done.code, 0);
        ASSERT_EQ(given.status, 0) << "the FS signed";
        EXPECT_EQ(fs.archive().size(), archived + 1);
        EXPECT_EQ(done.data, given.data) << "the answer the FS gave";
        const std::uint32_t fd = loadLe32(done.data, f.fdAt);
        EXPECT_EQ(fd, fs.lastDocumentNumber());
        EXPECT_TRUE(fsGotInOrder({f.fsFinish, kStatus, kDocumentRead}))
            << ::testing::PrintToString(fsCommands());
        EXPECT_FALSE(fsGot(kCancel));
        EXPECT_EQ(timesPrinted(f.caption), 1) << paperText();
        EXPECT_EQ(timesPrinted("ФД " + std::to_string(fd)), 1) << paperText();
        EXPECT_EQ(call(f.finish, f.finishData), kNoDocument) << "the document is done";
    }
}

// The FS did not sign and its answer was lost or damaged: the host gets
// the failure, nothing prints and nothing is owed to the next document.
TEST_F(FinishSettlement, UnsignedFinishIsTheFailure) {
    struct Case {
        const char* what;
        State state;
        std::uint16_t begin;
        Bytes data;  // sent with 7; none when empty
        std::uint16_t finish;
        Bytes finishData;
        std::uint8_t fsFinish;
        bool damaged;  // a cut short success instead of a lost refusal
        std::uint16_t want;
    };
    const Case cases[] = {
        {"receipt refused", State::ShiftOpen, 21, saleData(100), 22, finishData(kIncome, 100),
         kFinishReceipt, false, kNoAnswer},
        {"receipt, answer damaged", State::ShiftOpen, 21, saleData(100), 22,
         finishData(kIncome, 100), kFinishReceipt, true, kBadAnswer},
        {"shift opening refused", State::ShiftClosed, 17, {}, 18, {}, 0x12, false, kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        prepared(c.state);
        ASSERT_EQ(call(c.begin, beginData()), 0);
        if (!c.data.empty()) {
            ASSERT_EQ(call(7, c.data), 0);
        }
        const std::size_t archived = fs.archive().size();
        fsStandIn = [&](std::uint8_t command, ByteView) -> std::optional<tools::FsAnswer> {
            if (command != c.fsFinish) return std::nullopt;
            if (c.damaged) return tools::FsAnswer{0, Bytes(3, 0)};
            return tools::FsAnswer{tools::fs_error::kFailure, {}};
        };
        fsLoses = [&](std::uint8_t command) { return !c.damaged && command == c.fsFinish; };
        forget();

        EXPECT_EQ(call(c.finish, c.finishData), c.want);
        EXPECT_TRUE(fsGotInOrder({c.fsFinish, kStatus})) << "the FS asked";
        EXPECT_EQ(fs.archive().size(), archived);
        EXPECT_TRUE(paper.empty()) << paperText();

        fsStandIn = nullptr;
        fsLoses = nullptr;
        ASSERT_EQ(call(6, {}), 0);
        forget();
        EXPECT_EQ(call(c.begin, beginData()), 0) << "the next document runs";
        EXPECT_FALSE(fsGot(kDocumentRead)) << "nothing to settle";
        EXPECT_TRUE(paper.empty()) << paperText();
    }
}

// The FS tells it signed but not its copy: asked again with growing pauses
// for as long again as the finish's own time-out, then the document is the
// host's by its number.
TEST_F(FinishSettlement, SignedWithoutACopyIsAskedThroughTheWindow) {
    ASSERT_EQ(receiptSignedThen([](std::uint8_t command) -> std::optional<tools::FsAnswer> {
                  if (command != kDocumentRead) return std::nullopt;
                  return tools::FsAnswer{tools::fs_error::kFailure, {}};
              }),
              0);
    // The pauses between the rounds: from 250 ms doubling up to 4 s. The
    // finish's own wait comes first; the exchanges wait less.
    std::vector<long> pauses;
    for (std::size_t i = 1; i < slept().size(); ++i)
        if (slept()[i] >= 250) pauses.push_back(slept()[i]);
    ASSERT_GE(pauses.size(), 6u) << "up to the longest pause and on";
    for (std::size_t i = 0; i < pauses.size(); ++i)
        EXPECT_EQ(pauses[i], std::min(250L << i, 4000L)) << "pause " << i;
    // The window runs from the end of the finish's wait, before the first
    // round: the round before the last began within it.
    std::vector<long long> rounds;
    for (const auto& e : fsLog)
        if (e.command == kDocumentRead) rounds.push_back(e.atMs);
    ASSERT_EQ(rounds.size(), pauses.size() + 1);
    EXPECT_LT(rounds[rounds.size() - 2] - rounds.front(), fsTimeoutMs(kFinishReceipt));
    EXPECT_EQ(timesPrinted("ФД " + std::to_string(fs.lastDocumentNumber())), 1) << paperText();
}

// The FS falls silent once it has signed: asked until the window is over,
// then the host gets the failure; the next document command prints the
// signed receipt before it runs.
TEST_F(FinishSettlement, SilenceThroughTheWindowIsSettledAtTheNextDocument) {
    ASSERT_EQ(receiptSignedThenSilence(), kNoAnswer);
    EXPECT_TRUE(paper.empty()) << paperText();
    // On the fake line a silent status read outlasts the window: two rounds.
    const std::vector<long long> asked = settlementTimes();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_GE(asked.back() - asked.front(), fsTimeoutMs(kFinishReceipt));
    EXPECT_LT(asked[asked.size() - 2] - asked.front(), fsTimeoutMs(kFinishReceipt));

    fsSilent = false;
    const std::uint32_t fd = fs.lastDocumentNumber();
    bool printedFirst = false;
    fsStandIn = [&](std::uint8_t command, ByteView) -> std::optional<tools::FsAnswer> {
        if (command == kBeginReceipt) printedFirst = printed("ФД " + std::to_string(fd));
        return std::nullopt;
    };
    forget();
    EXPECT_EQ(call(21, beginData()), 0);
    EXPECT_TRUE(printedFirst) << "printed before the new receipt began\n" << paperText();
    EXPECT_EQ(timesPrinted("Чай"), 1) << paperText();
    EXPECT_TRUE(fsGotInOrder({kStatus, kDocumentRead, kBeginReceipt}));
}

// Still silent at the next document command: it answers no-answer and does
// not reach the FS; the receipt stays owed until the FS is back.
TEST_F(FinishSettlement, StillSilentAtTheNextCommandRefusesIt) {
    ASSERT_EQ(receiptSignedThenSilence(), kNoAnswer);
    forget();
    EXPECT_EQ(call(21, beginData()), kNoAnswer);
    EXPECT_FALSE(fsGot(kBeginReceipt));
    EXPECT_TRUE(paper.empty()) << paperText();

    fsSilent = false;
    forget();
    EXPECT_EQ(call(21, beginData()), 0);
    EXPECT_EQ(timesPrinted("ФД " + std::to_string(fs.lastDocumentNumber())), 1) << paperText();
    EXPECT_TRUE(fsGotInOrder({kStatus, kDocumentRead, kBeginReceipt}));
}

}  // namespace
}  // namespace kkt::test
