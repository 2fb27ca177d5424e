// Configuration commands and the serial-number command through kktd.
#include <gtest/gtest.h>

#include <ctime>

#include "base/bytes.h"
#include "kkt/build_config.h"
#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

// Starts kktd with an emulated printer for each test, sends it commands through a host client and
// checks the result codes, the reply data and the files left under the device's root. Most
// commands here carry a login header, built by login or admin, in front of their own data. Every
// test has its own Device, so a setting, clock or serial number changed in one does not reach
// another; within a test the order of calls matters, as later checks rely on earlier writes.
class ConfigIt : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.startWithPrinter();
        client = dev.client();  // once kktd listens
        // A fatal failure here makes gtest skip the test body, so no test runs against a kktd that
        // is not answering yet.
        ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not answer";
    }

    // Login header: cashier number, password (LE), then the command's data.
    static Bytes login(std::uint8_t number, std::uint32_t password, Bytes rest = {}) {
        // The header takes five bytes: login(3, 77, {1}) gives 03 4D 00 00 00 01.
        ByteWriter w;
        w.u8(number).u32(password).bytes(rest);
        return w.take();
    }
    static Bytes admin(Bytes rest = {}) {
        return login(20, build::kAdminPassword, std::move(rest));
    }

    // A missing reply is recorded as a failure and replaced by code 0xFFFF, which no test expects,
    // so callers can compare the code without checking for an empty result.
    tools::Reply call(std::uint16_t code, const Bytes& data) {
        auto r = client.call(code, data, 0, 10000);
        EXPECT_TRUE(r) << "no reply to " << code;
        return r ? *r : tools::Reply{0xFFFF, 0, {}, {}};
    }

    // Must stay above client, which is initialised from it; members are built in this order and
    // destroyed in reverse.
    Device dev;
    tools::HostClient client = dev.client();
};

TEST_F(ConfigIt, LoginRules) {
    struct Case {
        const char* what;
        std::uint16_t code;
        Bytes data;
        std::uint16_t want;
    };
    // A header of four bytes or a number outside 1 to 20 gives 275, except 255, the service login.
    // A well-formed header that does not match gives 274. Only after the login do the command's
    // own data count: 276 for an unknown setting, 278 for a missing one.
    const Case cases[] = {
        {"header too short", 320, Bytes{20, 30, 0, 0}, 275},
        {"number 0", 320, login(0, 30, {1}), 275},
        {"number 21", 320, login(21, 30, {1}), 275},
        {"wrong password", 320, login(20, 31, {1}), 274},
        {"inactive cashier", 320, login(3, 0, {1}), 274},
        {"service login", 320, login(255, build::kServiceAccessCode, {1}), 0},
        {"wrong service code", 320, login(255, 1, {1}), 274},
        {"257 checks the right first", 257, login(5, 1, {1, 20}), 14},
        {"unknown setting", 320, admin({9}), 276},
        {"no setting number", 320, admin(), 278},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.code, c.data).code, c.want) << c.what;
}

TEST_F(ConfigIt, SettingsRoundTripThroughTheFiles) {
    EXPECT_EQ(call(320, admin({1})).data, Bytes{0});
    EXPECT_EQ(call(321, admin({1, 1})).code, 0);
    EXPECT_EQ(call(320, admin({1})).data, Bytes{1});
    // The new value is in the file as soon as the write has been answered, with no restart needed.
    EXPECT_EQ(*dev.root.readFile("/nv/FR_SETTINGS"), Bytes{1});
    EXPECT_EQ(call(321, admin({1})).code, 278);

    EXPECT_EQ(call(450, admin({2, 1, 2, 3, 4})).code, 0);
    EXPECT_EQ(call(449, admin({2})).data, (Bytes{1, 2, 3, 4}));
    // Field 1 was not written here, so 60 is its initial value and shows that writing field 2 left
    // it alone.
    EXPECT_EQ(call(449, admin({1})).data, Bytes{60});
}

TEST_F(ConfigIt, CashierRecords) {
    auto rec = call(257, admin({1, 20}));
    ASSERT_EQ(rec.code, 0);
    ASSERT_EQ(rec.data.size(), 345u);
    EXPECT_EQ(rec.data[0], 20);
    EXPECT_EQ(loadLe32(rec.data, 1), 0x1FFFu);

    // Give cashier 3 a password and the receipt right, then log in with it.
    Bytes record(345, 0);
    // The rest of the record stays zero. Rights and password are little-endian, so a value below
    // 256 needs only its first byte.
    record[0] = 3;
    record[1] = 0x10;  // rights
    record[5] = 77;    // password
    const std::string name = "Ivanova";
    std::copy(name.begin(), name.end(), record.begin() + 13);
    record[269] = 'I';
    record[301] = '7';
    record[302] = '7';
    Bytes write = admin({1});
    write.insert(write.end(), record.begin(), record.end());
    auto w = call(258, write);
    EXPECT_EQ(w.code, 0);
    EXPECT_EQ(w.data, record);  // the data after the header and the kind byte
    EXPECT_EQ(call(320, login(3, 77, {1})).code, 0);
    // The login itself is good, as the call before shows, so the answer is 14 for the missing
    // right and not 274.
    EXPECT_EQ(call(321, login(3, 77, {1, 1})).code, 14);  // lacks right 4

    // One byte short, 344 instead of 345: the record is refused for its length.
    Bytes shortRecord = admin({1});
    shortRecord.insert(shortRecord.end(), record.begin(), record.end() - 1);
    EXPECT_EQ(call(258, shortRecord).code, 278);
}

TEST_F(ConfigIt, ClockReadAndSet) {
    auto now = call(259, {});
    ASSERT_EQ(now.code, 0);
    ASSERT_EQ(now.data.size(), 4u);
    EXPECT_NEAR(static_cast<double>(loadLe32(now.data)), static_cast<double>(std::time(nullptr)),
                5);

    // An hour ahead: the register's clock moves through the offset file.
    const std::uint32_t ahead = static_cast<std::uint32_t>(std::time(nullptr) + 3600);
    ByteWriter t;
    t.u32(ahead);
    auto set = call(260, admin(t.data()));
    EXPECT_EQ(set.code, 0);
    EXPECT_EQ(set.data, t.data());
    // Read back with a new command, since the reply to 260 only repeats the data sent. The 5
    // seconds allow for the time between the calls.
    EXPECT_NEAR(static_cast<double>(loadLe32(call(259, {}).data)), ahead, 5);

    ByteWriter old;
    old.u32(1000000000);  // 2001: before the build
    EXPECT_EQ(call(260, admin(old.data())).code, 279);
    EXPECT_EQ(call(260, admin({1, 2, 3})).code, 278);
}

TEST_F(ConfigIt, SerialNumberOnce) {
    // The refusals come first because an accepted number closes the command for good. Letters, an
    // empty number and 21 digits, one more than fit, all give 278.
    EXPECT_EQ(call(319, admin(toBytes("12A"))).code, 278);
    EXPECT_EQ(call(319, admin()).code, 278);
    EXPECT_EQ(call(319, admin(toBytes("123456789012345678901"))).code, 278);
    EXPECT_EQ(call(319, login(255, build::kServiceAccessCode, toBytes("1"))).code, 14);

    EXPECT_EQ(call(319, admin(toBytes("00000000000000012345"))).code, 0);
    // A valid number, refused only because one is already set.
    EXPECT_EQ(call(319, admin(toBytes("1"))).code, 280);
    auto model = call(305, {});
    ASSERT_EQ(model.code, 0);
    ASSERT_EQ(model.data.size(), 70u);
    EXPECT_EQ(loadLe16(model.data), 2001);
    EXPECT_EQ(asText(ByteView(model.data).subspan(6, 20)), "00000000000000012345");
    auto eeprom = dev.root.readFile("/sys/bus/i2c/devices/0-0050/eeprom");
    ASSERT_TRUE(eeprom);
    // The reply matches the start of the EEPROM byte for byte, so the number was stored there and
    // not just kept in memory.
    EXPECT_TRUE(std::equal(model.data.begin(), model.data.end(), eeprom->begin()));
}

}  // namespace
}  // namespace kkt::test
