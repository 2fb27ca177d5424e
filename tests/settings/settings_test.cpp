/*
 * Runs the device settings, printer settings and cashier store against real files under the test
 * process's root, checking both the values handed back and the raw bytes on disk. Device settings
 * and cashier logins are answered from caches held for the whole process, so several tests rewrite
 * a file behind the cache to tell which calls look at the disk and which do not. Files and caches
 * outlive a single test, so a test that depends on a starting state removes or rewrites the file
 * and reloads or clears the cache first. The last part caps the file size to make a save fail
 * half-way, then expects the old content to be intact.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "base/cp866.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

namespace fs = std::filesystem;

// The stores find their files under the process's root.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

// A file that cannot be opened gives an empty result, the same as an empty file, so tests that
// care about the difference ask whether the file exists.
Bytes fileBytes(std::string_view fixed) {
    std::ifstream in(platform::path(fixed), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Writes straight to the disk without telling the stores, so their caches keep the old values. The
// stream closes on return, which puts the bytes in the file before the next call reads it.
void putFile(std::string_view fixed, const Bytes& b) {
    fs::create_directories(fs::path(platform::path(fixed)).parent_path());
    std::ofstream out(platform::path(fixed), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Removing a file that is not there is no error, so a test can call this whatever ran before it.
void removeFile(std::string_view fixed) {
    fs::remove(platform::path(fixed));
}

// ---- device settings --------------------------------------------------------

TEST(FrSettings, DefaultsSaveAndFileByte) {
    // The whole folder goes, not just the file, so that the save below has to create it.
    fs::remove_all(fs::path(platform::path(platform::kFrSettingsFile)).parent_path());
    EXPECT_EQ(FrSettings::reload().roundingMode, 0);

    // This is a copy: setValue changes only the copy, and get() shows the new value once save has
    // succeeded.
    FrSettings s = FrSettings::get();
    ASSERT_TRUE(s.setValue(1, Bytes{1}));
    ASSERT_TRUE(FrSettings::save(s));  // also makes the missing folder
    EXPECT_EQ(fileBytes(platform::kFrSettingsFile), Bytes{0x01});
    EXPECT_EQ(FrSettings::get().roundingMode, 1);
    EXPECT_EQ(FrSettings::get().value(1), Bytes{0x01});

    // The cache stands until reloaded.
    putFile(platform::kFrSettingsFile, {0x02});
    EXPECT_EQ(FrSettings::get().roundingMode, 1);
    EXPECT_EQ(FrSettings::reload().roundingMode, 2);
    EXPECT_EQ(FrSettings::get().roundingMode, 2);
}

TEST(FrSettings, OnlySettingOneExists) {
    FrSettings s;
    EXPECT_TRUE(s.value(0).empty());
    EXPECT_TRUE(s.value(2).empty());
    EXPECT_FALSE(s.setValue(2, Bytes{1}));
    // Setting 1 needs at least one byte, so empty data is refused although the number is valid.
    EXPECT_FALSE(s.setValue(1, Bytes{}));
    EXPECT_TRUE(s.setValue(1, Bytes{7, 8}));  // extra bytes ignored
    EXPECT_EQ(s.roundingMode, 7);
}

TEST(FrSettings, SaveToUnwritablePathChangesNothing) {
    removeFile(platform::kFrSettingsFile);
    // A folder at the file's path stops the write even when the tests run as root, whom permission
    // bits would not stop.
    fs::create_directories(platform::path(platform::kFrSettingsFile));  // a folder in the way
    // The reload fills the cache from the present state, so the comparison after the failed save
    // shows that the refused value 9 did not reach it.
    FrSettings before = FrSettings::reload();
    FrSettings s;
    s.roundingMode = 9;
    EXPECT_FALSE(FrSettings::save(s));
    EXPECT_EQ(FrSettings::get(), before);
    // The folder has to go, or later saves of the device settings in this process would fail too.
    fs::remove(platform::path(platform::kFrSettingsFile));
}

// ---- printer settings -------------------------------------------------------

TEST(PrinterSettings, DefaultsRoundTripAndFileBytes) {
    removeFile(platform::kPrinterSettingsFile);
    EXPECT_EQ(PrinterSettings::load(), (PrinterSettings{60, 0}));

    PrinterSettings s = PrinterSettings::load();
    ASSERT_TRUE(s.setValue(2, Bytes{1, 2, 3, 4}));
    // The four bytes are little-endian: 01 02 03 04 becomes 0x04030201. The file keeps them in the
    // same order after the width byte, five bytes in all.
    EXPECT_EQ(s.printerValue2, 0x04030201u);
    ASSERT_TRUE(s.save());
    EXPECT_EQ(fileBytes(platform::kPrinterSettingsFile), (Bytes{60, 1, 2, 3, 4}));

    PrinterSettings back = PrinterSettings::load();  // as after a restart
    EXPECT_EQ(back.value(1), Bytes{60});
    EXPECT_EQ(back.value(2), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(back.value(3).empty());
}

TEST(PrinterSettings, ShortFileKeepsWidthOnly) {
    // The width byte is there, but the second value needs four bytes and finds two, so it stays at
    // 0 instead of being built from part of them.
    putFile(platform::kPrinterSettingsFile, {80, 1, 2});
    EXPECT_EQ(PrinterSettings::load(), (PrinterSettings{80, 0}));
    putFile(platform::kPrinterSettingsFile, {});
    EXPECT_EQ(PrinterSettings::load(), (PrinterSettings{60, 0}));
}

TEST(PrinterSettings, SetValue) {
    PrinterSettings s;
    // The print width is shared by the process. 58 differs from both the default 60 and the 80 set
    // next, so the checks can tell which step changed it.
    setDefaultPaperWidth(58);
    ASSERT_TRUE(s.setValue(1, Bytes{80}));
    EXPECT_EQ(s.paperWidth, 80);
    EXPECT_EQ(defaultPaperWidth(), 58);  // the print format waits for the save
    ASSERT_TRUE(s.save());
    EXPECT_EQ(defaultPaperWidth(), 80);

    struct Case {
        std::uint8_t number;
        Bytes bytes;
    };
    // Value 1 needs at least one byte and value 2 at least four; numbers 0 and 3 do not exist. A
    // refusal must leave the object at its defaults.
    const Case refused[] = {
        {1, {}}, {2, {}}, {2, {1, 2, 3}}, {3, {1}}, {0, {1}},
    };
    for (const auto& c : refused) {
        PrinterSettings t;
        EXPECT_FALSE(t.setValue(c.number, c.bytes)) << int(c.number) << " " << c.bytes.size();
        EXPECT_EQ(t, PrinterSettings{});
    }
}

// ---- cashier records ---------------------------------------------------------

Cashier sample(std::uint8_t number) {
    // A complete record that counts as active for numbers 1 to 20. The password is held twice, as
    // a number and as text, and both have to be filled. The rights add up to 208, or 0xD0.
    Cashier c;
    c.number = number;
    c.rights = 16 | 64 | 128;
    c.password = 1234;
    c.name = "IVANOV";
    c.shortName = "iv";
    c.passwordText = "1234";
    c.inn = "7707083893";
    return c;
}

TEST(Cashier, EncodeLayout) {
    // The areas follow one another: number 1, rights 4, password 4, unused 4, name 256, short name
    // 32, password text 32 and INN 12, which makes 345 bytes.
    Bytes r = sample(3).encode();
    ASSERT_EQ(r.size(), 345u);
    EXPECT_EQ(r[0], 3);                                                         // number
    EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 5), (Bytes{0xD0, 0, 0, 0}));     // rights 208
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 9), (Bytes{0xD2, 0x04, 0, 0}));  // 1234
    EXPECT_EQ(Bytes(r.begin() + 9, r.begin() + 13), Bytes(4, 0));               // unused
    // The explicit length makes the comparison include the terminating zero, where a plain literal
    // would stop before it.
    EXPECT_EQ(asText(ByteView(r).subspan(13, 7)), std::string("IVANOV\0", 7));
    EXPECT_EQ(asText(ByteView(r).subspan(269, 3)), std::string("iv\0", 3));
    EXPECT_EQ(asText(ByteView(r).subspan(301, 5)), std::string("1234\0", 5));
    EXPECT_EQ(asText(ByteView(r).subspan(333, 12)), std::string("7707083893\0\0", 12));
    EXPECT_EQ(Cashier::decode(r), sample(3));
}

TEST(Cashier, TextsCutToTheirAreas) {
    Cashier c = sample(1);
    // The name area is 256 bytes and keeps its last one for the terminator, so 300 characters come
    // back as 255. The 32-byte areas keep 31 in the same way.
    c.name = std::string(300, 'N');
    c.shortName = std::string(40, 'S');
    c.passwordText = std::string(40, '9');
    c.inn = "1234567890123";
    auto back = Cashier::decode(c.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, std::string(255, 'N'));
    EXPECT_EQ(back->shortName, std::string(31, 'S'));
    EXPECT_EQ(back->passwordText, std::string(31, '9'));
    EXPECT_EQ(back->inn, "123456789012");  // 12 bytes, no terminator

    // A record with no terminators at all still stops each text in its area.
    Bytes full(345, 'x');
    // The first byte makes the cashier number 120, and decode still accepts the record: it does
    // not check the number's range. fromHostBytes does.
    auto odd = Cashier::decode(full);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->name.size(), 255u);
    EXPECT_EQ(odd->shortName.size(), 31u);
    EXPECT_EQ(odd->passwordText.size(), 31u);
    EXPECT_EQ(odd->inn.size(), 12u);
}

TEST(Cashier, FromHostBytes) {
    EXPECT_TRUE(Cashier::fromHostBytes(sample(5).encode()));
    EXPECT_FALSE(Cashier::fromHostBytes(Bytes(344, 0)));
    Bytes longer = sample(5).encode();
    longer.push_back(0);
    EXPECT_FALSE(Cashier::fromHostBytes(longer));
    // The length is right here, so it is the number outside 1 to 20 that causes the refusal.
    EXPECT_FALSE(Cashier::fromHostBytes(sample(0).encode()));
    EXPECT_FALSE(Cashier::fromHostBytes(sample(21).encode()));
    EXPECT_FALSE(Cashier::decode(Bytes{}));
}

TEST(Cashier, Checks) {
    struct Case {
        const char* what;
        Cashier c;
        bool active;
    };
    // Changes one field of a complete record, so a case that turns inactive has a single cause.
    auto with = [](auto change) {
        Cashier c = sample(4);
        change(c);
        return c;
    };
    const Case cases[] = {
        {"complete", sample(4), true},
        {"number 0", sample(0), false},
        {"number 21", sample(21), false},
        {"no password", with([](Cashier& c) { c.password = 0; }), false},
        {"no rights", with([](Cashier& c) { c.rights = 0; }), false},
        {"no name", with([](Cashier& c) { c.name.clear(); }), false},
        {"no short name", with([](Cashier& c) { c.shortName.clear(); }), false},
        {"no password text", with([](Cashier& c) { c.passwordText.clear(); }), false},
        {"no INN is fine", with([](Cashier& c) { c.inn.clear(); }), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c.isActive(), c.active) << c.what;

    Cashier c = sample(4);
    // All the bits asked for must be present: 208 contains 16 and 64 but not 32, so the second
    // question fails although 16 matches.
    EXPECT_TRUE(c.hasRights(16 | 64));
    EXPECT_FALSE(c.hasRights(16 | 32));
    EXPECT_EQ(c.effectiveRights(), c.rights);
    EXPECT_FALSE(c.isAdministrator());
    // Slot 20 is the administrator whatever its rights field says: with only 2 stored, the
    // effective rights are still all 13 bits, 0x1FFF.
    c.number = 20;
    c.rights = 2;
    EXPECT_TRUE(c.isAdministrator());
    EXPECT_EQ(c.effectiveRights(), 0x1FFFu);
}

// ---- cashier store -------------------------------------------------------------

class CashierStoreTest : public ::testing::Test {
  protected:
    // The order matters. ensureExists keeps a store it finds, so the old file must go first, and a
    // cache left by an earlier test would answer logins from records no longer on file.
    void SetUp() override {
        removeFile(platform::kCashiersFile);
        CashierStore::clearCache();
        ASSERT_TRUE(CashierStore::ensureExists());
    }
};

TEST_F(CashierStoreTest, DefaultStoreBytes) {
    Bytes file = fileBytes(platform::kCashiersFile);
    ASSERT_EQ(file.size(), 20u * 345u);
    // Record n starts at (n - 1) * 345, so slot 2 is at byte 345. Unused slots are zero except for
    // their own number.
    for (std::size_t n = 1; n <= 19; ++n) {
        Bytes expected(345, 0);
        expected[0] = static_cast<std::uint8_t>(n);
        EXPECT_EQ(Bytes(file.begin() + (n - 1) * 345, file.begin() + n * 345), expected) << n;
    }
    ByteView admin = ByteView(file).subspan(19 * 345, 345);
    const auto pw = build::kAdminPassword;
    const std::string pwText = std::to_string(pw);
    Bytes expected(345, 0);
    expected[0] = 20;
    expected[1] = 0xFF;  // rights 8191
    expected[2] = 0x1F;
    expected[5] = static_cast<std::uint8_t>(pw);
    std::string_view name = "СИС. АДМИНИСТРАТОР"_cp866;
    // One byte per character shows that the text is in CP866; in UTF-8 its 16 Cyrillic letters
    // would take two bytes each, 34 in all.
    ASSERT_EQ(name.size(), 18u);
    std::copy(name.begin(), name.end(), expected.begin() + 13);
    expected[269] = 's';
    expected[270] = 'u';
    std::copy(pwText.begin(), pwText.end(), expected.begin() + 301);
    EXPECT_EQ(Bytes(admin.begin(), admin.end()), expected);
}

TEST_F(CashierStoreTest, FreshStoreLogins) {
    Cashier out;
    EXPECT_TRUE(CashierStore::loginCheck(20, build::kAdminPassword, out));
    EXPECT_TRUE(out.isAdministrator());
    EXPECT_EQ(out.shortName, "su");
    EXPECT_FALSE(CashierStore::loginCheck(20, build::kAdminPassword + 1, out));
    for (std::uint8_t n = 1; n <= 19; ++n) {
        // An empty slot stores password 0, so comparing passwords alone would admit this login. It
        // must be refused because the record is not active, yet the record is still handed back in
        // out.
        EXPECT_FALSE(CashierStore::loginCheck(n, 0, out)) << int(n);
        EXPECT_EQ(out.number, n);
    }
    EXPECT_FALSE(CashierStore::loginCheck(0, 0, out));
    EXPECT_FALSE(CashierStore::loginCheck(21, 0, out));
}

TEST_F(CashierStoreTest, EnsureExistsKeepsAStore) {
    ASSERT_TRUE(CashierStore::write(sample(2)));
    ASSERT_TRUE(CashierStore::ensureExists());
    Cashier out;
    ASSERT_TRUE(CashierStore::read(2, out));
    EXPECT_EQ(out, sample(2));
}

TEST_F(CashierStoreTest, WriteReadAndCache) {
    Cashier c = sample(7);
    c.name = std::string(300, 'N');
    ASSERT_TRUE(CashierStore::write(c));
    Cashier out;
    ASSERT_TRUE(CashierStore::read(7, out));
    EXPECT_EQ(out.name.size(), 255u);
    EXPECT_TRUE(CashierStore::loginCheck(7, 1234, out));
    EXPECT_EQ(out.name.size(), 255u);  // the cache holds the stored form

    // read forces the number of the slot asked for.
    Bytes file = fileBytes(platform::kCashiersFile);
    // Slot 7 starts at 6 * 345 = 2070, and its first byte is the number.
    file[6 * 345] = 99;
    putFile(platform::kCashiersFile, file);
    ASSERT_TRUE(CashierStore::read(7, out));
    EXPECT_EQ(out.number, 7);

    // Logins use the cache; read looks at the file.
    file[6 * 345 + 5] = 0;  // password 1234 -> 1024
    putFile(platform::kCashiersFile, file);
    EXPECT_TRUE(CashierStore::loginCheck(7, 1234, out));
    ASSERT_TRUE(CashierStore::read(7, out));
    EXPECT_EQ(out.password, 1024u);
    // A write replaces the cache entry.
    c = sample(7);
    c.password = 55;
    ASSERT_TRUE(CashierStore::write(c));
    EXPECT_FALSE(CashierStore::loginCheck(7, 1234, out));
    EXPECT_TRUE(CashierStore::loginCheck(7, 55, out));
}

TEST_F(CashierStoreTest, RefusalsAndMissingFile) {
    Cashier out;
    EXPECT_FALSE(CashierStore::read(0, out));
    EXPECT_FALSE(CashierStore::read(21, out));
    EXPECT_FALSE(CashierStore::write(sample(0)));
    EXPECT_FALSE(CashierStore::write(sample(21)));

    removeFile(platform::kCashiersFile);
    EXPECT_FALSE(CashierStore::read(1, out));
    EXPECT_FALSE(CashierStore::write(sample(1)));
    // A write only replaces a record in an existing store; creating the file is left to
    // ensureExists.
    EXPECT_FALSE(platform::fileExists(platform::path(platform::kCashiersFile)));
    EXPECT_FALSE(CashierStore::loginCheck(1, 1234, out));

    // A truncated file: the record past its end does not read.
    putFile(platform::kCashiersFile, Bytes(345 * 3 + 10, 0));
    // The file has 1045 bytes. Record 3 ends at 1035 and is complete, while record 4 has only 10
    // bytes left.
    EXPECT_TRUE(CashierStore::read(3, out));
    EXPECT_FALSE(CashierStore::read(4, out));
    EXPECT_FALSE(CashierStore::loginCheck(4, 0, out));
}

// Logins and writes on one thread, settings reads and saves on another.
TEST_F(CashierStoreTest, TwoThreads) {
    std::thread other([] {
        for (int i = 0; i < 200; ++i) {
            Cashier c = sample(9);
            c.password = static_cast<std::uint32_t>(i + 1);
            CashierStore::write(c);
            FrSettings s;
            s.roundingMode = static_cast<std::uint8_t>(i & 1);
            FrSettings::save(s);
        }
    });
    Cashier out;
    for (int i = 0; i < 200; ++i) {
        // The result is ignored because either answer can be right, depending on how far the other
        // thread has got. The loop is there to use the caches while they are being replaced.
        CashierStore::loginCheck(9, 1, out);
        (void)FrSettings::get().roundingMode;
    }
    other.join();
    // The last pass has i = 199, so it leaves password 200 and rounding mode 199 & 1 = 1. Joining
    // first makes sure that pass is done.
    EXPECT_TRUE(CashierStore::loginCheck(9, 200, out));
    EXPECT_EQ(FrSettings::reload().roundingMode, 1);
}

// ---- a write cut short -----------------------------------------------------------

// Files may grow to at most `bytes` while it lives: a write past that fails
// part-way, as on a full medium or a power cut.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with EFBIG instead, so this must come before the limit is set.
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        // Only the soft limit is lowered; the hard one stays, so the destructor can raise it again
        // without privileges.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit is lifted before the signal handler returns, so an oversized write cannot kill the
    // process in between.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

  private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

TEST_F(CashierStoreTest, WriteCutShortKeepsTheOldFile) {
    struct Case {
        const char* what;
        std::string_view file;
        Bytes before;
        rlim_t limit;  // falls inside the bytes the save changes
        std::function<bool()> save;
    } cases[] = {
        {"printer settings",
         platform::kPrinterSettingsFile,
         {80, 1, 2, 3, 4},
         3,
         [] {
             return PrinterSettings{58, 0x09090909}.save();
         }},
        {"cashier 12 (bytes 3795 to 4140)", platform::kCashiersFile,
         fileBytes(platform::kCashiersFile), 4000, [] { return CashierStore::write(sample(12)); }},
    };
    for (const Case& c : cases) {
        putFile(c.file, c.before);
        // Starts as true so that only a save that really returned false passes the check.
        bool saved = true;
        {
            // The limit applies to any file the process writes, so the inner block ends it right
            // after the save, before the checks run or report.
            FileSizeLimit limit(c.limit);
            saved = c.save();
        }
        EXPECT_FALSE(saved) << c.what;
        EXPECT_EQ(platform::lastError().err, EFBIG) << c.what;
        // Finding the text at position 0 means the failed call's name starts with "write ", so the
        // save stopped while writing and not while opening or renaming.
        EXPECT_EQ(platform::lastError().call.rfind("write ", 0), 0u)
            << platform::lastError().text();
        EXPECT_EQ(fileBytes(c.file), c.before) << c.what;
        // No partly written ".new" file may stay beside the real one after the failure.
        EXPECT_FALSE(fs::exists(platform::path(c.file) + ".new")) << c.what;

        ASSERT_TRUE(c.save()) << c.what;  // without the limit the same save lands
        EXPECT_NE(fileBytes(c.file), c.before) << c.what;
        EXPECT_EQ(fileBytes(c.file).size(), c.before.size()) << c.what;
    }
    Cashier out;
    EXPECT_TRUE(CashierStore::read(12, out));
    EXPECT_EQ(out, sample(12));
}

}  // namespace
}  // namespace kkt
