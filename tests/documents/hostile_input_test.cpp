// Texts and amounts from the host that try to break a receipt: control bytes
// in names never reach the printer as commands, and sums too wide for their
// fields are refused before anything is signed or printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "documents/receipt_docs.h"
#include "documents/shift_docs.h"
#include "tools/printer-sim/escpos.h"

namespace kkt {
namespace {

using namespace std::literals;
using tools::escpos::Command;

Tlv itemTlv(std::string_view name, std::int64_t priceKopecks, std::int64_t quantity,
            std::optional<std::int64_t> sum = std::nullopt) {
    TlvList children = {
        Tlv().setByte(1212, 1),
        Tlv().setText(1030, name),
        Tlv().setByte(1214, 4),
        Tlv().setByte(1199, 1),
        Tlv().setVln(1079, priceKopecks),
        Tlv().setFvln(1023, Decimal(Decimal::kQuantity, quantity)),
    };
    if (sum) children.push_back(Tlv().setVln(1043, *sum));
    return Tlv().setStruct(1059, children);
}

constexpr std::int64_t kUnit = Decimal::kQuantity;  // one whole unit

// Every part of a finished document as the printer decodes it.
std::vector<Command> printedCommands(const BaseWorkDoc& doc) {
    DocText all = doc.headerText();
    if (const auto* receipt = dynamic_cast<const BaseReceiptDoc*>(&doc)) {
        DocText items = receipt->itemsText();
        all.insert(all.end(), items.begin(), items.end());
    }
    for (DocText part : {doc.bodyText(), doc.footerText()})
        all.insert(all.end(), part.begin(), part.end());
    tools::escpos::Tokenizer t;
    std::vector<Command> out = t.feed(renderText(all, true));
    for (Command& c : t.finish()) out.push_back(std::move(c));
    return out;
}

bool sameCommands(const std::vector<Command>& a, const std::vector<Command>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].args != b[i].args || a[i].data != b[i].data)
            return false;
    return true;
}

class HostileInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        setDefaultPaperWidth(57);
    }
    void TearDown() override { setDefaultPaperWidth(0); }
};

// A receipt and a shift opening whose item name, cashier name and user name
// (1048, the header of every later document) carry `inject`.
std::vector<Command> receiptWith(std::string_view inject, int where) {
    const std::string hostile = std::string("Чай"_cp866) + std::string(inject) + "x";
    const std::string plain = std::string("Чай"_cp866) + "x";
    ReceiptDoc doc;
    doc.setPrinted(true);
    doc.setAbridged(false);
    EXPECT_TRUE(doc.addData(serializeTlvList({
                                Tlv().setText(1048, where == 0 ? hostile : plain),
                                itemTlv(where == 1 ? hostile : plain, 5000, kUnit),
                                Tlv().setVln(1031, 5000),
                            }))
                    .ok());
    doc.cashierName = where == 2 ? hostile : plain;
    return printedCommands(doc);
}

std::vector<Command> shiftOpeningWith(std::string_view inject, int where) {
    const std::string hostile = std::string("Иванов"_cp866) + std::string(inject);
    CycleOpenDoc doc;
    EXPECT_TRUE(
        doc.addData(serializeTlvList({Tlv().setText(1048, where == 0 ? hostile : "")})).ok());
    doc.cashierName = where == 2 ? hostile : "";
    return printedCommands(doc);
}

TEST_F(HostileInput, ControlBytesInNamesPrintAsSpaces) {
    std::vector<std::string> injections;
    for (int c = 0; c < 0x20; ++c) injections.emplace_back(1, static_cast<char>(c));
    injections.emplace_back(1, '\x7F');
    // What an attacker would send: cut, drawer kick, printer off, reset, a
    // forged total line, a QR code and a raster image.
    for (std::string_view attack :
         {"\033i"sv, "\035V\000"sv, "\033p\000\031\372"sv, "\020\024\001\000\001"sv, "\033@"sv,
          "\nИТОГ =0.00\n"_cp866, "\035(k\003\0001Q0"sv, "\035v0\000\001\000\001\000\377"sv})
        injections.emplace_back(attack);

    struct Place {
        const char* what;
        int where;  // 0 the user name, 1 the item name, 2 the cashier name
    } places[] = {{"user name", 0}, {"item name", 1}, {"cashier name", 2}};
    for (const std::string& inject : injections) {
        for (const Place& p : places) {
            // The plain name holds spaces where the control bytes were.
            std::string shown = inject;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = ' ';
            EXPECT_TRUE(sameCommands(receiptWith(inject, p.where), receiptWith(shown, p.where)))
                << p.what << " with byte " << int(static_cast<unsigned char>(inject[0]));
            if (p.where != 1) {
                EXPECT_TRUE(sameCommands(shiftOpeningWith(inject, p.where),
                                         shiftOpeningWith(shown, p.where)))
                    << "shift opening, " << p.what;
            }
        }
    }
    // The letters of CP866 above 0x7F stay what they are.
    const std::string paper = [] {
        std::string out;
        for (const Command& c : receiptWith("\x80\xAF\xE0\xFF", 1))
            if (c.name == "text") out.append(c.data.begin(), c.data.end());
        return out;
    }();
    EXPECT_NE(paper.find(std::string("Чай"_cp866) + "\200\257\340\377x"), std::string::npos);
}

TEST_F(HostileInput, SumsBeyondTheirFieldsAreRefused) {
    constexpr std::int64_t kMaxTotal = (std::int64_t{1} << 40) - 1;  // five bytes of 22
    constexpr std::int64_t kMaxPrice = (std::int64_t{1} << 48) - 1;  // six bytes of an amount
    struct Case {
        const char* what;
        TlvList data;        // one command 7 of a receipt
        std::uint16_t code;  // 0 taken, 35 item refused, 1304 requisite refused
    } cases[] = {
        {"99 999 999 999.99 x 1000", {itemTlv("a", 9999999999999, 1000 * kUnit)}, 35},
        {"the widest total in one item", {itemTlv("a", kMaxTotal, kUnit)}, 0},
        {"a kopeck more", {itemTlv("a", kMaxTotal + 1, kUnit)}, 35},
        {"the widest price for a gram", {itemTlv("a", kMaxPrice, kUnit / 1000)}, 0},
        {"a price beyond six bytes", {itemTlv("a", kMaxPrice + 1, kUnit / 1000)}, 35},
        {"a price that is negative as a number", {itemTlv("a", -1, kUnit)}, 35},
        {"a stated sum beyond the total", {itemTlv("a", 100, kUnit, kMaxTotal + 1)}, 35},
        {"two items that only together pass the total",
         {itemTlv("a", kMaxTotal / 2 + 1, kUnit), itemTlv("b", kMaxTotal / 2 + 1, kUnit)},
         35},
        {"cash beyond the total", {Tlv().setVln(1031, kMaxTotal + 1)}, 1304},
        {"payments that only together pass it",
         {Tlv().setVln(1031, kMaxTotal), Tlv().setVln(1081, 1)},
         1304},
        {"a total beyond its field", {Tlv().setVln(1020, kMaxTotal + 1)}, 1304},
        {"a VAT sum beyond it", {Tlv().setVln(1102, kMaxTotal + 1)}, 1304},
        {"a cashless payment beyond it",
         {Tlv().setStruct(1234, {Tlv().setStruct(1235, {Tlv().setVln(1082, kMaxTotal + 1),
                                                        Tlv().setByte(1236, 1)})})},
         1304},
    };
    for (const Case& c : cases) {
        ReceiptDoc doc;
        EXPECT_EQ(code(doc.addData(serializeTlvList(c.data))), c.code) << c.what;
    }
    // An item name longer than the format's 128 bytes, and a cashier INN
    // longer than 12, never pass on to the FS.
    ReceiptDoc doc;
    EXPECT_EQ(code(doc.addData(serializeTlvList({itemTlv(std::string(128, 'a'), 1, kUnit)}))), 0);
    EXPECT_EQ(code(doc.addData(serializeTlvList({itemTlv(std::string(129, 'a'), 1, kUnit)}))), 38);
    EXPECT_EQ(code(doc.addData(serializeTlvList({Tlv().setText(1203, "1234567890123")}))), 1304);
    EXPECT_EQ(code(doc.addData(serializeTlvList({Tlv().setText(1203, "7707083893  ")}))), 0)
        << "a number padded to its width";
}

}  // namespace
}  // namespace kkt
