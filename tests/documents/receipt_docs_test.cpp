// Receipt documents: host data, marked items, completion and printed forms.
#include "documents/receipt_docs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "documents/doc_factory.h"

namespace kkt {
namespace {

using Lines = std::vector<std::string>;

// Copies the bytes as they are. Text that needs encoding is already encoded by its _cp866 suffix,
// so plain ASCII can go through the same helper.
std::string cp(std::string_view s) {
    return std::string(s);
}
// Builds a two-column print line in its stored form, with a tab between the left and right parts.
// The padding to the paper width appears only after wrapLine, so most expected lines here can be
// written without counting columns.
std::string tab(std::string_view caption, std::string_view value) {
    return cp(caption) + "\t" + cp(value);
}

Tlv text(std::uint16_t tag, std::string_view s) {
    return Tlv().setText(tag, s);
}
Tlv byte(std::uint16_t tag, std::uint8_t v) {
    return Tlv().setByte(tag, v);
}
Tlv vln(std::uint16_t tag, std::int64_t v) {
    return Tlv().setVln(tag, v);
}
// Wraps child records in a structure. The children may themselves come from st, which is how the
// tests build lists several levels deep.
Tlv st(std::uint16_t tag, const TlvList& items) {
    return Tlv().setStruct(tag, items);
}
// Command 183's payload: the action byte, then the list.
Bytes action(std::uint8_t a, const TlvList& items) {
    // The braces matter: they give one byte with the value a. Parentheses would give a run of a
    // zero bytes instead.
    Bytes out{a};
    Bytes list = serializeTlvList(items);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

// The children of a valid item: a product sold at full payment, VAT 20%.
TlvList itemChildren(std::string_view name, std::int64_t priceKopecks,
                     std::int64_t quantity = Decimal::kQuantity) {
    // The order of these children is relied on: MarkedItemSets removes the price by its position,
    // index 4. A child added before the price would make that test drop the wrong record. The
    // quantity is a mantissa over kQuantity, so the default argument means exactly 1 and 2 *
    // kQuantity means 2.
    return {
        byte(1212, 1),                                               // subject: goods
        text(1030, name),                                            // name
        byte(1214, 4),                                               // payment: full
        byte(1199, 1),                                               // VAT 20%
        vln(1079, priceKopecks),                                     // price
        Tlv().setFvln(1023, Decimal(Decimal::kQuantity, quantity)),  // 5 places
    };
}
Tlv item(std::string_view name, std::int64_t priceKopecks,
         std::int64_t quantity = Decimal::kQuantity) {
    return st(SimpleReceiptOperation::kTag, itemChildren(name, priceKopecks, quantity));
}

// The check digit is valid: digits in odd places sum to 24, those in even places to 31, and 24 + 3
// * 31 = 117, which needs 3 to reach 120.
constexpr std::string_view kEan13 = "4601234567893";  // check digit 3
Tlv marking(std::string_view code) {
    return st(2007, {text(2000, code)});
}

// 2024-03-03 14:05:00 UTC.
constexpr std::uint32_t kTime = 1709474700;

// Fixes the two process-wide settings that printed forms depend on, the time zone and the default
// paper width, so the expected dates and column counts hold on any machine.
class ReceiptDocs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument overwrites a TZ that is already set, and tzset makes the C library
        // take up the new value. In another zone the expected "14:05" and "T1405" would differ
        // from kTime's UTC time of day.
        setenv("TZ", "UTC", 1);
        tzset();
        setDefaultPaperWidth(57);
    }
    // The width outlives a test because it is not kept in a document.
    // CashierLineOnNarrowAndWidePaper also changes it midway, so it is put back to 0 after each
    // test.
    void TearDown() override { setDefaultPaperWidth(0); }
};

// ---- host data ---------------------------------------------------------------

TEST_F(ReceiptDocs, TagsReachTheirFields) {
    // One list carries a record for each field under test, with a different value in nearly all of
    // them, so a tag routed to the wrong field shows up. The second argument of applyTlvList says
    // whether to clear the receipt first: false here, true further down.
    ReceiptDoc d;
    d.applyTlvList(
        {
            text(1008, " +79001234567 "),
            text(1021, " Иванов "_cp866),
            text(1036, "A-17"),
            text(1060, "www.nalog.gov.ru"),
            text(1117, "shop@example.ru"),
            text(1192, std::string_view("\0req\0", 5)),
            text(1203, "500100732259"),
            byte(1054, 2),
            byte(1055, 0x04),
            byte(2107, 1),
            Tlv().setU32(1042, 0x10007),  // low 16 bits kept
            vln(1020, 12345),
            vln(1031, 100),
            vln(1081, 200),
            vln(1215, 300),
            vln(1216, 400),
            vln(1217, 500),
            vln(1102, 1102),
            vln(1103, 1103),
            vln(1104, 1104),
            vln(1105, 1105),
            vln(1106, 1106),
            vln(1107, 1107),
            st(1084, {text(1085, "name"), text(1086, "value")}),
            st(1256, {text(1227, "ООО Покупатель"_cp866), text(1254, "Москва"_cp866)}),
            st(1270, {byte(1271, 1), Tlv().setU32(1273, kTime), text(1272, "op")}),
            st(1261, {text(1262, "7"), text(1264, "N1"), text(1265, "v1")}),
            st(1261, {text(1262, "8"), text(1264, "N2"), text(1265, "v2")}),
            st(1234, {st(1235, {vln(1082, 700), byte(1236, 1)})}),
            text(1009, "ул. Мира, 1"_cp866),  // a work-document tag
        },
        false);
    // The contact was sent with spaces around it and is stored without them; the cashier's name is
    // treated the same way.
    EXPECT_EQ(d.buyerContact, "+79001234567");
    EXPECT_EQ(d.cashierName, cp("Иванов"_cp866));
    EXPECT_EQ(d.automatonNumber, "A-17");
    EXPECT_EQ(d.fnsSite, "www.nalog.gov.ru");
    EXPECT_EQ(d.senderEmail, "shop@example.ru");
    // The value was sent as five bytes with a zero byte at each end. The explicit length 5 in the
    // list is needed, because a view made from the bare literal would stop at the first zero and
    // be empty.
    EXPECT_EQ(d.receiptRequisite, "req");
    EXPECT_EQ(d.cashierInn, "500100732259");
    EXPECT_EQ(d.settlementKind, 2);
    EXPECT_EQ(d.taxSystem, 0x04);
    EXPECT_EQ(d.markCheckResult, 1);
    EXPECT_EQ(d.receiptNumber, 7);
    EXPECT_EQ(d.total, Decimal(100, 12345));
    // Pointers to members let one table drive two checks: the amounts are present after the list
    // is applied, and absent after clearing. The kopeck values are distinct, so two swapped fields
    // cannot pass.
    const std::pair<std::optional<Decimal> BaseReceiptDoc::*, std::int64_t> amounts[] = {
        {&BaseReceiptDoc::cashSum, 100},         {&BaseReceiptDoc::cashlessSum, 200},
        {&BaseReceiptDoc::prepaymentSum, 300},   {&BaseReceiptDoc::creditSum, 400},
        {&BaseReceiptDoc::otherPaymentSum, 500}, {&BaseReceiptDoc::vat20Sum, 1102},
        {&BaseReceiptDoc::vat10Sum, 1103},       {&BaseReceiptDoc::vat0Sum, 1104},
        {&BaseReceiptDoc::noVatSum, 1105},       {&BaseReceiptDoc::vat20of120Sum, 1106},
        {&BaseReceiptDoc::vat10of110Sum, 1107},
    };
    for (const auto& [field, kopecks] : amounts) {
        // Stops the test before the optional is dereferenced, which is undefined when it is empty.
        // The amount is streamed to tell which row failed.
        ASSERT_TRUE((d.*field).has_value()) << kopecks;
        // Divisor and mantissa are checked apart to pin down the stored form: whole kopecks over
        // 100, so 1102 stands for 11.02.
        EXPECT_EQ((d.*field)->divisor(), 100u);
        EXPECT_EQ((d.*field)->mantissa(), kopecks);
    }
    ASSERT_TRUE(d.userRequisite && d.customer && d.operationalRequisite && d.cashlessPayments);
    EXPECT_EQ(d.userRequisite->value, "value");
    EXPECT_EQ(d.customer->address, cp("Москва"_cp866));
    EXPECT_EQ(d.operationalRequisite->data, "op");
    // The two 1261 records in the list both stay, in the order sent. This differs from 1084, where
    // a later record replaces the earlier one, as VatByRateAndReplacedRecords shows.
    ASSERT_EQ(d.industryRequisites.size(), 2u);
    EXPECT_EQ(d.industryRequisites[1].documentNumber, "N2");
    ASSERT_EQ(d.cashlessPayments->payments.size(), 1u);
    EXPECT_EQ(d.settlementAddress(), cp("ул. Мира, 1"_cp866));

    // Clearing brings back the state of a new receipt.
    d.applyTlvList({}, true);
    // A new receipt supplies the expected total, so the check does not depend on which default the
    // class picks.
    ReceiptDoc fresh;
    EXPECT_EQ(d.settlementKind, settlement::kUnset);
    // 255 is the value of a receipt with no check result, which keeps it apart from results such
    // as 1 and 15 used in other tests.
    EXPECT_EQ(d.markCheckResult, 255);
    EXPECT_EQ(d.total, fresh.total);
    for (const auto& [field, kopecks] : amounts) EXPECT_FALSE((d.*field).has_value()) << kopecks;
    EXPECT_FALSE(d.userRequisite || d.customer || d.operationalRequisite || d.cashlessPayments);
    EXPECT_TRUE(d.industryRequisites.empty());
    EXPECT_TRUE(d.buyerContact.empty() && d.cashierName.empty() && d.receiptRequisite.empty());
    EXPECT_TRUE(d.settlementAddress().empty());
}

TEST_F(ReceiptDocs, VatByRateAndReplacedRecords) {
    ReceiptDoc d;
    // Builds one entry of the VAT breakdown: a rate code and the amount for it. The code, not the
    // position in the list, selects the field.
    auto rate = [](std::uint8_t r, std::int64_t kopecks) {
        return st(1119, {byte(1199, r), vln(1120, kopecks)});
    };
    // Code 7 lands in the 5% sum and code 11 in the 22% sum. The amounts are ten times the codes,
    // so 70 kopecks must come from code 7.
    d.applyTlv(st(1115, {rate(7, 70), rate(11, 110)}));
    EXPECT_EQ(d.vat5Sum, Decimal(100, 70));
    EXPECT_EQ(d.vat22Sum, Decimal(100, 110));
    // The four rates that were not sent stay empty rather than becoming zero.
    EXPECT_FALSE(d.vat7Sum || d.vat5of105Sum || d.vat7of107Sum || d.vat22of122Sum);
    // A later record sets its own slots and leaves the others.
    d.applyTlv(st(1115, {rate(12, 120), rate(8, 80)}));
    // This second record was sent with code 12 before code 8, and each amount still reaches its
    // own field. The 5% sum from the first record is still 70 kopecks.
    EXPECT_EQ(d.vat7Sum, Decimal(100, 80));
    EXPECT_EQ(d.vat22of122Sum, Decimal(100, 120));
    EXPECT_EQ(d.vat5Sum, Decimal(100, 70));

    d.applyTlv(st(1084, {text(1085, "a"), text(1086, "1")}));
    d.applyTlv(st(1084, {text(1085, "b"), text(1086, "2")}));
    EXPECT_EQ(d.userRequisite, (UserRequisite{"b", "2"}));

    auto payments = [](std::int64_t kopecks) {
        // The amount and payment kind sit two levels down, inside a 1235 entry of the 1234 record.
        return st(1234, {st(1235, {vln(1082, kopecks), byte(1236, 2)})});
    };
    d.applyTlv(payments(500));
    d.applyTlv(payments(0));  // fails its check: the earlier one stays
    ASSERT_TRUE(d.cashlessPayments.has_value());
    EXPECT_EQ(d.cashlessPayments->payments.at(0).amount, Decimal(100, 500));
}

TEST_F(ReceiptDocs, ItemsByTheirStructure) {
    // The same tag 1059 yields two classes of item. The choice depends on the children: the one
    // with a 1163 product code becomes a ReceiptOperation, the one without it does not.
    ReceiptDoc d;
    TlvList withCode = itemChildren("Молоко"_cp866, 8990);
    withCode.push_back(st(1163, {text(1302, kEan13)}));
    d.applyTlvList({item("Хлеб"_cp866, 4500), st(1059, withCode)}, false);
    ASSERT_EQ(d.operations.size(), 2u);
    // A null result of the cast is the expected outcome here, since it shows that the plain item
    // was not built as a marked one.
    EXPECT_EQ(dynamic_cast<ReceiptOperation*>(d.operations[0].get()), nullptr);
    auto* marked = dynamic_cast<ReceiptOperation*>(d.operations[1].get());
    ASSERT_NE(marked, nullptr) << "an item with a product code is a marked item";
    EXPECT_EQ(marked->name, cp("Молоко"_cp866));
    EXPECT_EQ(marked->price(), Decimal(100, 8990));
    EXPECT_EQ(d.operations[0]->name, cp("Хлеб"_cp866));

    // One printed block per item, in order.
    const DocText items = d.itemsText();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].lines, d.operations[0]->printBlock().lines);
    EXPECT_EQ(items[1].lines, d.operations[1]->printBlock().lines);
}

TEST_F(ReceiptDocs, HostCannotSetFiscalDetails) {
    // Two ways into the receipt are compared using one list. The host's calls must leave the date
    // and the fiscal numbers alone, while applySignedTlvList must take them over.
    ReceiptDoc d;
    d.setDateTime(kTime);
    d.setFsNumber("9999078900012345");
    d.setFdNumber(17);
    d.setFiscalSign(3522007160u);
    const TlvList host = {
        Tlv().setU32(1012, kTime + 86400),  // a day later: past the clock rule
        Tlv().setU32(1040, 99),             // FD number
        text(1041, "0000000000000000"),     // FS number
        Tlv().setU32(1077, 1),              // fiscal sign
    };
    // Fiscal tags from the host are passed over without an error: the answer is Ok and the values
    // set above stay. Action 3 on the next line behaves the same way.
    EXPECT_EQ(d.addData(serializeTlvList(host)), ResultCode::Ok);
    EXPECT_EQ(d.addMarkingData(action(3, host)).code(), ResultCode::Ok);
    EXPECT_EQ(d.dateTime(), kTime);
    EXPECT_EQ(d.fsNumber(), "9999078900012345");
    EXPECT_EQ(d.fdNumber(), 17u);
    EXPECT_EQ(d.fiscalSign(), 3522007160u);

    // The FS's signed copy brings them, and leaves host data as before.
    d.applySignedTlvList(host, false);
    EXPECT_EQ(d.dateTime(), kTime + 86400);
    EXPECT_EQ(d.fdNumber(), 99u);
    EXPECT_EQ(d.fsNumber(), "0000000000000000");
    EXPECT_EQ(d.fiscalSign(), 1u);
    // The guard still holds after the signed copy has been applied: the host's 5 is ignored and
    // the number remains 99.
    d.applyTlv(Tlv().setU32(1040, 5));
    EXPECT_EQ(d.fdNumber(), 99u);
}

TEST_F(ReceiptDocs, AddDataNeedsAList) {
    ReceiptDoc d;
    const Bytes good = serializeTlvList({text(1008, "a@b")});
    // Without its last byte the record is shorter than its stated length. The list is then refused
    // as a whole, so the contact stays empty instead of holding a shortened text.
    Bytes cut = good;
    cut.pop_back();
    EXPECT_EQ(d.addData({}), ResultCode::BadData);
    EXPECT_EQ(d.addData(cut), ResultCode::BadData);
    EXPECT_EQ(d.buyerContact, "");
    EXPECT_EQ(d.addData(good), ResultCode::Ok);
    EXPECT_EQ(d.buyerContact, "a@b");
}

TEST_F(ReceiptDocs, CorrectionBasis) {
    // The basis holds a date and a number, while the correction type is a separate record, 1173.
    // The type decides whether the number is omitted, and the cases show that the two records may
    // come in either order.
    const Tlv basis = st(1174, {Tlv().setU32(1178, kTime), text(1179, "N 12")});
    struct Case {
        const char* what;
        TlvList items;
        bool set;
        bool omitted;
    };
    // Without a type the number is kept, and so it is with the single byte 1. The value 0 omits
    // it, and so does the two-byte value {1, 0}, although its first byte is 1.
    const Case cases[] = {
        {"basis alone", {basis}, true, false},
        {"type 1 keeps the number", {basis, byte(1173, 1)}, true, false},
        {"type 0 omits it", {basis, byte(1173, 0)}, true, true},
        {"type before the basis", {byte(1173, 0), basis}, true, true},
        {"type of two bytes", {Tlv(1173, {1, 0})}, true, true},
        {"nothing", {byte(1054, 1)}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CorrectionFosaDoc d;
        d.applyTlvList(c.items, false);
        // The expected presence is asserted first, because the next check reads through the
        // optional and must run only when it holds a basis.
        ASSERT_EQ(d.correctionBasis.has_value(), c.set);
        if (c.set) {
            EXPECT_EQ(d.correctionBasis->numberOmitted, c.omitted);
        }
    }
    ReceiptDoc plain;
    plain.applyTlvList({basis, byte(1173, 0)}, false);
    EXPECT_FALSE(plain.correctionBasis.has_value()) << "only corrections have a basis";
}

TEST_F(ReceiptDocs, RegistrationData) {
    auto reg = std::make_shared<RegData>();
    reg->senderEmail = "kkt@shop.ru";
    reg->fnsSite = "nalog.gov.ru";
    reg->automatonNumber = "AUTO-1";
    reg->userInn = "7707083893";
    reg->usageFlags = usage::kInternet | usage::kMarked | usage::kExcise;

    ReceiptDoc d;
    // Starts with a value so that the check below proves registration data replaces it. The
    // automaton number behaves differently: it is filled when empty and then kept.
    d.fnsSite = "old";
    d.setRegData(reg, false);
    EXPECT_EQ(d.senderEmail, "kkt@shop.ru");
    EXPECT_EQ(d.fnsSite, "nalog.gov.ru");
    EXPECT_EQ(d.automatonNumber, "AUTO-1");
    EXPECT_EQ(d.userInn(), "7707083893");
    EXPECT_EQ(d.featureFlags, BaseReceiptDoc::kInternetSales | BaseReceiptDoc::kMarkedGoods |
                                  BaseReceiptDoc::kExciseGoods);

    // The flags shrink from three to one to show that setRegData rebuilds featureFlags. If it only
    // added bits, the Internet and excise flags of the first call would still be there.
    reg->usageFlags = usage::kMarked;
    reg->automatonNumber = "AUTO-2";
    d.setRegData(reg, true);
    EXPECT_EQ(d.automatonNumber, "AUTO-1") << "an automaton number already set stays";
    EXPECT_EQ(d.featureFlags, BaseReceiptDoc::kMarkedGoods);

    // A null pointer is accepted and leaves the flags from the previous call in place.
    d.setRegData(nullptr, true);
    EXPECT_EQ(d.featureFlags, BaseReceiptDoc::kMarkedGoods);
}

// ---- marked items ----------------------------------------------------------------

TEST_F(ReceiptDocs, MarkingDataActions) {
    // The two halves of one marked item: action 1 brings the code and opens the item, then action
    // 2 brings its name, price and quantity.
    const Bytes markingData = action(1, {marking(kEan13)});
    const Bytes itemData = action(2, {item("Сыр"_cp866, 30000)});
    // What the receipt holds before the payload under test: nothing, a complete plain item, or an
    // item that has marking data and still waits for its own data.
    enum class Before { None, Plain, Marked };
    struct Case {
        const char* what;
        Before before;
        Bytes payload;
        ResultCode code;
        std::size_t items;  // afterwards
    };
    // The codes depend on the action. A missing list gives FsError9 for action 1 but BadData for
    // action 3, the same answer addData gives. Action 2 without a waiting marked item gives
    // NoMarkedItemPending, even when a plain item is present.
    const Case cases[] = {
        {"empty", Before::None, {}, ResultCode::FsError9, 0},
        {"unknown action", Before::None, action(4, {marking(kEan13)}), ResultCode::FsError9, 0},
        {"1: marking data", Before::None, markingData, ResultCode::Ok, 1},
        {"1: not starting with 2007", Before::None, action(1, {byte(2106, 1), marking(kEan13)}),
         ResultCode::FsError9, 0},
        {"1: no list", Before::None, {1}, ResultCode::FsError9, 0},
        {"1: cut list", Before::None, Bytes(markingData.begin(), markingData.end() - 1),
         ResultCode::FsError9, 0},
        {"2: after marking data", Before::Marked, itemData, ResultCode::Ok, 1},
        {"2: without items", Before::None, itemData, ResultCode::NoMarkedItemPending, 0},
        {"2: after a plain item", Before::Plain, itemData, ResultCode::NoMarkedItemPending, 1},
        {"2: not starting with 1059", Before::Marked, action(2, {byte(1054, 1)}),
         ResultCode::FsError9, 1},
        {"3: data", Before::None, action(3, {byte(1054, 1)}), ResultCode::Ok, 0},
        {"3: no list", Before::None, {3}, ResultCode::BadData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDoc d;
        if (c.before == Before::Plain) d.applyTlv(item("Хлеб"_cp866, 4500));
        // The waiting item is made through the real call, and it must succeed, or the action 2
        // cases would be testing the wrong starting state.
        if (c.before == Before::Marked) {
            ASSERT_EQ(d.addMarkingData(markingData).code(), ResultCode::Ok);
        }
        EXPECT_EQ(d.addMarkingData(c.payload).code(), c.code);
        // The count shows that action 2 completes the waiting item: it is 1 before and after. A
        // refused action 2 leaves that item in place, also 1, while a refused action 1 adds
        // nothing.
        EXPECT_EQ(d.operations.size(), c.items);
    }
}

TEST_F(ReceiptDocs, ItemAfterItsMarkingDataKeepsTheCode) {
    ReceiptDoc d;
    // One half: 1293 is the numerator and 1294 the denominator, which gives Fraction{1, 2} below.
    const Tlv fraction = st(1291, {vln(1293, 1), vln(1294, 2)});
    // The marking code comes first, since action 1 refuses a list that starts with another tag.
    // The fraction and the check result 15 may follow it.
    ASSERT_EQ(d.addMarkingData(action(1, {marking(kEan13), fraction, byte(2106, 15)})).code(),
              ResultCode::Ok);
    ASSERT_EQ(d.addMarkingData(action(2, {item("Сыр"_cp866, 30000)})).code(), ResultCode::Ok);
    ASSERT_EQ(d.operations.size(), 1u);
    auto* op = dynamic_cast<ReceiptOperation*>(d.operations[0].get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->name, cp("Сыр"_cp866));
    EXPECT_EQ(op->price(), Decimal(100, 30000));
    // Data from both steps must meet in one object: name and price from action 2; code, fraction
    // and check result from action 1. Had the second step built a new item in place of the first,
    // these would be lost.
    ASSERT_TRUE(op->marking.has_value());
    EXPECT_EQ(op->marking->code, kEan13);
    EXPECT_EQ(op->fraction, (Fraction{1, 2}));
    EXPECT_EQ(op->checkResult, 15);
    EXPECT_EQ(op->validate(), ResultCode::Ok);

    // The FS gets the marking code as the item's product code.
    TlvMap fsItem = parseTlvMap(op->toTlv());
    // The item sent in action 2 had no 1163 child, so the product code found here can only come
    // from the marking data.
    ASSERT_TRUE(fsItem.contains(ProductCode::kTag));
    EXPECT_EQ(ProductCode::fromTlv(fsItem.get(ProductCode::kTag)),
              (ProductCode{codekind::kEan13, std::string(kEan13)}));
}

TEST_F(ReceiptDocs, AbridgedFormPrintsMarkedItemsAtOnce) {
    // Runs the same four calls in both forms. Only the abridged form hands back a block to print,
    // and only from the calls that complete a marked item.
    for (bool abridged : {false, true}) {
        SCOPED_TRACE(abridged ? "abridged" : "full");
        ReceiptDoc d;
        d.setAbridged(abridged);
        // The first step returns no block even in the abridged form: the item has a code but no
        // name or price yet.
        EXPECT_FALSE(d.addMarkingData(action(1, {marking(kEan13)})).value().has_value());
        const auto second = d.addMarkingData(action(2, {item("Сыр"_cp866, 30000)}));
        // A plain item sent through action 3 is stored but returns no block in either form. It
        // takes index 1, which is why the item added by addMarkedItem is found at index 2 below.
        EXPECT_FALSE(d.addMarkingData(action(3, {item("Хлеб"_cp866, 4500)})).value().has_value());
        MarkedItemSets sets;
        const auto marked =
            d.addMarkedItem(serializeTlvList({item("Чай"_cp866, 9900), marking(kEan13)}), sets);
        ASSERT_EQ(d.operations.size(), 3u);
        ASSERT_EQ(second.value().has_value(), abridged);
        ASSERT_EQ(marked.value().has_value(), abridged);
        // In the full form the optional blocks are empty, so the comparisons below would
        // dereference nothing.
        if (!abridged) continue;
        EXPECT_EQ(second.value()->lines, d.operations[0]->printBlock().lines);
        EXPECT_EQ(marked.value()->lines, d.operations[2]->printBlock().lines);
    }
}

TEST_F(ReceiptDocs, MarkedItemSets) {
    const Tlv first = marking(kEan13);
    const Tlv second = marking("4601234567800");
    const Tlv goods = item("Чай"_cp866, 9900);
    TlvList unpriced = itemChildren("x", 0);
    // Position 4 is the price in the list built by itemChildren. The rest of the item stays valid,
    // so the missing price is the one thing validation can object to.
    unpriced.erase(unpriced.begin() + 4);  // no 1079
    const Tlv noPrice = st(1059, unpriced);
    struct Case {
        const char* what;
        Bytes payload;
        ResultCode code;
        // An empty record is the expected value when the payload is refused.
        Tlv marking;  // the sets returned
        Tlv item;
    };
    const Bytes whole = serializeTlvList({goods, first});
    // The item and the marking data may come in any order and among other tags. Of repeated
    // records the first is taken: the second code and the second item are ignored. One without the
    // other is refused.
    const Case cases[] = {
        {"empty", {}, ResultCode::FsError9, {}, {}},
        {"only an item", serializeTlvList({goods}), ResultCode::FsError9, {}, {}},
        {"only marking data", serializeTlvList({first}), ResultCode::FsError9, {}, {}},
        {"cut", Bytes(whole.begin(), whole.end() - 2), ResultCode::FsError9, {}, {}},
        {"item then marking", whole, ResultCode::Ok, first, goods},
        {"the first of each", serializeTlvList({byte(1054, 1), goods, first, second, goods}),
         ResultCode::Ok, first, goods},
        {"the validation code", serializeTlvList({noPrice, first}), ResultCode::ItemNoPrice, first,
         noPrice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDoc d;
        // The output starts with unrelated records, so a refusal has to clear both. If a failed
        // call left them untouched, the comparison with empty records would fail.
        MarkedItemSets sets{byte(1, 1), byte(2, 2)};
        EXPECT_EQ(d.addMarkedItem(c.payload, sets).code(), c.code);
        EXPECT_EQ(sets.marking, c.marking);
        EXPECT_EQ(sets.item, c.item);
        // A missing price is reported but does not undo the call: the item is still added and both
        // sets are returned. Only FsError9 leaves the receipt without an item.
        const bool taken = c.code != ResultCode::FsError9;
        ASSERT_EQ(d.operations.size(), taken ? 1u : 0u);
        if (taken) {
            // The item was sent without a product code and would be a plain one on its own. Coming
            // together with marking data makes it a marked item.
            EXPECT_NE(dynamic_cast<ReceiptOperation*>(d.operations[0].get()), nullptr);
        }
    }
}

// ---- completion and cancellation ---------------------------------------------------

TEST_F(ReceiptDocs, CompletionLengths) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint8_t kind;
        std::int64_t kopecks;
    };
    // The payload is one byte for the settlement kind and five bytes for the total in kopecks,
    // lowest byte first. So 0x10, 0x27, 0, 0, 0 is 0x2710 = 10000, or 100.00. The case with
    // 0x0102030405 = 4328719365 does not fit in 32 bits and fails if the fifth byte is dropped.
    const Case cases[] = {
        {"nothing", {}, settlement::kUnset, 0},
        {"kind alone", {1}, 1, -1},
        {"four-byte total", {2, 0x10, 0x27, 0, 0}, 2, -1},
        {"five-byte total", {3, 0x10, 0x27, 0, 0, 0}, 3, 10000},
        {"fifth byte counts", {1, 0x05, 0x04, 0x03, 0x02, 0x01}, 1, 0x0102030405},
        {"six-byte total", {4, 0x10, 0x27, 0, 0, 0, 0}, 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDoc d;
        d.takeCompletion(c.bytes);
        // The kind is taken even when the total has the wrong length, in which case the mantissa
        // becomes -1. An empty payload changes neither, so the total keeps its initial 0.
        EXPECT_EQ(d.settlementKind, c.kind);
        EXPECT_EQ(d.total.divisor(), 100u);
        EXPECT_EQ(d.total.mantissa(), c.kopecks);
    }
}

TEST_F(ReceiptDocs, PendingMarkChecks) {
    struct Case {
        int type;
        std::uint8_t kind;
        bool markedGoods;
        bool exchanged;
        bool pending;
    };
    // For receipts and corrections, checks are pending if marking data was exchanged, or if marked
    // goods are enabled and the kind is income or income refund. Strict forms have none pending,
    // even with both conditions met.
    const Case cases[] = {
        {doctype::kReceipt, settlement::kIncome, true, false, true},
        {doctype::kReceipt, settlement::kIncomeRefund, true, false, true},
        {doctype::kReceipt, settlement::kExpense, true, false, false},
        {doctype::kReceipt, settlement::kIncome, false, false, false},
        {doctype::kCorrection, settlement::kIncome, true, false, true},
        // Cancelled before command 22 set a kind: the FS still holds the
        // marking data it took.
        {doctype::kReceipt, settlement::kUnset, true, false, false},
        {doctype::kReceipt, settlement::kUnset, true, true, true},
        {doctype::kCorrection, settlement::kExpense, false, true, true},
        {doctype::kStrictForm, settlement::kIncome, true, true, false},
        {doctype::kCorrectionForm, settlement::kIncome, true, true, false},
    };
    for (const auto& c : cases) {
        // The kind is cast to int because a std::uint8_t is streamed as a character, which would
        // make the trace unreadable.
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", kind " << int(c.kind)
                                        << (c.markedGoods ? ", marked goods" : "")
                                        << (c.exchanged ? ", exchanged" : ""));
        auto d = makeReceiptDocument(c.type);
        EXPECT_EQ(d->isStrictForm(),
                  c.type == doctype::kStrictForm || c.type == doctype::kCorrectionForm);
        // Noted before the clearing list on purpose: the cases with an exchange and an unset kind
        // pass only if the note survives clearing.
        if (c.exchanged) d->noteMarkingExchange();
        d->applyTlvList({}, true);  // what the FS took stays noted
        // Must follow the clearing call, which resets the kind to unset.
        d->settlementKind = c.kind;
        if (c.markedGoods) d->featureFlags |= BaseReceiptDoc::kMarkedGoods;
        EXPECT_EQ(d->hasPendingMarkChecks(), c.pending);
    }
}

// ---- printed forms ---------------------------------------------------------------

TEST_F(ReceiptDocs, QrTextAndTotal) {
    struct Case {
        const char* what;
        std::int64_t total;
        TlvList items;
        std::string qr;
        std::string itog;
    };
    // A nonzero total wins over the items: 12.50 is printed although the only item costs 1.00.
    // With total 0 the items are summed: 10.00 + 2 * 2.75 = 15.50. With no items either, the
    // result is 0.00, and the QR text is still complete.
    const Case cases[] = {
        {"given total",
         1250,
         {item("a", 100)},
         "t=20240303T1405&s=12.50&fn=9999078900012345&i=17&fp=3522007160&n=1",
         "12.50"},
        {"total 0: the item sums",
         0,
         {item("a", 1000), item("b", 275, 2 * Decimal::kQuantity)},
         "t=20240303T1405&s=15.50&fn=9999078900012345&i=17&fp=3522007160&n=1",
         "15.50"},
        {"total 0 and no items",
         0,
         {},
         "t=20240303T1405&s=0.00&fn=9999078900012345&i=17&fp=3522007160&n=1",
         "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDoc d;
        d.setDateTime(kTime);
        // The spaces around the number must not reach the QR text, where the fn value stands
        // without them.
        d.setFsNumber(" 9999078900012345 ");
        d.setFdNumber(17);
        d.setFiscalSign(3522007160u);
        d.applyTlvList(c.items, false);
        // The leading 1 is the settlement kind, seen as n=1 in the QR text. Only the two low bytes
        // of the total are filled in, so a case can go up to 65535 kopecks; 1250 becomes 0xE2,
        // 0x04.
        d.takeCompletion(Bytes{1, static_cast<std::uint8_t>(c.total),
                               static_cast<std::uint8_t>(c.total >> 8), 0, 0, 0});
        EXPECT_EQ(d.qrText(), c.qr);
        const DocText body = d.bodyText();
        ASSERT_FALSE(body.empty());
        // The total is the first block and the QR code the last. Both must show the same amount,
        // so the fallback to the item sums has to work in the two places alike.
        EXPECT_EQ(body.front().lines, Lines{tab("ИТОГ"_cp866, c.itog)});
        EXPECT_EQ(body.front().format.font(), 3);
        EXPECT_EQ(body.front().format.attributes(), 0x09);
        const PrintBlock& qr = body.back();
        EXPECT_EQ(qr.kind, PrintBlock::Kind::Qr);
        EXPECT_EQ(qr.format.attributes(), PrintFormat::kCentre);
        EXPECT_EQ(qr.lines, Lines{c.qr});
    }
}

TEST_F(ReceiptDocs, BodyLines) {
    using Setup = std::function<void(BaseReceiptDoc&)>;
    // Returns a setter for one amount. It captures the field pointer and the value by copy,
    // because the setter runs later, after this call has returned.
    auto amount = [](std::optional<Decimal> BaseReceiptDoc::*field, std::int64_t kopecks) {
        return [field, kopecks](BaseReceiptDoc& d) { d.*field = Decimal(100, kopecks); };
    };
    struct Case {
        const char* what;
        std::vector<Setup> setup;
        Lines lines;  // of the block between ИТОГ and the QR code
    };
    // Amounts are set in the reverse of print order, to show that the lines follow a fixed order
    // and not the order of assignment. In the VAT case each amount equals its place in print, so
    // 0.01 to 0.12 must come out in sequence. Zero and negative amounts give no line.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"zero cash prints nothing", {amount(&BaseReceiptDoc::cashSum, 0)}, {}},
        {"cash and cashless",
         {amount(&BaseReceiptDoc::cashlessSum, 250), amount(&BaseReceiptDoc::cashSum, 1000)},
         {tab("НАЛ."_cp866, "10.00"), tab("БЕЗНАЛ."_cp866, "2.50")}},
        {"other forms of payment",
         {amount(&BaseReceiptDoc::otherPaymentSum, 3), amount(&BaseReceiptDoc::creditSum, 2),
          amount(&BaseReceiptDoc::prepaymentSum, 1)},
         {tab("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"_cp866, "0.01"),
          tab("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"_cp866, "0.02"),
          tab("ИНАЯ ФОРМА ОПЛАТЫ"_cp866, "0.03")}},
        {"VAT in print order",
         {amount(&BaseReceiptDoc::vat22of122Sum, 12), amount(&BaseReceiptDoc::vat22Sum, 11),
          amount(&BaseReceiptDoc::vat7of107Sum, 10), amount(&BaseReceiptDoc::vat5of105Sum, 9),
          amount(&BaseReceiptDoc::vat7Sum, 8), amount(&BaseReceiptDoc::vat5Sum, 7),
          amount(&BaseReceiptDoc::noVatSum, 6), amount(&BaseReceiptDoc::vat0Sum, 5),
          amount(&BaseReceiptDoc::vat10of110Sum, 4), amount(&BaseReceiptDoc::vat20of120Sum, 3),
          amount(&BaseReceiptDoc::vat10Sum, 2), amount(&BaseReceiptDoc::vat20Sum, 1)},
         {tab("СУММА НДС 20%"_cp866, "0.01"), tab("СУММА НДС 10%"_cp866, "0.02"),
          tab("СУММА НДС 20/120"_cp866, "0.03"), tab("СУММА НДС 10/110"_cp866, "0.04"),
          tab("СУММА НДС 0%"_cp866, "0.05"), tab("СУММА БЕЗ НДС"_cp866, "0.06"),
          tab("СУММА НДС 5%"_cp866, "0.07"), tab("СУММА НДС 7%"_cp866, "0.08"),
          tab("СУММА НДС 5/105"_cp866, "0.09"), tab("СУММА НДС 7/107"_cp866, "0.10"),
          tab("СУММА НДС 22%"_cp866, "0.11"), tab("СУММА НДС 22/122"_cp866, "0.12")}},
        {"negative VAT prints nothing", {amount(&BaseReceiptDoc::vat0Sum, -5)}, {}},
        {"code check failed, user requisite",
         {[](BaseReceiptDoc& d) {
              // Only result 1 prints the mark among the values tried here: 15 does not, and
              // neither does the 255 of an untouched receipt. The mark has an empty left part, and
              // the user requisite follows it with its name as the caption.
              d.markCheckResult = 1;
              d.userRequisite = UserRequisite{cp("Скидка"_cp866), "5%"};
          },
          amount(&BaseReceiptDoc::cashSum, 100)},
         {tab("НАЛ."_cp866, "1.00"), tab("", "КМ?"_cp866), tab("Скидка"_cp866, "5%")}},
        {"other check results print no mark",
         {[](BaseReceiptDoc& d) { d.markCheckResult = 15; }},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDoc d;
        for (const auto& s : c.setup) s(d);
        const DocText body = d.bodyText();
        // The middle block exists only if it has a line to show; otherwise the total and the QR
        // code are the only two blocks, and body[1] would be the QR code.
        ASSERT_EQ(body.size(), c.lines.empty() ? 2u : 3u);
        if (c.lines.empty()) continue;
        EXPECT_EQ(body[1].lines, c.lines);
        EXPECT_EQ(body[1].format.font(), 2);
        EXPECT_EQ(body[1].format.attributes(), PrintFormat::kLeft);
    }
    EXPECT_TRUE(ReceiptDoc().echoText(1008).empty());
}

// The fixed lines of a receipt of shift 5, number 3, income, tax system OSN.
Lines receiptLines(std::string_view taxName = "ОСН"_cp866) {
    // The values match the list applied in HeaderLines. The indexes are used there as well: 0 is
    // the number and date, 1 the settlement kind and shift, 2 the tax system, 3 the tax service
    // site.
    return {tab(cp("ЧЕК"_cp866) + " 3", "03.03.2024 14:05"),
            tab("ПРИХОД"_cp866, cp("СМЕНА"_cp866) + " 5"), tab("СНО"_cp866, taxName),
            tab("САЙТ ФНС"_cp866, "nalog.gov.ru")};
}

TEST_F(ReceiptDocs, HeaderLines) {
    using Setup = std::function<void(BaseReceiptDoc&)>;
    struct Case {
        const char* what;
        int type;
        Setup setup;
        Lines lines;  // the receipt block
    };
    // Takes the lines by value, so each case alters its own copy. Position 2 puts buyer data
    // between the shift and the tax system; position 4 is the end of the four lines and appends. A
    // larger position would be out of range.
    auto insert = [](Lines l, std::size_t at, Lines more) {
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        return l;
    };
    // The contact's form picks the caption: one starting with +7 is printed as a phone, one with
    // an @ as an e-mail address. A tax system value with two bits set, 0x03, gives an empty name,
    // but the caption stays.
    const Case cases[] = {
        {"plain", doctype::kReceipt, [](BaseReceiptDoc&) {}, receiptLines()},
        {"phone", doctype::kReceipt, [](BaseReceiptDoc& d) { d.buyerContact = "+79001234567"; },
         insert(receiptLines(), 2, {tab("ТЕЛ. ПОКУПАТЕЛЯ"_cp866, "+79001234567")})},
        {"e-mail", doctype::kReceipt, [](BaseReceiptDoc& d) { d.buyerContact = "a@b.ru"; },
         insert(receiptLines(), 2, {tab("ЭЛ. АДР. ПОКУПАТЕЛЯ"_cp866, "a@b.ru")})},
        {"customer and automaton", doctype::kReceipt,
         [](BaseReceiptDoc& d) {
             d.customer = CustomerData{};
             d.customer->name = "ООО Ромашка"_cp866;
             d.customer->address = "Тверь"_cp866;
             d.automatonNumber = "A-17";
         },
         insert(receiptLines(), 2,
                {tab("ПОКУПАТЕЛЬ"_cp866, "ООО Ромашка"_cp866),
                 tab("АДРЕС КЛИЕНТА"_cp866, "Тверь"_cp866), tab("АВТОМАТ"_cp866, "A-17")})},
        {"tax system with two bits", doctype::kReceipt,
         [](BaseReceiptDoc& d) { d.taxSystem = 0x03; }, receiptLines("")},
        {"patent", doctype::kReceipt, [](BaseReceiptDoc& d) { d.taxSystem = 0x20; },
         receiptLines("ПАТЕНТ"_cp866)},
        {"unknown settlement kind", doctype::kReceipt,
         [](BaseReceiptDoc& d) { d.settlementKind = settlement::kUnset; },
         [] {
             // With an unknown kind only the left part is lost. The line itself remains, because
             // it also carries the shift number.
             Lines l = receiptLines();
             l[1] = tab("", cp("СМЕНА"_cp866) + " 5");
             return l;
         }()},
        {"correction type 1: basis on two lines", doctype::kCorrection,
         [](BaseReceiptDoc& d) {
             // The number needs room beside the date, so type 1 prints the caption on its own line
             // and then both values. Type 0 omits the number, and the date moves up beside the
             // caption. Only the date part of kTime is printed.
             d.applyTlv(st(1174, {Tlv().setU32(1178, kTime), text(1179, "N 12")}));
             d.applyTlv(byte(1173, 1));
         },
         insert(receiptLines(), 4, {cp("ОСН. ДЛЯ КОРР."_cp866), tab("N 12", "03.03.2024")})},
        {"correction type 0: basis on one line", doctype::kCorrectionForm,
         [](BaseReceiptDoc& d) {
             d.applyTlv(st(1174, {Tlv().setU32(1178, kTime), text(1179, "N 12")}));
             d.applyTlv(byte(1173, 0));
         },
         insert(receiptLines(), 4, {tab("ОСН. ДЛЯ КОРР."_cp866, "03.03.2024")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = makeReceiptDocument(c.type);
        d->setPrintFlags(BaseDoc::kPrintFlag);
        d->applyTlvList({text(1048, "ООО Магазин"_cp866), text(1018, "7707083893"),
                         text(1009, "Москва"_cp866), Tlv().setU32(1038, 5), byte(1055, 0x01),
                         byte(1054, 1), Tlv().setU32(1042, 3), text(1060, "nalog.gov.ru")},
                        false);
        // Set by its own call because, as HostCannotSetFiscalDetails shows, a date in a host list
        // is ignored.
        d->setDateTime(kTime);
        // Runs after the common data so that a case can replace a value, such as the tax system or
        // the settlement kind. Run earlier, its changes would be overwritten by the list.
        c.setup(*d);
        const DocText h = d->headerText();
        ASSERT_EQ(h.size(), 2u) << "work header and the receipt block, no cashier";
        EXPECT_EQ(h[0].lines.back(), d->shortTitle());
        EXPECT_EQ(h[1].lines, c.lines);
        EXPECT_EQ(h[1].format.font(), 2);
        EXPECT_EQ(h[1].format.attributes(), PrintFormat::kLeft);
    }
}

TEST_F(ReceiptDocs, CashierLineOnNarrowAndWidePaper) {
    struct Case {
        std::uint8_t paper;
        std::string name;
        std::string printed;  // the laid-out line
    };
    const std::string ivanov = cp("Иванов"_cp866);
    const std::string cashier = cp("КАССИР"_cp866);
    // In CP866 each letter is one byte, so string length equals columns: 6 + 22 + 6 = 34 on 57 mm
    // and 6 + 36 + 6 = 48 on 80 mm. Width 0 is laid out like 57. The last name already includes
    // the word for cashier and prints without the caption; length is not the cause, as 6 + 17 = 23
    // columns would fit.
    const Case cases[] = {
        {57, ivanov, cashier + std::string(22, ' ') + ivanov},  // 34 columns in font 2
        {0, ivanov, cashier + std::string(22, ' ') + ivanov},
        {80, ivanov, cashier + std::string(36, ' ') + ivanov},  // 48 columns
        {57, cp("Ст. кассир Петров"_cp866), cp("Ст. кассир Петров"_cp866)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.paper) << " mm, " << c.printed);
        setDefaultPaperWidth(c.paper);
        ReceiptDoc d;
        d.setPrintFlags(BaseDoc::kPrintFlag);
        d.cashierName = c.name;
        const DocText h = d.headerText();
        // With a name set there are three blocks, and the cashier line is the middle one, between
        // the work header and the receipt block.
        ASSERT_EQ(h.size(), 3u);
        ASSERT_EQ(h[1].lines.size(), 1u);
        // The block keeps the width as it was set, even 0. The choice of 34 columns for 0 is made
        // only when the line is laid out.
        EXPECT_EQ(h[1].format.paperWidth(), c.paper);
        EXPECT_EQ(wrapLine(h[1].lines[0], h[1].format), c.printed);
    }
}

TEST_F(ReceiptDocs, AbridgedHeaderIsTheTitle) {
    CorrectionDoc d;
    // A cashier name would add a block to the full header, so its absence below shows that the
    // abridged form leaves it out.
    d.cashierName = "x";
    d.setAbridged(true);
    const DocText h = d.headerText();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].lines, Lines{cp("Чек коррекции"_cp866)});
}

// ---- bad input -------------------------------------------------------------------

TEST_F(ReceiptDocs, RandomDataNeverBreaksTheReceipt) {
    // The fixed seed makes each run produce the same data, so a failure can be repeated.
    std::mt19937 rng(20240303);
    const std::uint16_t tags[] = {1059, 2007, 1163, 1115, 1119, 1234, 1235, 1256, 1084, 1261,
                                  1270, 1174, 1173, 1291, 2000, 1023, 1079, 1031, 1020, 1054};
    // A random tree of the tags above, sometimes cut short.
    std::function<Bytes(int)> randomList = [&](int depth) {
        TlvList items;
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            const std::uint16_t tag = tags[rng() % std::size(tags)];
            Bytes value;
            // Nesting ends at depth 3, where values are always raw bytes, so the recursion is
            // bounded at four levels. The nested data is placed under whatever tag was drawn,
            // including tags that do not hold a structure.
            if (depth < 3 && rng() % 2) {
                value = randomList(depth + 1);
            } else {
                value.resize(rng() % 12);
                for (auto& b : value) b = static_cast<std::uint8_t>(rng());
            }
            items.emplace_back(tag, value);
        }
        Bytes out = serializeTlvList(items);
        // Inner lists are cut too, and the parent then records the shortened length, so a
        // well-formed outer list can hold a broken inner one. The empty check comes first because
        // the remainder by a size of 0 is undefined.
        if (!out.empty() && rng() % 4 == 0) out.resize(rng() % out.size());
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        // The remainders by 2 and by 3 are independent, so both document types are run in both the
        // full and the abridged form.
        auto d = makeReceiptDocument(round % 2 ? doctype::kCorrection : doctype::kReceipt);
        d->setAbridged(round % 3 == 0);
        // The six steps share one document, so later data meets whatever items and fields the
        // earlier steps left behind.
        for (int step = 0; step < 6; ++step) {
            Bytes data = randomList(0);
            // The added byte is the action, 0 to 4, which covers the three known ones and an
            // unknown one on each side. It also means data is not empty, so skipping one byte in
            // the calls below stays within range.
            data.insert(data.begin(), static_cast<std::uint8_t>(rng() % 5));
            MarkedItemSets sets;
            (void)d->addMarkingData(data);
            (void)d->addMarkedItem(ByteView(data).subspan(1), sets);
            (void)d->addData(ByteView(data).subspan(1));
            // A completion is 6 bytes long, and the count is capped at the size because the data
            // may be shorter. Short ones exercise the wrong-length path, where the total becomes
            // -1.
            d->takeCompletion(ByteView(data).subspan(0, std::min<std::size_t>(data.size(), 6)));
        }
        // Nothing is checked about the text itself. The forms only have to be built and laid out
        // from whatever state the random data left.
        for (const DocText& part : {d->headerText(), d->itemsText(), d->bodyText()})
            (void)renderText(part);
        EXPECT_FALSE(d->qrText().empty());
    }
}

}  // namespace
}  // namespace kkt
