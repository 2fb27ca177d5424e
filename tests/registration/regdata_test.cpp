#include "registration/regdata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "base/cp866.h"
#include "base/crc.h"
#include "fs/fs_link.h"
#include "registration/registration.h"
#include "tests/fs/fs_standin.h"

namespace kkt {
namespace {

using std::string_view_literals::operator""sv;

// The text goes in exactly as given, with its blanks and NULs, so trimming seen in a test is done
// by the record and not by this helper.
Tlv text(std::uint16_t tag, std::string_view s) {
    return Tlv(tag, toBytes(s));
}
Tlv le32(std::uint16_t tag, std::uint32_t v) {
    return Tlv().setU32(tag, v);
}

// A registration number whose check part fits the INN and the serial.
std::string makeRegNumber(std::string_view ordinal10, std::string_view inn,
                          std::string_view serial) {
    // The serial must have at most 20 characters: the subtraction is unsigned and would wrap for a
    // longer one. The 14-character kSerial gets six zeros in front.
    std::string paddedSerial = std::string(20 - serial.size(), '0') + std::string(serial);
    // A 10-digit INN becomes 12 characters with two leading zeros, so the text under the CRC has
    // 10 + 12 + 20 = 42 characters.
    std::string innPart = inn.size() == 12 ? std::string(inn) : "00" + std::string(inn);
    std::string all = std::string(ordinal10) + innPart + paddedSerial;
    char check[8];
    // A 16-bit CRC is at most 65535, so six digits hold it with at least one leading zero. With
    // the terminating NUL that takes 7 of the 8 bytes, and the whole number comes to 16
    // characters.
    std::snprintf(check, sizeof check, "%06u", crc16(asBytes(all)));
    return std::string(ordinal10) + check;
}

// The last digit is a control digit: the same INN ending in 4 is rejected further down. Both
// constants feed the CRC, so changing one here changes the number that validRegData computes.
constexpr std::string_view kInn = "7707083893";
constexpr std::string_view kSerial = "00106700000042";

// Fills the four fields that the full validity check depends on. Tests take a copy and alter it,
// so one failing check can be put down to one change.
RegData validRegData() {
    RegData r;
    r.kktSerial = kSerial;
    r.userInn = kInn;
    r.regNumber = makeRegNumber("0000000001", kInn, kSerial);
    r.fsNumber = "9999078900001234";
    return r;
}

// ---- applyTlv --------------------------------------------------------------------

TEST(RegDataTlv, EveryTagReachesItsField) {
    // Pairs an item with a predicate over the record, because the target fields differ in type and
    // could not share one expected value.
    struct Case {
        Tlv item;
        std::function<bool(const RegData&)> stored;
    };
    // The blanks around the text values are deliberate: 1009 and 1013 must keep them, while the
    // other texts given with blanks must lose them. Numbers arrive low byte first, so {0x6D, 0x01}
    // for tag 1213 is 0x6D + 0x01 * 256 = 365. The value for 1041 needs the sv literal, since a
    // plain C string would end at the first NUL and the trimming of trailing NULs would go
    // untested.
    const Case cases[] = {
        {Tlv(1001, {1}), [](const RegData& r) { return r.flags == regflag::kAutomatic; }},
        {Tlv(1002, {1}), [](const RegData& r) { return r.flags == regflag::kOffline; }},
        {Tlv(1056, {1}), [](const RegData& r) { return r.flags == regflag::kEncryption; }},
        {text(1009, " addr "), [](const RegData& r) { return r.settlementAddress == " addr "; }},
        {text(1013, " 42 "), [](const RegData& r) { return r.kktSerial == " 42 "; }},
        {text(1017, " 7707083893 "), [](const RegData& r) { return r.ofdInn == kInn; }},
        {text(1018, "7707083893  "), [](const RegData& r) { return r.userInn == kInn; }},
        {text(1021, " Ivanova"), [](const RegData& r) { return r.cashierName == "Ivanova"; }},
        {text(1036, "A-7 "), [](const RegData& r) { return r.automatonNumber == "A-7"; }},
        {text(1037, "123 "), [](const RegData& r) { return r.regNumber == "123"; }},
        {text(1046, " OFD"), [](const RegData& r) { return r.ofdName == "OFD"; }},
        {text(1048, "Shop\t"), [](const RegData& r) { return r.userName == "Shop"; }},
        {text(1060, " nalog.ru"), [](const RegData& r) { return r.fnsSite == "nalog.ru"; }},
        {Tlv(1062, {0x21}), [](const RegData& r) { return r.taxSystems == 0x21; }},
        {text(1117, "a@b.c "), [](const RegData& r) { return r.senderEmail == "a@b.c"; }},
        {text(1187, " Hall"), [](const RegData& r) { return r.settlementPlace == "Hall"; }},
        {text(1188, "012 "), [](const RegData& r) { return r.kktVersion == "012"; }},
        {Tlv(1189, {4}), [](const RegData& r) { return r.kktFfdVersion == 4; }},
        {Tlv(1190, {3}), [](const RegData& r) { return r.fsFfdVersion == 3; }},
        {text(1203, " 500100732259"),
         [](const RegData& r) { return r.cashierInn == "500100732259"; }},
        {Tlv(1209, {4}), [](const RegData& r) { return r.ffdVersion == 4; }},
        {Tlv(1213, {0x6D, 0x01}), [](const RegData& r) { return r.keyResourceDays == 365; }},
        {text(1274, " x "), [](const RegData& r) { return r.extraRegAttribute == "x"; }},
        {Tlv(1275, {0x20, 0, 0x20}),
         [](const RegData& r) {
             return r.extraRegData == Bytes{0x20, 0, 0x20};
         }},
        {le32(1290, 0x10124), [](const RegData& r) { return r.usageFlags == 0x10124u; }},
        {le32(1205, 0x80000001), [](const RegData& r) { return r.changeReasons == 0x80000001; }},
        {le32(1012, 1700000000), [](const RegData& r) { return r.regDateTime == 1700000000u; }},
        {le32(1040, 77), [](const RegData& r) { return r.fdNumber == 77u; }},
        {text(1041, "9999078900001234\0\0"sv),
         [](const RegData& r) { return r.fsNumber == "9999078900001234"; }},
        {le32(1077, 0xDEADBEEF), [](const RegData& r) { return r.fiscalSign == 0xDEADBEEF; }},
    };
    for (const Case& c : cases) {
        // A fresh record per case lets the flag predicates compare the whole mask with a single
        // bit.
        RegData r;
        r.applyTlv(c.item);
        EXPECT_TRUE(c.stored(r)) << "tag " << c.item.tag();
    }
}

TEST(RegDataTlv, WrongSizesStoreZeroOrClearTheFlag) {
    RegData r;
    // All three flags start set, so an item that was merely ignored would leave its bit behind and
    // fail the check.
    r.flags = regflag::kAutomatic | regflag::kOffline | regflag::kEncryption;
    r.applyTlv(Tlv(1001, {2}));     // one byte, but not 1
    r.applyTlv(Tlv(1002, {1, 0}));  // two bytes
    r.applyTlv(Tlv(1056, {}));
    EXPECT_EQ(r.flags, 0u);

    r.applyTlv(Tlv(1012, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}));  // low half of 8 bytes
    EXPECT_EQ(r.regDateTime, 0x04030201u);
    // A value too short for the field overwrites the previous one with zero; the time stored just
    // above is not kept.
    r.applyTlv(Tlv(1012, {1, 2, 3}));
    EXPECT_EQ(r.regDateTime, 0u);

    // The fields below get a nonzero value first, so that storing zero can be told apart from
    // doing nothing.
    r.fdNumber = 5;
    r.applyTlv(Tlv(1040, {1, 2, 3, 4, 5, 6}));  // the 6-byte form is the fiscal sign's alone
    EXPECT_EQ(r.fdNumber, 0u);
    r.keyResourceDays = 9;
    r.applyTlv(Tlv(1213, {1, 2, 3, 4}));
    EXPECT_EQ(r.keyResourceDays, 0);
    r.taxSystems = 1;
    r.applyTlv(Tlv(1062, {1, 1}));
    EXPECT_EQ(r.taxSystems, 0);
}

TEST(RegDataTlv, SixByteFiscalSignReadsItsLastFourBytesBigEndian) {
    RegData r;
    // The first two bytes, 0xEE and 0xFF, are skipped. Reading the rest low byte first would give
    // 0x04030201 instead.
    r.applyTlv(Tlv(1077, {0xEE, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(r.fiscalSign, 0x01020304u);
}

TEST(RegDataTlv, UnlistedTagsAndLowerLevelsIgnoreWhatIsNotTheirs) {
    RegData r;
    r.applyTlv(Tlv(1157, {1, 2, 3, 4}));  // asked of the FS, then dropped
    r.applyTlv(text(1008, "buyer@x.ru"));
    EXPECT_EQ(r, RegData());

    // The lower levels store only their own tags.
    IncomingReg in;
    // Tags 1013 and 1040 do have fields in RegData, yet at this level they must leave the object
    // equal to a default one.
    in.applyTlv(text(1013, "42"));
    in.applyTlv(le32(1040, 7));
    EXPECT_EQ(in, IncomingReg());
    CoreRegData core;
    // CoreRegData takes the serial but not the FS number. Comparing with a record that has only
    // the serial shows that 1041 left no trace.
    core.applyTlv(text(1041, "FS"));
    core.applyTlv(text(1013, "42"));
    EXPECT_EQ(core.kktSerial, "42");
    CoreRegData expected;
    expected.kktSerial = "42";
    EXPECT_EQ(core, expected);
}

TEST(RegDataTlv, ListClearsFirstOnlyWhenAskedAndLaterItemsWin) {
    RegData r = validRegData();
    // Items are applied in list order, so for a repeated tag the last one stays.
    r.applyTlvList({text(1048, "First"), text(1048, "Second")}, false);
    EXPECT_EQ(r.userName, "Second");
    EXPECT_EQ(r.kktSerial, kSerial);  // kept

    // With the flag set, the serial, INN and numbers from validRegData must all be gone, leaving
    // only the name from this list.
    r.applyTlvList({text(1048, "Third")}, true);
    RegData expected;
    expected.userName = "Third";
    EXPECT_EQ(r, expected);

    // The clear goes through the object's own level, also from a base reference.
    RegData full = validRegData();
    // Called through the base type with an empty list, the clear must still reset the fields that
    // RegData adds, such as the FS number. A clear limited to the base part would leave them
    // filled.
    IncomingReg& base = full;
    base.applyTlvList({}, true);
    EXPECT_EQ(full, RegData());
}

// ---- checks ----------------------------------------------------------------------

TEST(RegDataCheck, ValidTripleAndEachMissingPart) {
    RegData r = validRegData();
    EXPECT_TRUE(r.isValid());
    // The qualified call bypasses any override, so the narrower check runs on the same object.
    EXPECT_TRUE(static_cast<const CoreRegData&>(r).CoreRegData::isValid());

    // The number without its leading zeros, and the INN with blanks, still pass.
    RegData shortNumber = r;
    // Cutting nine characters from the 16 removes only the zeros in front of the ordinal's 1 and
    // leaves seven characters. The check has to pad the number again before it compares the CRC.
    shortNumber.regNumber = r.regNumber.substr(9);  // "1" + check part
    shortNumber.userInn = "7707 083893";
    EXPECT_TRUE(shortNumber.isValid());

    // Each change breaks one part of the triple. With the other serial, for example, the number is
    // still well formed, but its check part was computed over a serial ending in 42, not 43.
    struct Case {
        const char* name;
        std::function<void(RegData&)> spoil;
    } cases[] = {
        {"no serial", [](RegData& d) { d.kktSerial.clear(); }},
        {"no user INN", [](RegData& d) { d.userInn.clear(); }},
        {"no registration number", [](RegData& d) { d.regNumber.clear(); }},
        {"other serial", [](RegData& d) { d.kktSerial = "00106700000043"; }},
        {"wrong INN control digit", [](RegData& d) { d.userInn = "7707083894"; }},
        {"check part not digits", [](RegData& d) { d.regNumber = "0000000001ABCDEF"; }},
        {"serial longer than 20", [](RegData& d) { d.kktSerial = std::string(21, '1'); }},
    };
    for (const Case& c : cases) {
        RegData d = r;
        c.spoil(d);
        EXPECT_FALSE(d.isValid()) << c.name;
    }

    // Valid registration parameters without the report's FS number.
    RegData noFs = r;
    // The FS number is required by the full check only, so the same record fails there and passes
    // the core check.
    noFs.fsNumber.clear();
    EXPECT_FALSE(noFs.isValid());
    EXPECT_TRUE(static_cast<const CoreRegData&>(noFs).CoreRegData::isValid());
}

TEST(RegDataCheck, ValueSemantics) {
    RegData a = validRegData();
    a.extraRegData = {1, 2, 3};
    RegData b = a;
    EXPECT_EQ(a, b);
    // Changing one byte in the copy must not reach the source; if both shared one buffer, they
    // would still compare equal.
    b.extraRegData[0] = 9;
    EXPECT_NE(a, b);
    b = a;
    // Equality has to cover inherited fields too, not just those RegData declares itself.
    b.changeReasons = 1;  // a field of the lowest level
    EXPECT_NE(a, b);
    // After the move only the target is examined, as the content of b is no longer something to
    // rely on.
    RegData moved = std::move(b);
    EXPECT_EQ(moved.changeReasons, 1u);
    EXPECT_EQ(moved.fsNumber, a.fsNumber);
}

// ---- printed names ---------------------------------------------------------------

TEST(RegDataNames, TaxSystemsUsageReasonsVersions) {
    // 0x09 has bits 0 and 3 set, which select the first and fourth names of the full list below.
    // The expected texts are CP866 bytes, matching what the functions return.
    EXPECT_EQ(taxSystemsText(0x09), "ОСН, ЕНВД"_cp866);
    EXPECT_EQ(taxSystemsText(0x3F), "ОСН, УСН доход, УСН доход-расход, ЕНВД, ЕСХН, ПАТЕНТ"_cp866);
    // Bits 6 and 7 have no name and add nothing, not even a separator.
    EXPECT_EQ(taxSystemsText(0xC0), "");
    EXPECT_TRUE(taxSystemNames(0).empty());

    EXPECT_TRUE(usageFlagNames(0).empty());
    // All 17 low bits are set but 13 names are expected, so some bits yield no name. Three names
    // occur twice, and the comparison covers both order and repeats, so the result must not be
    // sorted or made unique.
    std::vector<std::string_view> names = usageFlagNames(0x1FFFF);
    std::vector<std::string_view> expected = {"ПРИНТЕР В АВТОМАТЕ"_cp866,
                                              "АС БСО"_cp866,
                                              "ККТ ДЛЯ ИНТЕРНЕТ"_cp866,
                                              "ПОДАКЦИЗНЫЕ ТОВАРЫ"_cp866,
                                              "ТМТ"_cp866,
                                              "ККТ ДЛЯ УСЛУГ"_cp866,
                                              "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"_cp866,
                                              "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866,
                                              "ЛОМБАРД"_cp866,
                                              "СТРАХОВАНИЕ"_cp866,
                                              "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866,
                                              "ЛОМБАРД"_cp866,
                                              "СТРАХОВАНИЕ"_cp866};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(changeReasonsText(0), "");
    // A reason is printed as its bit position plus one: 0x5 has bits 0 and 2, giving 1 and 3, and
    // bit 31 gives 32.
    EXPECT_EQ(changeReasonsText(0x5), "1, 3");
    EXPECT_EQ(changeReasonsText(0x80000000), "32");

    EXPECT_EQ(ffdVersionName(1), "1.05");
    // Codes without a name, here 2 in the middle and 5 past the end, give an empty text.
    EXPECT_EQ(ffdVersionName(2), "");
    EXPECT_EQ(ffdVersionName(3), "1.1");
    EXPECT_EQ(ffdVersionName(4), "1.2");
    EXPECT_EQ(ffdVersionName(5), "");
}

TEST(RegDataNames, UsageFlagsFromTheModeBytes) {
    // Apart from the two zero results, the rows set one mode bit at a time and the last row is
    // their union. The literal rows add up to 0x8000 + 0x10000 + 0x4000 = 0x1C000, which leaves
    // 0x3F66 of 0x1FF66 for the named constants.
    struct Case {
        std::uint8_t mode, extended;
        std::uint32_t usage;
    } cases[] = {
        {0, 0, 0},
        {0x07, 0, 0},  // encryption, offline, automatic are flags, not usage
        {0x08, 0, usage::kServices},
        {0x10, 0, usage::kStrictForms},
        {0x20, 0, usage::kInternet},
        {0x40, 0, 0x8000},
        {0x80, 0, 0x10000},
        {0, 0x01, usage::kExcise},
        {0, 0x02, usage::kGambling},
        {0, 0x04, usage::kLottery},
        {0, 0x08, usage::kPrinterInAutomaton},
        {0, 0x10, usage::kMarked},
        {0, 0x20, usage::kPawnshop},
        {0, 0x40, usage::kInsurance},
        {0, 0x80, 0x4000},
        {0xFF, 0xFF, 0x1FF66},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usageFlagsFromModes(c.mode, c.extended), c.usage)
            << int(c.mode) << " " << int(c.extended);
    // Ties the constant to the function: it must equal the set of usage bits that the two mode
    // bytes can produce, so a new mapping has to change both.
    EXPECT_EQ(usage::kFromModes, usageFlagsFromModes(0xFF, 0xFF));
}

// ---- rebuilt from the FS ---------------------------------------------------------

// Report 0 (the current registration) is asked for by the tag alone.
std::uint16_t tagOf(const Bytes& frame) {
    FsReq r;
    r.parse(frame);
    return r.data().size() == 2 ? loadLe16(r.data(), 0) : 0;
}

TEST(RegDataFromFs, MissingParametersStayEmpty) {
    // The FS knows the serial, the INN, the FS number and the fiscal sign in
    // its 6-byte form; it has no other parameter (FS error 8).
    test::FsStandIn fs([](const Bytes& frame) {
        std::uint16_t tag = tagOf(frame);
        Tlv item;
        switch (tag) {
            case 1013:
                item = text(tag, "00106700000042");
                break;
            case 1018:
                item = text(tag, "7707083893  ");
                break;
            case 1041:
                item = text(tag, "9999078900001234");
                break;
            case 1077:
                // The last four bytes, high byte first, are 0x3039 = 0x30 * 256 + 0x39 = 12345,
                // the fiscal sign expected below.
                item = Tlv(tag, {0, 0, 0, 0, 0x30, 0x39});
                break;
            case 1157:
                // This parameter is answered successfully, but the record has no place for it, so
                // the expected record shows nothing of it.
                item = Tlv(tag, Bytes(40, 1));
                break;
            default:
                // Error 8 for one parameter must not fail the whole read: the result is still
                // expected to be ok, and the matching field keeps its default.
                return test::reply(0x08);
        }
        return test::reply(0, item.serialize());
    });
    FsLink link(fs.port());
    const auto items = link.readRegParams(0);
    // This has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(items.ok());
    RegData r = regDataFromParams(*items);

    RegData expected;
    expected.kktSerial = "00106700000042";
    expected.userInn = "7707083893";
    expected.fsNumber = "9999078900001234";
    expected.fiscalSign = 12345;
    EXPECT_EQ(r, expected);
    EXPECT_FALSE(r.isValid());  // no registration number
}

}  // namespace
}  // namespace kkt
