// The archive and counters decoders against the FS emulator through the FS
// link: a registered FS with one closed shift and one open shift.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "archive/archive.h"
#include "base/cp866.h"
#include "tests/archive/print_lines.h"
#include "tests/support/emulated_fs.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt {
namespace {

using test::printedLines;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// FS date-time of a day of March 2025.
Bytes at(int day, int hour) {
    // The first byte counts years from 2000, so at(1, 9) gives {25, 3, 1, 9, 0}, which is 1 March
    // 2025 09:00.
    return {25, 3, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour), 0};
}
Bytes vln(std::uint16_t tag, std::int64_t v) {
    return Tlv().setVln(tag, v).serialize();
}
Bytes text(std::uint16_t tag, std::string_view s) {
    return Tlv().setText(tag, s).serialize();
}

// Starts a fresh emulator for each test and replays the same seven documents, so the tests can
// name documents by fixed numbers.
class ArchiveOnEmulator : public ::testing::Test {
  protected:
    // A fatal assertion here, or in the helpers it calls, makes gtest skip the test body; TearDown
    // still runs. A failed helper returns only from itself, so the steps after it are still tried.
    void SetUp() override {
        // Both threads convert local times. With TZ unset the C library
        // rewrites its zone name on every conversion under a lock the thread
        // sanitizer cannot see; a set TZ (the same zone) is read only.
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
        fs_ = std::make_unique<test::EmulatedFs>("archive");
        ASSERT_TRUE(fs_->started()) << fs_->error();
        link_ = &fs_->link();

        // Registration (1), shift 1 open (2), a sale of 100.00 cash (3), a
        // sale return of 20.00 cash (4), close (5), shift 2 open (6), a sale
        // of 7.00 cash (7).
        ASSERT_EQ(link_->beginRegistration(0, 4).code(), 0);
        // The tag has to be sent between the begin call above and the 0xA3 command that completes
        // the registration.
        ASSERT_EQ(exec(0x07, text(1048, "Ромашка"_cp866)), 0);
        ASSERT_EQ(
            exec(0xA3, cat({at(1, 9), toBytes("7707083893  "), toBytes("0000000001012345    "),
                            Bytes{0x01, 0x00, 0x00}, toBytes("7704211201  ")})),
            0);
        // The order of these calls fixes the document numbers that both tests rely on. Adding or
        // moving a step means changing the expected types, the search results and the counter
        // sums.
        openShift(1);
        receipt(1, 10000, 1);
        receipt(2, 2000, 1);
        // Shift 1 is closed at 20:00 of day 1, after its receipts at 11:00 and before shift 2
        // opens on day 2, so the dates keep rising.
        ASSERT_EQ(exec(0x13, at(1, 20)), 0);
        ASSERT_EQ(exec(0x14), 0);
        openShift(2);
        receipt(1, 700, 2);
    }
    // Destroys the emulator together with the link it lends out, so link_ must not be used after
    // this.
    void TearDown() override { fs_.reset(); }

    // Returns just the numeric code, 0 for success, and drops the reply data.
    std::uint16_t exec(std::uint8_t cmd, Bytes data = {}) {
        FsRep rep;
        return code(link_->exec(FsReq(cmd, std::move(data)), rep, 2000));
    }
    void openShift(int day) {
        ASSERT_EQ(exec(0x11, at(day, 10)), 0);
        ASSERT_EQ(exec(0x12), 0);
    }
    // Makes a whole receipt in three steps: begin with 0x15, send the tags with 0x07, finish with
    // 0x16. The kind is 1 for a sale and 2 for a sale return, and cash is in kopecks.
    void receipt(std::uint8_t kind, std::uint64_t cash, int day) {
        ASSERT_EQ(exec(0x15, at(day, 11)), 0);
        // One item of the whole sum, without VAT, paid in cash.
        const Bytes item =
            Tlv()
                .setStruct(1059, {Tlv().setText(1030, "Товар"_cp866),
                                  Tlv().setVln(1043, static_cast<std::int64_t>(cash)),
                                  Tlv().setByte(1199, 6)})
                .serialize();
        ASSERT_EQ(exec(0x07, cat({item, vln(1031, static_cast<std::int64_t>(cash))})), 0);
        Bytes fin = cat({at(day, 11), Bytes{kind}});
        // The sum goes out as five bytes, low byte first: 10000 (100.00) becomes 10 27 00 00 00 in
        // hex.
        for (int i = 0; i < 5; ++i) fin.push_back(static_cast<std::uint8_t>(cash >> (8 * i)));
        ASSERT_EQ(exec(0x16, fin), 0);
    }

    std::unique_ptr<test::EmulatedFs> fs_;
    // Borrowed from fs_, which owns it.
    FsLink* link_ = nullptr;
};

TEST_F(ArchiveOnEmulator, EveryDocumentDecodesAndTheSearchFindsTheShiftReports) {
    const auto statusRead = link_->readStatus();
    ASSERT_TRUE(statusRead.ok());
    const FsStatus& status = *statusRead;
    ASSERT_EQ(status.lastFdNumber, 7u);
    // Types by document number: registration, shift opening, sale and sale return (both type 3),
    // shift closing, then the opening and the sale of shift 2.
    const std::uint8_t types[] = {1, 2, 3, 3, 5, 2, 3};
    for (std::uint32_t n = 1; n <= 7; ++n) {
        const auto read = readArchiveDocument(*link_, n);
        ASSERT_EQ(read, ResultCode::Ok) << n;
        const auto& rec = read.value();
        EXPECT_EQ(rec->docType, types[n - 1]) << n;
        EXPECT_EQ(rec->fdNumber, n);
        EXPECT_FALSE(rec->text().empty());
    }
    auto found = findLastDocument(*link_, status, 5, status.lastFdNumber);
    ASSERT_EQ(found, ResultCode::Ok);
    EXPECT_EQ(found.value()->fdNumber, 5u);
    EXPECT_EQ(found.value()->shiftNumber(), 1);
    // Two documents have type 2, numbers 2 and 6. Starting from 7 and going down, the search must
    // return 6.
    found = findLastDocument(*link_, status, 2, status.lastFdNumber);
    ASSERT_EQ(found, ResultCode::Ok);
    EXPECT_EQ(found.value()->fdNumber, 6u);
    EXPECT_EQ(found.value()->shiftNumber(), 2);
    // The start number is an upper bound: from 4 the search gives the return of 20.00 at number 4
    // and ignores the later sale of 7.00 at number 7.
    found = findLastDocument(*link_, status, 3, 4);
    ASSERT_EQ(found, ResultCode::Ok);
    EXPECT_EQ(found.value()->total().toString(), "20.00");
    // No document of type 21 was made, so the search runs out and reports error 8.
    EXPECT_EQ(findLastDocument(*link_, status, 21, 7), ResultCode::FsError8);

    const auto read = readRegistrationArchive(*link_, 0);
    ASSERT_EQ(read, ResultCode::Ok);
    const auto& reg = read.value();
    // An Ok result can still hold a null record when the answer size fits no layout, so the
    // pointer is checked before use.
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->docType, 1);
    EXPECT_EQ(reg->fdNumber, 1u);
    EXPECT_EQ(dynamic_cast<FsArchiveRegReport&>(*reg).userInn, "7707083893");

    const auto ticket = readOfdTicket(*link_, 3);
    ASSERT_EQ(ticket, ResultCode::Ok);
    EXPECT_EQ(ticket->fdNumber, 3u);
}

TEST_F(ArchiveOnEmulator, PackedCountersMatchTheClosingReportTotals) {
    const auto fsRead = readCounters(*link_, 1);
    const auto shiftRead = readCounters(*link_, 0);
    ASSERT_EQ(fsRead, ResultCode::Ok);
    ASSERT_EQ(shiftRead, ResultCode::Ok);
    // A copy, because kind and number are overwritten before the printed comparison below.
    FsTotals fsTotals = fsRead.value();
    const FsTotals& shiftTotals = shiftRead.value();
    // The drawer: FS totals of closed shifts (100.00 - 20.00) plus the open shift.
    EXPECT_EQ(cashTotal(fsTotals).toString(), "80.00");
    // The open shift holds only the sale of 7.00.
    EXPECT_EQ(cashTotal(shiftTotals).toString(), "7.00");

    // Document 5 closes shift 1 and carries the FS totals of that moment under tag 1157. They can
    // equal the counters read now because the 7.00 of the open shift is not yet in the FS totals.
    const auto doc = link_->readDocumentTlv(5);
    ASSERT_TRUE(doc.ok());
    const TlvList& items = doc->items;
    FsTotals fromReport;
    for (const Tlv& t : items) {
        if (t.tag() == 1157) {
            ASSERT_TRUE(fromReport.load(t));
        }
    }
    // Also catches a report without tag 1157: a default FsTotals is of the shift kind, so this
    // would fail.
    EXPECT_EQ(fromReport.kind, FsTotals::kFs);
    EXPECT_EQ(fromReport.receiptCount, fsTotals.receiptCount);
    EXPECT_EQ(fromReport.sale.cash, fsTotals.sale.cash);
    EXPECT_EQ(fromReport.saleReturn.total, fsTotals.saleReturn.total);
    // Kind and number are levelled so that a difference in the printed lines can come only from
    // the counts and sums.
    fsTotals.kind = FsTotals::kFs;
    fsTotals.number = 0;
    EXPECT_EQ(printedLines(printTotals(fromReport, false)),
              printedLines(printTotals(fsTotals, false)));
}

}  // namespace
}  // namespace kkt
