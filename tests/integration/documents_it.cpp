// Shift, settlement-state and FS closing documents through kktd against the
// FS emulator and the virtual printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "settings/cash_status.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

// Drives shift, settlement-state, registration and FS closing documents as pairs of host commands:
// a begin opens a document in the FS emulator, command 7 may add data, and a finish has it signed.
// The tests compare three views of one step: the host's answer code and bytes, the emulator's
// model or request log, and the printed text. Order matters throughout, because a finish with no
// document begun is answered 285, and a receipt or shift closing needs an open shift. Faults added
// to the emulator and a cash record written beforehand set up the failure and carry-over cases.
class DocumentsIt : public FiscalDeviceTest {
  protected:
    // Returns 0 when the FS holds no document. The tests below meet 1 after command 162
    // (registration), 2 after 17 (shift opening) and 6 after 4 (FS closing).
    std::uint8_t openFsDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }
    bool fsShiftOpen() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.shiftOpen(); });
    }
};

TEST_F(DocumentsIt, ShiftOpenCloseAndStateReportsArePrintedFromTheSignedCopies) {
    const CashStatusData cash = movedCash();
    // The record is seeded with nonzero cash movement so that the zeros checked after the opening
    // prove a reset, not a record that was blank all along.
    registerAndRestart(120, [&] { setCashRecord(cash); });

    ASSERT_EQ(call(17, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 2);
    auto opened = call(18, {});
    ASSERT_EQ(opened.code, 0);
    // Ten bytes: the shift number in two at offset 0, the document number in four at offset 2,
    // both little-endian, and four more that are not checked here.
    ASSERT_EQ(opened.data.size(), 10u);
    EXPECT_EQ(loadLe16(opened.data, 0), 1);   // shift 1
    EXPECT_EQ(loadLe32(opened.data, 2), 2u);  // FD 2 after the registration
    EXPECT_TRUE(fsShiftOpen());
    const CashStatusData newShift = cashRecord();
    EXPECT_EQ(newShift.shiftCashInCount, 0) << "a new shift starts its cash-in from zero";
    EXPECT_EQ(newShift.shiftCashInSum, 0u);
    EXPECT_EQ(newShift.shiftCashOutCount, 0);
    EXPECT_EQ(newShift.shiftCashOutSum, 0u);
    EXPECT_EQ(newShift.totalCashInCount, 5) << "the life totals stay";
    EXPECT_EQ(newShift.totalCashInSum, 9000u);
    std::string open = printed();
    EXPECT_TRUE(contains(open, "Отчет об откр. см.")) << open;
    EXPECT_TRUE(contains(open, "СМЕНА 1")) << open;
    EXPECT_TRUE(contains(open, "ООО Ромашка")) << open;  // from the archive copy
    EXPECT_TRUE(contains(open, "ФД 2")) << open;

    // This 24 is the answer code for a shift already open. The command 24 sent next is unrelated:
    // it begins the settlement report, which runs inside the open shift.
    EXPECT_EQ(call(17, beginData()).code, 24) << "a second shift while one is open";

    ASSERT_EQ(call(24, beginData()).code, 0);
    auto state = call(25, {});
    ASSERT_EQ(state.code, 0);
    ASSERT_EQ(state.data.size(), 15u);
    std::string report = printed();
    EXPECT_TRUE(contains(report, "Отчет о расч.")) << report;
    EXPECT_TRUE(contains(report, "НЕПЕРЕДАННЫХ ФД")) << report;
    EXPECT_TRUE(contains(report, "------------------------")) << report;

    ASSERT_EQ(call(19, beginData()).code, 0);
    auto closed = call(20, {});
    ASSERT_EQ(closed.code, 0);
    // One byte longer than the opening's reply.
    ASSERT_EQ(closed.data.size(), 11u);
    EXPECT_FALSE(fsShiftOpen());
    std::string close = printed();
    EXPECT_TRUE(contains(close, "Отч. о закр. см.")) << close;
    EXPECT_TRUE(contains(close, "ФД ЗА СМЕНУ")) << close;
    EXPECT_TRUE(contains(close, "НАЛИЧНОСТЬ В КАССЕ")) << close;
    EXPECT_TRUE(contains(close, "Счетчики итогов ФН")) << close;
    EXPECT_TRUE(contains(close, "Счетчики итогов смены")) << close;

    EXPECT_EQ(call(19, beginData()).code, 25) << "closing a closed shift";
}

TEST_F(DocumentsIt, RegistrationThroughTheHostThenAShiftWithoutRestart) {
    TlvList params{Tlv().setText(1048, "ООО Ромашка"_cp866), Tlv().setText(1009, "г. Москва"_cp866),
                   Tlv().setText(1187, "Магазин"_cp866),     Tlv().setText(1046, "ОФД"_cp866),
                   Tlv().setText(1060, "www.nalog.gov.ru"),  Tlv().setText(1117, "kkt@example.ru")};
    Bytes data;
    // Command 7 takes the TLVs back to back, so each serialized one is appended to the same
    // buffer.
    for (const Tlv& t : params) data = cat({data, t.serialize()});
    CashStatusData leftover;
    leftover.totalCashInCount = 3;
    leftover.cashInDrawer = 500;
    // The old process has to be gone before the record is written, so that the new one starts with
    // the leftover values in place.
    dev.process.reset();
    setCashRecord(leftover);
    dev.process = std::make_unique<KktProcess>(dev.root);
    waitReady();
    // Starting up leaves the record alone, so the clean record checked further down can be
    // credited to the registration.
    ASSERT_EQ(cashRecord(), leftover);

    // A block that fails the check is printed, cut and cancelled.
    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    EXPECT_EQ(openFsDocument(), 1);
    ASSERT_EQ(call(7, data).code, 0);
    // The INN field is 12 characters wide, hence ten digits and two spaces. The expected 12 is an
    // answer code, not that length.
    EXPECT_EQ(call(163, cat({Bytes(5, 0), regBlock("7707083894  ")})).code, 12);
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_TRUE(contains(printed(), "7707083894")) << "the INN as received";

    // The failed finish dropped the document together with its data, so both the begin and command
    // 7 are repeated.
    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    ASSERT_EQ(call(7, data).code, 0);
    auto done = call(163, cat({Bytes(5, 0), regBlock()}));
    ASSERT_EQ(done.code, 0);
    // No shift number leads this reply: the document number is at offset 0, whereas a shift
    // opening has it at offset 2. The loop below relies on this.
    EXPECT_EQ(done.data.size(), 8u);
    EXPECT_EQ(cashRecord(), CashStatusData{})
        << "the first registration starts a clean cash record";
    EXPECT_EQ(dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); }), 3);
    std::string report = printed();
    EXPECT_TRUE(contains(report, "Отчет о рег.")) << report;

    // The new registration data is current at once.
    ASSERT_EQ(call(17, beginData()).code, 0);
    auto opened = call(18, {});
    ASSERT_EQ(opened.code, 0);
    std::string open = printed();
    EXPECT_TRUE(contains(open, "Магазин")) << open;
    // The second byte selects the format: 4 was accepted above, 5 is refused.
    EXPECT_EQ(call(162, admin({0, 5, 1})).code, 61) << "only format 1.2";

    // The host sent neither cashier nor serial number: the register did, so
    // the copies from the archive print them as the originals did.
    for (const std::uint32_t fd : {loadLe32(done.data, 0), loadLe32(opened.data, 2)}) {
        ASSERT_EQ(call(261, admin(ByteWriter().u32(fd).take())).code, 0) << fd;
        const std::string copy = printed();
        EXPECT_TRUE(contains(copy, "КАССИР")) << copy;
        EXPECT_TRUE(contains(copy, "СИС. АДМИНИСТРАТОР")) << copy;
        if (fd == loadLe32(done.data, 0)) {
            // Each caption with its value at the end of its line.
            for (auto [caption, value] : {std::pair{"ЗН ККТ", std::string(kDeviceSerial)},
                                          std::pair{"ВЕР.ККТ", std::string("012")},
                                          std::pair{"ФФД ККТ", std::string("1.2")}}) {
                std::istringstream lines(copy);
                std::string line;
                // A result of 0 means the caption starts the line; a hit further along or no hit
                // keeps reading. The body is empty because the line found is left in the variable
                // for the check below.
                while (std::getline(lines, line) && line.find(caption) != 0) {
                }
                EXPECT_TRUE(line.ends_with(value)) << caption << " in\n" << copy;
            }
        }
    }
}

TEST_F(DocumentsIt, FsClosingReportEndsFiscalMode) {
    registerAndRestart();
    ASSERT_EQ(call(4, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 6);
    // Date-time (replaced by the document's) and the registration number.
    auto done = call(5, cat({Bytes(5, 0), toBytes(validRegNumber() + "    ")}));
    ASSERT_EQ(done.code, 0);
    EXPECT_EQ(done.data.size(), 8u);
    std::string text = printed();
    EXPECT_TRUE(contains(text, "Отч. о закр. ФН")) << text;
    EXPECT_TRUE(contains(text, "Счетчики итогов ФН")) << text;
    EXPECT_GT(dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); }), 3);
    // Codes from 0x500 carry the FS's own error in the low byte, so this is FS error 2, unlike the
    // register's own 23 before any registration.
    EXPECT_EQ(call(17, beginData()).code, 0x502) << "the closed FS opens no shift";
}

TEST_F(DocumentsIt, RefusalsBeforeTheFsIsAsked) {
    // Not registered yet.
    EXPECT_EQ(call(17, beginData()).code, 23);
    registerAndRestart();
    // Registration talks to the FS too; without clearing, its requests would be mixed with those
    // of the refused calls.
    dev.fsSim->clearLog();
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    };
    // The finish payloads have the right length (11 and 52 bytes), so 285 comes from the missing
    // document and not from a length check.
    const Case cases[] = {
        {"short login header", 17, Bytes{20, 30, 0}, 275},
        {"wrong password", 17, Bytes{20, 99, 0, 0, 0, 1}, 274},
        {"no command data", 17, admin(), 1289},
        {"finish without a document", 18, {}, 285},
        {"data without a document", 7, Tlv().setByte(1002, 1).serialize(), 285},
        {"receipt while the shift is closed", 21, beginData(), 25},
        {"receipt finish without a document", 22, Bytes(11, 0), 285},
        {"registration finish without a document", 163, Bytes(52, 0), 285},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.code, c.data).code, c.want) << c.what;
    // The log need not be empty, as other requests to the FS are allowed. What must not appear are
    // the begins of a shift opening (0x11) and of a receipt (0x15).
    for (const auto& e : dev.fsSim->requestLog()) {
        EXPECT_NE(e.command, 0x11) << "a refused begin reached the FS";
        EXPECT_NE(e.command, 0x15) << "a refused begin reached the FS";
    }
    EXPECT_EQ(openFsDocument(), 0);
}

TEST_F(DocumentsIt, WrongFinishBadDataAndCancelDropTheFsDocument) {
    registerAndRestart();

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    // A finish of the wrong kind does not just fail: it drops the open document, so even the
    // matching finish is refused afterwards.
    EXPECT_EQ(call(20, {}).code, 285) << "closing a shift that is being opened";
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(18, {}).code, 285) << "the document was dropped";

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    // Unlike a wrong finish, a second begin is refused without touching the open document, which
    // the next step then uses.
    EXPECT_EQ(call(24, beginData(0)).code, 284) << "another begin while the FS has a document";
    EXPECT_EQ(openFsDocument(), 2) << "the document in progress stays";
    // Three bytes are too few for even one TLV header, a two-byte tag and a two-byte length. Bad
    // data cancels the whole document, hence the new begin below.
    EXPECT_EQ(call(7, Bytes{1, 2, 3}).code, 278) << "not a TLV list";
    EXPECT_EQ(openFsDocument(), 0);

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    EXPECT_EQ(call(7, Tlv().setText(1276, "доп").serialize()).code, 0);
    EXPECT_EQ(call(6, {}).code, 0);
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(18, {}).code, 285);
    EXPECT_FALSE(fsShiftOpen());
    // Covers the whole test: each successful begin above passed print flags 0.
    EXPECT_EQ(dev.printerSim->documents().size(), 0u) << "print flags 0 print nothing";
}

TEST_F(DocumentsIt, FsRefusals) {
    registerAndRestart();
    tools::FsFault refuseBegin;
    refuseBegin.command = 0x11;
    refuseBegin.error = 0x03;
    // The fault is used up by one request, which is why the begin further down succeeds without
    // clearing it.
    dev.fsSim->addFault(refuseBegin);
    // 0x500 plus the injected error 0x03.
    EXPECT_EQ(call(17, beginData(0)).code, 0x503);
    EXPECT_EQ(call(18, {}).code, 285) << "a refused begin holds no document";

    // A refused shift opening cancels the FS's document but keeps the
    // register's.
    ASSERT_EQ(call(17, beginData(0)).code, 0);
    tools::FsFault fault;
    fault.command = 0x12;
    fault.error = 0x03;
    dev.fsSim->addFault(fault);
    // Cleared after the begin, so a cancel (0x06) found in the log can only come from the failed
    // finish.
    dev.fsSim->clearLog();
    EXPECT_EQ(call(18, {}).code, 0x503);
    bool cancelled = false;
    for (const auto& e : dev.fsSim->requestLog()) cancelled = cancelled || e.command == 0x06;
    EXPECT_TRUE(cancelled) << "the FS document is cancelled";
    EXPECT_FALSE(fsShiftOpen());
    // The register still holds its document: the FS, having none, refuses.
    EXPECT_EQ(call(18, {}).code, 0x502);
}

TEST_F(DocumentsIt, ClosingReportWithoutItsSignedCopyUsesTheReply) {
    registerAndRestart();
    ASSERT_EQ(call(17, beginData(0)).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    ASSERT_EQ(call(19, beginData()).code, 0);
    tools::FsFault noCopy;
    noCopy.command = 0x45;
    noCopy.error = 0x08;
    // Added after the shift opening is complete, so the single failure of the archive read (0x45)
    // is left for the closing.
    dev.fsSim->addFault(noCopy);
    auto closed = call(20, {});
    ASSERT_EQ(closed.code, 0) << "the FS signed; the archive read is not the answer";
    std::string text = printed();
    // Shift and document number from the reply.
    EXPECT_TRUE(contains(text, "СМЕНА 1")) << text;
    // The registration was document 1 and the shift opening 2, so the closing is 3.
    EXPECT_TRUE(contains(text, "ФД 3")) << text;
}

}  // namespace
}  // namespace kkt::test
