// Shift, settlement-state and FS closing documents through kktd against the
// FS emulator and the virtual printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/bytes.h"
#include "core/cash_status.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "tests/support/kkt_harness.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSerial = "00000000000000012345";
constexpr std::string_view kInn = "7707083893";

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A registration number whose check part fits the INN and the serial.
std::string regNumber() {
    const std::string ordinal = "0000000001";
    std::string all = ordinal + "00" + std::string(kInn) + std::string(kSerial);
    char check[8];
    std::snprintf(check, sizeof check, "%06u", crc16(asBytes(all)));
    return ordinal + check;
}

// INN (12), registration number (20), tax systems, mode, extended mode, OFD
// INN (12).
Bytes regBlock(std::string inn = std::string(kInn) + "  ") {
    return cat({toBytes(inn), toBytes(regNumber() + "    "), Bytes{0x01, 0x00, 0x00},
                toBytes("7704211201  ")});
}

// Login header of the administrator, then the command data.
Bytes admin(Bytes rest = {}) {
    ByteWriter w;
    w.u8(20).u32(build::kAdminPassword).bytes(rest);
    return w.take();
}

// Command data of a begin command: a date-time (not used) and print flags.
Bytes beginData(std::uint8_t printFlags = 1) {
    return admin({0, 0, 0, 0, 0, printFlags});
}

bool contains(const std::string& text, std::string_view utf8) {
    return text.find(utf8) != std::string::npos;
}

class DocumentsIt : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.startWithEmulators();
        waitReady();
        ASSERT_EQ(call(319, admin(toBytes(kSerial))).code, 0);
    }

    void waitReady() {
        ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not answer";
        // Let the start-up banner finish printing before counting documents.
        std::size_t last = SIZE_MAX;
        while (dev.printerSim->received().size() != last) {
            last = dev.printerSim->received().size();
            std::this_thread::sleep_for(150ms);
        }
        dev.printerSim->clearDocuments();
    }

    // Registers the emulated FS directly and restarts kktd so that it loads
    // the registration data at start-up.
    void registerAndRestart(const std::function<void()>& whileStopped = {}) {
        const std::int64_t at = platform::clock().now() - 120;
        dev.fsSim->withModel([&](tools::FsModel& m) {
            ASSERT_EQ(m.execute(0xA2, Bytes{0, 4}).status, 0);
            TlvList items{Tlv().setText(1048, "ООО Ромашка"_cp866),
                          Tlv().setText(1009, "г. Москва"_cp866), Tlv().setText(1013, kSerial)};
            Bytes data;
            for (const Tlv& t : items) data = cat({data, t.serialize()});
            ASSERT_EQ(m.execute(0x07, data).status, 0);
            ASSERT_EQ(m.execute(0xA3, cat({fsDateTime(at), regBlock()})).status, 0);
        });
        dev.process.reset();
        if (whileStopped) whileStopped();
        dev.process = std::make_unique<KktProcess>(dev.root);
        waitReady();
    }

    tools::Reply call(std::uint16_t code, const Bytes& data) {
        auto r = client.call(code, data, 0, 70000);
        EXPECT_TRUE(r) << "no reply to " << code;
        return r ? *r : tools::Reply{0xFFFF, 0, {}, {}};
    }

    // The document printed since the last look, as text.
    std::string printed() {
        EXPECT_TRUE(dev.printerSim->waitForDocuments(1, 5000ms))
            << "nothing printed: " << dev.printerSim->pendingDocument().text();
        auto docs = dev.printerSim->documents();
        dev.printerSim->clearDocuments();
        EXPECT_LE(docs.size(), 1u);
        return docs.empty() ? std::string() : docs.back().text();
    }

    std::uint8_t openFsDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }
    bool fsShiftOpen() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.shiftOpen(); });
    }

    static constexpr std::size_t kCashAt = 70;  // the cash record in the EEPROM
    static constexpr const char* kEeprom = "/sys/bus/i2c/devices/0-0050/eeprom";

    CashStatusData cashRecord() {
        auto eeprom = dev.root.readFile(kEeprom);
        if (!eeprom || eeprom->size() < kCashAt + CashStatusData::kSize) return {};
        auto c = CashStatusData::parse(ByteView(*eeprom).subspan(kCashAt, CashStatusData::kSize));
        return c ? *c : CashStatusData{};
    }
    void setCashRecord(const CashStatusData& c) {
        auto eeprom = dev.root.readFile(kEeprom);
        ASSERT_TRUE(eeprom);
        Bytes record = c.serialize();
        std::copy(record.begin(), record.end(), eeprom->begin() + kCashAt);
        dev.root.writeFile(kEeprom, *eeprom);
    }

    Device dev;
    tools::HostClient client = dev.client();
};

TEST_F(DocumentsIt, ShiftOpenCloseAndStateReportsArePrintedFromTheSignedCopies) {
    // Cash moved in the last shift, and over the FS's life.
    CashStatusData cash;
    cash.shiftCashInCount = 2;
    cash.shiftCashInSum = 1000;
    cash.shiftCashOutCount = 1;
    cash.shiftCashOutSum = 300;
    cash.totalCashInCount = 5;
    cash.totalCashInSum = 9000;
    registerAndRestart([&] { setCashRecord(cash); });

    ASSERT_EQ(call(17, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 2);
    auto opened = call(18, {});
    ASSERT_EQ(opened.code, 0);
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
    for (const Tlv& t : params) data = cat({data, t.serialize()});
    CashStatusData leftover;
    leftover.totalCashInCount = 3;
    leftover.cashInDrawer = 500;
    dev.process.reset();
    setCashRecord(leftover);
    dev.process = std::make_unique<KktProcess>(dev.root);
    waitReady();
    ASSERT_EQ(cashRecord(), leftover);

    // A block that fails the check is printed, cut and cancelled.
    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    EXPECT_EQ(openFsDocument(), 1);
    ASSERT_EQ(call(7, data).code, 0);
    EXPECT_EQ(call(163, cat({Bytes(5, 0), regBlock("7707083894  ")})).code, 12);
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_TRUE(contains(printed(), "7707083894")) << "the INN as received";

    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    ASSERT_EQ(call(7, data).code, 0);
    auto done = call(163, cat({Bytes(5, 0), regBlock()}));
    ASSERT_EQ(done.code, 0);
    EXPECT_EQ(done.data.size(), 8u);
    EXPECT_EQ(cashRecord(), CashStatusData{})
        << "the first registration starts a clean cash record";
    EXPECT_EQ(dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); }), 3);
    std::string report = printed();
    EXPECT_TRUE(contains(report, "Отчет о рег.")) << report;

    // The new registration data is current at once.
    ASSERT_EQ(call(17, beginData()).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    std::string open = printed();
    EXPECT_TRUE(contains(open, "Магазин")) << open;
    EXPECT_EQ(call(162, admin({0, 5, 1})).code, 61) << "only format 1.2";
}

TEST_F(DocumentsIt, FsClosingReportEndsFiscalMode) {
    registerAndRestart();
    ASSERT_EQ(call(4, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 6);
    // Date-time (replaced by the document's) and the registration number.
    auto done = call(5, cat({Bytes(5, 0), toBytes(regNumber() + "    ")}));
    ASSERT_EQ(done.code, 0);
    EXPECT_EQ(done.data.size(), 8u);
    std::string text = printed();
    EXPECT_TRUE(contains(text, "Отч. о закр. ФН")) << text;
    EXPECT_TRUE(contains(text, "Счетчики итогов ФН")) << text;
    EXPECT_GT(dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); }), 3);
    EXPECT_EQ(call(17, beginData()).code, 0x502) << "the closed FS opens no shift";
}

TEST_F(DocumentsIt, RefusalsBeforeTheFsIsAsked) {
    // Not registered yet.
    EXPECT_EQ(call(17, beginData()).code, 23);
    registerAndRestart();
    dev.fsSim->clearLog();
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    };
    const Case cases[] = {
        {"short login header", 17, Bytes{20, 30, 0}, 275},
        {"wrong password", 17, Bytes{20, 99, 0, 0, 0, 1}, 274},
        {"no command data", 17, admin(), 1289},
        {"finish without a document", 18, {}, 285},
        {"data without a document", 7, Tlv().setByte(1002, 1).serialize(), 285},
        {"receipts are not formed yet", 21, beginData(), 1281},
        {"receipt finish", 22, Bytes(11, 0), 1281},
        {"registration finish without a document", 163, Bytes(52, 0), 285},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.code, c.data).code, c.want) << c.what;
    for (const auto& e : dev.fsSim->requestLog())
        EXPECT_NE(e.command, 0x11) << "a refused begin reached the FS";
    EXPECT_EQ(openFsDocument(), 0);
}

TEST_F(DocumentsIt, WrongFinishBadDataAndCancelDropTheFsDocument) {
    registerAndRestart();

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    EXPECT_EQ(call(20, {}).code, 285) << "closing a shift that is being opened";
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(18, {}).code, 285) << "the document was dropped";

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    EXPECT_EQ(call(24, beginData(0)).code, 284) << "another begin while the FS has a document";
    EXPECT_EQ(openFsDocument(), 2) << "the document in progress stays";
    EXPECT_EQ(call(7, Bytes{1, 2, 3}).code, 278) << "not a TLV list";
    EXPECT_EQ(openFsDocument(), 0);

    ASSERT_EQ(call(17, beginData(0)).code, 0);
    EXPECT_EQ(call(7, Tlv().setText(1276, "доп").serialize()).code, 0);
    EXPECT_EQ(call(6, {}).code, 0);
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(18, {}).code, 285);
    EXPECT_FALSE(fsShiftOpen());
    EXPECT_EQ(dev.printerSim->documents().size(), 0u) << "print flags 0 print nothing";
}

TEST_F(DocumentsIt, FsRefusals) {
    registerAndRestart();
    tools::FsFault refuseBegin;
    refuseBegin.command = 0x11;
    refuseBegin.error = 0x03;
    dev.fsSim->addFault(refuseBegin);
    EXPECT_EQ(call(17, beginData(0)).code, 0x503);
    EXPECT_EQ(call(18, {}).code, 285) << "a refused begin holds no document";

    // A refused shift opening cancels the FS's document but keeps the
    // register's.
    ASSERT_EQ(call(17, beginData(0)).code, 0);
    tools::FsFault fault;
    fault.command = 0x12;
    fault.error = 0x03;
    dev.fsSim->addFault(fault);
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
    dev.fsSim->addFault(noCopy);
    auto closed = call(20, {});
    ASSERT_EQ(closed.code, 0) << "the FS signed; the archive read is not the answer";
    std::string text = printed();
    // Shift and document number from the reply.
    EXPECT_TRUE(contains(text, "СМЕНА 1")) << text;
    EXPECT_TRUE(contains(text, "ФД 3")) << text;
}

}  // namespace
}  // namespace kkt::test
