// Document flows through kktd when the FS's answers go missing or come
// damaged, when the FS will not cancel, and when the printer or the EEPROM
// fails in the middle of a document: what the FS signed is what the host is
// told, and the next document goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "settings/cash_status.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kIncome = 1;
constexpr std::uint8_t kVat20 = 1;

// One plain item paid in cash.
Bytes saleData(std::int64_t kopecks) {
    return list({item("Чай"_cp866, kopecks, 1, kVat20), Tlv().setVln(1031, kopecks)});
}

class FlowsIt : public FiscalDeviceTest {
  protected:
    void fault(const char* spec) {
        auto f = tools::parseFsFault(spec);
        ASSERT_TRUE(f) << spec;
        dev.fsSim->addFault(*f);
    }

    std::uint8_t openFsDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }
    std::uint32_t lastFd() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); });
    }
    std::size_t archived() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.archive().size(); });
    }

    // What the FS answered to the last request of a command, whether or not
    // it reached the register intact.
    std::optional<Bytes> fsAnswered(std::uint8_t command) {
        std::optional<Bytes> out;
        for (const auto& e : dev.fsSim->requestLog())
            if (e.command == command && e.status == 0) out = e.answer;
        return out;
    }
    int sentCount(std::uint8_t command) {
        int n = 0;
        for (const auto& e : dev.fsSim->requestLog()) n += e.command == command;
        return n;
    }

    void openShift() {
        ASSERT_EQ(call(17, beginData()).code, 0);
        ASSERT_EQ(call(18, {}).code, 0);
        printed();
    }

    // 162 and the registration data of the host (no serial number).
    void beginRegistration() {
        ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
        ASSERT_EQ(
            call(7,
                 list({Tlv().setText(1048, "ООО Ромашка"_cp866),
                       Tlv().setText(1009, "г. Москва"_cp866), Tlv().setText(1187, "Магазин"_cp866),
                       Tlv().setText(1046, "ОФД"_cp866), Tlv().setText(1060, "www.nalog.gov.ru"),
                       Tlv().setText(1117, "kkt@example.ru")}))
                .code,
            0);
    }

    // Nothing printed within a short wait.
    bool nothingPrinted() { return !dev.printerSim->waitForDocuments(1, 500ms); }
};

// Every begin and finish of the documents, each answer damaged after the FS
// acted on it: the document is opened and signed all the same, so the
// register goes on, answers what the FS answered and prints it.
TEST_F(FlowsIt, DamagedAnswersOfDocumentsTheFsOpenedAndSignedStillComplete) {
    registerAndRestart();
    struct Step {
        const char* what;
        std::uint16_t begin;
        std::uint8_t fsBegin;
        Bytes data;  // command 7 between begin and finish, when any
        std::uint16_t finish;
        Bytes finishData;
        std::uint8_t fsFinish;
        const char* caption;  // in the printed document
    };
    const Step steps[] = {
        {"shift opening", 17, 0x11, {}, 18, {}, 0x12, "Отчет об откр. см."},
        {"receipt", 21, 0x15, saleData(100), 22, finishData(kIncome, 100), 0x16, "Чай"},
        {"settlement state", 24, 0x18, {}, 25, {}, 0x19, "Отчет о расч."},
        {"shift closing", 19, 0x13, {}, 20, {}, 0x14, "Отч. о закр. см."},
        {"FS closing",
         4,
         0x04,
         {},
         5,
         cat({Bytes(5, 0), toBytes(validRegNumber() + "    ")}),
         0x05,
         "Отч. о закр. ФН"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        dev.fsSim->clearLog();
        fault(("cmd=" + std::to_string(s.fsBegin) + ",crc").c_str());
        ASSERT_EQ(call(s.begin, beginData()).code, 0) << "the FS opened the document";
        EXPECT_NE(openFsDocument(), 0);
        if (!s.data.empty()) {
            ASSERT_EQ(call(7, s.data).code, 0);
        }
        fault(("cmd=" + std::to_string(s.fsFinish) + ",crc").c_str());
        auto done = call(s.finish, s.finishData);
        ASSERT_EQ(done.code, 0) << "the FS signed it";
        const auto answered = fsAnswered(s.fsFinish);
        ASSERT_TRUE(answered);
        EXPECT_EQ(done.data, *answered) << "the numbers the FS gave, read back";
        EXPECT_EQ(openFsDocument(), 0);
        EXPECT_EQ(sentCount(0x06), 0) << "nothing to cancel";
        const std::string text = printed();
        EXPECT_TRUE(contains(text, s.caption)) << text;
        EXPECT_TRUE(contains(text, "ФД " + std::to_string(lastFd()))) << text;
        EXPECT_EQ(call(s.finish, s.finishData).code, 285) << "the document is done";
    }
}

TEST_F(FlowsIt, RegistrationWhoseAnswersCameDamagedIsInForceAtOnce) {
    ASSERT_EQ(call(17, beginData()).code, 23) << "not registered yet";
    fault("cmd=0xA2,crc");
    beginRegistration();
    dev.fsSim->clearLog();
    fault("cmd=0xA3,crc");
    auto done = call(163, cat({Bytes(5, 0), regBlock()}));
    ASSERT_EQ(done.code, 0);
    const auto answered = fsAnswered(0xA3);
    ASSERT_TRUE(answered);
    EXPECT_EQ(done.data, *answered);
    EXPECT_TRUE(contains(printed(), "Отчет о рег."));
    ASSERT_EQ(call(17, beginData()).code, 0) << "registered in this session";
    ASSERT_EQ(call(18, {}).code, 0);
    EXPECT_TRUE(contains(printed(), "ООО Ромашка"));
}

// The report is signed but cannot be read back: it is confirmed and printed
// from what the host sent, and the registration data in force come from the
// FS's parameters, as a restart would load them.
TEST_F(FlowsIt, RegistrationSignedButNotReadBackIsInForceAtOnce) {
    beginRegistration();
    fault("cmd=0x45,error=3");
    auto done = call(163, cat({Bytes(5, 0), regBlock()}));
    EXPECT_EQ(done.code, 0) << "signed: the failed read-back is not the answer";
    EXPECT_EQ(done.data.size(), 8u);
    EXPECT_EQ(dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); }), 3);
    const std::string report = printed();
    EXPECT_TRUE(contains(report, "Отчет о рег.")) << report;
    EXPECT_TRUE(contains(report, "ФД 1")) << "the FS's number: " << report;
    ASSERT_EQ(call(17, beginData()).code, 0) << "registered in this session";
    ASSERT_EQ(call(18, {}).code, 0);
    const std::string text = printed();
    EXPECT_TRUE(contains(text, "ООО Ромашка")) << text;
    EXPECT_TRUE(contains(text, "Магазин")) << text;
}

// A new shift's cash-in and cash-out start from zero even when the FS
// counters cannot be read; a signed opening whose record cannot be kept is
// answered as signed (the record's trouble goes to the log).
TEST_F(FlowsIt, ShiftOpeningStartsTheShiftCashFromZeroOrSaysItCouldNot) {
    const CashStatusData cash = movedCash();
    registerAndRestart(120, [&] { setCashRecord(cash); });

    ASSERT_EQ(call(17, beginData()).code, 0);
    fault("cmd=0x36,error=3,count=all");
    EXPECT_EQ(call(18, {}).code, 0);
    dev.fsSim->clearFaults();
    printed();
    CashStatusData expected = cash;
    expected.shiftCashInCount = expected.shiftCashOutCount = 0;
    expected.shiftCashInSum = expected.shiftCashOutSum = 0;
    EXPECT_EQ(cashRecord(), expected) << "only the shift fields change";

    ASSERT_EQ(call(19, beginData(0)).code, 0);
    ASSERT_EQ(call(20, {}).code, 0);
    ASSERT_EQ(call(17, beginData()).code, 0);
    // A chip that neither reads nor writes (a symlink is not followed).
    const std::string eeprom = dev.root.path(kEeprom);
    const auto saved = dev.root.readFile(kEeprom);
    ASSERT_TRUE(saved);
    std::filesystem::remove(eeprom);
    std::filesystem::create_symlink("/dev/full", eeprom);
    auto opened = call(18, {});
    EXPECT_EQ(opened.code, 0);
    EXPECT_EQ(opened.data.size(), 10u) << "with the FS's reply";
    EXPECT_TRUE(dev.fsSim->withModel([](tools::FsModel& m) { return m.shiftOpen(); }));
    EXPECT_TRUE(contains(printed(), "СМЕНА 2"));
    std::filesystem::remove(eeprom);
    dev.root.writeFile(kEeprom, *saved);
    ASSERT_EQ(call(19, beginData(0)).code, 0);
    EXPECT_EQ(call(20, {}).code, 0) << "the next document";
}

// Copies printed while the registration data could not be loaded keep the
// INN and registration number of the FS's stored copy.
TEST_F(FlowsIt, CopiesWithoutRegistrationDataKeepTheStoredNumbers) {
    registerAndRestart();
    openShift();
    dev.process.reset();
    fault("cmd=0x44,error=3,count=all");
    dev.process = std::make_unique<KktProcess>(dev.root);
    waitReady();
    dev.fsSim->clearFaults();
    const struct {
        const char* what;
        std::uint16_t code;
        Bytes data;
    } copies[] = {
        {"shift opening", 261, admin(ByteWriter().u32(2).take())},
        {"last registration report", 262, admin()},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(c.code, c.data).code, 0);
        const std::string text = printed();
        EXPECT_TRUE(contains(text, "(КОПИЯ)")) << text;
        EXPECT_TRUE(contains(text, kUserInn)) << text;
        EXPECT_TRUE(contains(text, validRegNumber())) << text;
    }
    // The next document reads the registration data again instead of
    // refusing: the shift opened before the restart is still open.
    EXPECT_EQ(call(17, beginData()).code, 24);
}

// The printer fails between a document's begin and its finish: what the FS
// signed is answered with the FS's reply (a receipt carries the printer's
// code), and once the printer is back the next document goes through.
TEST_F(FlowsIt, PrinterFailingInTheMiddleOfADocument) {
    registerAndRestart();
    struct Case {
        const char* what;
        tools::PrinterState printer;
        bool receipt;  // else a shift closing
        std::uint16_t want;
        std::size_t replySize;
    };
    const Case cases[] = {
        {"receipt, paper end", tools::PrinterState::PaperEnd, true, 977, 10},
        {"receipt, silent printer", tools::PrinterState::Silent, true, 976, 10},
        {"shift closing, paper end", tools::PrinterState::PaperEnd, false, 0, 11},
        {"shift closing, silent printer", tools::PrinterState::Silent, false, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openShift();
        if (c.receipt) {
            ASSERT_EQ(call(21, beginData()).code, 0);
            ASSERT_EQ(call(7, saleData(100)).code, 0);
        } else {
            ASSERT_EQ(call(19, beginData()).code, 0);
        }
        dev.printerSim->setState(c.printer);
        const std::size_t before = archived();
        auto done = c.receipt ? call(22, finishData(kIncome, 100)) : call(20, {});
        EXPECT_EQ(done.code, c.want);
        ASSERT_EQ(done.data.size(), c.replySize) << "the FS's reply all the same";
        EXPECT_EQ(loadLe32(done.data, 2), lastFd());
        EXPECT_EQ(archived(), before + 1);
        EXPECT_EQ(openFsDocument(), 0);
        dev.printerSim->setState(tools::PrinterState::Ready);
        dev.printerSim->clearDocuments();
        // The next document: the shift closing after the receipt, a new
        // shift after the closing (closed again for the next case).
        const std::uint16_t next = c.receipt ? 19 : 17;
        ASSERT_EQ(call(next, beginData()).code, 0);
        ASSERT_EQ(call(next + 1, {}).code, 0);
        const std::string text = printed();
        EXPECT_TRUE(contains(text, c.receipt ? "Отч. о закр. см." : "Отчет об откр. см.")) << text;
        if (!c.receipt) {
            ASSERT_EQ(call(19, beginData(0)).code, 0);
            ASSERT_EQ(call(20, {}).code, 0);
        }
    }
}

// Signed, answer damaged, and the signed copy unreadable: still the host's
// receipt, by the number the FS shows; its fiscal sign is not known here.
TEST_F(FlowsIt, SignedReceiptWithoutItsCopyIsConfirmedByItsNumber) {
    registerAndRestart();
    openShift();
    ASSERT_EQ(call(21, beginData()).code, 0);
    ASSERT_EQ(call(7, saleData(100)).code, 0);
    dev.fsSim->clearLog();
    fault("cmd=0x16,crc");
    fault("cmd=0x45,error=3");
    auto done = call(22, finishData(kIncome, 100));
    EXPECT_EQ(done.code, 0);
    ASSERT_EQ(done.data.size(), 10u);
    EXPECT_EQ(loadLe32(done.data, 2), lastFd());
    EXPECT_EQ(sentCount(0x06), 0);
    EXPECT_TRUE(contains(printed(), "ФД " + std::to_string(lastFd())));
}

// The FS refused, and its refusal came damaged: nothing was opened or
// signed, so the document is cancelled as after any failure.
TEST_F(FlowsIt, DamagedRefusalsCancel) {
    registerAndRestart();
    fault("cmd=0x11,error=2,crc");
    EXPECT_EQ(call(17, beginData()).code, 1533);
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(18, {}).code, 285) << "the register holds nothing either";

    openShift();
    ASSERT_EQ(call(21, beginData()).code, 0);
    ASSERT_EQ(call(7, saleData(100)).code, 0);
    const std::size_t before = archived();
    dev.fsSim->clearLog();
    fault("cmd=0x16,error=3,crc");
    EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 1533);
    EXPECT_EQ(sentCount(0x06), 1) << "the receipt is cancelled";
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(archived(), before);
    EXPECT_TRUE(nothingPrinted());
    EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);
    auto next = [&] {
        EXPECT_EQ(call(21, beginData()).code, 0);
        EXPECT_EQ(call(7, saleData(100)).code, 0);
        return call(22, finishData(kIncome, 100)).code;
    };
    EXPECT_EQ(next(), 0) << "the next receipt";
}

// The answers to the begin and the finish of a receipt never come
// (time-outs) though the FS acted on both: the receipt is the host's,
// printed once, and the FS holds one receipt for the sale.
TEST_F(FlowsIt, ReceiptOpenedAndSignedWithoutAnswersIsConfirmedAndPrinted) {
    registerAndRestart();
    openShift();
    fault("cmd=0x15,lost");
    ASSERT_EQ(call(21, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 3);
    ASSERT_EQ(call(7, saleData(250)).code, 0);
    const std::size_t before = archived();
    fault("cmd=0x16,lost");
    auto done = call(22, finishData(kIncome, 250));
    ASSERT_EQ(done.code, 0);
    ASSERT_EQ(done.data.size(), 10u);
    EXPECT_EQ(loadLe16(done.data, 0), 1) << "receipt 1 of the shift";
    EXPECT_EQ(loadLe32(done.data, 2), lastFd());
    EXPECT_EQ(loadLe32(done.data, 6), dev.fsSim->withModel([](tools::FsModel& m) {
        return m.archive().back().fiscalSign;
    }));
    EXPECT_EQ(archived(), before + 1);
    const std::string text = printed();
    EXPECT_TRUE(contains(text, "Чай")) << text;
    EXPECT_TRUE(contains(text, "2.50")) << text;
    EXPECT_TRUE(nothingPrinted()) << "printed once";
}

// The FS refuses a status read only after the register gave up on it: the
// refusal reaches the line while the next request is out and is not taken
// for that request's answer.
TEST_F(FlowsIt, ALateRefusalDoesNotAnswerTheNextRequest) {
    registerAndRestart();
    fault("cmd=0x30,error=3,delay=2600");  // its time-out is 2 s
    EXPECT_NE(call(17, beginData()).code, 0);
    EXPECT_EQ(call(17, beginData()).code, 0) << "the status behind the late refusal is read";
    EXPECT_EQ(call(18, {}).code, 0);
    EXPECT_EQ(openFsDocument(), 0);
}

// Cancellation answers what became of the FS's document: 0 only when the
// FS confirmed, or shows nothing open any more.
TEST_F(FlowsIt, CancellationTheFsDidNotConfirm) {
    registerAndRestart();
    struct Case {
        const char* what;
        std::vector<const char*> faults;
        std::uint16_t want;
        std::uint8_t stillOpen;  // document type the FS holds afterwards
    };
    const Case cases[] = {
        {"refused", {"cmd=0x06,error=3"}, 284, 2},
        {"not answered", {"cmd=0x06,silent"}, 284, 2},
        {"done, answer lost", {"cmd=0x06,lost"}, 0, 0},
        {"refused, status unreadable", {"cmd=0x06,error=3", "cmd=0x30,error=3"}, 0x503, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(17, beginData(0)).code, 0);
        for (const char* f : c.faults) fault(f);
        EXPECT_EQ(call(6, {}).code, c.want);
        EXPECT_EQ(openFsDocument(), c.stillOpen);
        EXPECT_EQ(call(6, {}).code, 0) << "a second cancel goes through";
        EXPECT_EQ(openFsDocument(), 0);
    }
    EXPECT_EQ(call(17, beginData(0)).code, 0) << "and the next document";
}

}  // namespace
}  // namespace kkt::test
