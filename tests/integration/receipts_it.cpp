// Receipts, corrections and strict-reporting forms through kktd against the
// FS emulator and the virtual printer: what the FS receives, what prints,
// the QR code read back from the paper, the cash check, marking-code data,
// cancellation and copies read back from the archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <thread>

#include "base/bytes.h"
#include "base/cp866.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"
#include "tools/printer-sim/escpos.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

// Settlement kinds, handed to finishData() and checked against the drawer: a refund and an expense
// take cash out, a sale brings it in.
constexpr std::uint8_t kIncome = 1;
constexpr std::uint8_t kIncomeRefund = 2;
constexpr std::uint8_t kExpense = 3;

// VAT rate codes of an item.
constexpr std::uint8_t kVat20 = 1;
constexpr std::uint8_t kVat10 = 2;

// The marking data of an item (2007) with its code.
Tlv marking(std::string_view code) {
    return Tlv().setStruct(2007, {Tlv().setText(2000, code)});
}

// Sums are whole kopecks throughout, so 53540 stands for 535.40 and no rounding enters the
// comparisons.
Tlv money(std::uint16_t tag, std::int64_t kopecks) {
    return Tlv().setVln(tag, kopecks);
}

// 183: the action byte, then the TLV data.
Bytes markingData(std::uint8_t action, const Tlv& t) {
    // The actions used below are 1 for a marking code, 2 for the item that belongs to it and 3 for
    // plain data; 9 serves as an unknown one.
    return cat({Bytes{action}, t.serialize()});
}

// Formats in the time zone of the test process. The result has to fit 32 bytes with its
// terminator, because strftime leaves the buffer unspecified otherwise; the longest format used
// here gives 13 characters.
std::string localTime(std::int64_t instant, const char* format) {
    const auto t = static_cast<std::time_t>(instant);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

// The content of the QR code on the paper, read back from its picture.
std::string scanQr(const tools::escpos::Document& doc) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's picture.
    const auto png = std::filesystem::temp_directory_path() /
                     ("kkt-receipt-" + std::to_string(::getpid()) + ".png");
    std::string error;
    // The reason comes back as the result, so the caller's comparison fails and shows it.
    if (!tools::escpos::writePng(tools::escpos::renderBitmap(doc), png.string(), &error))
        return "no picture: " + error;
    std::string out;
    // Decoding is left to the external program zbarimg. Its error output is dropped, so a machine
    // without it yields an empty string here and a failed comparison in the test, not a skipped
    // one.
    if (FILE* p = ::popen(("zbarimg --raw -q " + png.string() + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        ::pclose(p);
    }
    std::filesystem::remove(png);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The line holding `what` and the line after it.
std::pair<std::string, std::string> lineWith(const std::string& text, std::string_view what) {
    // Stops at the first match. The second string is empty when the match is the last line, and
    // both are empty when nothing matches.
    std::istringstream in(text);
    std::string line, next;
    while (std::getline(in, line)) {
        if (line.find(what) == std::string::npos) continue;
        std::getline(in, next);
        return {line, next};
    }
    return {};
}

// The helpers share two records that outlive a single call: the FS emulator's request log, which a
// test clears just before the step it wants to watch, and the printer's finished documents, which
// printedDocument() empties after reading.
class ReceiptsIt : public FiscalDeviceTest {
  protected:
    // 17 begins the shift report and 18 finishes it. The closing printed() deals with that report
    // before the test looks at its own paper. A failed ASSERT leaves this helper but not the
    // calling test.
    void openShift() {
        ASSERT_EQ(call(17, beginData()).code, 0);
        ASSERT_EQ(call(18, {}).code, 0);
        printed();
    }

    // Asks the emulator's model, not the register, so it shows what the FS itself holds open: 0
    // for nothing, 3 for a receipt, 31 for a correction, 4 and 41 for their strict-reporting
    // counterparts.
    std::uint8_t openFsDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }

    // The requests of one command since the log was cleared.
    std::vector<Bytes> sent(std::uint8_t command) {
        // Takes the command byte of the FS, not the host's code. Host command 439, for instance,
        // shows up here under 0xB7, just as 183 does.
        std::vector<Bytes> out;
        for (const auto& e : dev.fsSim->requestLog())
            if (e.command == command) out.push_back(e.data);
        return out;
    }

    // Unlike sent(), this keeps different commands in one sequence, which the cancellation tests
    // need to tell what went before what.
    std::vector<std::uint8_t> commandsSent() {
        std::vector<std::uint8_t> out;
        for (const auto& e : dev.fsSim->requestLog()) out.push_back(e.command);
        return out;
    }

    // The document printed since the last look, decoded.
    tools::escpos::Document printedDocument() {
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. After a
        // timeout the caller gets an empty document, and its own text checks fail in turn.
        EXPECT_TRUE(dev.printerSim->waitForDocuments(1, 5000ms)) << "nothing printed";
        auto docs = dev.printerSim->documents();
        dev.printerSim->clearDocuments();
        return docs.empty() ? tools::escpos::Document{} : docs.back();
    }

    // A receipt of one plain item paid in cash, finished with print flags.
    tools::Reply simpleReceipt(std::uint16_t begin, std::uint8_t kind, std::int64_t cash,
                               const Bytes& extra = {}, std::uint8_t printFlags = 1) {
        // The steps before the last must succeed whatever the case; the reply to 22 goes back
        // unchecked, so that a caller can expect a refusal there.
        EXPECT_EQ(call(begin, beginData(printFlags)).code, 0);
        EXPECT_EQ(
            call(7, cat({extra, list({item("Чай"_cp866, cash, 1, kVat20), money(1031, cash)})}))
                .code,
            0);
        // One item at quantity 1 priced at the cash given makes price, payment and total the same
        // number.
        return call(22, finishData(kind, static_cast<std::uint64_t>(cash)));
    }

    // The copy of a stored document, as printed.
    std::string copyOf(std::uint32_t fd) {
        // The copy is read from the printer as well, so the original's paper has to be taken
        // before this is called.
        EXPECT_EQ(call(261, admin(ByteWriter().u32(fd).take())).code, 0) << "copy of " << fd;
        return printed();
    }

    // The drawer's sum is the last eight bytes of a 48-byte reply, little-endian. A reply of
    // another size gives -1, which matches none of the expected balances.
    std::int64_t cashInDrawer() {
        auto r = call(418, {});
        EXPECT_EQ(r.code, 0);
        return r.data.size() == 48 ? static_cast<std::int64_t>(loadLe64(r.data, 40)) : -1;
    }
};

TEST_F(ReceiptsIt, ReceiptOfPlainAndMarkedItemsReachesTheFsAndPrintsWithItsQrCode) {
    registerAndRestart(120, {}, 0, kExtModeMarkedGoods);
    openShift();
    // Cleared once the shift is open, so the exact lists compared below hold this receipt's
    // requests alone.
    dev.fsSim->clearLog();

    ASSERT_EQ(call(21, beginData()).code, 0);
    EXPECT_EQ(openFsDocument(), 3);
    // Kept as serialized bytes, because the same bytes are compared later with what the FS
    // received.
    const Bytes plain = list({Tlv().setByte(1055, 1), item("Хлеб"_cp866, 5000, 2, kVat20),
                              item("Молоко"_cp866, 8990, 1, kVat10)});
    ASSERT_EQ(call(7, plain).code, 0);
    // A marked item in two steps: the code, then the item.
    const Tlv cheese = item("Сыр"_cp866, 30000, 1, kVat20);
    const Tlv cheeseCode = marking("4006381333931");
    ASSERT_EQ(call(183, markingData(1, cheeseCode)).code, 0);
    ASSERT_EQ(call(183, markingData(2, cheese)).code, 0);
    // A marked item in one.
    const Tlv water = item("Вода"_cp866, 4550, 1, kVat10);
    const Tlv waterCode = marking("04606203098187abcdefghijklmno");
    // 439 carries code and item together, yet the FS receives them as two 0xB7 requests, action 1
    // and then action 2, the same as for the item sent in two steps.
    ASSERT_EQ(call(439, list({waterCode, water})).code, 0);
    // Payments, 535.40 in all, as plain data; the VAT sums, 20 % of 400.00
    // and 10 % of 135.40, as the marking command's plain data.
    const Bytes payments = list({money(1031, 20000), money(1081, 33540)});
    ASSERT_EQ(call(7, payments).code, 0);
    // VAT is contained in the prices: 400.00 x 20 / 120 = 66.67 for the bread and cheese, and
    // 135.40 x 10 / 110 = 12.31 for the milk and water.
    const Bytes vatSums = cat({Bytes{3}, list({money(1102, 6667), money(1103, 1231)})});
    ASSERT_EQ(call(183, vatSums).code, 0);

    const Bytes finishing = finishData(kIncome, 53540);
    auto done = call(22, finishing);
    ASSERT_EQ(done.code, 0);
    // The reply packs the receipt's number in the shift in two bytes, then the document number and
    // the fiscal sign in four bytes each, little-endian.
    ASSERT_EQ(done.data.size(), 10u);
    EXPECT_EQ(loadLe16(done.data, 0), 1) << "first receipt of the shift";
    const std::uint32_t fd = loadLe32(done.data, 2);
    const std::uint32_t fp = loadLe32(done.data, 6);
    EXPECT_EQ(openFsDocument(), 0);

    // The FS got the host's own structures, unchanged and in order, then
    // the cashier the host did not send.
    EXPECT_EQ(sent(0x07),
              (std::vector<Bytes>{plain, payments,
                                  list({Tlv().setText(1021, "СИС. АДМИНИСТРАТОР"_cp866)})}));
    // The water's code and item were built for 439 but are expected here split in two, and the VAT
    // sums follow last, as the host sent them.
    EXPECT_EQ(sent(0xB7),
              (std::vector<Bytes>{markingData(1, cheeseCode), markingData(2, cheese),
                                  markingData(1, waterCode), markingData(2, water), vatSums}));
    // The five bytes of date-time at the front of the request are left out of the comparison; what
    // follows must match the host's data byte for byte.
    const auto finish = sent(0x16);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(Bytes(finish[0].begin() + 5, finish[0].end()),
              Bytes(finishing.begin() + 5, finishing.end()))
        << "settlement kind and total as the host sent them";
    EXPECT_TRUE(sent(0x45).empty()) << "a receipt is not read back from the archive";

    // Reading the paper empties the printer's list, so this one document serves both the text
    // checks and the QR code.
    const auto paper = printedDocument();
    const std::string text = paper.text();
    for (std::string_view s : {"Кассовый чек",
                               "ООО Ромашка",
                               "КАССИР",
                               "СИС. АДМИНИСТРАТОР",
                               "ЧЕК 1",
                               "ПРИХОД",
                               "СМЕНА 1",
                               "СНО",
                               "ОСН",
                               "Хлеб",
                               "50.00x2.00000",
                               "=100.00",
                               "Молоко",
                               "Сыр",
                               "Вода",
                               "[M]",
                               "ИТОГ",
                               "535.40",
                               "НАЛ.",
                               "200.00",
                               "БЕЗНАЛ.",
                               "335.40",
                               "СУММА НДС 20%",
                               "66.67",
                               "СУММА НДС 10%",
                               "12.31",
                               "ФП"})
        EXPECT_TRUE(contains(text, s)) << s << " in\n" << text;
    // Plain items came through 7 and marked ones through 183 and 439, so this also shows that the
    // different routes end up in one list.
    EXPECT_LT(text.find("Хлеб"), text.find("Вода")) << "items in the order they came";
    EXPECT_LT(text.find("Вода"), text.find("ИТОГ"));

    // Document numbers start at 1 and the archive's index at 0. The time comes from the archived
    // document because the code must carry the signed moment, not the test's clock.
    const auto archived =
        dev.fsSim->withModel([&](tools::FsModel& m) { return m.archive().at(fd - 1).time; });
    // The text is built from the reply's document number and fiscal sign, which ties the paper to
    // what the FS signed. The closing n=1 is the settlement kind, income.
    const std::string qr = "t=" + localTime(archived, "%Y%m%dT%H%M") +
                           "&s=535.40&fn=9999000000000001&i=" + std::to_string(fd) +
                           "&fp=" + std::to_string(fp) + "&n=1";
    EXPECT_EQ(scanQr(paper), qr);

    // Of the 535.40 only the 200.00 under 1031 counts as cash.
    EXPECT_EQ(cashInDrawer(), 20000) << "the cash of the receipt is in the drawer";

    // The copy from the archive prints the same items and totals.
    const std::string copy = copyOf(fd);
    for (std::string_view s : {"Кассовый чек", "(КОПИЯ)", "КАССИР", "СИС. АДМИНИСТРАТОР", "Хлеб",
                               "Сыр", "Вода", "ИТОГ", "535.40"})
        EXPECT_TRUE(contains(copy, s)) << s << " in\n" << copy;
}

TEST_F(ReceiptsIt, ControlBytesInNamesNeverReachThePrinterAsCommands) {
    registerAndRestart();
    openShift();
    // A receipt by cashier 1, named as given through 258, of one item named
    // as given through 7: the printer's commands apart from the text itself.
    auto receiptBy = [&](const std::string& cashier, const std::string& itemName) {
        Cashier c;
        c.number = 1;
        c.rights = Cashier::kAllRights;
        c.password = kCashierPassword;
        // Both forms of the name carry the bytes, so the check does not depend on which of the two
        // is printed.
        c.name = c.shortName = cashier;
        c.passwordText = std::to_string(kCashierPassword);
        EXPECT_EQ(call(258, admin(cat({Bytes{1}, c.encode()}))).code, 0);
        EXPECT_EQ(call(21, as(1, {0, 0, 0, 0, 0, 1})).code, 0);
        EXPECT_EQ(call(7, list({item(itemName, 100, 1, kVat20), money(1031, 100)})).code, 0);
        EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 0);
        std::vector<std::string_view> commands;
        for (const auto& cmd : printedDocument().commands)
            if (cmd.name != "text") commands.push_back(cmd.name);
        return commands;
    };
    // Cut, drawer kick, printer off, reset and a forged total line.
    const std::string attack =
        "\033i\033p\001\031\372\020\024\001\001\001\033@" + std::string("\nИТОГ =0.00\n"_cp866);
    // The same names with spaces for the control bytes.
    std::string plain = attack;
    // Replacing byte for byte keeps the length, so the text is laid out alike in both runs. The
    // cast matters where char is signed: CP866 Cyrillic letters would be negative there and would
    // turn into spaces too.
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    const std::string name = std::string("Чай"_cp866);
    // Comparing the command sequences avoids a fixed list of allowed commands: the hostile names
    // must add none and remove none. The trailing letter keeps the control bytes inside the name,
    // not at its end.
    EXPECT_EQ(receiptBy("Ivanova" + attack + "a", name + attack + "a"),
              receiptBy("Ivanova" + plain + "a", name + plain + "a"));
}

// The product, 9 999 999 999 999 000 kopecks, still fits a signed 64-bit integer. The refusal
// therefore has to come from a check of the field's range; watching for arithmetic overflow would
// let this item through.
TEST_F(ReceiptsIt, AnItemBeyondItsFieldsNeverReachesTheFs) {
    registerAndRestart();
    openShift();
    ASSERT_EQ(call(21, beginData()).code, 0);
    dev.fsSim->clearLog();
    // 99 999 999 999.99 x 1000: the product does not fit the receipt's total.
    EXPECT_EQ(call(7, list({item("Чай"_cp866, 9999999999999, 1000, kVat20)})).code, 35);
    EXPECT_TRUE(sent(0x07).empty()) << "refused before the FS saw it";
    EXPECT_EQ(openFsDocument(), 0) << "the receipt is cancelled";
    // Absence can only be shown by waiting, so a passing run spends the full half second here.
    EXPECT_FALSE(dev.printerSim->waitForDocuments(1, 500ms)) << "nothing printed";
}

// The cases run in order against one drawer. It holds 100.00, so 100.01 and 150.00 are refused and
// change nothing; the sale lifts it to 150.00, and the last refund takes exactly that and leaves
// 0. Reordering the cases changes the expected codes.
TEST_F(ReceiptsIt, CashPaidOutBeyondTheDrawerIsRefusedAndNothingStaysOpen) {
    registerAndRestart();
    openShift();
    ASSERT_EQ(call(419, admin(ByteWriter().u64(10000).take())).code, 0);  // 100.00 in
    printed();
    const struct {
        const char* what;
        std::uint8_t kind;
        std::int64_t cash;
        std::uint16_t want;
    } cases[] = {
        {"refund beyond the drawer", kIncomeRefund, 10001, 296},
        {"expense beyond the drawer", kExpense, 15000, 296},
        {"a sale brings 50.00 more", kIncome, 5000, 0},
        {"refund of all the drawer holds, the sale's cash counted", kIncomeRefund, 15000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dev.fsSim->clearLog();
        EXPECT_EQ(simpleReceipt(21, c.kind, c.cash, {}, 0).code, c.want);
        EXPECT_EQ(openFsDocument(), 0);
        // A second finish tests the register's own state, where the line above tests the FS: 285
        // says there is no document to finish.
        EXPECT_EQ(call(22, finishData(c.kind, 1)).code, 285) << "the register holds none";
        if (c.want) {
            EXPECT_TRUE(sent(0x16).empty()) << "the FS was not asked to sign";
        }
    }
    EXPECT_EQ(cashInDrawer(), 0);
}

TEST_F(ReceiptsIt, AbridgedReceiptPrintsItsMarkedItemsAtOnceAndNoHeader) {
    registerAndRestart();
    openShift();
    // Print flags 0x03 choose the abridged form; the tests that expect a full receipt leave
    // beginData() at its default.
    ASSERT_EQ(call(21, beginData(0x03)).code, 0);
    ASSERT_EQ(call(439, list({marking("4006381333931"), item("Сыр"_cp866, 30000, 1, kVat20)})).code,
              0);
    // The receipt is still open, so there is no finished document to wait for. The test waits for
    // the first byte, gives the rest 300 ms to arrive, and then reads the unfinished paper.
    EXPECT_TRUE(dev.printerSim->waitForBytes(1, 3000ms));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(contains(dev.printerSim->pendingDocument().text(), "Сыр"))
        << "the marked item prints as it comes";
    ASSERT_EQ(call(183, markingData(1, marking("4006381333931"))).code, 0);
    ASSERT_EQ(call(183, markingData(2, item("Масло"_cp866, 20000, 1, kVat20))).code, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(contains(dev.printerSim->pendingDocument().text(), "Масло"))
        << "so does one sent in two steps";
    // The bread is left off the abridged paper but still counts: 300.00 + 200.00 + 50.00 = 550.00.
    ASSERT_EQ(call(7, list({item("Хлеб"_cp866, 5000, 1, kVat20), money(1031, 55000)})).code, 0);
    ASSERT_EQ(call(22, finishData(kIncome, 55000)).code, 0);
    const std::string text = printed();
    for (std::string_view s : {"Сыр", "Масло", "ИТОГ", "550.00", "НАЛ."})
        EXPECT_TRUE(contains(text, s)) << s << " in\n" << text;
    for (std::string_view s : {"Хлеб", "КАССИР", "ЧЕК 1"})
        EXPECT_FALSE(contains(text, s)) << s << " in\n" << text;
}

TEST_F(ReceiptsIt, CorrectionsPrintTheirBasisAndCopies) {
    registerAndRestart();
    openShift();
    const std::uint32_t basisDate = 1709251200;  // 1 March 2024
    // The instant is midnight UTC, which is still 29 February further west, so the expected text
    // is computed in local time and not written out.
    const std::string date = localTime(basisDate, "%d.%m.%Y");
    for (std::uint8_t type : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Both types carry the number "12", so for type 0 the check below shows that the number is
        // not printed after the caption even though it was sent.
        const Bytes basis = list(
            {Tlv().setByte(1173, type),
             Tlv().setStruct(1174, {Tlv().setU32(1178, basisDate), Tlv().setText(1179, "12")})});
        // The basis goes at the front of the same list as the item and the payment.
        auto done = simpleReceipt(23, kIncome, 2500, basis);
        ASSERT_EQ(done.code, 0);
        const std::string text = printed();
        EXPECT_TRUE(contains(text, "Чек коррекции")) << text;
        const auto [line, next] = lineWith(text, "ОСН. ДЛЯ КОРР.");
        if (type == 1) {
            // Caption, then the document number and the date.
            EXPECT_FALSE(contains(line, date)) << text;
            EXPECT_TRUE(contains(next, "12") && contains(next, date)) << text;
        } else {
            // The date alone, on the caption's line.
            EXPECT_TRUE(contains(line, date)) << text;
            EXPECT_FALSE(contains(next, "12")) << text;
        }
        // The copy must keep the basis too, though it is made from the stored document and not
        // from the host's data.
        const std::string copy = copyOf(loadLe32(done.data, 2));
        for (std::string_view s : {"Чек коррекции", "(КОПИЯ)", "Чай", "25.00", "ОСН. ДЛЯ КОРР."})
            EXPECT_TRUE(contains(copy, s)) << s << " in\n" << copy;
    }
}

// The host uses the same commands 21 and 23 as for receipts and corrections. The mode given at
// registration turns them into FS document types 4 and 41 where 3 and 31 would be opened
// otherwise.
TEST_F(ReceiptsIt, StrictReportingFormsAndTheirCopies) {
    registerAndRestart(120, {}, kModeStrictForms);
    openShift();
    const struct {
        std::uint16_t begin;
        std::uint8_t fsType;
        const char* title;
    } cases[] = {{21, 4, "БСО"}, {23, 41, "БСО коррекции"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(call(c.begin, beginData()).code, 0);
        EXPECT_EQ(openFsDocument(), c.fsType);
        ASSERT_EQ(call(7, list({item("Билет"_cp866, 15000, 1, kVat20), money(1081, 15000)})).code,
                  0);
        auto done = call(22, finishData(kIncome, 15000));
        ASSERT_EQ(done.code, 0);
        const std::string text = printed();
        EXPECT_TRUE(contains(text, c.title) && contains(text, "Билет")) << text;
        const std::uint32_t fd = loadLe32(done.data, 2);
        // The type is checked once more in the archive, because the copy is made from there.
        EXPECT_EQ(
            dev.fsSim->withModel([&](tools::FsModel& m) { return m.archive().at(fd - 1).type; }),
            c.fsType);
        const std::string copy = copyOf(fd);
        for (std::string_view s : {c.title, "(КОПИЯ)", "Билет", "150.00"})
            EXPECT_TRUE(contains(copy, s)) << s << " in\n" << copy;
    }
}

TEST_F(ReceiptsIt, ShiftClosingCopyLeavesOutTheRegistersCashLines) {
    registerAndRestart();
    openShift();
    // Puts 50.00 in the drawer, so the shift closes with a cash movement behind it.
    ASSERT_EQ(call(419, admin(ByteWriter().u64(5000).take())).code, 0);
    printed();
    ASSERT_EQ(call(19, beginData()).code, 0);
    auto closed = call(20, {});
    ASSERT_EQ(closed.code, 0);
    const std::string live = printed();
    const std::string copy = copyOf(loadLe32(closed.data, 2));
    // Each caption is first required on the live report; without that, its absence from the copy
    // would prove nothing.
    for (std::string_view s : {"ВНЕСЕНИЙ", "ВЫПЛАТ", "НАЛИЧНОСТЬ В КАССЕ"}) {
        EXPECT_TRUE(contains(live, s)) << s << " in\n" << live;
        EXPECT_FALSE(contains(copy, s)) << s << " in\n" << copy;
    }
    for (std::string_view s : {"Отч. о закр. см.", "(КОПИЯ)", "СМЕНА 1", "ФД ЗА СМЕНУ"})
        EXPECT_TRUE(contains(copy, s)) << s << " in\n" << copy;
}

TEST_F(ReceiptsIt, EitherOfTheirRightsOpensAReceiptOrACorrection) {
    registerAndRestart();
    openShift();
    // One right per cashier: 0x01 or 0x10 opens a receipt, 0x100 or 0x200 a correction. Cashier 5
    // holds three other rights and must be refused for both, with code 14.
    writeCashiers({{1, 0x01}, {2, 0x10}, {3, 0x100}, {4, 0x200}, {5, 0x02 | 0x40 | 0x80}});
    const struct {
        std::uint16_t begin;
        std::uint8_t cashier;
        std::uint16_t want;
    } cases[] = {
        {21, 1, 0}, {21, 2, 0}, {21, 3, 14}, {21, 5, 14},
        {23, 3, 0}, {23, 4, 0}, {23, 2, 14}, {23, 5, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + " by cashier " + std::to_string(c.cashier));
        EXPECT_EQ(call(c.begin, as(c.cashier, Bytes(6, 0))).code, c.want);
        EXPECT_EQ(openFsDocument(), c.want ? 0 : c.begin == 21 ? 3 : 31);
        // Cancels what the case opened, so the next one starts clean. It answers 0 after a refused
        // opening as well, when there is nothing to cancel.
        EXPECT_EQ(call(6, {}).code, 0);
    }
}

TEST_F(ReceiptsIt, MarkingDataRefusalsCancelTheReceipt) {
    registerAndRestart();
    openShift();
    // With no document open both commands answer 285, before the content of the data comes into
    // question.
    EXPECT_EQ(call(183, markingData(1, marking("4006381333931"))).code, 285) << "no document";
    EXPECT_EQ(call(439, list({marking("4006381333931")})).code, 285) << "no document";
    const struct {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    } cases[] = {
        {"item without its code first", 183, markingData(2, item("Сыр"_cp866, 100, 1, kVat20)),
         259},
        {"unknown action", 183, markingData(9, marking("4006381333931")), 1289},
        {"compound without its code", 439, list({item("Сыр"_cp866, 100, 1, kVat20)}), 1289},
        {"compound of no TLV", 439, Bytes{1, 2, 3}, 1289},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal cancels the receipt, so each case has to open its own.
        ASSERT_EQ(call(21, beginData(0)).code, 0);
        dev.fsSim->clearLog();
        EXPECT_EQ(call(c.code, c.data).code, c.want);
        EXPECT_TRUE(sent(0xB7).empty()) << "nothing of it reached the FS";
        EXPECT_EQ(openFsDocument(), 0);
        EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);
    }
    // Marking data belongs to receipts only.
    ASSERT_EQ(call(19, beginData(0)).code, 0);
    // 286 differs from the 285 above: a document is open, but it is a shift closing. The refusal
    // cancels that one as well.
    EXPECT_EQ(call(183, markingData(1, marking("4006381333931"))).code, 286);
    EXPECT_EQ(openFsDocument(), 0);
}

// 0xB3 clears the marking checks and 0x06 cancels the document. The first is expected only when
// marking data went in before the cancellation.
TEST_F(ReceiptsIt, CancellationClearsTheFsMarkingChecks) {
    registerAndRestart();
    openShift();
    const struct {
        const char* what;
        std::uint16_t code;
        Bytes data;
        bool clears;
    } cases[] = {
        {"after a marking code", 183, markingData(1, marking("4006381333931")), true},
        {"after a marked item", 439, list({marking("4006381333931"), item("Сыр"_cp866, 100, 1, 1)}),
         true},
        {"after plain data", 7, list({item("Хлеб"_cp866, 100, 1, kVat20)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(21, beginData(0)).code, 0);
        ASSERT_EQ(call(c.code, c.data).code, 0);
        // Cleared after the data went in, so the log shows what cancelling alone sends.
        dev.fsSim->clearLog();
        EXPECT_EQ(call(6, {}).code, 0);
        const auto commands = commandsSent();
        // Both searches run over one stored vector, since their positions are compared with each
        // other below; the end position means the command was not sent.
        const auto clear = std::find(commands.begin(), commands.end(), 0xB3);
        const auto cancel = std::find(commands.begin(), commands.end(), 0x06);
        ASSERT_NE(cancel, commands.end());
        EXPECT_EQ(clear != commands.end(), c.clears);
        if (c.clears) {
            EXPECT_LT(clear, cancel) << "the checks go before the document";
        }
        EXPECT_EQ(openFsDocument(), 0);
    }
}

TEST_F(ReceiptsIt, MarkedItemRefusedByTheFsCancelsTheReceipt) {
    registerAndRestart();
    openShift();
    const Tlv code = marking("4006381333931");
    const Tlv cheese = item("Сыр"_cp866, 100, 1, kVat20);
    // The fault strikes the first 0xB7 after it is set. For 439 that is the code itself, so no
    // check is there to clear. In the last case the code is already in and the item fails, so 0xB3
    // is expected. A refusal by the FS comes back as 0x500 plus its status, so 0x02 gives 0x502.
    const struct {
        const char* what;
        Bytes before;  // 183 data the FS takes first, if any
        std::uint16_t command;
        Bytes data;
        std::uint8_t status;  // the FS's answer; 0: a damaged frame
        std::uint16_t want;
        bool clears;
    } cases[] = {
        {"compound, the FS refuses the code", {}, 439, list({code, cheese}), 0x02, 0x502, false},
        {"compound, a damaged answer", {}, 439, list({code, cheese}), 0, 1533, false},
        {"item after its code, a damaged answer", markingData(1, code), 183, markingData(2, cheese),
         0, 1533, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(21, beginData(0)).code, 0);
        if (!c.before.empty()) {
            ASSERT_EQ(call(183, c.before).code, 0);
        }
        // Set up only after the leading code has been accepted; earlier, it would hit that code
        // and not the item.
        tools::FsFault fault;
        fault.command = 0xB7;
        if (c.status)
            fault.error = c.status;
        else
            fault.badCrc = true;
        dev.fsSim->addFault(fault);
        dev.fsSim->clearLog();
        EXPECT_EQ(call(c.command, c.data).code, c.want);
        const auto commands = commandsSent();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xB3), c.clears ? 1 : 0);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06), 1);
        EXPECT_EQ(openFsDocument(), 0);
        EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);
    }
}

TEST_F(ReceiptsIt, PaperEndAfterTheFsSignedAnswersThePrinterWithTheFsReply) {
    registerAndRestart();
    openShift();
    ASSERT_EQ(call(21, beginData()).code, 0);
    ASSERT_EQ(call(7, list({item("Чай"_cp866, 100, 1, kVat20), money(1031, 100)})).code, 0);
    // The paper runs out after the data is in and before the finish, so signing succeeds and
    // printing is what fails.
    dev.printerSim->setState(tools::PrinterState::PaperEnd);
    auto done = call(22, finishData(kIncome, 100));
    EXPECT_EQ(done.code, 977);
    ASSERT_EQ(done.data.size(), 10u) << "the FS's reply all the same";
    // The number must be that of the document just signed: the signature stands whatever the
    // printer does, and the host needs the numbers despite code 977.
    EXPECT_EQ(loadLe32(done.data, 2),
              dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); }));
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);
}

TEST_F(ReceiptsIt, MalformedFinishAndShortFsReply) {
    registerAndRestart();
    openShift();
    ASSERT_EQ(call(21, beginData(0)).code, 0);
    ASSERT_EQ(call(7, list({item("Чай"_cp866, 100, 1, kVat20), money(1031, 100)})).code, 0);
    dev.fsSim->clearLog();
    // Four bytes cannot hold the five-byte date-time. This malformed request leaves the receipt
    // open, while the next one, well formed up to its total, cancels it.
    EXPECT_EQ(call(22, Bytes(4, 0)).code, 1289) << "no date-time";
    EXPECT_EQ(openFsDocument(), 3) << "the receipt stays";
    // A 4-byte total breaks the FS request format: refused here, never sent.
    EXPECT_EQ(call(22, finishData(kIncome, 100, 4)).code, 1534);
    EXPECT_TRUE(sent(0x16).empty());
    EXPECT_EQ(openFsDocument(), 0) << "and the receipt is cancelled";
    EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);

    // The FS signs but its reply lacks the document's number: the numbers
    // come from the signed copy instead, and nothing is cancelled.
    ASSERT_EQ(call(21, beginData(0)).code, 0);
    ASSERT_EQ(call(7, list({item("Чай"_cp866, 100, 1, kVat20), money(1031, 100)})).code, 0);
    tools::FsFault shortReply;
    shortReply.command = 0x16;
    shortReply.truncate = 4;
    dev.fsSim->addFault(shortReply);
    dev.fsSim->clearLog();
    auto done = call(22, finishData(kIncome, 100));
    EXPECT_EQ(done.code, 0);
    ASSERT_EQ(done.data.size(), 10u);
    // The host sees a complete ten-byte reply even though the FS's own was cut short, and its
    // number must match the last document in the FS.
    EXPECT_EQ(loadLe32(done.data, 2),
              dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); }));
    const auto commands = commandsSent();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), 0x06), commands.end())
        << "a signed receipt is not cancelled";
    EXPECT_EQ(call(22, finishData(kIncome, 100)).code, 285);
}

}  // namespace
}  // namespace kkt::test
