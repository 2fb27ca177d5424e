/*
 * Follows a receipt item from the TLVs that load it, through validation and computed money, to the
 * structure written out and the lines printed. SimpleReceiptOperation is the plain item;
 * ReceiptOperation adds a marking record, a fraction and a check result. Tests usually start from
 * bread(), an item that passes, and change one thing, so a result can be traced to that change.
 * Load order matters for marked goods: an item structure clears what was loaded before it, so
 * marking must come after. Sums depend on the rounding setting and rendered text on a paper width
 * shared by the whole process.
 */
#include "fiscaldata/receipt_operation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

// Item sums round by the device settings found under the process's root.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

using Tags = std::vector<std::uint16_t>;
using namespace std::literals;

constexpr const char* kInn = "7707083893";  // valid control digit
// Its check digit is right, so recognition gives kind 1302. As a marking code it therefore also
// yields a product code.
constexpr const char* kEan13 = "4006381333931";

// Takes whole kopecks: money(1000) is 10.00.
Decimal money(std::int64_t kopecks) {
    return Decimal(Decimal::kMoney, kopecks);
}
// The usual divisor has five places, so qty(100000) is 1 and qty(1000, 1000) is the same amount at
// three places. Several rules below tell the two apart.
Decimal qty(std::int64_t mantissa, std::uint32_t divisor = Decimal::kQuantity) {
    return Decimal(divisor, mantissa);
}

Tlv byteItem(std::uint16_t tag, std::uint8_t v) {
    return Tlv().setByte(tag, v);
}
Tlv textItem(std::uint16_t tag, std::string_view text) {
    return Tlv().setText(tag, text);
}
Tlv vlnItem(std::uint16_t tag, std::int64_t v) {
    return Tlv().setVln(tag, v);
}
Tlv structItem(std::uint16_t tag, const TlvList& children) {
    return Tlv().setStruct(tag, children);
}
// Builds either fraction structure, 1291 or 1292; the children are the same and only the outer tag
// differs. Nothing is checked, so improper fractions can be sent as well.
Tlv fractionItem(std::uint16_t tag, std::int64_t num, std::int64_t den) {
    return structItem(tag, {vlnItem(1293, num), vlnItem(1294, den)});
}

// Keeps order and repeats, so comparing the result fixes the exact sequence of children and not
// just which ones are present.
Tags tagsOf(const Tlv& structure) {
    Tags out;
    for (const Tlv& t : parseTlvList(structure)) out.push_back(t.tag());
    return out;
}
// Returns the first match, or null when the tag is absent. The pointer leads into the list, so the
// list must be a named object that outlives it, never a temporary.
const Tlv* child(const TlvList& list, std::uint16_t tag) {
    for (const Tlv& t : list)
        if (t.tag() == tag) return &t;
    return nullptr;
}

SupplierData supplier() {
    return {std::string("ООО Поставщик"_cp866), {"+79001234567"}};
}
// Complete enough for agent types 1 and 2. The empty phones1074 shows that this list is not
// required there.
AgentData fullAgent() {
    return {.text1026 = std::string("Оператор"_cp866),
            .inn = kInn,
            .text1005 = std::string("Адрес"_cp866),
            .text1044 = std::string("Операция"_cp866),
            .phones1073 = {"+79001112233"},
            .phones1074 = {},
            .phones1075 = {"+79004445566"}};
}
IndustryRequisite industry() {
    return {"7", 1706734800, "123", "value"};
}

// A bread at 10.00 x 2, VAT 20%, paid in full: passes every rule.
template <typename Op = SimpleReceiptOperation>
Op bread() {
    // Sum, unit VAT and VAT stay unset, so the operation has to compute them and they follow later
    // changes of price, quantity or rate.
    Op op;
    op.subjectType = 1;
    op.paymentMethod = 4;
    op.name = "Хлеб"_cp866;
    op.setPrice(money(1000));
    op.quantity = qty(200000);
    op.vatRate = 1;
    return op;
}

// ---- attributes and loading ------------------------------------------------------

TEST(ReceiptItem, ConstructionClearAndLoad) {
    SimpleReceiptOperation op;
    // A new item has quantity 1, a cleared one quantity 0. A loaded item that was sent without tag
    // 1023 therefore has quantity 0 and fails validation.
    EXPECT_EQ(op.quantity, qty(100000));
    // The equality above goes by value and would accept 1.000 too, so the number of places is
    // checked on its own.
    EXPECT_EQ(op.quantity.divisor(), Decimal::kQuantity);
    EXPECT_EQ(op.paymentMethod, 4);
    EXPECT_FALSE(op.hasPrice());
    EXPECT_EQ(op.price(), money(0));

    op = bread();
    op.industryRequisites.push_back(industry());
    op.sum = money(2000);
    op.clear();
    EXPECT_EQ(op.quantity.divisor(), Decimal::kQuantity);
    // clear() keeps the five places, and below also payment method 4, while the other fields go
    // back to empty.
    EXPECT_EQ(op.quantity.mantissa(), 0);
    EXPECT_EQ(op.paymentMethod, 4);
    EXPECT_FALSE(op.hasPrice());
    EXPECT_FALSE(op.sum);
    EXPECT_TRUE(op.name.empty());
    EXPECT_TRUE(op.industryRequisites.empty());

    // load starts from the cleared state: what is not sent stays empty.
    op = bread();
    op.load({byteItem(1212, 4), textItem(1030, "x")});
    EXPECT_EQ(op.subjectType, 4);
    EXPECT_EQ(op.quantity.mantissa(), 0);
    EXPECT_FALSE(op.hasPrice());
    EXPECT_EQ(op.vatRate, 0);
}

TEST(ReceiptItem, LoadOneByTag) {
    SimpleReceiptOperation op;
    // The quantity is a places byte followed by an integer, low byte first: 5 and then A0 86 01 is
    // 100000 over 100000, or 1. Blanks are trimmed from the INN, the country code and the
    // declaration, but not from the name or the additional attribute. Of repeated tags, 1163
    // replaces the earlier value while 1260 adds to a list.
    op.load({
        Tlv(1023, {5, 0xA0, 0x86, 0x01}),  // FVLN: 5 places, 100000
        textItem(1030, " Хлеб "_cp866),    // names keep their blanks
        vlnItem(1043, 2000),
        vlnItem(1079, 1000),
        textItem(1191, " доп "_cp866),
        vlnItem(1198, 167),
        byteItem(1199, 1),
        vlnItem(1200, 333),
        byteItem(1212, 1),
        byteItem(1214, 3),
        byteItem(1222, 4),
        Tlv(1226, toBytes(" "s + kInn + '\0')),
        vlnItem(1229, 50),
        textItem(1230, " 643 "),
        textItem(1231, "\t10702030/010124/0001234 "),
        byteItem(2108, 11),
        structItem(1163, {textItem(1301, "1")}),
        structItem(1163, {textItem(1302, kEan13)}),  // replaces the first
        industry().toTlv(1260),
        industry().toTlv(1260),  // appended
        Tlv(9999, {1}),          // ignored
    });
    EXPECT_EQ(op.quantity, qty(100000));
    EXPECT_EQ(op.name, " Хлеб "_cp866);
    EXPECT_EQ(op.sum, money(2000));
    EXPECT_EQ(op.price(), money(1000));
    EXPECT_EQ(op.additionalAttribute, " доп "_cp866);
    EXPECT_EQ(op.unitVat, money(167));
    EXPECT_EQ(op.vatRate, 1);
    EXPECT_EQ(op.vat, money(333));
    EXPECT_EQ(op.subjectType, 1);
    EXPECT_EQ(op.paymentMethod, 3);
    EXPECT_EQ(op.agentType, 4);
    EXPECT_EQ(op.supplierInn, kInn);
    EXPECT_EQ(op.excise, money(50));
    EXPECT_EQ(op.countryCode, "643");
    EXPECT_EQ(op.customsDeclaration, "10702030/010124/0001234");
    EXPECT_EQ(op.unitOfMeasure, 11);
    // Stops the test here if nothing was loaded, since the next line reads through the optional.
    ASSERT_TRUE(op.productCode);
    EXPECT_EQ(op.productCode->kind, 1302);
    EXPECT_EQ(op.industryRequisites.size(), 2u);

    // A byte of the wrong length stores 0, over what was there.
    for (std::uint16_t tag : Tags{1199, 1212, 1214, 1222, 2108}) {
        op.loadOne(Tlv(tag, {1, 1}));
        op.loadOne(Tlv(tag, {}));
    }
    EXPECT_EQ(op.vatRate, 0);
    EXPECT_EQ(op.subjectType, 0);
    EXPECT_EQ(op.paymentMethod, 0);
    EXPECT_EQ(op.agentType, 0);
    EXPECT_EQ(op.unitOfMeasure, 0);
}

TEST(ReceiptItem, PriceAndQuantitySteps) {
    SimpleReceiptOperation op;
    struct Case {
        // This overload of setPrice takes only amounts in kopecks that are not negative.
        Decimal given;
        bool taken;
    } cases[] = {
        {money(1000), true},
        {money(0), true},
        {money(-1), false},
        {Decimal(1000, 10000), false},  // 10.000 is not kopecks
    };
    for (const Case& c : cases) {
        // Starting from a known price shows that a refused one does not leave the old price
        // standing: hasPrice() turns false.
        op.setPrice(money(5));
        op.setPrice(c.given);
        EXPECT_EQ(op.hasPrice(), c.taken) << c.given.toString();
        if (c.taken) {
            EXPECT_EQ(op.price(), c.given);
        }
    }
    // The overload taking an optional stores whatever it gets. Validation tests use it to plant a
    // negative or missing price, which the other overload would not let through.
    op.setPrice(std::optional<Decimal>(money(-7)));  // as given, no checks
    EXPECT_EQ(op.price(), money(-7));
    op.setPrice(std::optional<Decimal>());
    EXPECT_FALSE(op.hasPrice());

    // Both steps move by one whole unit in the item's own divisor, so 1000/1000 becomes 2000/1000.
    // Decrementing does nothing when the result would not stay above zero: 1.5 goes to 0.5, but 1
    // and 0.5 stay as they are.
    struct Step {
        Decimal from;
        bool up;
        Decimal to;
    } steps[] = {
        {qty(100000), true, qty(200000)},  {qty(1000, 1000), true, qty(2000, 1000)},
        {qty(100000), false, qty(100000)}, {qty(150000), false, qty(50000)},
        {qty(50000), false, qty(50000)},   {qty(300000), false, qty(200000)},
    };
    for (const Step& s : steps) {
        op.quantity = s.from;
        s.up ? op.incrementQuantity() : op.decrementQuantity();
        EXPECT_EQ(op.quantity.divisor(), s.to.divisor());
        EXPECT_EQ(op.quantity.mantissa(), s.to.mantissa()) << s.from.toString() << s.up;
    }
}

// ---- validate --------------------------------------------------------------------

using Change = std::function<void(SimpleReceiptOperation&)>;

struct ValidateCase {
    // Only used in failure messages, where it tells which row of the table failed.
    const char* name;
    Change change;
    ResultCode code;
};

void expectCodes(const std::vector<ValidateCase>& cases) {
    for (const ValidateCase& c : cases) {
        // Each case gets its own fresh item, so one change cannot affect the next. isValid() is
        // compared in the same pass because it has to agree with validate() for every code.
        SimpleReceiptOperation op = bread();
        c.change(op);
        EXPECT_EQ(op.validate(), c.code) << c.name;
        EXPECT_EQ(op.isValid(), c.code == ResultCode::Ok) << c.name;
    }
}

TEST(ReceiptItem, ValidateTypesAmountsNameAndVat) {
    // 33.33 x 3 = 99.99: a given sum may be a kopeck off either way.
    auto threeAt3333 = [](std::int64_t sum) {
        // Captures the sum by value, because the returned function runs after the outer call has
        // ended and its parameter is gone.
        return [sum](SimpleReceiptOperation& op) {
            op.setPrice(money(3333));
            op.quantity = qty(300000);
            op.sum = money(sum);
        };
    };
    // The rules run in a fixed order: subject and payment method, quantity, price and sum, name,
    // VAT rate, and only then agent and origin. Cases sit on both sides of each limit, such as 27
    // and 28 for the subject type or 128 and 129 for the name. Quantity 1.000 is refused although
    // it equals 1.00000, because a plain item checks the places as well as the value.
    expectCodes({
        {"valid", [](auto&) {}, ResultCode::Ok},
        {"subject 0", [](auto& op) { op.subjectType = 0; }, ResultCode::ItemTypeWrong},
        {"subject 27", [](auto& op) { op.subjectType = 27; }, ResultCode::Ok},
        {"subject 28", [](auto& op) { op.subjectType = 28; }, ResultCode::ItemTypeWrong},
        {"subject 33", [](auto& op) { op.subjectType = 33; }, ResultCode::Ok},
        {"subject 34", [](auto& op) { op.subjectType = 34; }, ResultCode::ItemTypeWrong},
        {"method 0", [](auto& op) { op.paymentMethod = 0; }, ResultCode::ItemTypeWrong},
        {"method 8", [](auto& op) { op.paymentMethod = 8; }, ResultCode::ItemTypeWrong},
        {"quantity 1.000", [](auto& op) { op.quantity = qty(1000, 1000); },
         ResultCode::ItemQuantityWrong},
        {"quantity 1.00000", [](auto& op) { op.quantity = qty(100000); }, ResultCode::Ok},
        {"quantity 0", [](auto& op) { op.quantity = qty(0); }, ResultCode::ItemQuantityWrong},
        {"quantity negative", [](auto& op) { op.quantity = qty(-100000); },
         ResultCode::ItemQuantityWrong},
        {"quantity of ten places",
         [](auto& op) {
             // The value is 10000000000 with ten places, which on paper is exactly 1. The divisor
             // does not fit 32 bits, so the quantity is refused instead of being taken as one.
             op.loadOne(Tlv(1023, {10, 0x00, 0xE4, 0x0B, 0x54, 0x02}));
         },
         ResultCode::ItemQuantityWrong},
        {"no price", [](auto& op) { op.setPrice(std::optional<Decimal>()); },
         ResultCode::ItemNoPrice},
        {"negative price", [](auto& op) { op.setPrice(std::optional<Decimal>(money(-1))); },
         ResultCode::ItemPriceWrong},
        {"price 0", [](auto& op) { op.setPrice(money(0)); }, ResultCode::Ok},
        {"sum 100.00", threeAt3333(10000), ResultCode::Ok},
        {"sum 99.98", threeAt3333(9998), ResultCode::Ok},
        {"sum 100.01", threeAt3333(10001), ResultCode::ItemPriceWrong},
        {"sum 99.97", threeAt3333(9997), ResultCode::ItemPriceWrong},
        {"name empty", [](auto& op) { op.name.clear(); }, ResultCode::ItemTypeWrong},
        {"name 1", [](auto& op) { op.name = "x"; }, ResultCode::Ok},
        {"name 128", [](auto& op) { op.name = std::string(128, 'x'); }, ResultCode::Ok},
        {"name 129", [](auto& op) { op.name = std::string(129, 'x'); }, ResultCode::ItemTypeWrong},
        {"advance without a name",
         [](auto& op) {
             // Payment method 3, an advance, is the one case here that may have an empty name. The
             // length limit still applies to it, as the next case shows.
             op.paymentMethod = 3;
             op.name.clear();
         },
         ResultCode::Ok},
        {"advance, name 129",
         [](auto& op) {
             op.paymentMethod = 3;
             op.name = std::string(129, 'x');
         },
         ResultCode::ItemTypeWrong},
        {"vat 0", [](auto& op) { op.vatRate = 0; }, ResultCode::ItemVatWrong},
        {"vat 12", [](auto& op) { op.vatRate = 12; }, ResultCode::Ok},
        {"vat 13", [](auto& op) { op.vatRate = 13; }, ResultCode::ItemVatWrong},
        // The first rule that fails decides.
        {"subject before quantity",
         [](auto& op) {
             op.subjectType = 0;
             op.quantity = qty(0);
         },
         ResultCode::ItemTypeWrong},
        {"quantity before price",
         [](auto& op) {
             op.quantity = qty(0);
             op.setPrice(std::optional<Decimal>());
         },
         ResultCode::ItemQuantityWrong},
        {"price before name",
         [](auto& op) {
             op.setPrice(std::optional<Decimal>());
             op.name.clear();
         },
         ResultCode::ItemNoPrice},
        {"name before vat",
         [](auto& op) {
             op.name.clear();
             op.vatRate = 0;
         },
         ResultCode::ItemTypeWrong},
        {"vat before origin",
         [](auto& op) {
             // A country without a declaration would give kRequisiteWrong by itself. The VAT code
             // coming back instead shows which rule ran first.
             op.vatRate = 0;
             op.countryCode = "643";
         },
         ResultCode::ItemVatWrong},
    });
}

TEST(ReceiptItem, ValidateAgentOriginAndIndustry) {
    // Always fills in a correct supplier, so a case fails only on the agent data or on what it
    // then changes.
    auto agent = [](std::uint8_t type, bool withData) {
        return [type, withData](SimpleReceiptOperation& op) {
            op.agentType = type;
            op.supplierInn = kInn;
            op.supplierData = supplier();
            if (withData) op.agentData = fullAgent();
        };
    };
    // Agent types 3 and 128 are ignored, so nothing further is asked of them. Types 1 and 2 need
    // complete agent data, 4 and 8 need only phones, and 16 and 64 must have no agent data at all.
    // Each of these six also needs a valid supplier INN, and supplier data with a name and a
    // phone. The helper is captured by reference, which holds because the cases run before this
    // test returns.
    expectCodes({
        {"agent 3 ignored", [](auto& op) { op.agentType = 3; }, ResultCode::Ok},
        {"agent 128 ignored", [](auto& op) { op.agentType = 128; }, ResultCode::Ok},
        {"agent 1 with data", agent(1, true), ResultCode::Ok},
        {"agent 1 without data", agent(1, false), ResultCode::ItemAgentWrong},
        {"agent 2, data wrong",
         [&](auto& op) {
             agent(2, true)(op);
             op.agentData->text1044.clear();
         },
         kRequisiteWrong},
        {"agent 4, short data",
         [&](auto& op) {
             agent(4, false)(op);
             // Starts from empty agent data to show that type 4 passes on phones alone, without
             // the names, address and INN that types 1 and 2 carry.
             op.agentData = AgentData{};
             op.agentData->phones1073 = {"+79001112233"};
             op.agentData->phones1074 = {"+7900"};
         },
         ResultCode::Ok},
        {"agent 8, no phone",
         [&](auto& op) {
             agent(8, false)(op);
             // The data is present but empty, so the failure is the missing phone and not missing
             // agent data.
             op.agentData = AgentData{};
         },
         ResultCode::ItemPhoneMissing},
        {"agent 16 without data", agent(16, false), ResultCode::Ok},
        {"agent 16 with data", agent(16, true), ResultCode::ItemAgentWrong},
        {"agent 64 with data", agent(64, true), ResultCode::ItemAgentWrong},
        {"supplier INN missing",
         [&](auto& op) {
             agent(16, false)(op);
             op.supplierInn.clear();
         },
         ResultCode::ItemSupplierInnWrong},
        {"supplier INN wrong",
         [&](auto& op) {
             agent(16, false)(op);
             // Differs from kInn in the last digit only, so the length is right and just the
             // control digit fails.
             op.supplierInn = "7707083894";
         },
         ResultCode::ItemSupplierInnWrong},
        {"supplier data missing",
         [&](auto& op) {
             agent(1, true)(op);
             op.supplierData.reset();
         },
         ResultCode::ItemSupplierMissing},
        {"supplier without phones",
         [&](auto& op) {
             agent(16, false)(op);
             // A list with one blank phone counts as having no phone.
             op.supplierData->phones = {" "};
         },
         ResultCode::ItemPhoneMissing},
        {"supplier without name",
         [&](auto& op) {
             agent(16, false)(op);
             op.supplierData->name.clear();
         },
         kRequisiteWrong},
        {"country and declaration",
         [](auto& op) {
             // Country and declaration go together: both or neither. Three and 32 characters are
             // the longest accepted here; the cases below add one to each in turn.
             op.countryCode = "643";
             op.customsDeclaration = std::string(32, 'D');
         },
         ResultCode::Ok},
        {"country only", [](auto& op) { op.countryCode = "643"; }, kRequisiteWrong},
        {"declaration only", [](auto& op) { op.customsDeclaration = "D"; }, kRequisiteWrong},
        {"country of 4",
         [](auto& op) {
             op.countryCode = "6430";
             op.customsDeclaration = "D";
         },
         kRequisiteWrong},
        {"declaration of 33",
         [](auto& op) {
             op.countryCode = "643";
             op.customsDeclaration = std::string(33, 'D');
         },
         kRequisiteWrong},
        {"industry requisite", [](auto& op) { op.industryRequisites = {industry()}; },
         ResultCode::Ok},
        {"industry requisite wrong",
         [](auto& op) {
             // Only the second entry is wrong, so checking just the first would wrongly pass this
             // item.
             op.industryRequisites = {industry(), industry()};
             op.industryRequisites[1].authority = "73";
         },
         kRequisiteWrong},
        {"agent before origin",
         [&](auto& op) {
             // Both rules are broken, the agent without data and the country without a
             // declaration. The agent's code comes back, so that rule runs first.
             agent(1, false)(op);
             op.countryCode = "643";
         },
         ResultCode::ItemAgentWrong},
    });
}

// ---- money -----------------------------------------------------------------------

TEST(ReceiptItem, DerivedMoney) {
    // VAT is contained in the price, so 20% is 20/120 of it: 1.666 rounds to 1.67 per unit. The
    // item's VAT comes from the sum, 20.00 x 20 / 120 = 3.33, and not from 1.67 x 2, which would
    // give 3.34.
    SimpleReceiptOperation op = bread();  // 10.00 x 2 at 20%
    EXPECT_EQ(op.itemSum(), money(2000));
    EXPECT_EQ(op.vatPerUnit(), money(167));
    EXPECT_EQ(op.itemVat(), money(333));

    op.vatRate = 10;  // 7/107 of 1.00 is 0.0654...
    op.setPrice(money(100));
    op.quantity = qty(100000);
    EXPECT_EQ(op.itemVat(), money(7));

    // Given values win, and a copy keeps them apart from the sum.
    op.sum = money(5000);
    op.unitVat = money(1);
    op.vat = money(2);
    SimpleReceiptOperation copy = op;
    // Only the sum changes. The given VAT of two kopecks stays, since given amounts are not
    // adjusted to each other.
    copy.sum = money(9000);
    EXPECT_EQ(copy.itemSum(), money(9000));
    EXPECT_EQ(copy.vatPerUnit(), money(1));
    EXPECT_EQ(copy.itemVat(), money(2));

    // No rate to compute with.
    op = bread();
    // 13 lies past the last rate. Minus one kopeck is the signal for that and not an amount, so
    // callers must test for it before they print or add.
    op.vatRate = 13;
    EXPECT_EQ(op.itemVat(), money(-1));
    EXPECT_EQ(op.vatPerUnit(), money(-1));
}

// ---- FS structure ----------------------------------------------------------------

TEST(ReceiptItem, StructureBytes) {
    // Payment method 4 and unit 0 are not set here; they come from the constructor and are still
    // written out.
    SimpleReceiptOperation op;
    op.subjectType = 1;
    op.name = "AB";
    op.setPrice(money(1000));
    // 1.5 x 10.00 gives the 1500 kopecks expected below, computed because no sum is set.
    op.quantity = qty(150000);
    op.vatRate = 6;
    // Numbers are stored low byte first, and a VLN takes only the bytes it needs: 1000 is 0x03E8
    // and goes out as E8 03. The quantity's length of 4 is one byte of places plus three of value.
    // The eight children take 5 + 6 + 5 + 5 + 6 + 6 + 8 + 5 = 46 bytes.
    const Bytes expected = {
        0x23, 0x04, 0x2E, 0x00,              // 1059, 46 bytes of children
        0xBC, 0x04, 0x01, 0x00, 0x01,        // 1212 subject type 1
        0x06, 0x04, 0x02, 0x00, 'A',  'B',   // 1030 name
        0xBE, 0x04, 0x01, 0x00, 0x04,        // 1214 payment method 4
        0xAF, 0x04, 0x01, 0x00, 0x06,        // 1199 VAT rate 6
        0x37, 0x04, 0x02, 0x00, 0xE8, 0x03,  // 1079 price 1000 kopecks (VLN)
        0x13, 0x04, 0x02, 0x00, 0xDC, 0x05,  // 1043 sum 1500 kopecks
        0xFF, 0x03, 0x04, 0x00, 0x05,        // 1023 quantity: 5 places,
        0xF0, 0x49, 0x02,                    //      150000
        0x3C, 0x08, 0x01, 0x00, 0x00,        // 2108 unit 0
    };
    EXPECT_EQ(op.toTlv().serialize(), expected);
}

TEST(ReceiptItem, StructureChildrenInOrder) {
    struct Case {
        const char* name;
        Change change;
        Tags tags;
    } cases[] = {
        {"plain", [](auto&) {}, {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108}},
        {"advance: no name",
         [](auto& op) { op.paymentMethod = 3; },
         {1212, 1214, 1199, 1079, 1043, 1023, 2108}},
        {"everything",
         [](auto& op) {
             op.additionalAttribute = "a";
             op.agentType = 1;
             op.supplierInn = kInn;
             op.supplierData = supplier();
             op.agentData = fullAgent();
             op.excise = money(10);
             op.countryCode = "643";
             op.customsDeclaration = "D";
             op.productCode = ProductCode{1302, kEan13};
             // The empty requisite in the middle is skipped without an error, so three entries
             // yield two 1260 children.
             op.industryRequisites = {industry(), IndustryRequisite{}, industry()};
         },
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 1191, 1222, 1226, 1224, 1223, 1229, 1230, 1231,
          2108, 1163, 1260, 1260}},
        {"agent 3: no agent group",
         [](auto& op) {
             // Supplier fields are filled in, but type 3 is not an accepted agent type, so the
             // whole group stays out, including 1222 itself.
             op.agentType = 3;
             op.supplierInn = kInn;
             op.supplierData = supplier();
         },
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108}},
        {"agent 16: no agent data, wrong supplier data left out",
         [](auto& op) {
             op.agentType = 16;
             // Type 16 takes no agent data, so 1223 is not written even though it was given. The
             // empty supplier data drops 1224. Tag 1226 is still written although no INN was set.
             op.agentData = fullAgent();
             op.supplierData = SupplierData{};
         },
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 1222, 1226, 2108}},
        {"country alone",
         [](auto& op) { op.countryCode = "643"; },
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108}},
    };
    for (const Case& c : cases) {
        SimpleReceiptOperation op = bread();
        c.change(op);
        Tlv t = op.toTlv();
        EXPECT_EQ(t.tag(), 1059) << c.name;
        EXPECT_EQ(tagsOf(t), c.tags) << c.name;
    }
}

TEST(ReceiptItem, StructureValues) {
    SimpleReceiptOperation op = bread();
    // The structure can still be written for an item that would not validate. A zero VLN takes one
    // byte, so the value is a single 0.
    op.setPrice(std::optional<Decimal>());  // written as 0
    op.sum = money(1999);
    op.agentType = 16;
    // Blanks are trimmed first and the result is then padded to 12 characters: ten digits and two
    // trailing blanks.
    op.supplierInn = "  7707083893 ";
    op.unitOfMeasure = 13;
    TlvList items = parseTlvList(op.toTlv());
    ASSERT_TRUE(child(items, 1079) && child(items, 1043) && child(items, 1226));
    EXPECT_EQ(child(items, 1079)->value(), Bytes{0});
    EXPECT_EQ(child(items, 1043)->asVln(), 1999u);
    EXPECT_EQ(child(items, 1226)->asText(), "7707083893  ");
    EXPECT_EQ(child(items, 2108)->asByte(), 0);  // 13 is no unit code

    op.unitOfMeasure = 255;
    // An INN that is not valid is replaced by twelve zeros, so the field keeps its fixed width.
    op.supplierInn = "123";
    items = parseTlvList(op.toTlv());
    EXPECT_EQ(child(items, 2108)->asByte(), 255);
    EXPECT_EQ(child(items, 1226)->asText(), "000000000000");

    // What goes out loads back to the same item.
    SimpleReceiptOperation back;
    // The structures are compared instead of the objects, because the loaded item holds a given
    // sum of 20.00 where the original computes it.
    back.load(parseTlvList(bread().toTlv()));
    EXPECT_EQ(back.toTlv(), bread().toTlv());
}

// ---- printed lines ---------------------------------------------------------------

// The text of a rendered block, without its format bytes.
std::string printed(const PrintBlock& block) {
    // The format bytes come first in the rendered block. Their number is measured from the same
    // format and not assumed, so the expected text can begin with the first printed character.
    const Bytes all = render(block);
    const std::size_t head = formatBytes(block.format).size();
    return std::string(all.begin() + static_cast<std::ptrdiff_t>(head), all.end());
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

template <typename... Parts>
std::string join(const Parts&... parts) {
    // Appends the parts from left to right, so CP866 views, plain literals and runs of blanks can
    // be mixed in one expected text.
    std::string out;
    (out.append(parts), ...);
    return out;
}

using Lines = std::vector<std::string_view>;
// The views point into the strings of the given list and must not outlive it. The tests compare
// them within the same expression that builds the print block, while its lines still exist.
Lines views(const std::vector<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

class PrintedItem : public ::testing::Test {
  protected:
    // The default paper width is shared by the whole process. Without this reset, the width set by
    // one test would carry over to the tests that run after it.
    void TearDown() override { setDefaultPaperWidth(0); }
};

TEST_F(PrintedItem, NarrowAndWidePaper) {
    SimpleReceiptOperation op = bread();
    op.additionalAttribute = "доп"_cp866;
    op.excise = money(150);
    op.countryCode = "643";
    op.customsDeclaration = "10702030/010124/00012345";

    // Set after the item was built, because the width is picked up when printBlock() runs. The
    // same item then prints differently on the wider paper below.
    setDefaultPaperWidth(57);  // 34 characters in the large font
    PrintBlock block = op.printBlock();
    EXPECT_EQ(block.format.paperWidth(), 57);
    EXPECT_EQ(block.format.font(), 2);
    EXPECT_EQ(block.format.attributes(), PrintFormat::kLeft);
    std::string expected = join("Т"_cp866, spaces(20), "ПОЛНЫЙ РАСЧЕТ\n"_cp866,     //
                                "Хлеб\n"_cp866,                                     //
                                "10.00x2.00000 шт."_cp866, spaces(11), "=20.00\n",  //
                                "НДС 20%"_cp866, spaces(23), "3.33\n",              //
                                "доп\n"_cp866,                                      //
                                "АКЦИЗ"_cp866, spaces(25), "1.50\n",                //
                                "КОД СТРАНЫ"_cp866, spaces(21), "643\n",
                                // 10 + 1 + 24 characters: one over the line, so split.
                                "ДЕКЛАРАЦИЯ\n"_cp866, "10702030/010124/00012345\n");
    EXPECT_EQ(printed(block), expected);

    setDefaultPaperWidth(80);  // 48 characters
    block = op.printBlock();
    EXPECT_EQ(block.format.paperWidth(), 80);
    expected = join("Т"_cp866, spaces(34), "ПОЛНЫЙ РАСЧЕТ\n"_cp866,     //
                    "Хлеб\n"_cp866,                                     //
                    "10.00x2.00000 шт."_cp866, spaces(25), "=20.00\n",  //
                    "НДС 20%"_cp866, spaces(37), "3.33\n",              //
                    "доп\n"_cp866,                                      //
                    "АКЦИЗ"_cp866, spaces(39), "1.50\n",                //
                    "КОД СТРАНЫ"_cp866, spaces(35), "643\n",            //
                    "ДЕКЛАРАЦИЯ"_cp866, spaces(14), "10702030/010124/00012345\n");
    EXPECT_EQ(printed(block), expected);
}

TEST_F(PrintedItem, LinesLeftOutAndAmountsLeftEmpty) {
    // This test compares lines before rendering, where a tab stands between the left and right
    // parts. The amount of fill therefore does not show up in the expected text.
    setDefaultPaperWidth(80);
    struct Case {
        const char* name;
        Change change;
        Lines lines;
    } cases[] = {
        {"advance: no name line, unknown subject",
         [](auto& op) {
             op.paymentMethod = 3;
             // An unknown subject type leaves the left part empty, but the tab and the payment
             // method still print.
             op.subjectType = 99;
         },
         {"\tАВАНС"_cp866, "10.00x2.00000 шт.\t=20.00"_cp866, "НДС 20%\t3.33"_cp866}},
        {"no VAT: no amount",
         [](auto& op) { op.vatRate = 6; },
         {"Т\tПОЛНЫЙ РАСЧЕТ"_cp866, "Хлеб"_cp866, "10.00x2.00000 шт.\t=20.00"_cp866,
          "БЕЗ НДС\t"_cp866}},
        {"rate out of range: no amount, no -0.01",
         [](auto& op) {
             // Rate 0 has neither a label nor an amount, so only the tab remains. The computed
             // value here is the minus one kopeck signal, which must not reach the paper.
             op.vatRate = 0;
             op.paymentMethod = 9;
         },
         {"Т\t"_cp866, "Хлеб"_cp866, "10.00x2.00000 шт.\t=20.00"_cp866, "\t"}},
        {"country without declaration",
         [](auto& op) {
             // The country line is dropped without a declaration. Unit 11 changes the text after
             // the quantity from pieces to kilograms.
             op.countryCode = "643";
             op.unitOfMeasure = 11;
         },
         {"Т\tПОЛНЫЙ РАСЧЕТ"_cp866, "Хлеб"_cp866, "10.00x2.00000 кг\t=20.00"_cp866,
          "НДС 20%\t3.33"_cp866}},
        {"quantity of eight places",
         [](auto& op) {
             op.setPrice(money(100));
             // Eight places are still usable: the quantity prints with all of them, and VAT is
             // 1.00 x 20 / 120, or 0.17.
             op.quantity = qty(100000000, 100000000);
         },
         {"Т\tПОЛНЫЙ РАСЧЕТ"_cp866, "Хлеб"_cp866, "1.00x1.00000000 шт.\t=1.00"_cp866,
          "НДС 20%\t0.17"_cp866}},
        {"quantity of ten places: read as nothing",
         [](auto& op) {
             op.setPrice(money(100));
             // The divisor does not fit 32 bits. Printing shows the quantity as 0, so sum and VAT
             // become 0.00; the same bytes fail validation in an earlier test.
             op.loadOne(Tlv(1023, {10, 0x00, 0xE4, 0x0B, 0x54, 0x02}));  // 10^10
         },
         {"Т\tПОЛНЫЙ РАСЧЕТ"_cp866, "Хлеб"_cp866, "1.00x0 шт.\t=0.00"_cp866,
          "НДС 20%\t0.00"_cp866}},
    };
    for (const Case& c : cases) {
        SimpleReceiptOperation op = bread();
        c.change(op);
        // A line too many or one missing fails here as well, since whole lists are compared.
        EXPECT_EQ(views(op.printBlock().lines), c.lines) << c.name;
    }
}

// ---- marked goods ----------------------------------------------------------------

// The item structure without its unit: a 2108 starts a marking record of
// its own.
Tlv withoutUnit(const SimpleReceiptOperation& op) {
    // Rebuilds the structure from the remaining children in their old order, so the unit is the
    // only difference.
    TlvList children;
    for (const Tlv& t : parseTlvList(op.toTlv()))
        if (t.tag() != 2108) children.push_back(t);
    return structItem(1059, children);
}

// A marked bread loaded as the host sends it: the item, then its marking.
ReceiptOperation marked(const TlvList& marking = {}) {
    ReceiptOperation op;
    // The item has to be loaded first. It clears the whole operation, and marking loaded before it
    // would be lost.
    op.loadOne(withoutUnit(bread()));
    for (const Tlv& t : marking) op.loadOne(t);
    return op;
}

Tlv markingItem(std::string_view code, const TlvList& more = {}) {
    // The code comes first among the children, followed by the optional ones in the order given.
    TlvList children{textItem(2000, code)};
    children.insert(children.end(), more.begin(), more.end());
    return structItem(2007, children);
}

TEST(MarkedItem, Validate) {
    using MarkedChange = std::function<void(ReceiptOperation&)>;
    struct Case {
        const char* name;
        TlvList marking;
        // May be left empty when the marking alone makes the case. The loop tests for that,
        // because calling an empty std::function throws.
        MarkedChange change;
        // A proper fraction asks for a quantity of one by value and for unit 0. That is why 1.000
        // passes with it, while 100.000 fails although its mantissa is the same 100000 as in
        // 1.00000. An improper fraction switches these rules off. Unlike a plain item, this one
        // also accepts a quantity with three places, as long as it is above zero.
        ResultCode code;
    } cases[] = {
        {"marked", {markingItem(kEan13)}, {}, ResultCode::Ok},
        {"half, unit 0, quantity 1",
         {markingItem(kEan13), fractionItem(1291, 1, 2)},
         [](auto& op) { op.quantity = qty(100000); },
         ResultCode::Ok},
        {"half, quantity 2",
         {markingItem(kEan13), fractionItem(1291, 1, 2)},
         {},
         ResultCode::ItemQuantityWrong},
        {"half, quantity 1.000 is one by value",
         {markingItem(kEan13), fractionItem(1291, 1, 2)},
         [](auto& op) { op.quantity = qty(1000, 1000); },
         ResultCode::Ok},
        {"half, quantity 100.000 is not one",
         {markingItem(kEan13), fractionItem(1291, 1, 2)},
         [](auto& op) { op.quantity = qty(100000, 1000); },
         ResultCode::ItemQuantityWrong},
        {"half in kilograms",
         {markingItem(kEan13), fractionItem(1292, 1, 2), byteItem(2108, 11)},
         [](auto& op) { op.quantity = qty(100000); },
         ResultCode::ItemFractionalUnit},
        {"improper fraction: no fraction rule",
         {markingItem(kEan13), fractionItem(1291, 2, 2)},
         {},
         ResultCode::Ok},
        {"quantity 0",
         {markingItem(kEan13)},
         [](auto& op) { op.quantity = qty(0); },
         ResultCode::ItemQuantityWrong},
        {"quantity 0 with a fraction",
         {markingItem(kEan13), fractionItem(1291, 1, 2)},
         [](auto& op) { op.quantity = qty(0, 1000); },
         ResultCode::ItemQuantityWrong},
        {"quantity 2.000 without a fraction",
         {markingItem(kEan13)},
         [](auto& op) { op.quantity = qty(2000, 1000); },
         ResultCode::Ok},
        {"no price",
         {markingItem(kEan13)},
         [](auto& op) { op.setPrice(std::optional<Decimal>()); },
         ResultCode::ItemNoPrice},
        {"1305 without marking",
         {},
         [](auto& op) {
             // Kinds 1305 and 1306 stand for goods that need a marking record, so a product code
             // alone is not enough.
             op.productCode = ProductCode{1305, "01"};
         },
         ResultCode::MarkingMissing},
        {"1306 without marking",
         {},
         [](auto& op) {
             op.productCode = ProductCode{1306, "01"};
         },
         ResultCode::MarkingMissing},
        {"1302 without marking",
         {},
         [](auto& op) {
             // An EAN-13 product code needs no marking record, so the item passes without one.
             op.productCode = ProductCode{1302, kEan13};
         },
         ResultCode::Ok},
        {"kind not accepted",
         {},
         [](auto& op) {
             // 1310 is just past the range of accepted kinds. That fails as a wrong requisite and
             // not as missing marking.
             op.productCode = ProductCode{1310, "x"};
         },
         kRequisiteWrong},
        {"blank marking code", {markingItem("   ")}, {}, ResultCode::MarkingMissing},
        {"marking without a code", {byteItem(2106, 15)}, {}, ResultCode::MarkingMissing},
        {"unit no code", {}, [](auto& op) { op.unitOfMeasure = 13; }, kRequisiteWrong},
        {"base rules first",
         {markingItem("   ")},
         [](auto& op) { op.vatRate = 0; },
         ResultCode::ItemVatWrong},
    };
    for (const Case& c : cases) {
        ReceiptOperation op = marked(c.marking);
        // The loaded structure carried a given sum of 20.00. If it stayed, a case that changes the
        // quantity to 1 would fail on the price rule instead of the rule it is meant for.
        op.sum.reset();  // follows the quantities set below
        if (c.change) c.change(op);
        EXPECT_EQ(op.validate(), c.code) << c.name;
    }
}

TEST(MarkedItem, LoadingMarkingTags) {
    // Children of 2007 fill the marking record, and so do the separate tags that follow it. The
    // check result goes to both the record and the operation, while the check text goes to the
    // operation.
    ReceiptOperation op = marked({
        markingItem(kEan13, {byteItem(2100, 3), textItem(2101, "id"), byteItem(2108, 41),
                             byteItem(2110, 2), fractionItem(1291, 1, 3)}),
        byteItem(2005, 5),
        byteItem(2105, 6),
        byteItem(2106, 15),
        byteItem(2109, 9),
        Tlv().setU32(2114, 1700000000),
        textItem(2115, "ok"),
    });
    ASSERT_TRUE(op.marking);
    const MarkingRecord& m = *op.marking;
    EXPECT_EQ(m.code, kEan13);
    // Not sent by the host: loading the code runs recognition, which supplies the product code.
    EXPECT_EQ(m.productCode.kind, 1302);
    EXPECT_EQ(m.codeKind, 3);
    EXPECT_EQ(m.productIdentifier, "id");
    EXPECT_EQ(m.unit, 41);
    EXPECT_EQ(m.assignedStatus, 2);
    // Equality of fractions is compared against the record here; the next check shows that the
    // operation's own fraction was left alone.
    EXPECT_EQ(m.fraction, (Fraction{1, 3}));
    EXPECT_FALSE(op.fraction);  // the 2007 fraction is the record's alone
    EXPECT_EQ(m.value2005, 5);
    EXPECT_EQ(m.value2105, 6);
    EXPECT_EQ(m.checkResult, 15);
    EXPECT_EQ(op.checkResult, 15);
    EXPECT_EQ(m.value2109, 9);
    EXPECT_EQ(m.requestTime, 1700000000u);
    EXPECT_EQ(op.checkText, "ok");
    EXPECT_EQ(op.name, "Хлеб"_cp866);  // the item itself is there too

    // 1291 sets both fractions, 1292 the operation's only.
    op.loadOne(fractionItem(1292, 1, 4));
    EXPECT_EQ(op.fraction, (Fraction{1, 4}));
    EXPECT_EQ(op.marking->fraction, (Fraction{1, 3}));
    op.loadOne(fractionItem(1291, 1, 5));
    EXPECT_EQ(op.fraction, (Fraction{1, 5}));
    EXPECT_EQ(op.marking->fraction, (Fraction{1, 5}));

    // The item's own 2108 sets the marking unit too.
    op.loadOne(byteItem(2108, 22));
    // One tag changes two fields. This also replaces the 41 that came with the marking code.
    EXPECT_EQ(op.unitOfMeasure, 22);
    EXPECT_EQ(op.marking->unit, 22);

    op.clear();
    // clear() has to reset the marked fields as well as the plain ones. Anything left over would
    // attach the old marking to the next item.
    EXPECT_FALSE(op.marking || op.fraction || op.productCode);
    EXPECT_EQ(op.checkResult, 0);
    EXPECT_TRUE(op.checkText.empty());
    EXPECT_EQ(op.quantity.mantissa(), 0);
}

TEST(MarkedItem, MarkingBeforeTheItemIsLost) {
    ReceiptOperation op;
    op.loadOne(markingItem(kEan13));
    op.loadOne(byteItem(2106, 15));
    // Loading the item structure clears the operation, so both the record and the check result
    // loaded above are gone.
    op.loadOne(withoutUnit(bread()));
    EXPECT_FALSE(op.marking);
    EXPECT_EQ(op.checkResult, 0);
    TlvList items = parseTlvList(op.toTlv());
    // The product code is written even when there is none to give, as unknown kind 1300 with an
    // empty value.
    ASSERT_TRUE(child(items, 1163));
    EXPECT_EQ(ProductCode::fromTlv(*child(items, 1163)), (ProductCode{1300, ""}));

    // The item's own product code stands in when there is no marking.
    SimpleReceiptOperation item = bread();
    item.productCode = ProductCode{1302, kEan13};
    op.loadOne(markingItem(kEan13));
    // Clears the record loaded one line earlier, so the product code inside the item is the only
    // one left to write.
    op.loadOne(withoutUnit(item));
    items = parseTlvList(op.toTlv());
    EXPECT_EQ(ProductCode::fromTlv(*child(items, 1163)), (ProductCode{1302, kEan13}));

    // A unit inside the item starts a record, but it holds no code.
    op.loadOne(markingItem(kEan13));
    // The full structure contains tag 2108, and that alone creates a marking record. The item then
    // counts as marked goods without a code and fails validation. This is why the helpers above
    // remove the unit first.
    op.loadOne(bread().toTlv());
    ASSERT_TRUE(op.marking);
    EXPECT_TRUE(op.marking->code.empty());
    EXPECT_EQ(op.validate(), ResultCode::MarkingMissing);
}

TEST(MarkedItem, DeeplyNestedItemStructures) {
    // 1059 { 1214=1, 1059 { 1059 { ... { 1030 "x" } } }, 1214=2 }: each
    // nested item starts afresh, and what follows it still counts.
    const Bytes innermost = Tlv().setText(1030, "x").serialize();
    // Deep enough that a loader using a stack frame per level could run out of stack. The limit on
    // the other side is the 16-bit length: 5 + 4 x 14999 is 60001 bytes, which still fits under
    // 65535.
    constexpr int kDepth = 15000;
    Bytes nested;
    nested.reserve(innermost.size() + 4 * kDepth);
    // Writes the headers from the outside in. A header with i more inside it spans their four
    // bytes each plus the five of the innermost item, so the last one, with i = 0, has length 5.
    for (int i = kDepth - 1; i >= 0; --i) {
        const auto length = static_cast<std::uint16_t>(innermost.size() + 4 * i);
        nested.insert(nested.end(), {0x23, 0x04, static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8)});
    }
    nested.insert(nested.end(), innermost.begin(), innermost.end());
    Tlv inner;
    ASSERT_TRUE(inner.parse(nested));
    // One child stands before the nested item and one after it. The first is wiped when the nested
    // item clears the operation, and the second must still be applied once all levels are done.
    Tlv outer = structItem(1059, {byteItem(1214, 1), inner, byteItem(1199, 2)});

    ReceiptOperation op;
    op.loadOne(outer);
    EXPECT_EQ(op.name, "x");
    // 4 is the value a cleared item has, so the 1 sent before the nested item did not survive.
    EXPECT_EQ(op.paymentMethod, 4);  // cleared by the nested item
    EXPECT_EQ(op.vatRate, 2);
}

TEST(MarkedItem, UnitAndStructure) {
    struct Case {
        const char* name;
        TlvList marking;
        // The record's unit is used if it is an accepted unit code, otherwise the item's own. 13
        // is not one, so that case falls back to 0.
        std::uint8_t unit;
        // The place of 2108 varies. Once the record has a unit, even an unusable one, 2108 comes
        // before 2102; without one it follows 1163. A proper fraction adds 1291 after the unit,
        // and an improper one is left out. 1163 is written in every case, but 2102 only with a
        // marking record.
        Tags tags;
    } cases[] = {
        {"no marking", {}, 0, {1212, 1030, 1214, 1199, 1079, 1043, 1023, 1163, 2108, 1260}},
        {"marking without a unit",
         {markingItem(kEan13)},
         0,
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2102, 1163, 2108, 1260}},
        {"marking unit and fraction",
         {markingItem(kEan13, {byteItem(2108, 11), fractionItem(1291, 1, 2)})},
         11,
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108, 1291, 2102, 1163, 1260}},
        {"marking unit, improper fraction",
         {markingItem(kEan13, {byteItem(2108, 11)}), fractionItem(1291, 3, 2)},
         11,
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108, 2102, 1163, 1260}},
        {"item unit through 2108",
         {byteItem(2108, 41)},
         41,
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108, 2102, 1163, 1260}},
        {"marking unit no code: the item's",
         {markingItem(kEan13, {byteItem(2108, 13)})},
         0,
         {1212, 1030, 1214, 1199, 1079, 1043, 1023, 2108, 2102, 1163, 1260}},
    };
    for (const Case& c : cases) {
        ReceiptOperation op = marked(c.marking);
        // Added to every case to fix that industry requisites come last, behind the marking tags.
        op.industryRequisites = {industry()};
        EXPECT_EQ(op.unit(), c.unit) << c.name;
        Tlv t = op.toTlv();
        EXPECT_EQ(tagsOf(t), c.tags) << c.name;
        TlvList items = parseTlvList(t);
        EXPECT_EQ(child(items, 2108)->asByte(), c.unit) << c.name;
        if (op.marking) {
            EXPECT_EQ(child(items, 2102)->asByte(), 0) << c.name;
            // The record's product code goes out, including the empty unknown one of a record that
            // holds no code.
            EXPECT_EQ(ProductCode::fromTlv(*child(items, 1163)), op.marking->productCode);
        }
    }
    // The printed quantity line uses the unit from the marking as well, here kilograms, although
    // the item itself has unit 0.
    ReceiptOperation op = marked({markingItem(kEan13, {byteItem(2108, 11)})});
    EXPECT_EQ(op.printBlock().lines[2], "10.00x2.00000 кг\t=20.00"_cp866);
}

TEST(MarkedItem, MarkLines) {
    struct Case {
        const char* name;
        // Any of these tags creates a record even without a code, which is enough for printing
        // though not for validation.
        TlvList marking;
        // The check text prints only behind a mark, so result 2 suppresses it too. A proper
        // fraction shares the line with the mark if there is one and otherwise moves to the right
        // part. With neither a mark nor a proper fraction, no line is printed.
        Lines extra;  // between the quantity and VAT lines
    } cases[] = {
        {"checked with a text",
         {byteItem(2106, 15), textItem(2115, "КОД ПРОВЕРЕН"_cp866)},
         {"\t[M+] КОД ПРОВЕРЕН"_cp866}},
        {"checked", {byteItem(2106, 15)}, {"\t[M+]"}},
        {"failed", {byteItem(2106, 1), textItem(2115, "нет"_cp866)}, {"\t[M-] нет"_cp866}},
        {"no mark", {byteItem(2106, 2), textItem(2115, "x")}, {}},
        {"quarter, result 0", {fractionItem(1291, 1, 4)}, {"ДРОБЬ 1/4\t[M]"_cp866}},
        {"half, no mark", {byteItem(2106, 2), fractionItem(1292, 1, 2)}, {"ДРОБЬ\t1/2"_cp866}},
        {"improper fraction, no mark", {byteItem(2106, 2), fractionItem(1292, 2, 2)}, {}},
    };
    for (const Case& c : cases) {
        ReceiptOperation op = marked(c.marking);
        // These lines are the same for every case, so the test also shows that marking leaves the
        // rest of the printout alone.
        Lines lines{"Т\tПОЛНЫЙ РАСЧЕТ"_cp866, "Хлеб"_cp866, "10.00x2.00000 шт.\t=20.00"_cp866};
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        lines.push_back("НДС 20%\t3.33"_cp866);
        EXPECT_EQ(views(op.printBlock().lines), lines) << c.name;
    }
}

TEST(MarkedItem, CopyKeepsTheMarking) {
    ReceiptOperation op = marked(
        {markingItem(kEan13), fractionItem(1291, 1, 2), byteItem(2106, 15), textItem(2115, "t")});
    // The operation is copied here and the source is cleared right after. If the copy shared its
    // record or fraction with the source, the checks below would find them empty.
    ReceiptOperationPtr shared = std::make_shared<ReceiptOperation>(op);
    op.clear();
    const auto& copy = static_cast<const ReceiptOperation&>(*shared);
    ASSERT_TRUE(copy.marking && copy.fraction);
    EXPECT_EQ(copy.marking->code, kEan13);
    EXPECT_EQ(copy.checkResult, 15);
    EXPECT_EQ(copy.checkText, "t");
    // Called through the shared pointer's own type, without the cast above. The unit and the
    // validation result must still follow the rules for marked goods: a plain item with quantity 2
    // would pass.
    EXPECT_EQ(shared->unit(), 0);
    EXPECT_EQ(shared->validate(), ResultCode::ItemQuantityWrong);  // 2 of a half
}

}  // namespace
}  // namespace kkt
