// Whole receipts sold through the host library against kktd, the FS
// emulator and the virtual printer: a receipt the FS signed while the paper
// ran out is reported signed, never cancelled, and its copy prints; every
// VAT rate prints its own VAT line.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/cp866.h"
#include "tests/support/fiscal_device.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

class HostSaleIt : public FiscalDeviceTest {
  protected:
    void SetUp() override {
        FiscalDeviceTest::SetUp();
        registerAndRestart();
        ASSERT_EQ(call(17, beginData()).code, 0);
        ASSERT_EQ(call(18, {}).code, 0);
        printed();
    }

    static host::Item item(const char* utf8Name, std::int64_t price, host::Vat vat) {
        host::Item it;
        it.name = utf8ToCp866(utf8Name);
        it.price = price;
        it.vat = vat;
        return it;
    }

    // The FS commands received since the log was last cleared.
    std::vector<std::uint8_t> fsCommands() {
        std::vector<std::uint8_t> out;
        for (const auto& e : dev.fsSim->requestLog()) out.push_back(e.command);
        return out;
    }

    host::Register reg{dev.client()};
};

TEST_F(HostSaleIt, SignedWhileThePaperRanOutIsReportedSignedNeverCancelledAndTheCopyPrints) {
    host::Receipt r;
    r.items = {item("Хлеб", 4590, host::Vat::Rate22), item("Кофе", 35000, host::Vat::Rate22)};
    const host::ReceiptPlan plan = host::planReceipt(r);
    // The FS takes its time over the finish; the paper runs out meanwhile.
    dev.fsSim->addFault(*tools::parseFsFault("cmd=0x16,delay=1500"));
    dev.fsSim->clearLog();
    std::thread paper;
    const host::Sale sale = reg.sell(plan, [&](const host::Step& step) {
        if (step.code != 22) return;
        paper = std::thread([&] {
            std::this_thread::sleep_for(500ms);
            dev.printerSim->setState(tools::PrinterState::PaperEnd);
        });
    });
    if (paper.joinable()) paper.join();

    ASSERT_EQ(sale.state, host::SaleState::SignedNotPrinted) << sale.message();
    EXPECT_EQ(sale.outcome.code, code(ResultCode::PrinterPaperEnd));
    const std::uint32_t last =
        dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); });
    EXPECT_EQ(sale.document.fd, last) << "the FD the FS signed";
    EXPECT_NE(sale.document.fiscalSign, 0u);
    const std::string text = sale.message();
    EXPECT_NE(text.find("kktctl copy " + std::to_string(sale.document.fd)), std::string::npos)
        << text;
    EXPECT_NE(text.find("total 395.90"), std::string::npos) << text;
    std::this_thread::sleep_for(300ms);
    for (std::uint8_t c : fsCommands()) EXPECT_NE(c, 0x06) << "a signed receipt is never cancelled";

    dev.printerSim->setState(tools::PrinterState::Ready);
    std::this_thread::sleep_for(500ms);  // what the printer held comes out
    dev.printerSim->clearDocuments();
    ASSERT_TRUE(reg.copy(sale.document.fd).ok());
    const std::string copy = printed();
    EXPECT_TRUE(contains(copy, "КОПИЯ")) << copy;
    EXPECT_TRUE(contains(copy, "395.90")) << copy;
}

// The host gives up on the finish before the register answers: the outcome
// is unknown, nothing is cancelled, the late reply is not taken for the next
// command's, and the last signed document reads back in full.
TEST_F(HostSaleIt, AFinishWithNoAnswerIsUnknownAndItsLateReplyAnswersNothingElse) {
    host::Receipt r;
    r.items = {item("Чай", 12000, host::Vat::Rate22)};
    dev.fsSim->addFault(*tools::parseFsFault("cmd=0x16,delay=2500"));
    dev.fsSim->clearLog();
    reg.setAnswerTimeMs(800);  // 05 after 800 ms, given up after 1600
    const host::Sale sale = reg.sell(host::planReceipt(r));
    ASSERT_EQ(sale.state, host::SaleState::Unknown) << sale.message();
    EXPECT_NE(sale.message().find("kktctl last"), std::string::npos) << sale.message();
    EXPECT_EQ(sale.message().find("cancelled"), std::string::npos) << sale.message();

    // The late reply of 22 arrives while the status is asked for.
    reg.setAnswerTimeMs(0);
    std::this_thread::sleep_for(300ms);
    const host::Outcome st = reg.fsStatus();
    ASSERT_TRUE(st.ok()) << st.error;
    auto fs = host::decodeFsState(st.data);
    ASSERT_TRUE(fs) << "the status, not the receipt's late reply: " << toHex(st.data);
    for (std::uint8_t c : fsCommands()) EXPECT_NE(c, 0x06) << "nothing is cancelled";

    const std::uint32_t last =
        dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); });
    EXPECT_EQ(fs->lastFd, last);
    const host::Outcome tlv = reg.documentTlv(last);
    ASSERT_TRUE(tlv.ok()) << host::describeResult(tlv.code) << tlv.error;
    bool ok = false;
    bool total = false;
    for (const Tlv& t : parseTlvList(tlv.data, &ok))
        total = total || (t.tag() == 1020 && t.asVln() == 12000);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(total) << "the receipt's total in the document read back";
}

TEST_F(HostSaleIt, EveryVatRatePrintsItsOwnVatLine) {
    struct Row {
        host::Vat vat;
        std::int64_t price;     // kopecks; chosen so that the VAT is round
        const char* caption;    // as printed
        const char* vatAmount;  // printed after the caption
    } rows[] = {
        {host::Vat::Rate22, 12200, "СУММА НДС 22%", "22.00"},
        {host::Vat::Rate22of122, 24400, "СУММА НДС 22/122", "44.00"},
        {host::Vat::Rate20, 12000, "СУММА НДС 20%", "20.00"},
        {host::Vat::Rate20of120, 24000, "СУММА НДС 20/120", "40.00"},
        {host::Vat::Rate10, 11000, "СУММА НДС 10%", "10.00"},
        {host::Vat::Rate10of110, 22000, "СУММА НДС 10/110", "20.00"},
        {host::Vat::Rate7, 10700, "СУММА НДС 7%", "7.00"},
        {host::Vat::Rate7of107, 21400, "СУММА НДС 7/107", "14.00"},
        {host::Vat::Rate5, 10500, "СУММА НДС 5%", "5.00"},
        {host::Vat::Rate5of105, 21000, "СУММА НДС 5/105", "10.00"},
        {host::Vat::Rate0, 5000, "СУММА НДС 0%", "50.00"},
        {host::Vat::None, 3000, "СУММА БЕЗ НДС", "30.00"},
    };
    host::Receipt r;
    for (const Row& row : rows) r.items.push_back(item("Товар", row.price, row.vat));
    const host::Sale sale = reg.sell(host::planReceipt(r));
    ASSERT_EQ(sale.state, host::SaleState::Done) << sale.message();

    const std::string paper = printed();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        // The caption at the left, the amount flush right.
        std::istringstream in(paper);
        std::string line, found;
        while (std::getline(in, line)) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (line.rfind(row.caption, 0) == 0) found = line;
        }
        const std::string amount = std::string(" ") + row.vatAmount;
        ASSERT_GT(found.size(), amount.size()) << paper;
        EXPECT_EQ(found.substr(found.size() - amount.size()), amount) << found;
    }
}

}  // namespace
}  // namespace kkt::test
