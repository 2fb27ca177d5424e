/*
 * Checks how the text of a scanned marking code is recognised and split into a product code and
 * check elements, and how a marking record stores the outcome. Tables of short codes probe the
 * edges of each format, then very long inputs and noise probe robustness. The remaining tests
 * cover the TLV forms of product codes and fractions, in both directions, and the short mark
 * printed for a check result. Recognition and validity are separate questions here: a blank code
 * is recognised as unknown, yet its record is not valid.
 */
#include "fiscaldata/marking.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace kkt {
namespace {

using namespace std::literals;

const std::string kGtin = "0104600439931256";  // "01" and 14 digits
const std::string kSerial = "21ABC123";        // "21" and six characters
// The GS1 group separator, which ends an element of variable length. As a string of its own it
// also keeps the escape short: written straight before "91EE06", the hex digits would be read as
// part of the escape.
const std::string kGs = "\x1D";
// The closing "=" matters. Element 92 is accepted only up to a padded end, so the same kind of
// text without padding leaves the code at kGs1 instead of kGs1Checked.
const std::string kBase64 = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=";

// Concatenates the piece the given number of times; the long inputs further down are built with
// it.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- recognition ----------------------------------------------------------------

TEST(Marking, Recognition) {
    // 8 + 23 + 37 characters make 68. The product code is the 23 characters after the first eight,
    // so each part has its own look to show a wrong offset.
    const std::string code68 =
        "HEADER12"
        "ABCDEFGHIJKLMNOPQRSTUVW" +
        std::string(37, 'Z');
    // 14 + 136 characters make 150, and the first 14 are the product code.
    const std::string code150 = "ABCDEFGHIJKLMN" + std::string(136, '7');
    struct Case {
        std::string text;
        std::uint16_t kind;  // 0: nothing recognised, the product code left at 1300
        // An unknown code is cut to its first 32 characters. A code of 29 is rewritten: its 14
        // digits get "01" in front, "21" and the next 11 characters follow, and the last four are
        // dropped. For GS1 codes it is the GTIN and serial without the check elements; the two
        // need not touch. With an extra "01" in front, the GTIN takes 01046004399312, the leftover
        // 56 is skipped, and the serial is still found.
        std::string value;
        // Differs from the text where something was stripped: one leading group separator, or the
        // blanks around a GS1 code. Blanks around an unknown code stay.
        std::optional<std::string> code = {};  // when not the text itself
        // A GS1 code counts as checked with both 91 and a padded 92, or with a 93 of four
        // characters. When it does not, even a 91 that is present is reported as empty.
        std::string e91 = {}, e92 = {}, e93 = {};
    } cases[] = {
        // EAN-8, EAN-13, ITF-14 around their lengths and check digits.
        {"96385074", codekind::kEan8, "96385074"},
        {"96385075", codekind::kUnknown, "96385075"},
        {"9638507", codekind::kUnknown, "9638507"},
        {"963850740", codekind::kUnknown, "963850740"},
        {"4006381333931", codekind::kEan13, "4006381333931"},
        {"4006381333932", codekind::kUnknown, "4006381333932"},
        {"400638133393", codekind::kUnknown, "400638133393"},
        {"14006381333938", codekind::kItf14, "14006381333938"},
        {"14006381333939", codekind::kUnknown, "14006381333939"},
        {"140063813339380", codekind::kUnknown, "140063813339380"},

        // GS1 element strings.
        {kGtin + kSerial + kGs + "91EE06" + kGs + "92" + kBase64,
         codekind::kGs1Checked,
         kGtin + kSerial,
         {},
         "EE06",
         kBase64},
        {kGtin + kSerial + kGs + "93AbC!",
         codekind::kGs1Checked,
         kGtin + kSerial,
         {},
         "",
         "",
         "AbC!"},
        {kGtin + kSerial + kGs + "91EE06", codekind::kGs1, kGtin + kSerial},
        {kGtin + kSerial + kGs + "91EE06" + kGs + "92YWJj", codekind::kGs1, kGtin + kSerial},
        {kGtin + kSerial + kGs + "91ee06" + kGs + "92YWJj\nZGVm\nZ2g=",
         codekind::kGs1Checked,
         kGtin + kSerial,
         {},
         "ee06",
         "YWJj\nZGVm\nZ2g="},
        // The first "92" has no padded end; the search goes on to the next one.
        {kGtin + kSerial + kGs + "91EE06" + kGs + "92929292AB==",
         codekind::kGs1Checked,
         kGtin + kSerial,
         {},
         "EE06",
         "9292AB=="},
        // The serial stops at 20 characters, so 93 follows it.
        {kGtin + "21" + std::string(20, 'S') + "93WXYZ",
         codekind::kGs1Checked,
         kGtin + "21" + std::string(20, 'S'),
         {},
         "",
         "",
         "WXYZ"},
        {kGtin + "21" + kGs + "93ABCD", codekind::kGs1Checked, kGtin + "21", {}, "", "", "ABCD"},
        // The leftmost "01" with 14 digits after it is the GTIN.
        {"01" + kGtin + kSerial, codekind::kGs1, "0101046004399312" + kSerial},
        {" \t" + kGtin + kSerial + "\r\n", codekind::kGs1, kGtin + kSerial, kGtin + kSerial},
        {kGtin + kGs + "93AbC!", codekind::kUnknown, kGtin + kGs + "93AbC!"},

        // 29 characters: 14 digits, then GS1 characters.
        {"04600439931256JgXJ5.TMRP3crYP", codekind::kCode29, "010460043993125621JgXJ5.TMRP3"},
        {"04600439931256JgXJ5.TMRP3crY", codekind::kUnknown, "04600439931256JgXJ5.TMRP3crY"},
        {"04600439931256JgXJ5.TMRP3crYPQ", codekind::kUnknown, "04600439931256JgXJ5.TMRP3crYPQ"},
        {"0460043993125AJgXJ5.TMRP3crYP", codekind::kUnknown, "0460043993125AJgXJ5.TMRP3crYP"},
        {"04600439931256JgXJ5#TMRP3crYP", codekind::kUnknown, "04600439931256JgXJ5#TMRP3crYP"},

        // 20 characters XX-XXXXXX-XXXXXXXXXX, upper case only.
        {"AB-123456-1234567890", codekind::kCode20, "AB-123456-1234567890"},
        {"AB-123456-123456789", codekind::kUnknown, "AB-123456-123456789"},
        {"AB-123456-12345678901", codekind::kUnknown, "AB-123456-12345678901"},
        {"Ab-123456-1234567890", codekind::kUnknown, "Ab-123456-1234567890"},
        {"\xA0"
         "B-123456-1234567890",
         codekind::kUnknown,
         "\xA0"
         "B-123456-1234567890"},

        // 68 and 150 characters of A-Z and 0-9.
        {code68, codekind::kCode68, "ABCDEFGHIJKLMNOPQRSTUVW"},
        {code68.substr(1), codekind::kUnknown, code68.substr(1, 32)},
        {code68.substr(0, 67) + "z", codekind::kUnknown, code68.substr(0, 32)},
        {code150, codekind::kCode150, "ABCDEFGHIJKLMN"},
        {code150.substr(1), codekind::kUnknown, code150.substr(1, 32)},
        {code150.substr(0, 149) + "\xE0", codekind::kUnknown, code150.substr(0, 32)},

        // One leading group separator goes; what else is unknown stays as sent.
        {kGs + "4006381333931", codekind::kEan13, "4006381333931", "4006381333931"},
        {kGs + kGs + "4006381333931", codekind::kUnknown, kGs + "4006381333931",
         kGs + "4006381333931"},
        {" 4006381333932 ", codekind::kUnknown, " 4006381333932 "},
        {"   ", codekind::kUnknown, "   "},
        {std::string(40, 'x'), codekind::kUnknown, std::string(32, 'x')},
        {"\0\x1D\xFF"s, codekind::kUnknown, "\0\x1D\xFF"s},
        {kGs, 0, "", ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const RecognisedCode r = recognizeMarkingCode(c.text);
        // The codes hold control characters, NUL and bytes above 127, so the trace prints them
        // escaped.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(r.recognised, c.kind != 0);
        // An empty text, or a lone separator that is stripped to nothing, is not recognised,
        // though its kind still reads as unknown. The two fields have to be checked separately.
        EXPECT_EQ(r.productCode.kind, c.kind == 0 ? codekind::kUnknown : c.kind);
        EXPECT_EQ(r.productCode.value, c.value);
        EXPECT_EQ(r.code, c.code.value_or(c.text));
        EXPECT_EQ(r.element91, c.e91);
        EXPECT_EQ(r.element92, c.e92);
        EXPECT_EQ(r.element93, c.e93);
    }
}

// Codes far longer than any real one, built to make a backtracking matcher
// work hard, and plain noise.
TEST(Marking, HugeAndOddCodes) {
    constexpr std::size_t k64K = 64 * 1024;
    // A sound GTIN, serial and separator, so the matcher gets past the beginning and meets the
    // repeated part in the search for elements 91 and 92.
    const std::string head = kGtin + kSerial + kGs;
    struct Case {
        const char* name;
        std::string text;
        std::uint16_t kind;
    } cases[] = {
        {"92 over and over", head + "91EE06" + repeat("92", k64K / 2), codekind::kGs1},
        {"one long 92",
         head + "91EE06" + "92" + repeat("AAAA\n", k64K / 5) + "AB==", codekind::kGs1Checked},
        {"GTIN one short, again and again", repeat("01" + std::string(13, '7') + "x", k64K / 16),
         codekind::kUnknown},
        {"21 without end", kGtin + repeat("21", k64K / 2), codekind::kGs1},
        {"separators and NUL", repeat("\x1D\0"s, k64K / 2), codekind::kUnknown},
    };
    for (const Case& c : cases) {
        // Only the kind is compared, with a short name in the message, so that a failure does not
        // print 64 KB of text.
        const RecognisedCode r = recognizeMarkingCode(c.text);
        EXPECT_EQ(r.productCode.kind, c.kind) << c.name;
    }
    // 65536 / 5 is 13107 in integers, so the element holds 65535 characters of repeated lines plus
    // the four of "AB==". Line breaks inside base64 are kept and counted.
    EXPECT_EQ(recognizeMarkingCode(cases[1].text).element92.size(), k64K / 5 * 5 + 4);

    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(k64K, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    const RecognisedCode r = recognizeMarkingCode(noise);
    EXPECT_EQ(r.productCode.kind, codekind::kUnknown);
    // One leading separator is stripped even from an unknown code, so the expected text depends on
    // the first random byte. Nothing else may change, blanks at either end included.
    const std::string sent = noise[0] == '\x1D' ? noise.substr(1) : noise;
    EXPECT_EQ(r.code, sent);
    EXPECT_EQ(r.productCode.value, sent.substr(0, 32));
}

// ---- the record -----------------------------------------------------------------

TEST(Marking, RecordRecognitionReplacesOnlyTheCode) {
    MarkingRecord rec;
    // Unit and check result do not come from the code text. They are set first to show that
    // neither recognition below resets them.
    rec.unit = 0;
    rec.checkResult = 15;
    rec.recognise(kGtin + kSerial + kGs + "91EE06" + kGs + "92" + kBase64);
    ASSERT_EQ(rec.productCode.kind, codekind::kGs1Checked);
    EXPECT_TRUE(rec.recognised);

    // An EAN-13 has no check elements, so 91 and 92 of the earlier GS1 code must be emptied, or
    // they would be paired with the wrong product.
    rec.recognise("4006381333931");
    EXPECT_EQ(rec.code, "4006381333931");
    EXPECT_EQ(rec.productCode, (ProductCode{codekind::kEan13, "4006381333931"}));
    EXPECT_EQ(rec.element91, "");
    EXPECT_EQ(rec.element92, "");
    EXPECT_EQ(rec.unit, 0);
    EXPECT_EQ(rec.checkResult, 15);

    rec.recognise("");
    EXPECT_FALSE(rec.recognised);
    EXPECT_EQ(rec.code, "");
}

TEST(Marking, RecordValidity) {
    struct Case {
        std::string code;
        std::uint16_t kind;
        // Valid means a code with at least one character that is not blank, and a kind from 1300
        // to 1309 or from 1320 to 1325. Tab, line ends and NUL count as blank.
        bool valid;
    } cases[] = {
        {"4006381333931", codekind::kEan13, true},
        {"x", 1299, false},
        {"x", 1300, true},
        {"x", 1309, true},
        {"x", 1310, false},
        {"x", 1319, false},
        {"x", 1320, true},  // only ever from the host
        {"x", 1325, true},
        {"x", 1326, false},
        {"", 1300, false},
        // Blanks are kept as the code but are no code at all.
        {"   ", 1300, false},
        {" \t\0\r\n"s, 1300, false},
    };
    for (const Case& c : cases) {
        MarkingRecord rec;
        rec.code = c.code;
        rec.productCode.kind = c.kind;
        EXPECT_EQ(rec.isValid(), c.valid) << testing::PrintToString(c.code) << " " << c.kind;
    }
    MarkingRecord blank;
    blank.recognise("  ");
    EXPECT_TRUE(blank.recognised);
    EXPECT_FALSE(blank.isValid());
}

// ---- product code ---------------------------------------------------------------

TEST(Marking, ProductCodeWireForm) {
    // Tags and lengths are 16 bits, low byte first: 1163 is 0x048B and goes out as 8B 04. The
    // outer 12 is the child's four header bytes plus eight digits. The kind is not a field of its
    // own, since the child's tag carries it.
    const Bytes expected = {
        0x8B, 0x04,  // tag 1163
        0x0C, 0x00,  // length 12
        0x15, 0x05,  // child tag 1301
        0x08, 0x00,  // length 8
        '9',  '6',  '3', '8', '5', '0', '7', '4',
    };
    const Tlv t = ProductCode{codekind::kEan8, "96385074"}.toTlv();
    EXPECT_EQ(t.serialize(), expected);
    EXPECT_EQ(ProductCode::fromTlv(t), (ProductCode{codekind::kEan8, "96385074"}));
}

// Reading takes the kind from the first child's tag and the value from its text, with blanks and
// trailing NUL removed. Later children are ignored. Two bytes cannot hold a child header of four,
// so that case ends like the empty structure, as unknown with an empty value.
TEST(Marking, ProductCodeFromTlv) {
    auto s1163 = [](const TlvList& children) { return Tlv().setStruct(1163, children); };
    struct Case {
        const char* name;
        Tlv tlv;
        ProductCode expected;
    } cases[] = {
        {"host kind, padded text", s1163({Tlv().setText(1323, " ABC\0"sv)}), {1323, "ABC"}},
        {"first child counts",
         s1163({Tlv().setText(1302, "4006381333931"), Tlv().setText(1301, "96385074")}),
         {1302, "4006381333931"}},
        {"no children", s1163({}), {1300, ""}},
        {"not a structure", Tlv(1163, {0x01, 0x02}), {1300, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(ProductCode::fromTlv(c.tlv), c.expected) << c.name;
}

// ---- fractions ------------------------------------------------------------------

TEST(Marking, Fractions) {
    struct Case {
        std::int64_t numerator, denominator;
        // Valid means strictly between zero and one with both parts positive. 2/2 is refused, and
        // so is -1/-2, although it equals one half.
        bool valid;
        const char* text;
    } cases[] = {
        {1, 2, true, "1/2"},    {999, 1000, true, "999/1000"}, {2, 2, false, "2/2"},
        {0, 5, false, "0/5"},   {3, 2, false, "3/2"},          {1, 0, false, "1/0"},
        {-1, 2, false, "-1/2"}, {-1, -2, false, "-1/-2"},
    };
    for (const Case& c : cases) {
        const Fraction f{c.numerator, c.denominator};
        EXPECT_EQ(f.isValid(), c.valid) << c.text;
        // The text is formed for invalid fractions too, so a caller that prints must ask isValid
        // first.
        EXPECT_EQ(f.text(), c.text);
        const Tlv t = f.toTlv();
        if (c.valid) {
            EXPECT_EQ(t.tag(), Fraction::kTag);
            EXPECT_EQ(Fraction::fromTlv(t), f) << c.text;
        } else {
            // An invalid fraction turns into an empty Tlv, not an error, so callers can tell it by
            // the missing tag.
            EXPECT_EQ(t, Tlv()) << c.text;
        }
    }
}

TEST(Marking, FractionFromTlv) {
    const Bytes alt = {
        0x9C, 0x05,  // tag 1292
        0x0A, 0x00,  // length 10
        0x0D, 0x05,  // 1293 numerator
        0x01, 0x00,  // length 1
        0x03,        // 3
        0x0E, 0x05,  // 1294 denominator
        0x01, 0x00,  // length 1
        0x08,        // 8
    };
    Tlv t;
    // The ten bytes are two children, each with four header bytes and a single value byte, so the
    // fraction reads as 3/8.
    ASSERT_TRUE(t.parse(alt));
    EXPECT_EQ(Fraction::fromTlv(t), (Fraction{3, 8}));

    // A missing part reads as 0, which gives 0/300, a fraction that isValid refuses. 300 does not
    // fit one byte, so this also covers a longer VLN.
    const Tlv onlyDenominator = Tlv().setStruct(1291, {Tlv().setVln(1294, 300)});
    EXPECT_EQ(Fraction::fromTlv(onlyDenominator), (Fraction{0, 300}));
    EXPECT_EQ(Fraction::fromTlv(Tlv(1291, {})), Fraction{});
}

// ---- printed mark ---------------------------------------------------------------

TEST(Marking, MarkText) {
    // A result of 0 still prints a mark. An operation holds that value until a check result is
    // loaded, so marked goods that were not checked print [M]. Values outside the known sets print
    // nothing.
    struct Case {
        std::uint8_t result;
        std::string_view mark;
    } cases[] = {
        {1, "[M-]"}, {5, "[M-]"},  {7, "[M-]"}, {17, "[M-]"}, {0, "[M]"}, {3, "[M]"}, {16, "[M]"},
        {19, "[M]"}, {15, "[M+]"}, {2, ""},     {4, ""},      {18, ""},   {255, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(markText(c.result), c.mark) << int(c.result);
}

}  // namespace
}  // namespace kkt
