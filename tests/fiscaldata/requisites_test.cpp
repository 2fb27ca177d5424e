/*
 * Exercises fiscal requisites in both directions: TLV structures are read into plain structs by
 * fromTlv, judged by check, and written back by toTlv. Reading is forgiving: it trims most texts,
 * and a structure under a foreign tag gives a default object instead of an error. Writing signals
 * refusal by returning a Tlv that is not valid, and for several records that happens exactly when
 * the strict check fails. The lenient check forgives certain missing fields but still refuses
 * malformed ones. Small helpers build the input structures and look into the output, and the
 * table-driven tests change one aspect of a good record at a time.
 */
#include "fiscaldata/requisites.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kkt {
namespace {

using Codes = std::vector<std::uint8_t>;

using namespace std::literals;

// The tests that need a wrong number use the same digits ending in 4, so nothing but the control
// digit is at fault.
constexpr const char* kInn10 = "7707083893";  // valid control digit
// Equals midnight UTC of that day, 1706745600, less 3 * 3600 seconds, so it matches the date texts
// only under the zone set by the fixture.
constexpr std::uint32_t kFeb1 = 1706734800;   // 01.02.2024 00:00 at UTC+3

// Date texts are local time: pin a zone that is not UTC.
class Requisites : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may stop being valid once the environment changes. The sign in a POSIX zone is
        // reversed: "MSK-3" means three hours ahead of UTC. tzset makes the C library take up the
        // new value.
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "MSK-3", 1);
        ::tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty TZ mean different things to the C library, so an unset one is
        // removed again and not restored as an empty string.
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Holds nullopt when TZ was not set before the test.
    std::optional<std::string> saved_;
};

// Takes a string_view so that a text with an embedded zero byte keeps its full length.
Tlv text(std::uint16_t tag, std::string_view s) {
    return Tlv().setText(tag, s);
}
// Children are written in the order given, which lets a test feed fields out of order or repeated.
Tlv structure(std::uint16_t tag, const TlvList& children) {
    return Tlv().setStruct(tag, children);
}
// The tags of a structure's children, in order.
std::vector<int> childTags(const Tlv& t) {
    // Repeated tags stay repeated, so comparing with a list checks order, count and absence of
    // extra children at once.
    std::vector<int> out;
    for (const Tlv& c : parseTlvList(t)) out.push_back(c.tag());
    return out;
}
std::string child(const Tlv& t, std::uint16_t tag) {
    for (const Tlv& c : parseTlvList(t))
        if (c.tag() == tag) return c.asText();
    return "<none>";
}

// ---- phones ---------------------------------------------------------------------

TEST(Phones, Rule) {
    // A phone needs a leading plus, at most 19 bytes counting the punctuation, and digits that are
    // not all zero. "+(0)7" passes because one digit is nonzero, while "+0(000)00-00" has nothing
    // but zeros.
    struct Case {
        const char* phone;
        bool valid;
    } cases[] = {
        {"+7(912)345-67-89", true},
        {"7(912)345-67-89", false},  // no leading plus
        {"+79123456789", true},
        {"+7912345678901234567", false},  // 20 bytes
        {"+791234567890123456", true},    // 19 bytes
        {"+(0)7", true},                  // 07 is above zero
        {"+0(000)00-00", false},
        {"+", false},
        {"+-()", false},
        {"+abc", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidPhone(c.phone), c.valid) << c.phone;
}

TEST(Phones, List) {
    using V = std::vector<std::string>;
    EXPECT_EQ(checkPhones(V{}), ResultCode::ItemPhoneMissing);
    // Empty entries are skipped before counting, so a list of blanks counts as no phone at all.
    // Spaces around a phone do not spoil it, but one malformed entry fails the list even when a
    // good one stands beside it.
    EXPECT_EQ(checkPhones(V{"", ""}), ResultCode::ItemPhoneMissing);
    EXPECT_EQ(checkPhones(V{"", " +79123456789 "}), ResultCode::Ok);
    EXPECT_EQ(checkPhones(V{"+79123456789", "89123456789"}), kRequisiteWrong);
}

// ---- user and operational requisites ------------------------------------------------

TEST_F(Requisites, UserRequisite) {
    // The sv literal keeps the trailing zero byte, making the value 6 bytes long. A plain C string
    // would stop at 5 and hide a loss of that byte on the way through.
    Tlv in = structure(1084, {text(1085, " name "), text(1086, "value\0"sv)});
    UserRequisite r = UserRequisite::fromTlv(in);
    EXPECT_EQ(r.name, " name ");  // not trimmed
    EXPECT_EQ(r.value, "value\0"sv);
    EXPECT_EQ(r.toTlv(), in);

    EXPECT_EQ(UserRequisite{}.toTlv(), Tlv());
    // With one of the two fields filled, both children are written, the name as an empty text.
    // With both empty, as above, nothing is written.
    Tlv half = UserRequisite{"", "v"}.toTlv();
    EXPECT_EQ(childTags(half), (std::vector<int>{1085, 1086}));
    EXPECT_EQ(UserRequisite::fromTlv(text(1085, "x")), UserRequisite{});  // another tag
}

TEST_F(Requisites, OperationalRequisite) {
    // The outer length is the sum of the children with their 4-byte headers: 5 + 8 + 5 = 18. The
    // date-time, 1273, comes before the data, 1272, so the order is not that of the tag numbers.
    // Tags and lengths are little-endian: 1270 is 0x04F6, stored as F6 04.
    const Bytes expected = {
        0xF6, 0x04, 0x12, 0x00,  // 1270, 18 bytes
        0xF7, 0x04, 0x01, 0x00,  // 1271, 1 byte
        0x05,                    //   identifier 5
        0xF9, 0x04, 0x04, 0x00,  // 1273, 4 bytes
        0x10, 0x2F, 0xBA, 0x65,  //   date-time 0x65BA2F10, little-endian
        0xF8, 0x04, 0x01, 0x00,  // 1272, 1 byte
        'D',                     //   data
    };
    OperationalRequisite r{5, 0x65BA2F10, "D"};
    EXPECT_EQ(r.toTlv().serialize(), expected);
    // Parsing goes through the raw bytes, not the Tlv just built, so the round trip also covers
    // serialization.
    Tlv parsed;
    ASSERT_TRUE(parsed.parse(expected));
    EXPECT_EQ(OperationalRequisite::fromTlv(parsed), r);

    struct Case {
        OperationalRequisite r;
        ResultCode strict, lenient;
        // Being written is separate from passing the check: 65 bytes of data fail both checks yet
        // are still written, whereas a zero date or empty data stops the writing. The lenient form
        // accepts the wholly empty record, and identifier 0 is acceptable by itself.
        bool written;
    } cases[] = {
        {{5, 1, "D"}, ResultCode::Ok, ResultCode::Ok, true},
        {{0, 1, std::string(64, 'x')}, ResultCode::Ok, ResultCode::Ok, true},
        {{0, 1, std::string(65, 'x')}, kRequisiteWrong, kRequisiteWrong, true},
        {{5, 0, "D"}, kRequisiteWrong, kRequisiteWrong, false},
        {{5, 1, ""}, kRequisiteWrong, kRequisiteWrong, false},
        {{}, kRequisiteWrong, ResultCode::Ok, false},
        {{5, 0, ""}, kRequisiteWrong, kRequisiteWrong, false},  // not all empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.r.check(), c.strict) << c.r.data.size();
        EXPECT_EQ(c.r.check(CheckForm::Lenient), c.lenient) << c.r.data.size();
        EXPECT_EQ(c.r.toTlv().isValid(), c.written) << c.r.data.size();
    }
}

// ---- industry requisite ------------------------------------------------------------

TEST_F(Requisites, IndustryRequisiteFromHost) {
    Tlv in = structure(1261, {text(1262, " 7 "), text(1263, "01.02.2024"), text(1264, "N 1 "),
                              text(1265, "\tvalue")});
    // Reading trims spaces and tabs but does not pad the authority: " 7 " becomes "7". The date
    // text becomes local midnight, hence kFeb1.
    IndustryRequisite r = IndustryRequisite::fromTlv(in);
    EXPECT_EQ(r, (IndustryRequisite{"7", kFeb1, "N 1", "value"}));
    // Both industry tags, 1260 and 1261, are accepted on reading and give the same object. Any
    // difference between them lies in the tag that the caller passes to toTlv.
    EXPECT_EQ(IndustryRequisite::fromTlv(Tlv().setStruct(1260, parseTlvList(in))), r);
    EXPECT_EQ(IndustryRequisite::fromTlv(structure(1262, parseTlvList(in))), IndustryRequisite{});

    Tlv out = r.toTlv(IndustryRequisite::kItemTag);
    EXPECT_EQ(out.tag(), 1260);
    EXPECT_EQ(childTags(out), (std::vector<int>{1262, 1263, 1264, 1265}));
    EXPECT_EQ(child(out, 1262), "007");
    EXPECT_EQ(child(out, 1263), "01.02.2024");
    EXPECT_EQ(r.toTlv(IndustryRequisite::kReceiptTag).tag(), 1261);
    // The round trip is not an identity: the authority was "7" in memory, was padded to three
    // digits on writing, and comes back as "007".
    EXPECT_EQ(IndustryRequisite::fromTlv(out), (IndustryRequisite{"007", kFeb1, "N 1", "value"}));
}

TEST_F(Requisites, IndustryRequisiteCheck) {
    // Sits on the limits, authority 72 and a value of 256 bytes, so that adding one to either must
    // fail.
    const IndustryRequisite good{"72", kFeb1, "1", std::string(256, 'v')};
    struct Case {
        const char* what;
        std::function<void(IndustryRequisite&)> change;
        // An authority is one to three digits with a value from 1 to 72, so "0007" fails by its
        // length although its value would do. The lenient form forgives a missing authority or
        // value, but not a missing document date or number.
        ResultCode strict, lenient;
        const char* written;  // 1262 as written, nullptr when not written
    } cases[] = {
        {"limits", [](auto&) {}, ResultCode::Ok, ResultCode::Ok, "072"},
        {"073", [](auto& r) { r.authority = "73"; }, kRequisiteWrong, kRequisiteWrong, nullptr},
        {"072", [](auto& r) { r.authority = "072"; }, ResultCode::Ok, ResultCode::Ok, "072"},
        {"5", [](auto& r) { r.authority = "5"; }, ResultCode::Ok, ResultCode::Ok, "005"},
        {"0", [](auto& r) { r.authority = "000"; }, kRequisiteWrong, kRequisiteWrong, nullptr},
        {"4 digits", [](auto& r) { r.authority = "0007"; }, kRequisiteWrong, kRequisiteWrong,
         nullptr},
        {"not a number", [](auto& r) { r.authority = "7a"; }, kRequisiteWrong, kRequisiteWrong,
         nullptr},
        {"no authority", [](auto& r) { r.authority.clear(); }, kRequisiteWrong, ResultCode::Ok,
         nullptr},
        {"no value", [](auto& r) { r.value.clear(); }, kRequisiteWrong, ResultCode::Ok, nullptr},
        {"long value", [](auto& r) { r.value += 'v'; }, kRequisiteWrong, kRequisiteWrong, nullptr},
        {"no date", [](auto& r) { r.documentDate = 0; }, kRequisiteWrong, kRequisiteWrong, nullptr},
        {"no number", [](auto& r) { r.documentNumber.clear(); }, kRequisiteWrong, kRequisiteWrong,
         nullptr},
        {"long number", [](auto& r) { r.documentNumber = std::string(33, '1'); }, kRequisiteWrong,
         kRequisiteWrong, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one change cannot leak into the next.
        IndustryRequisite r = good;
        c.change(r);
        EXPECT_EQ(r.check(), c.strict) << c.what;
        EXPECT_EQ(r.check(CheckForm::Lenient), c.lenient) << c.what;
        // Writing follows the strict result: a record accepted leniently without its authority or
        // value is still not written.
        Tlv out = r.toTlv(IndustryRequisite::kReceiptTag);
        if (c.written)
            EXPECT_EQ(child(out, 1262), c.written) << c.what;
        else
            EXPECT_FALSE(out.isValid()) << c.what;
    }
    EXPECT_FALSE(good.toTlv(1084).isValid());  // only the two industry tags
}

// ---- supplier and agent data ---------------------------------------------------------

TEST_F(Requisites, SupplierData) {
    Tlv in = structure(1224, {text(1171, " +79123456789"), text(1225, "Supplier "), text(1171, ""),
                              text(1171, "+7(495)000-00-01")});
    // The repeated 1171 phones are collected in order and the empty one is kept, so the list may
    // hold blanks until it is written.
    SupplierData s = SupplierData::fromTlv(in);
    EXPECT_EQ(s.name, "Supplier");
    EXPECT_EQ(s.phones, (std::vector<std::string>{"+79123456789", "", "+7(495)000-00-01"}));
    ASSERT_EQ(s.check(), ResultCode::Ok);
    Tlv out = s.toTlv();
    EXPECT_EQ(childTags(out), (std::vector<int>{1225, 1171, 1171}));  // the empty phone left out
    EXPECT_EQ(parseTlvList(out)[2].asText(), "+7(495)000-00-01");
    // Two phones come back from a list of three, so a supplier with blank phones does not survive
    // a round trip unchanged.
    EXPECT_EQ(SupplierData::fromTlv(out).phones.size(), 2u);

    struct Case {
        SupplierData s;
        // A missing phone has its own result code, while a missing name gives the general one. The
        // lenient form forgives either absence but not a name of 257 bytes or a phone without its
        // plus.
        ResultCode strict, lenient;
    } cases[] = {
        {{"S", {"", " "}}, ResultCode::ItemPhoneMissing, ResultCode::Ok},
        {{"S", {}}, ResultCode::ItemPhoneMissing, ResultCode::Ok},
        {{"", {"+79123456789"}}, kRequisiteWrong, ResultCode::Ok},
        {{std::string(257, 's'), {"+79123456789"}}, kRequisiteWrong, kRequisiteWrong},
        {{std::string(256, 's'), {"+79123456789"}}, ResultCode::Ok, ResultCode::Ok},
        {{"S", {"+79123456789", "79123456789"}}, kRequisiteWrong, kRequisiteWrong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.check(), c.strict) << c.s.name.size();
        EXPECT_EQ(c.s.check(CheckForm::Lenient), c.lenient) << c.s.name.size();
        // The strict check gates the writing, even for data that the lenient form lets through.
        EXPECT_EQ(c.s.toTlv().isValid(), c.strict == ResultCode::Ok);
    }
}

// Valid for every agent type accepted below, since both the full and the brief sets of fields are
// filled. The spaces in the number and the blank first phone in phones1075 are deliberate: writing
// has to remove them.
AgentData fullAgent() {
    AgentData a;
    a.text1026 = "operation";
    a.inn = "77 0708 3893";
    a.text1005 = "address";
    a.text1044 = "operator";
    a.phones1073 = {"+79123456789"};
    a.phones1074 = {"+79123456780"};
    a.phones1075 = {"", "+79123456781"};
    return a;
}

TEST_F(Requisites, AgentDataFromHost) {
    Tlv in = structure(
        1223, {text(1073, "+71"), text(1075, "+72 "), text(1074, "+73"), text(1073, "+74"),
               text(1005, " a"), text(1016, "7707083893  "), text(1026, "b"), text(1044, "c")});
    // Phones are sorted into three lists by tag whatever their order in the input, and repeats of
    // 1073 keep their relative order. Reading does not judge them, and the padding after the
    // taxpayer number is trimmed.
    AgentData a = AgentData::fromTlv(in);
    EXPECT_EQ(a.phones1073, (std::vector<std::string>{"+71", "+74"}));
    EXPECT_EQ(a.phones1074, (std::vector<std::string>{"+73"}));
    EXPECT_EQ(a.phones1075, (std::vector<std::string>{"+72"}));
    EXPECT_EQ(a.text1005, "a");
    EXPECT_EQ(a.inn, kInn10);
    EXPECT_EQ(a.text1026, "b");
    EXPECT_EQ(a.text1044, "c");
    EXPECT_EQ(AgentData::fromTlv(structure(1224, parseTlvList(in))), AgentData{});
}

TEST_F(Requisites, AgentDataWritten) {
    const AgentData a = fullAgent();
    // The type picks the fields. Type 2 leaves out phones1074 although it is filled, and type 8
    // below writes two phone lists and no texts.
    Tlv full = a.toTlv(2);
    EXPECT_EQ(childTags(full), (std::vector<int>{1073, 1075, 1005, 1016, 1026, 1044}));
    EXPECT_EQ(child(full, 1075), "+79123456781");
    EXPECT_EQ(child(full, 1016), "7707083893  ");  // normalised, padded to 12

    Tlv brief = a.toTlv(8);
    EXPECT_EQ(childTags(brief), (std::vector<int>{1073, 1074}));
    // The type must be a single accepted code: 3, which combines 1 and 2, is refused like 0 and
    // the codes from 16 up.
    for (std::uint8_t type : Codes{0, 3, 16, 32, 64})
        EXPECT_FALSE(a.toTlv(type).isValid()) << int(type);

    // Unlike the supplier record, agent data with a bad number is still written, with twelve zeros
    // in its place. A caller that wants it refused has to call check first.
    AgentData bad = a;
    bad.inn = "7707083894";
    EXPECT_EQ(child(bad.toTlv(1), 1016), "000000000000");  // written unchecked
}

TEST_F(Requisites, AgentDataCheck) {
    struct Case {
        const char* what;
        std::function<void(AgentData&)> change;
        // Full is expected for types 1 and 2, brief for 4 and 8. Each ignores fields it does not
        // use: a bad 1075 phone or a bad number passes in the brief form, and a missing 1074 phone
        // passes in the full one.
        ResultCode full, brief;
    } cases[] = {
        {"complete", [](auto&) {}, ResultCode::Ok, ResultCode::Ok},
        {"no 1073 phone", [](auto& a) { a.phones1073 = {""}; }, ResultCode::ItemPhoneMissing,
         ResultCode::ItemPhoneMissing},
        // Phones come first: a missing phone wins over a missing text.
        {"no phone, no text",
         [](auto& a) {
             a.phones1073.clear();
             a.text1005.clear();
         },
         ResultCode::ItemPhoneMissing, ResultCode::ItemPhoneMissing},
        {"bad 1075", [](auto& a) { a.phones1075 = {"8"}; }, kRequisiteWrong, ResultCode::Ok},
        {"no 1074", [](auto& a) { a.phones1074.clear(); }, ResultCode::Ok,
         ResultCode::ItemPhoneMissing},
        {"bad inn", [](auto& a) { a.inn = "7707083894"; }, kRequisiteWrong, ResultCode::Ok},
        {"no 1005", [](auto& a) { a.text1005.clear(); }, kRequisiteWrong, ResultCode::Ok},
        {"long 1005", [](auto& a) { a.text1005 = std::string(257, 'x'); }, kRequisiteWrong,
         ResultCode::Ok},
        {"long 1026", [](auto& a) { a.text1026 = std::string(65, 'x'); }, kRequisiteWrong,
         ResultCode::Ok},
        {"long 1044", [](auto& a) { a.text1044 = std::string(25, 'x'); }, kRequisiteWrong,
         ResultCode::Ok},
        {"1044 at its limit", [](auto& a) { a.text1044 = std::string(24, 'x'); }, ResultCode::Ok,
         ResultCode::Ok},
    };
    for (const Case& c : cases) {
        AgentData a = fullAgent();
        c.change(a);
        for (std::uint8_t t : Codes{1, 2}) EXPECT_EQ(a.check(t), c.full) << c.what;
        for (std::uint8_t t : Codes{4, 8}) EXPECT_EQ(a.check(t), c.brief) << c.what;
    }
    // The data is complete, so the result here can come from the type alone.
    for (std::uint8_t t : Codes{0, 3, 16, 32, 64})
        EXPECT_EQ(fullAgent().check(t), ResultCode::ItemAgentWrong) << int(t);
}

// ---- correction basis ----------------------------------------------------------------

TEST_F(Requisites, CorrectionBasis) {
    // The date is a 32-bit number in this record, not a text like 1263 or 1243.
    CorrectionBasis b =
        CorrectionBasis::fromTlv(structure(1174, {Tlv().setU32(1178, kFeb1), text(1179, " 12 ")}));
    EXPECT_EQ(b, (CorrectionBasis{kFeb1, "12", false}));
    EXPECT_EQ(childTags(b.toTlv()), (std::vector<int>{1178, 1179}));

    b.numberOmitted = true;  // a number given anyway is not written
    EXPECT_EQ(childTags(b.toTlv()), (std::vector<int>{1178}));

    // An empty number passes only when it is declared omitted. Otherwise it needs 1 to 32 bytes,
    // and the date must not be zero in either case.
    struct Case {
        CorrectionBasis b;
        ResultCode rc;
    } cases[] = {
        {{kFeb1, "", true}, ResultCode::Ok},
        {{kFeb1, "", false}, kRequisiteWrong},
        {{0, "12", false}, kRequisiteWrong},
        {{kFeb1, std::string(32, '1'), false}, ResultCode::Ok},
        {{kFeb1, std::string(33, '1'), false}, kRequisiteWrong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.b.check(), c.rc) << c.b.documentNumber.size();
        EXPECT_EQ(c.b.toTlv().isValid(), c.rc == ResultCode::Ok);
    }
}

// ---- customer data -------------------------------------------------------------------

CustomerData foreigner() {
    CustomerData c;
    c.name = "Customer";
    c.birthDate = kFeb1;
    c.documentCode = "31";
    c.documentData = "AB 123456";
    c.citizenship = "643";
    c.address = "somewhere";
    return c;
}

TEST_F(Requisites, CustomerDataFromHost) {
    Tlv in = structure(
        1256, {text(1227, "Name "), text(1228, " 7707083893"), text(1243, "01.02.2024"),
               text(1244, "643"), text(1245, "31"), text(1246, "data"), text(1254, " addr ")});
    // Reading fills both the number and the document fields when both arrive; the choice between
    // them is made later, by check and toTlv.
    CustomerData c = CustomerData::fromTlv(in);
    EXPECT_EQ(c.name, "Name");
    EXPECT_EQ(c.inn, kInn10);
    EXPECT_EQ(c.birthDate, kFeb1);
    EXPECT_EQ(c.citizenship, "643");
    EXPECT_EQ(c.documentCode, "31");
    EXPECT_EQ(c.documentData, "data");
    EXPECT_EQ(c.address, "addr");
    // An unreadable date becomes 0, the same value as no date, so the strict check refuses it when
    // the date is needed.
    EXPECT_EQ(CustomerData::fromTlv(structure(1256, {text(1243, "not a date")})).birthDate, 0u);
}

TEST_F(Requisites, CustomerDataWithTaxpayerNumber) {
    // A valid number replaces the document: birth date, document and citizenship are filled here
    // but not written. The number is padded with two spaces to 12 bytes, and an empty address is
    // dropped without making the record invalid.
    CustomerData c = foreigner();
    c.inn = kInn10;
    ASSERT_EQ(c.check(), ResultCode::Ok);
    Tlv out = c.toTlv();
    EXPECT_EQ(childTags(out), (std::vector<int>{1227, 1228, 1254}));
    EXPECT_EQ(child(out, 1228), "7707083893  ");
    c.address.clear();
    EXPECT_EQ(childTags(c.toTlv()), (std::vector<int>{1227, 1228}));
    c.address = std::string(257, 'a');
    EXPECT_EQ(c.check(), kRequisiteWrong);
}

TEST_F(Requisites, CustomerDataWithDocument) {
    // Without a number the address is left out although it is filled, and citizenship, 1244,
    // follows the document fields instead of keeping tag order.
    Tlv out = foreigner().toTlv();
    EXPECT_EQ(childTags(out), (std::vector<int>{1227, 1243, 1245, 1246, 1244}));
    EXPECT_EQ(child(out, 1243), "01.02.2024");

    CustomerData domestic = foreigner();
    // Document code 21 makes citizenship irrelevant, so "RU" is neither checked nor written. The
    // same text fails under code 31 in the next test.
    domestic.documentCode = "21";
    domestic.citizenship = "RU";  // ignored for a domestic document
    ASSERT_EQ(domestic.check(), ResultCode::Ok);
    EXPECT_EQ(childTags(domestic.toTlv()), (std::vector<int>{1227, 1243, 1245, 1246}));
}

TEST_F(Requisites, CustomerDataCheck) {
    struct Case {
        const char* what;
        std::function<void(CustomerData&)> change;
        // The lenient form forgives absent fields, such as the name or the birth date, but not
        // wrong content. A missing citizenship passes even the strict form.
        ResultCode strict, lenient;
    } cases[] = {
        {"complete", [](auto&) {}, ResultCode::Ok, ResultCode::Ok},
        {"two-letter citizenship", [](auto& c) { c.citizenship = "RU"; }, kRequisiteWrong,
         kRequisiteWrong},
        {"no citizenship", [](auto& c) { c.citizenship.clear(); }, ResultCode::Ok, ResultCode::Ok},
        {"unknown document", [](auto& c) { c.documentCode = "39"; }, kRequisiteWrong,
         kRequisiteWrong},
        {"each set", [](auto& c) { c.documentCode = "40"; }, ResultCode::Ok, ResultCode::Ok},
        {"no name", [](auto& c) { c.name.clear(); }, kRequisiteWrong, ResultCode::Ok},
        {"long name", [](auto& c) { c.name = std::string(257, 'n'); }, kRequisiteWrong,
         kRequisiteWrong},
        {"no birth date", [](auto& c) { c.birthDate = 0; }, kRequisiteWrong, ResultCode::Ok},
        {"no document code", [](auto& c) { c.documentCode.clear(); }, kRequisiteWrong,
         ResultCode::Ok},
        {"no document data", [](auto& c) { c.documentData.clear(); }, kRequisiteWrong,
         ResultCode::Ok},
        {"long document data", [](auto& c) { c.documentData = std::string(65, 'd'); },
         kRequisiteWrong, kRequisiteWrong},
        // A number given decides: it must be valid, and documents do not matter.
        {"bad taxpayer number", [](auto& c) { c.inn = "7707083894"; }, kRequisiteWrong,
         kRequisiteWrong},
        {"number of zeros",
         [](auto& c) {
             // The document data is cleared to tell two outcomes apart: were zeros treated as no
             // number, the lenient form would accept the record. Refusal in both forms shows that
             // the number itself was judged.
             c.inn = "0000000000";
             c.documentData.clear();
         },
         kRequisiteWrong, kRequisiteWrong},
        {"number instead of document",
         [](auto& c) {
             // Birth date and document code are removed to show that a valid number makes them
             // unnecessary, even in the strict form.
             c.inn = kInn10;
             c.birthDate = 0;
             c.documentCode.clear();
         },
         ResultCode::Ok, ResultCode::Ok},
    };
    for (const Case& c : cases) {
        CustomerData d = foreigner();
        c.change(d);
        EXPECT_EQ(d.check(), c.strict) << c.what;
        EXPECT_EQ(d.check(CheckForm::Lenient), c.lenient) << c.what;
        EXPECT_EQ(d.toTlv().isValid(), c.strict == ResultCode::Ok) << c.what;
    }
}

// ---- VAT amounts by rate ------------------------------------------------------------

Tlv vatByRate(std::uint8_t rate, std::int64_t kopecks) {
    // Builds one rate entry directly, without VatAmountByRate, so that the expected values do not
    // depend on the code under test.
    return structure(1119, {Tlv().setByte(1199, rate), Tlv().setVln(1120, kopecks)});
}

TEST_F(Requisites, VatAmountByRate) {
    // The outer length is 5 + 6 = 11. The amount takes just the bytes it needs: 2200 is 0x0898,
    // stored low byte first as 98 08.
    const Bytes expected = {
        0x5F, 0x04, 0x0B, 0x00,  // 1119, 11 bytes
        0xAF, 0x04, 0x01, 0x00,  // 1199, 1 byte
        0x0B,                    //   rate 11
        0x60, 0x04, 0x02, 0x00,  // 1120, 2 bytes
        0x98, 0x08,              //   22.00 as VLN 2200
    };
    VatAmountByRate v{11, Decimal(Decimal::kMoney, 2200)};
    EXPECT_EQ(v.toTlv().serialize(), expected);
    EXPECT_EQ(VatAmountByRate::fromTlv(v.toTlv()), v);

    // A rate outside the accepted set is read as 0, which marks the entry as invalid. 6 and 13 lie
    // just outside, while 7 and 12 are accepted in the next test. A zero amount can be written, a
    // negative one cannot.
    EXPECT_EQ(VatAmountByRate::fromTlv(vatByRate(6, 100)).rate, 0);
    EXPECT_FALSE(VatAmountByRate::fromTlv(vatByRate(13, 100)).isValid());
    EXPECT_FALSE((VatAmountByRate{7, Decimal(Decimal::kMoney, -1)}).toTlv().isValid());
    EXPECT_TRUE((VatAmountByRate{7, Decimal(Decimal::kMoney, 0)}).toTlv().isValid());
}

TEST_F(Requisites, VatAmountsByRate) {
    VatAmountsByRate v;
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(v.toTlv().isValid());
    // Rates are set out of order on purpose: 11 goes in before 7, yet the output lists 7 first,
    // because writing follows the rate and not the order of calls.
    v.set(11, Decimal(Decimal::kMoney, 300));
    v.set(7, Decimal(Decimal::kMoney, 100));
    v.set(7, Decimal(Decimal::kMoney, 200));  // replaces
    v.set(6, Decimal(Decimal::kMoney, 999));  // not one of the newer rates
    EXPECT_EQ(v.toTlv(), structure(1115, {vatByRate(7, 200), vatByRate(11, 300)}));
    EXPECT_EQ(v.amount(7), Decimal(Decimal::kMoney, 200));
    EXPECT_EQ(v.amount(8), std::nullopt);
    // An ignored set leaves no trace: rate 6 reads back as nullopt, just like rate 8, which was
    // never set.
    EXPECT_EQ(v.amount(6), std::nullopt);

    v.set(9, Decimal(Decimal::kMoney, -5));  // one bad slot spoils the record
    EXPECT_FALSE(v.toTlv().isValid());

    // Entries with an unaccepted rate and children with a foreign tag are skipped without spoiling
    // the rest. Of the two entries for rate 12 the last wins, 3 over 1, and writing back gives a
    // sorted structure without duplicates.
    VatAmountsByRate read = VatAmountsByRate::fromTlv(structure(
        1115,
        {vatByRate(12, 1), vatByRate(5, 2), text(1199, "x"), vatByRate(12, 3), vatByRate(8, 4)}));
    EXPECT_EQ(read.amount(12), Decimal(Decimal::kMoney, 3));  // the later one
    EXPECT_EQ(read.amount(8), Decimal(Decimal::kMoney, 4));
    EXPECT_EQ(read.amount(5), std::nullopt);
    EXPECT_EQ(read.toTlv(), structure(1115, {vatByRate(8, 4), vatByRate(12, 3)}));
}

// ---- cashless payments ---------------------------------------------------------------

TEST_F(Requisites, CashlessPayments) {
    CashlessPayments list;
    // Each payment leaves a different text empty, and an empty text is not written: the first
    // gives 1237 without 1238, the second the reverse. The second also sits on the limits, with an
    // amount of one kopeck and a text of 255 bytes.
    list.payments = {{Decimal(Decimal::kMoney, 1500), 1, "card 1234", ""},
                     {Decimal(Decimal::kMoney, 1), 2, "", std::string(255, 'i')}};
    ASSERT_EQ(list.check(), ResultCode::Ok);
    Tlv out = list.toTlv();
    EXPECT_EQ(childTags(out), (std::vector<int>{1235, 1235}));
    EXPECT_EQ(childTags(parseTlvList(out)[0]), (std::vector<int>{1082, 1236, 1237}));
    EXPECT_EQ(childTags(parseTlvList(out)[1]), (std::vector<int>{1082, 1236, 1238}));
    EXPECT_EQ(CashlessPayments::fromTlv(out), list);

    EXPECT_FALSE(CashlessPayments{}.toTlv().isValid());
    // An empty list passes the check but gives no valid Tlv, so a successful check does not
    // promise that there is something to write.
    EXPECT_EQ(CashlessPayments{}.check(), ResultCode::Ok);

    for (auto spoil : std::vector<std::function<void(CashlessPayment&)>>{
             [](auto& p) { p.amount = Decimal(Decimal::kMoney, 0); },
             [](auto& p) { p.amount = Decimal(Decimal::kMoney, -100); },
             [](auto& p) { p.identifiers = std::string(256, 'x'); },
             [](auto& p) { p.info = std::string(256, 'x'); }}) {
        CashlessPayments bad = list;
        // The second payment is spoiled, so a check that stopped after the good first one would be
        // caught.
        spoil(bad.payments[1]);
        EXPECT_EQ(bad.check(), kRequisiteWrong);
    }
}

TEST_F(Requisites, CashlessPaymentFromHost) {
    // The children come in another order than toTlv writes them, and the foreign 1084 is passed
    // over.
    Tlv in = structure(
        1234,
        {structure(1235, {text(1237, " id "), Tlv().setVln(1082, 700), Tlv().setByte(1236, 3)}),
         text(1235, ""), structure(1084, {})});
    CashlessPayments list = CashlessPayments::fromTlv(in);
    ASSERT_EQ(list.payments.size(), 2u);  // an empty 1235 is an empty payment
    EXPECT_EQ(list.payments[0], (CashlessPayment{Decimal(Decimal::kMoney, 700), 3, "id", ""}));
    EXPECT_EQ(list.payments[1], CashlessPayment{});
    // The empty payment is kept, not dropped, so the check refuses the whole list although its
    // first payment was read correctly.
    EXPECT_EQ(list.check(), kRequisiteWrong);
}

}  // namespace
}  // namespace kkt
