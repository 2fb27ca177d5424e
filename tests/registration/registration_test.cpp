#include "registration/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc.h"

namespace kkt {
namespace {

const Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- ModelData -----------------------------------------------------------------

TEST(ModelData, ZeroRecordReadsDefaultsAndIsNotValid) {
    auto m = ModelData::fromEeprom(Bytes(ModelData::kSize, 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->modelCode(), 2001);
    EXPECT_EQ(m->modelVariant(), 65u);
    EXPECT_EQ(m->modelName(), "KORVANT TRM-57K");
    EXPECT_EQ(m->versionText(), "012");
    EXPECT_EQ(m->serialText(), "");
    EXPECT_FALSE(m->isValid());
}

TEST(ModelData, DefaultRecordBytes) {
    Bytes b = ModelData().bytes();
    ASSERT_EQ(b.size(), 70u);
    Bytes expected(70, 0);
    expected[0] = 0xD1;  // 2001
    expected[1] = 0x07;
    expected[2] = 65;  // variant
    std::string name = "KORVANT TRM-57K";
    std::copy(name.begin(), name.end(), expected.begin() + 26);
    std::copy_n("012", 3, expected.begin() + 58);
    EXPECT_EQ(b, expected);
}

TEST(ModelData, EepromSizeAndErasedBytes) {
    EXPECT_FALSE(ModelData::fromEeprom(Bytes(69, 0)));
    EXPECT_FALSE(ModelData::fromEeprom(Bytes(71, 0)));

    // An erased chip: the text areas read empty, the integers stay as read.
    auto m = ModelData::fromEeprom(Bytes(70, 0xFF));
    ASSERT_TRUE(m);
    Bytes b = m->bytes();
    for (std::size_t i = 0; i < 70; ++i)
        EXPECT_EQ(b[i], (i >= 6 && i < 66) ? 0x00 : 0xFF) << "offset " << i;
    EXPECT_EQ(m->modelCode(), 0xFFFF);
    EXPECT_EQ(m->modelVariant(), 65u);  // top bit set
    EXPECT_EQ(m->integrityCode(), 0xFFFFFFFFu);
    EXPECT_EQ(m->modelName(), "KORVANT TRM-57K");
    EXPECT_FALSE(m->isValid());
}

TEST(ModelData, SealedRecordAndItsChecks) {
    ModelData m;
    m.setSerial("1234567890");
    ASSERT_TRUE(m.sealIntegrity(kKey));
    EXPECT_EQ(m.integrityCode(), crc32(asBytes("20011234567890" + asText(kKey))));
    EXPECT_EQ(m.integrityCode(), 0x8F0D56B3u);
    EXPECT_TRUE(m.isValid());

    // The round trip through the EEPROM keeps it.
    auto back = ModelData::fromEeprom(m.bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);

    // A letter in the serial spoils it even with the code in place.
    Bytes raw = m.bytes();
    raw[6 + 3] = 'A';
    EXPECT_FALSE(ModelData::fromEeprom(raw)->isValid());
    // So does an erased integrity code.
    raw = m.bytes();
    std::fill(raw.begin() + 66, raw.end(), 0xFF);
    EXPECT_FALSE(ModelData::fromEeprom(raw)->isValid());
}

TEST(ModelData, SealRefusals) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::uint32_t variant;
        const char* serial;
    };
    const Case cases[] = {
        {"no serial", 2001, 65, ""},
        {"model code 0", 0, 65, "1"},
        {"variant 0", 2001, 0, "1"},
        {"variant top bit", 2001, 0x80000041u, "1"},
    };
    for (const auto& c : cases) {
        ModelData m;
        m.setModelCode(c.code);
        m.setModelVariant(c.variant);
        m.setSerial(c.serial);
        Bytes before = m.bytes();
        EXPECT_FALSE(m.sealIntegrity(kKey)) << c.what;
        EXPECT_EQ(m.bytes(), before) << c.what;
    }
    // A 21-character serial is never stored, so there is nothing to seal.
    ModelData m;
    m.setSerial(std::string(21, '1'));
    EXPECT_EQ(m.serialText(), "");
    EXPECT_FALSE(m.sealIntegrity(kKey));
    EXPECT_EQ(m.integrityCode(), 0u);
}

TEST(ModelData, TextFields) {
    ModelData m;
    // A full serial has no NUL and reads back whole.
    m.setSerial("12345678901234567890");
    EXPECT_EQ(m.serialText(), "12345678901234567890");
    // A shorter one replaces it entirely.
    m.setSerial("42");
    EXPECT_EQ(m.serialText(), "42");

    m.setModelName("NAME");
    m.setModelName(std::string(33, 'X'));  // too long: ignored
    EXPECT_EQ(m.modelName(), "NAME");
    m.setModelName(std::string(32, 'Y'));
    EXPECT_EQ(m.modelName(), std::string(32, 'Y'));  // no NUL, no overrun into version

    m.setVersion("123456789");  // too long: ignored
    EXPECT_EQ(m.versionText(), "012");
    m.setVersion("2");
    EXPECT_EQ(m.versionText(), "2");
    m.setVersion("");
    EXPECT_EQ(m.versionText(), "012");
}

// ---- number rules --------------------------------------------------------------

TEST(Inn, NormalizeAndValidate) {
    EXPECT_EQ(normalizeInn(" 77 07\t083\n893 "), "7707083893");
    EXPECT_EQ(normalizeInn("000000000000"), "");
    EXPECT_EQ(normalizeInn("1000000000001"), "");
    EXPECT_EQ(normalizeInn("100000000"), "100000000");

    struct Case {
        const char* inn;
        bool valid;
    };
    const Case cases[] = {
        {"7707083893", true},     // 10 digits, control digit 3
        {"7707083894", false},    // wrong control digit
        {"500100732259", true},   // 12 digits, both control digits right
        {"500100732258", false},  // second control digit wrong
        {"500100732249", false},  // first control digit wrong
        {"0000000000", false},    // not greater than zero
        {"000000000000", false},
        {"770708389", false},    // 9 characters
        {"77070838930", false},  // 11 characters
        {"A707083893", false},   // does not begin with a number
        {"77070:3893", false},   // non-digit inside
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidInn(c.inn), c.valid) << c.inn;
}

TEST(Inn, ForFs) {
    EXPECT_EQ(innForFs(""), "000000000000");
    EXPECT_EQ(innForFs("7707083893"), "7707083893  ");
    EXPECT_EQ(innForFs("500100732259"), "500100732259");
    EXPECT_EQ(innForFs("7707083894"), "");
}

// Check parts computed with CRC-16/CCITT-FALSE over ordinal + INN + serial.
constexpr const char* kInn10 = "7707083893";
constexpr const char* kSerial = "00000000001234567890";
constexpr const char* kReg10 = "0000000001015814";
constexpr const char* kInn12 = "500100732259";
constexpr const char* kReg12 = "0000000001039117";

TEST(RegNumber, Validate) {
    struct Case {
        const char* reg;
        const char* inn;
        const char* serial;
        bool valid;
    };
    const Case cases[] = {
        {kReg10, kInn10, kSerial, true},
        {"1015814", kInn10, kSerial, true},             // leading zeros left out
        {kReg10, kInn10, "1234567890", true},           // serial padded to 20
        {kReg12, kInn12, "1234567890", true},           // 12-digit INN goes in as is
        {"0000000001015815", kInn10, kSerial, false},   // wrong check part
        {kReg10, kInn10, "1234567891", false},          // other serial
        {kReg10, "7707083894", kSerial, false},         // invalid INN
        {"015814", kInn10, kSerial, false},             // 6 characters
        {"00000000001015814", kInn10, kSerial, false},  // 17 characters
        {"00000000010158AB", kInn10, kSerial, false},   // still a number at the start: CRC decides
        {"0000000001ABCDEF", kInn10, kSerial, false},   // check part not a number
        {kReg10, kInn10, "123456789012345678901", false},  // serial too long: not 42 characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidRegNumber(c.reg, c.inn, c.serial), c.valid) << c.reg << " " << c.serial;
}

TEST(RegNumber, NormalizeAndForFs) {
    EXPECT_EQ(normalizeRegNumber("1015814", kInn10, kSerial), kReg10);
    EXPECT_EQ(normalizeRegNumber("1015815", kInn10, kSerial), "");
    EXPECT_EQ(regNumberForFs("1015814", kInn10, kSerial), std::string(kReg10) + "    ");
    EXPECT_EQ(regNumberForFs("1015815", kInn10, kSerial), "");
}

TEST(TrimField, Cases) {
    using namespace std::string_literals;
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  AB  ", "AB"}, {" AB", "AB"},      {"AB\0\0"s, "AB"}, {"\0 A B\t\n"s, "A B"},
        {"   ", "   "},   {"\0\0"s, "\0\0"s}, {"", ""},          {"AB", "AB"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimField(c.in), c.out) << "[" << c.in << "]";
}

}  // namespace
}  // namespace kkt
