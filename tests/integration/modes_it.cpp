// Process modes: the self-check digit and the EEPROM service modes.
#include <gtest/gtest.h>

#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

// Splits at line ends. A last piece without one still counts as a row, and a closing line end adds
// no empty row, so both "A\nB" and "A\nB\n" give two rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(ModesIt, DumpAndErase) {
    KktRoot root;
    // Marks in the first two cells and the last one show that the dump covers the chip from end to
    // end, in order.
    Bytes eeprom(4096, 0xFF);
    eeprom[0] = 0xD1;
    eeprom[1] = 0x07;
    eeprom[4095] = 0x00;
    root.writeFile("/sys/bus/i2c/devices/0-0050/eeprom", eeprom);

    KktProcess dump(root, {"-d"});
    ASSERT_EQ(dump.wait(5000), 0);
    std::string out = dump.output();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], '1');  // self-check digit, no line end
    auto rows = lines(out.substr(1));
    // 4096 bytes over 64 rows leave 64 bytes a row: 128 hex digits in eight groups, with two
    // spaces in each of the seven gaps, 142 characters.
    ASSERT_EQ(rows.size(), 64u);
    for (const auto& r : rows) ASSERT_EQ(r.size(), 128u + 7 * 2) << r;
    EXPECT_EQ(rows[0].substr(0, 18), "D107FFFFFFFFFFFF  ");
    EXPECT_EQ(rows[63].substr(rows[63].size() - 16), "FFFFFFFFFFFFFF00");

    // Erasing prints rows too, but they alone would not prove a write, so the file itself is read
    // back at the end.
    KktProcess erase(root, {"-c"});
    ASSERT_EQ(erase.wait(5000), 0);
    auto erased = lines(erase.output().substr(1));
    ASSERT_EQ(erased.size(), 64u);
    const std::string group(16, 'F');
    const std::string allF = group + "  " + group + "  " + group + "  " + group + "  " + group +
                             "  " + group + "  " + group + "  " + group;
    for (const auto& r : erased) EXPECT_EQ(r, allF);
    EXPECT_EQ(*root.readFile("/sys/bus/i2c/devices/0-0050/eeprom"), Bytes(4096, 0xFF));
}

TEST(ModesIt, MissingEepromDumpsNothing) {
    KktRoot root;
    std::remove(root.path("/sys/bus/i2c/devices/0-0050/eeprom").c_str());
    KktProcess dump(root, {"-d"});
    ASSERT_EQ(dump.wait(5000), 0);
    EXPECT_EQ(dump.output(), "1");
}

}  // namespace
}  // namespace kkt::test
