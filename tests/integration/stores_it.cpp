// Stores damaged while kktd was down: start-up never locks the register out
// and never keeps quiet. The damaged file is kept aside, the log names it,
// the administrator can log in, and what was readable is still in force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/fiscal_device.h"

namespace kkt::test {
namespace {

namespace fsys = std::filesystem;

constexpr const char* kCashiers = "/nv/CASHIERS";
constexpr const char* kFrSettings = "/nv/FR_SETTINGS";
constexpr const char* kPrinterSettings = "/nv/PRINTER_SETTINGS";
constexpr std::uint8_t kCashier = 3;      // a cashier besides the administrator
constexpr std::uint8_t kPaperWidth = 80;  // the printer setting in the stores
constexpr std::uint8_t kRounding = 1;     // the device setting in the stores

class StoresIt : public FiscalDeviceTest {
  protected:
    // The stores every row starts from: cashier 3, both settings written,
    // a cash record with cash moved.
    void SetUp() override {
        FiscalDeviceTest::SetUp();
        ASSERT_EQ(call(321, admin({1, kRounding})).code, 0);
        ASSERT_EQ(call(450, admin({1, kPaperWidth})).code, 0);
        writeCashiers({{kCashier, 2048}});
        dev.process.reset();
        setCashRecord(movedCash());
        for (const char* f : {kCashiers, kFrSettings, kPrinterSettings, kEeprom})
            pristine.emplace_back(f, *dev.root.readFile(f));
    }

    void restore() {
        for (const auto& [f, bytes] : pristine) {
            fsys::remove_all(dev.root.path(f));
            dev.root.writeFile(f, bytes);
        }
        for (const auto& e : fsys::directory_iterator(dev.root.path("/nv")))
            if (e.path().filename().string().find(".damaged-") != std::string::npos ||
                e.path().extension() == ".outside")
                fsys::remove_all(e.path());
    }

    bool keptAside(const std::string& store) {
        const std::string name = fsys::path(store).filename().string() + ".damaged-";
        for (const auto& e : fsys::directory_iterator(dev.root.path("/nv")))
            if (e.path().filename().string().starts_with(name)) return true;
        return false;
    }

    Bytes eepromAt(long at, std::size_t n) {
        const auto e = dev.root.readFile(kEeprom);
        return e ? Bytes(e->begin() + at, e->begin() + at + static_cast<long>(n)) : Bytes();
    }

    // kktd started again with write-like calls made to fail (KKT_FAULT).
    void restartWithFault(const std::string& fault) {
        dev.process.reset();
        ::setenv("KKT_FAULT", fault.c_str(), 1);
        dev.process = std::make_unique<KktProcess>(dev.root, std::vector<std::string>{}, true);
        ::unsetenv("KKT_FAULT");
        waitReady();
    }

    std::vector<std::pair<const char*, Bytes>> pristine;
};

using Damage = std::function<void(const std::string& path)>;

void resize(const std::string& p, std::uintmax_t size) {
    fsys::resize_file(p, size);
}
void fill(const std::string& p, std::uint8_t byte) {
    const auto size = fsys::file_size(p);
    fsys::remove(p);
    platform::writeAt(p, 0, Bytes(size, byte), true);
}
void flip(const std::string& p, long at, std::uint8_t bits) {
    auto b = platform::readAt(p, at, 1);
    platform::writeAt(p, at, Bytes{static_cast<std::uint8_t>((*b)[0] ^ bits)}, false);
}
void folder(const std::string& p) {
    fsys::remove(p);
    fsys::create_directory(p);
}
// A link to a copy of the store outside the register's folders.
void symlink(const std::string& p) {
    const std::string outside = p + ".outside";
    fsys::rename(p, outside);
    fsys::create_symlink(outside, p);
}

TEST_F(StoresIt, DamagedStoresAreKeptAsideLoggedAndRebuiltFromWhatReads) {
    const Bytes id = eepromAt(4080, 16);
    const Bytes model = eepromAt(0, 70);
    const std::size_t halfStore = 10 * Cashier::kRecordSize;
    const struct Row {
        const char* name;
        const char* store;  // the file damaged
        Damage damage;      // what was done to it while kktd was down
        bool aside;         // the file is kept aside under .damaged-<time>
        const char* log;    // a piece of what the log says about it
        bool cashierKept;   // cashier 3 still logs in
        int rounding;       // device setting 1 afterwards
        int paperWidth;     // printer setting 1 afterwards
    } rows[] = {
        {"cashiers one byte short", kCashiers, [](auto p) { resize(p, 20 * 345 - 1); }, true,
         "reset: 20 (the administrator", true, kRounding, kPaperWidth},
        {"cashiers halved", kCashiers, [&](auto p) { resize(p, halfStore); }, true,
         "holds 3450 bytes", true, kRounding, kPaperWidth},
        {"cashiers extended", kCashiers, [](auto p) { resize(p, 20 * 345 + 7); }, true,
         "holds 6907 bytes", true, kRounding, kPaperWidth},
        {"cashiers zeroed", kCashiers, [](auto p) { fill(p, 0); }, true, "records kept: none",
         false, kRounding, kPaperWidth},
        {"cashiers all 0xFF", kCashiers, [](auto p) { fill(p, 0xFF); }, true,
         "records that are not ours", false, kRounding, kPaperWidth},
        {"cashier 3 flipped", kCashiers, [](auto p) { flip(p, 2 * 345, 0x40); }, true, "reset: 3",
         false, kRounding, kPaperWidth},
        {"cashiers a folder", kCashiers, folder, true, "is a folder", false, kRounding,
         kPaperWidth},
        {"cashiers a symlink", kCashiers, symlink, true, "is a symlink", false, kRounding,
         kPaperWidth},
        {"cashiers read-only", kCashiers, [](auto p) { ::chmod(p.c_str(), 0444); }, false, "", true,
         kRounding, kPaperWidth},
        {"cashiers missing", kCashiers, [](auto p) { fsys::remove(p); }, false,
         "created with the administrator alone", false, kRounding, kPaperWidth},
        {"device setting extended", kFrSettings, [](auto p) { resize(p, 2); }, true,
         "holds 2 bytes, not 1", true, kRounding, kPaperWidth},
        {"device setting a folder", kFrSettings, folder, true, "is a folder", true, 0, kPaperWidth},
        {"device setting a symlink", kFrSettings, symlink, true, "is a symlink", true, 0,
         kPaperWidth},
        {"device setting read-only", kFrSettings, [](auto p) { ::chmod(p.c_str(), 0444); }, false,
         "", true, kRounding, kPaperWidth},
        {"printer settings truncated", kPrinterSettings, [](auto p) { resize(p, 3); }, true,
         "holds 3 bytes, not 5", true, kRounding, kPaperWidth},
        {"printer settings emptied", kPrinterSettings, [](auto p) { resize(p, 0); }, true,
         "holds 0 bytes", true, kRounding, 60},
        {"printer settings read-only", kPrinterSettings, [](auto p) { ::chmod(p.c_str(), 0444); },
         false, "", true, kRounding, kPaperWidth},
        {"printer settings missing", kPrinterSettings, [](auto p) { fsys::remove(p); }, false, "",
         true, kRounding, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dev.process.reset();
        restore();
        row.damage(dev.root.path(row.store));
        dev.process = std::make_unique<KktProcess>(dev.root, std::vector<std::string>{}, true);
        waitReady();

        EXPECT_EQ(keptAside(row.store), row.aside);
        EXPECT_TRUE(contains(dev.process->output(), row.log)) << dev.process->output();
        EXPECT_EQ(call(257, admin({1, 20})).code, 0) << "the administrator logs in";
        EXPECT_EQ(call(257, as(kCashier, {1, kCashier})).code, row.cashierKept ? 0 : 14)
            << "a cashier whose record is gone lacks the right to read records";
        EXPECT_EQ(call(320, admin({1})).data, Bytes{static_cast<std::uint8_t>(row.rounding)});
        EXPECT_EQ(call(449, admin({1})).data, Bytes{static_cast<std::uint8_t>(row.paperWidth)});
        // The stores take writes again (a symlink's target stays as it was).
        EXPECT_EQ(call(321, admin({1, kRounding})).code, 0);
        EXPECT_EQ(call(450, admin({1, kPaperWidth})).code, 0);
        Cashier again;
        again.number = 5;
        EXPECT_EQ(call(258, admin(cat({{1}, again.encode()}))).code, 0);
        if (fsys::exists(dev.root.path(row.store) + ".outside")) {
            EXPECT_EQ(fsys::file_size(dev.root.path(row.store) + ".outside"),
                      std::string(row.store) == kCashiers ? 20u * 345 : 1u);
        }
        // The EEPROM's records are never touched by a store's damage.
        EXPECT_EQ(eepromAt(4080, 16), id);
        EXPECT_EQ(eepromAt(0, 70), model);
        EXPECT_EQ(cashRecord(), movedCash());
    }
}

// Damage to one EEPROM record resets at most that record: the serial number,
// the cash record and the device id outlive each other's damage.
TEST_F(StoresIt, EepromDamageStaysWithTheDamagedRecord) {
    const Bytes id = eepromAt(4080, 16);
    const Bytes model = eepromAt(0, 70);
    const struct Row {
        const char* name;
        std::function<void(Bytes& chip)> damage;  // applied to the whole chip image
        const char* log;                          // a piece of what the log says
        bool modelKept;                           // serial number in force (305 answers 0)
        std::int64_t cashIn;                      // all-time cash in afterwards
    } rows[] = {
        {"model code bit flipped", [](Bytes& c) { c[0] ^= 0x04; }, "put right", true, 9000},
        {"model variant damaged", [](Bytes& c) { std::fill_n(c.begin() + 2, 4, 0x7F); },
         "put right", true, 9000},
        {"model foreign", [](Bytes& c) { c[0] = 0x11, c[1] = 0x22, c[66] ^= 1; }, "left as it is",
         false, 9000},
        // 23 of a record's 48 bytes written over it: the copy is the record.
        {"cash record torn",
         [](Bytes& c) {
             CashStatusData other = movedCash();
             other.shiftCashInSum = 123456;
             const Bytes r = other.serialize();
             std::copy_n(r.begin(), 23, c.begin() + 70);
         },
         "the copy is in force", true, 9000},
        {"cash record and copy zeroed",
         [](Bytes& c) { std::fill(c.begin() + 70, c.begin() + 180, 0); }, "started again from zero",
         true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dev.process.reset();
        restore();
        Bytes chip = *dev.root.readFile(kEeprom);
        row.damage(chip);
        dev.root.writeFile(kEeprom, chip);
        dev.process = std::make_unique<KktProcess>(dev.root, std::vector<std::string>{}, true);
        waitReady();

        EXPECT_TRUE(contains(dev.process->output(), row.log)) << dev.process->output();
        EXPECT_EQ(call(305, {}).code, row.modelKept ? 0 : 269);
        if (row.modelKept) {
            EXPECT_EQ(eepromAt(0, 70), model);
        }
        EXPECT_EQ(eepromAt(4080, 16), id);
        EXPECT_EQ(cashRecord().totalCashInSum, static_cast<std::uint64_t>(row.cashIn));
        EXPECT_EQ(call(257, admin({1, 20})).code, 0);
    }
}

// What the host is told is what is in force: a write reported failed left
// the old value, one reported done holds, also when a call after the change
// failed (a sync, a close, the folder's sync after the rename).
TEST_F(StoresIt, AWriteAnswersWhatHoldsAfterARestart) {
    registerAndRestart();
    ASSERT_EQ(call(17, beginData()).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    printed();
    const struct Row {
        const char* name;
        const char* fault;  // KKT_FAULT: which call of the command fails, and how
        bool cashier;       // the command: a cashier's new password, else a 1.00 deposit
        bool done;          // answered done, and the new value in force after a restart
    } rows[] = {
        // A cash record write: copy (write, fsync, close), then the record.
        {"copy not written", "1:eio:eeprom", false, false},
        {"copy not synced", "2:nospace:eeprom", false, false},
        {"record not written", "4:nospace:eeprom", false, false},
        {"record written, not synced", "5:eio:eeprom", false, true},
        {"record written, close failed", "6:eio:eeprom", false, true},
        // A store replace: the new file (write, fsync, close), rename, folder.
        {"new file not written", "1:nospace:CASHIERS", true, false},
        {"rename failed", "4:eio:CASHIERS", true, false},
        {"folder not synced after the rename", "5:eio:CASHIERS", true, true},
    };
    std::uint32_t password = kCashierPassword;
    std::uint64_t cashIn = cashRecord().totalCashInSum;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restartWithFault(row.fault);
        Cashier c;
        c.number = kCashier;
        c.rights = 2048;
        c.password = password + 1;
        c.passwordText = std::to_string(c.password);
        c.name = c.shortName = "Kassir";
        const auto r = row.cashier ? call(258, admin(cat({{1}, c.encode()})))
                                   : call(419, admin(ByteWriter().u64(100).take()));
        EXPECT_EQ(r.code, row.done ? 0 : row.cashier ? 277 : 281);
        if (!row.cashier && row.done) printed();
        if (row.done) {
            if (row.cashier) ++password;
            if (!row.cashier) cashIn += 100;
        }

        dev.process.reset();
        dev.process = std::make_unique<KktProcess>(dev.root);
        waitReady();
        EXPECT_EQ(cashRecord().totalCashInSum, cashIn);
        const Bytes login = ByteWriter().u8(kCashier).u32(password).u8(1).u8(kCashier).take();
        EXPECT_EQ(call(257, login).code, 0);
    }
}

// A shift opening the FS signed is answered as signed when its cash record
// will not go into the EEPROM; the record stays in force and is written at
// its next use.
TEST_F(StoresIt, ASignedShiftOpeningKeepsItsCashRecordUntilAWriteHolds) {
    registerAndRestart();
    ASSERT_EQ(call(17, beginData()).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    printed();
    ASSERT_EQ(call(419, admin(ByteWriter().u64(700).take())).code, 0);
    printed();
    ASSERT_EQ(call(19, beginData()).code, 0);
    ASSERT_EQ(call(20, {}).code, 0);
    printed();

    // The chip's write and its retry (not the other stores' writes).
    restartWithFault("1-2:nospace:write " + dev.root.path("/sys/bus/i2c/devices/0-0050/eeprom"));
    ASSERT_EQ(call(17, beginData()).code, 0);
    EXPECT_EQ(call(18, {}).code, 0);
    printed();
    EXPECT_TRUE(contains(dev.process->output(), "kept in memory")) << dev.process->output();
    EXPECT_EQ(cashRecord().shiftCashInSum, 700u) << "the chip did not take it";
    ASSERT_EQ(call(419, admin(ByteWriter().u64(100).take())).code, 0);
    printed();

    dev.process.reset();
    dev.process = std::make_unique<KktProcess>(dev.root);
    waitReady();
    EXPECT_EQ(cashRecord().shiftCashInSum, 100u) << "the new shift's sums started from zero";
    EXPECT_EQ(cashRecord().totalCashInSum, movedCash().totalCashInSum + 800);
}

// The cash record is read from the chip at start-up and kept: a receipt,
// and the drawer after it, need no byte from the chip.
TEST_F(StoresIt, AReceiptReadsNothingFromTheEepromAfterStartUp) {
    registerAndRestart();
    ASSERT_EQ(call(17, beginData()).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    printed();
    // From here on the chip reads nothing (a symlink is not followed).
    fsys::remove(dev.root.path(kEeprom));
    fsys::create_symlink("/dev/full", dev.root.path(kEeprom));

    ASSERT_EQ(call(21, beginData()).code, 0);
    ASSERT_EQ(call(7, cat({item("Чай"_cp866, 2500, 1, 1).serialize(),
                           Tlv().setVln(1031, 2500).serialize()}))
                  .code,
              0);
    ASSERT_EQ(call(22, finishData(1, 2500)).code, 0);
    EXPECT_FALSE(printed().empty());
    const auto drawer = call(418, {});
    ASSERT_EQ(drawer.code, 0);
    const auto cash = CashStatusData::parse(drawer.data);
    ASSERT_TRUE(cash);
    EXPECT_EQ(cash->totalCashInSum, movedCash().totalCashInSum);
    EXPECT_EQ(cash->cashInDrawer, 9000 + 2500) << "the record in force and the receipt's cash";
}

}  // namespace
}  // namespace kkt::test
