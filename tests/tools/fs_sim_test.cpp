// The FS emulator against its documented model: answer layouts the register
// decodes, state errors, documents and their archive, totals, persistence,
// device conditions, and the faults as the FS link sees them.
#include "tools/fs-sim/fs_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "fs/fs.h"
#include "fs/fs_records.h"

namespace kkt::tools {
namespace {

namespace err = fs_error;

// The emulator's thread and the test thread both convert local times. With TZ
// unset the C library reloads the zone on every call, under a lock of its own
// the thread checker cannot see; a TZ set and loaded once up front avoids that.
class TimeZoneOnce : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 1);
        ::tzset();
    }
};
[[maybe_unused]] ::testing::Environment* const kTimeZone =
    ::testing::AddGlobalTestEnvironment(new TimeZoneOnce);

constexpr std::int64_t kCreated = 1735700000;  // end of 2024

Bytes hex(std::string_view h) {
    return *parseHex(h);
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// FS date-time of a day of March 2025.
Bytes at(int day, int hour = 10, int minute = 0) {
    return {25, 3, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(minute)};
}
FsRep asReply(const FsAnswer& a) {
    return FsRep(FsReq(a.status, a.data).serialize());
}

Bytes tlv(std::uint16_t tag, Bytes value) {
    return Tlv(tag, std::move(value)).serialize();
}
Bytes vln(std::uint16_t tag, std::int64_t v) {
    return Tlv().setVln(tag, v).serialize();
}
Bytes text(std::uint16_t tag, std::string_view s) {
    return Tlv().setText(tag, s).serialize();
}
// An item (1059): name, sum and VAT rate code (1 is 20 %).
Bytes item(std::uint64_t sum, std::uint8_t rate = 1, std::string_view name = "Товар") {
    return tlv(1059, cat({text(1030, name), vln(1043, static_cast<std::int64_t>(sum)),
                          tlv(1199, {rate})}));
}

// The 47-byte registration block: INN, number, tax systems, mode bytes, OFD INN.
Bytes block(std::uint8_t mode = 0, std::uint8_t tax = 0x01) {
    return cat({toBytes("7707083893  "), toBytes("0000000001012345    "), Bytes{tax, mode, 0x00},
                toBytes("7704211201  ")});
}

class Fs {
  public:
    explicit Fs(FsModel::Config c = {}) : m(std::move(c), kCreated) {}
    FsAnswer run(std::uint8_t cmd, const Bytes& data = {}) { return m.execute(cmd, data); }
    std::uint8_t st(std::uint8_t cmd, const Bytes& data = {}) { return run(cmd, data).status; }

    void registerFs(std::uint8_t mode = 0, int day = 1) {
        ASSERT_EQ(st(0xA2, {0, 4}), 0);
        ASSERT_EQ(st(0x07, cat({text(1048, "ООО Ромашка"), text(1009, "Москва"),
                                text(1013, "0000000001")})),
                  0);
        ASSERT_EQ(st(0xA3, cat({at(day, 9), block(mode)})), 0);
    }
    void openShift(int day = 1, int hour = 10) {
        ASSERT_EQ(st(0x11, at(day, hour)), 0);
        ASSERT_EQ(st(0x07, text(1021, "Иванов")), 0);
        ASSERT_EQ(st(0x12), 0);
    }
    // A receipt of the given kind and total: one item of the total, then the
    // payment items given; the FD number.
    std::uint32_t receipt(std::uint8_t kind, std::uint64_t total, const Bytes& items,
                          bool correction = false, int day = 1, int hour = 11) {
        EXPECT_EQ(st(correction ? 0x17 : 0x15, at(day, hour)), 0);
        EXPECT_EQ(st(0x07, cat({item(total), items})), 0);
        Bytes fin = cat({at(day, hour), Bytes{kind}});
        for (int i = 0; i < 5; ++i) fin.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
        const FsAnswer a = run(0x16, fin);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.data.size(), 10u);
        return a.data.size() == 10 ? loadLe32(a.data, 2) : 0;
    }
    // The document's items by reading 0x45 then 0x46 until error 8.
    TlvList readBack(std::uint32_t number, std::uint16_t* type = nullptr) {
        const FsAnswer head = run(0x45, ByteWriter().u32(number).take());
        EXPECT_EQ(head.status, 0);
        if (type && head.data.size() >= 2) *type = loadLe16(head.data);
        TlvList items;
        for (int i = 0; i < 1000 && head.status == 0; ++i) {
            const FsAnswer a = run(0x46);
            if (a.status == err::kNoData) break;
            EXPECT_EQ(a.status, 0);
            if (a.status != 0) break;
            Tlv t;
            EXPECT_TRUE(t.parse(a.data));
            items.push_back(t);
        }
        return items;
    }

    FsModel m;
};

const Tlv* find(const TlvList& items, std::uint16_t tag) {
    for (const auto& t : items)
        if (t.tag() == tag) return &t;
    return nullptr;
}

// Every status and identity answer passes the register's own decoders.
TEST(FsSimModel, StatusAnswersHaveTheLayoutsTheRegisterDecodes) {
    Fs fs;
    FsStatus status;
    ASSERT_EQ(decodeFsStatus(asReply(fs.run(0x30)), status), 0);
    EXPECT_EQ(status.phase, 1);
    EXPECT_EQ(status.fsNumber, "9999000000000001");
    EXPECT_EQ(status.lastFdNumber, 0u);
    FsLifetime life;
    ASSERT_EQ(decodeFsLifetime(asReply(fs.run(0x32)), life), 0);
    EXPECT_EQ(life.regsLeft, 30);
    EXPECT_EQ(life.regsDone, 0);
    FsMemoryResource mem;
    ASSERT_EQ(decodeFsMemoryResource(asReply(fs.run(0x3D)), mem), 0);
    EXPECT_EQ(mem.first, 250000u);
    EXPECT_EQ(mem.third, 0);
    ShiftParams shift;
    ASSERT_EQ(decodeShiftParams(asReply(fs.run(0x10)), shift), 0);
    ExchangeStatus ex;
    ASSERT_EQ(decodeExchangeStatus(asReply(fs.run(0x20)), ex), 0);
    LabelsExchangeStatus labels;
    ASSERT_EQ(decodeLabelsExchangeStatus(asReply(fs.run(0xBA)), labels), 0);

    const struct {
        std::uint8_t cmd;
        Bytes data;
        std::uint8_t status;
        std::size_t size;
    } cases[] = {
        {0x31, {}, 0, 16},
        {0x33, {}, 0, 17},
        {0x3F, {}, 0, 48},
        {0x3A, {}, 0, 2},
        {0x3B, at(2), 0, 2},
        {0x36, {0}, 0, 354},
        {0x36, {1}, 0, 354},
        {0x36, {2}, err::kBadParameter, 0},
        {0x3B, {25, 13, 1, 0, 0}, err::kBadDateTime, 0},  // month 13
        {0x99, {}, err::kBadCommand, 0},                  // no such command
        {0x11, {25, 3, 1, 10}, err::kBadCommand, 0},      // 4 bytes, needs 5
        {0x40, {1, 0, 0, 0}, err::kNoData, 0},            // empty archive
        {0x44, {0x02, 0x04}, err::kNoData, 0},            // not registered
        {0x46, {}, err::kWrongState, 0},                  // no read begun
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const FsAnswer a = fs.run(c.cmd, c.data);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.data.size(), c.size);
    }
    EXPECT_EQ(fs.run(0x3A).data, hex("04 04"));
    EXPECT_EQ(loadLe16(fs.run(0x3B, at(2)).data), (fs.m.expiry() - fromFsDateTime(at(2))) / 86400);
}

// The emulator states the request rule on its own, so where it and the
// register's command table part, one of them is wrong.
TEST(FsSimModel, RequestRuleAgreesWithTheRegistersTable) {
    std::vector<std::size_t> sizes(61);
    for (std::size_t n = 0; n < sizes.size(); ++n) sizes[n] = n;
    sizes.push_back(300);
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        if (code == fs_cmd::kTwoCounters) continue;  // answered, though never sent
        for (std::size_t n : sizes)
            EXPECT_EQ(fsTakesRequest(code, n), fsRequestFits(code, n))
                << std::hex << c << " with " << std::dec << n << " bytes";
    }
}

TEST(FsSimModel, CommandsInTheWrongStateGetError2) {
    Fs fs;
    // Readiness phase: nothing but the first registration.
    for (int cmd : {0x11, 0x15, 0x18})
        EXPECT_EQ(fs.st(static_cast<std::uint8_t>(cmd), at(1)), err::kWrongState);
    EXPECT_EQ(fs.st(0x04), err::kWrongState);
    EXPECT_EQ(fs.st(0x07, text(1021, "x")), err::kWrongState);  // no document open
    EXPECT_EQ(fs.st(0x12), err::kWrongState);
    EXPECT_EQ(fs.st(0xA2, {1, 4}), err::kWrongState);    // re-registration before registration
    EXPECT_EQ(fs.st(0xA2, {0, 3}), err::kBadParameter);  // only format 1.2
    fs.registerFs();
    EXPECT_EQ(fs.st(0xA2, {0, 4}), err::kWrongState);  // registered already
    EXPECT_EQ(fs.st(0x13, at(1)), err::kWrongState);   // shift closed
    EXPECT_EQ(fs.st(0x15, at(1)), err::kWrongState);
    EXPECT_EQ(fs.st(0x11, at(1, 8)), err::kBadDateTime);  // before the registration
    fs.openShift();
    EXPECT_EQ(fs.st(0x11, at(1, 12)), err::kWrongState);  // shift open already
    EXPECT_EQ(fs.st(0x04), err::kWrongState);             // FS close with an open shift
    EXPECT_EQ(fs.st(0xA2, {1, 4}), err::kWrongState);     // re-registration in a shift
    ASSERT_EQ(fs.st(0x15, at(1, 12)), 0);
    EXPECT_EQ(fs.st(0x15, at(1, 12)), err::kWrongState);  // a document is open
    EXPECT_EQ(fs.st(0x12), err::kWrongState);             // finishing another type
    EXPECT_EQ(fs.st(0x16, cat({at(1, 12), hex("05 00 00 00 00 00")})), err::kBadParameter);
    EXPECT_EQ(fs.st(0x07, hex("01 00 05 00 41")), err::kBadCommand);  // item runs past the end
    EXPECT_EQ(fs.m.openDocumentType(), 3);
    EXPECT_EQ(fs.st(0x06), 0);  // cancel
    EXPECT_EQ(fs.m.openDocumentType(), 0);
    EXPECT_EQ(fs.st(0x06), 0);  // nothing to cancel is fine too
}

TEST(FsSimModel, ReceiptsUpdateTotalsAndShiftCloseCarriesThem) {
    Fs fs;
    fs.registerFs();
    fs.openShift();
    // Income 100.00 in cash with VAT 20 % 16.67; income refund 30.00 by card;
    // a correction (income) of 5.00 in cash.
    fs.receipt(1, 10000, cat({vln(1031, 10000), vln(1081, 0), vln(1102, 1667)}));
    fs.receipt(2, 3000, cat({vln(1081, 3000)}));
    fs.receipt(1, 500, cat({vln(1031, 500)}), true);

    ShiftParams shift;
    ASSERT_EQ(decodeShiftParams(asReply(fs.run(0x10)), shift), 0);
    EXPECT_TRUE(shift.open);
    EXPECT_EQ(shift.shiftNumber, 1);
    EXPECT_EQ(shift.receiptNumber, 3);

    // Packed counters: receipt count at 2, income block at 6 (count, total,
    // cash, ..., vat20 at +4+6*6), income refund at 82, corrections at 310.
    const Bytes packed = fs.run(0x36, {0}).data;
    ASSERT_EQ(packed.size(), 354u);
    auto sum6 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 6; ++i) v |= std::uint64_t{packed[at + i]} << (8 * i);
        return v;
    };
    EXPECT_EQ(loadLe32(packed, 2), 3u);
    EXPECT_EQ(loadLe32(packed, 6), 1u);
    EXPECT_EQ(sum6(10), 10000u);         // income total
    EXPECT_EQ(sum6(16), 10000u);         // income cash
    EXPECT_EQ(sum6(10 + 6 * 6), 1667u);  // income VAT 20 %
    EXPECT_EQ(loadLe32(packed, 82), 1u);
    EXPECT_EQ(sum6(86), 3000u);          // refund total
    EXPECT_EQ(sum6(86 + 2 * 6), 3000u);  // refund electronic
    EXPECT_EQ(loadLe32(packed, 310), 1u);
    EXPECT_EQ(loadLe32(packed, 314), 1u);  // corrections: income count
    EXPECT_EQ(sum6(318), 500u);
    EXPECT_EQ(loadLe32(fs.run(0x36, {1}).data, 2), 0u);  // the FS totals take closed shifts

    // Archive record of the first receipt: type 3, 19 bytes, kind and total.
    const FsAnswer rec = fs.run(0x40, {3, 0, 0, 0});
    ASSERT_EQ(rec.status, 0);
    ASSERT_EQ(rec.data.size(), 2u + 19u);
    EXPECT_EQ(rec.data[0], 3);
    EXPECT_EQ(rec.data[1], 1);  // the OFD confirmed it
    EXPECT_EQ(rec.data[2 + 13], 1);
    EXPECT_EQ(loadLe32(rec.data, 2 + 14), 10000u);

    ASSERT_EQ(fs.st(0x13, at(1, 20)), 0);
    const FsAnswer closed = fs.run(0x14);
    ASSERT_EQ(closed.status, 0);
    ASSERT_EQ(closed.data.size(), 11u);
    EXPECT_EQ(loadLe16(closed.data), 1);
    const std::uint32_t closeNumber = loadLe32(closed.data, 2);
    EXPECT_EQ(closeNumber, 6u);  // registration, open, three receipts, close
    std::uint16_t type = 0;
    const TlvList items = fs.readBack(closeNumber, &type);
    EXPECT_EQ(type, 5);
    ASSERT_TRUE(find(items, 1111));
    EXPECT_EQ(find(items, 1111)->asU32(), 5u);  // documents of the shift, both reports included
    EXPECT_EQ(find(items, 1118)->asU32(), 3u);
    EXPECT_EQ(find(items, 1040)->asU32(), closeNumber);
    EXPECT_EQ(find(items, 1077)->asU32(), loadLe32(closed.data, 6));
    ASSERT_TRUE(find(items, 1194));
    TlvMap shiftTotals = parseTlvMap(*find(items, 1194));
    EXPECT_EQ(shiftTotals.get(1134).asU32(), 3u);
    TlvMap income = parseTlvMap(shiftTotals.get(1129));
    EXPECT_EQ(income.get(1135).asU32(), 1u);
    EXPECT_EQ(income.get(1201).asVln(), 10000u);
    EXPECT_EQ(income.get(1136).asVln(), 10000u);
    EXPECT_EQ(income.get(1139).asVln(), 1667u);
    TlvMap corrections = parseTlvMap(shiftTotals.get(1133));
    EXPECT_EQ(corrections.get(1144).asU32(), 1u);
    EXPECT_EQ(parseTlvMap(corrections.get(1145)).get(1201).asVln(), 500u);
    EXPECT_EQ(parseTlvMap(*find(items, 1157)).get(1134).asU32(), 3u);  // the shift included
    // Registration data the FS knows are in every report.
    EXPECT_EQ(find(items, 1048)->asText(), "ООО Ромашка");

    // After the close the FS totals hold the shift; a new shift starts from zero.
    const Bytes fsTotals = fs.run(0x36, {1}).data;
    EXPECT_EQ(Bytes(fsTotals.begin() + 2, fsTotals.end()), Bytes(packed.begin() + 2, packed.end()));
    fs.openShift(2);
    EXPECT_EQ(loadLe32(fs.run(0x36, {0}).data, 2), 0u);
    EXPECT_EQ(loadLe32(fs.run(0x36, {1}).data, 2), 3u);
}

TEST(FsSimModel, RegistrationArchiveParametersAndReRegistration) {
    Fs fs;
    fs.registerFs(0x10);  // strict-reporting forms
    const FsAnswer first = fs.run(0x43);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.data.size(), 60u);
    EXPECT_EQ(asText(ByteView(first.data).subspan(5, 12)), "7707083893  ");
    EXPECT_EQ(asText(ByteView(first.data).subspan(17, 20)), "0000000001012345    ");
    EXPECT_EQ(first.data[37], 0x01);          // tax systems
    EXPECT_EQ(first.data[38], 0x10);          // mode
    EXPECT_EQ(loadLe32(first.data, 52), 1u);  // FD number
    // 0x44: one item by tag (little-endian), error 8 for a tag the report lacks.
    Tlv item;
    ASSERT_TRUE(item.parse(fs.run(0x44, {0xFA, 0x03}).data));  // 1018, from the block
    EXPECT_EQ(item.tag(), 1018);
    EXPECT_EQ(item.asText(), "7707083893  ");
    ASSERT_TRUE(item.parse(fs.run(0x44, {0x18, 0x04}).data));  // 1048, sent with 0x07
    EXPECT_EQ(item.asText(), "ООО Ромашка");
    ASSERT_TRUE(item.parse(fs.run(0x44, {0x0A, 0x05}).data));  // 1290 usage flags
    EXPECT_EQ(item.asU32(), 0x4u);                             // forms, from mode bit 4
    EXPECT_EQ(fs.st(0x44, {0xE4, 0x07}), err::kNoData);        // 2020: never sent
    EXPECT_EQ(fs.st(0x44, {0x01}), err::kBadCommand);
    // In forms mode a receipt is a form (type 4).
    fs.openShift();
    fs.receipt(1, 100, vln(1031, 100));
    EXPECT_EQ(fs.run(0x40, {3, 0, 0, 0}).data[0], 4);
    ASSERT_EQ(fs.st(0x13, at(1, 20)), 0);
    ASSERT_EQ(fs.st(0x14), 0);

    // Re-registration with change reasons: a 64-byte result, the first report
    // still readable by its number.
    ASSERT_EQ(fs.st(0xA2, {2, 4}), 0);
    ASSERT_EQ(fs.st(0xA3, cat({at(2, 9), block(0x00), hex("05 00 00 00")})), 0);
    const FsAnswer second = fs.run(0x43);
    ASSERT_EQ(second.data.size(), 64u);
    EXPECT_EQ(loadLe32(second.data, 52), 5u);  // reasons
    EXPECT_EQ(fs.run(0x43, {1}).data, first.data);
    EXPECT_EQ(fs.st(0x43, {3}), err::kNoData);
    FsLifetime life;
    ASSERT_EQ(decodeFsLifetime(asReply(fs.run(0x32)), life), 0);
    EXPECT_EQ(life.regsDone, 2);
    EXPECT_EQ(life.regsLeft, 28);
    const TlvList rereg = fs.readBack(5);
    EXPECT_TRUE(find(rereg, 1157));  // FS totals in the re-registration
    EXPECT_EQ(find(rereg, 1205)->asU32(), 5u);
    EXPECT_EQ(fs.run(0x40, {5, 0, 0, 0}).data.size(), 2u + 64u);
    EXPECT_EQ(loadLe32(second.data, 56), 5u);  // its FD number
}

TEST(FsSimModel, FiscalSignDependsOnKeyAndDocument) {
    auto signOf = [](std::string key, std::uint64_t total) {
        FsModel::Config c;
        c.key = std::move(key);
        Fs fs(c);
        fs.registerFs();
        fs.openShift();
        const std::uint32_t n = fs.receipt(1, total, vln(1031, total));
        return loadLe32(fs.run(0x40, ByteWriter().u32(n).take()).data, 2 + 9);
    };
    EXPECT_EQ(signOf("a", 100), signOf("a", 100));
    EXPECT_NE(signOf("a", 100), signOf("b", 100));
    EXPECT_NE(signOf("a", 100), signOf("a", 101));
}

TEST(FsSimModel, StateSurvivesSaveAndLoadWithAnOpenDocument) {
    Fs fs;
    fs.registerFs();
    fs.openShift();
    fs.receipt(1, 2500, vln(1031, 2500));
    ASSERT_EQ(fs.st(0x15, at(1, 12)), 0);
    ASSERT_EQ(fs.st(0x07, cat({item(700), vln(1031, 700)})), 0);
    fs.m.setMemory(FsMemory::NearlyFull);

    std::string why;
    auto loaded = FsModel::load(fs.m.save(), &why);
    ASSERT_TRUE(loaded) << why;
    Fs copy;
    copy.m = std::move(*loaded);
    for (std::uint8_t cmd : Bytes{0x30, 0x10, 0x20, 0x3D, 0x32})
        EXPECT_EQ(copy.run(cmd).data, fs.run(cmd).data) << int(cmd);
    EXPECT_EQ(copy.run(0x36, {1}).data, fs.run(0x36, {1}).data);
    EXPECT_EQ(copy.readBack(3), fs.readBack(3));
    // The open receipt goes on after the restart.
    const FsAnswer done = copy.run(0x16, cat({at(1, 12), hex("01 BC 02 00 00 00")}));
    ASSERT_EQ(done.status, 0);
    EXPECT_EQ(loadLe16(done.data), 2);
    EXPECT_EQ(loadLe32(copy.run(0x36, {0}).data, 2), 2u);

    Bytes bytes = fs.m.save();
    for (std::size_t cut : {std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(FsModel::load(ByteView(bytes).first(cut), &why)) << cut;
        EXPECT_FALSE(why.empty());
    }
    bytes.push_back(0);
    EXPECT_FALSE(FsModel::load(bytes));
}

TEST(FsSimModel, DeviceConditionsRaiseWarningsAndRefuseDocuments) {
    auto warnings = [](Fs& fs) {
        FsStatus s;
        EXPECT_EQ(decodeFsStatus(asReply(fs.run(0x30)), s), 0);
        return s.warnings;
    };
    Fs fs;
    fs.registerFs();
    EXPECT_EQ(warnings(fs), 0);

    fs.m.setMemory(FsMemory::NearlyFull);
    EXPECT_EQ(warnings(fs), fs_warning::kMemoryFull);
    fs.m.setMemory(FsMemory::Full);
    EXPECT_EQ(fs.st(0x11, at(1)), err::kMemoryFull);
    EXPECT_EQ(fs.run(0x3D).data, hex("00 00 00 00 00 00 00 00 64"));
    fs.m.setMemory(FsMemory::Normal);

    fs.m.setDaysLeft(2);
    EXPECT_EQ(warnings(fs), fs_warning::kUrgentReplacement | fs_warning::kResourceLow);
    fs.openShift();
    fs.m.setDaysLeft(0);
    EXPECT_EQ(fs.st(0x15, at(1, 12)), err::kLifetime);  // no more settlements
    ASSERT_EQ(fs.st(0x13, at(1, 13)), 0);               // the shift can still close
    const FsAnswer closed = fs.run(0x14);
    ASSERT_EQ(closed.status, 0);
    EXPECT_EQ(closed.data[10], 0x03);  // warning byte of the close answer
    fs.m.setDaysLeft(400);

    // OFD backlog: the warning bit, an old first unsent document, no new shift.
    fs.m.setOfdBacklog(true);
    EXPECT_EQ(warnings(fs), fs_warning::kOfdTimeout);
    EXPECT_EQ(fs.st(0x11, at(2)), err::kOfdBacklog);
    ExchangeStatus ex;
    ASSERT_EQ(decodeExchangeStatus(asReply(fs.run(0x20)), ex), 0);
    EXPECT_GE(ex.unsentCount, 1);
    EXPECT_LT(ex.firstUnsentDateTime, fs.m.archive().back().time - 30 * 86400);
    fs.m.setOfdBacklog(false);

    // A shift open for more than a day takes no receipt.
    fs.openShift(2, 8);
    EXPECT_EQ(fs.st(0x15, at(3, 9)), err::kShiftOver24h);
}

TEST(FsSimModel, OfdExchangeAndTheLifeEnd) {
    FsModel::Config c;
    c.ofdOnline = false;
    Fs fs(c);
    fs.registerFs();
    fs.openShift();
    fs.receipt(1, 100, vln(1031, 100));
    ExchangeStatus ex;
    ASSERT_EQ(decodeExchangeStatus(asReply(fs.run(0x20)), ex), 0);
    EXPECT_EQ(ex.unsentCount, 3);
    EXPECT_EQ(ex.firstUnsentNumber, 1u);
    EXPECT_EQ(fs.st(0x41, {3, 0, 0, 0}), err::kNoData);  // no OFD receipt yet
    // The settlement-state report tells the backlog.
    ASSERT_EQ(fs.st(0x18, at(1, 12)), 0);
    const FsAnswer calc = fs.run(0x19);
    ASSERT_EQ(calc.data.size(), 15u);
    EXPECT_EQ(loadLe32(calc.data, 8), 3u);
    EXPECT_EQ(Bytes(calc.data.begin() + 12, calc.data.end()), hex("19 03 01"));
    const TlvList report = fs.readBack(loadLe32(calc.data));
    EXPECT_EQ(parseTlvMap(*find(report, 1158)).get(1144).asU32(), 1u);  // one unsent receipt

    fs.m.acknowledgeAll();
    ASSERT_EQ(decodeExchangeStatus(asReply(fs.run(0x20)), ex), 0);
    EXPECT_EQ(ex.unsentCount, 0);
    const FsAnswer ticket = fs.run(0x41, {3, 0, 0, 0});
    ASSERT_EQ(ticket.data.size(), 27u);
    EXPECT_EQ(loadLe32(ticket.data, 23), 3u);

    // FS closing: post-fiscal while unsent, then archive only.
    ASSERT_EQ(fs.st(0x13, at(1, 20)), 0);
    ASSERT_EQ(fs.st(0x14), 0);
    ASSERT_EQ(fs.st(0x04), 0);
    const FsAnswer close = fs.run(0x05, cat({at(1, 21), toBytes("0000000001012345    ")}));
    ASSERT_EQ(close.status, 0);
    EXPECT_EQ(close.data.size(), 8u);
    EXPECT_EQ(fs.m.phase(), 7);
    EXPECT_EQ(fs.st(0x11, at(2)), err::kWrongState);
    fs.m.acknowledgeAll();
    EXPECT_EQ(fs.m.phase(), 15);
    EXPECT_EQ(fs.run(0x40, ByteWriter().u32(fs.m.lastDocumentNumber()).take()).data.size(),
              2u + 45u);
}

TEST(FsSimModel, MarkedItemsGoThroughB7) {
    Fs fs;
    fs.registerFs();
    fs.openShift();
    EXPECT_EQ(fs.st(0xB7, cat({Bytes{1}, tlv(2007, toBytes("code"))})), err::kWrongState);
    ASSERT_EQ(fs.st(0x15, at(1, 12)), 0);
    EXPECT_EQ(fs.st(0xB7, cat({Bytes{1}, tlv(2007, toBytes("code"))})), 0);
    EXPECT_EQ(fs.run(0xA7).data, hex("01 00 00 00 00 00 00 00"));
    // Mode 2 wants an item (1059); anything else is refused with its tag.
    const FsAnswer wrong = fs.run(0xB7, cat({Bytes{2}, tlv(2007, toBytes("code"))}));
    EXPECT_EQ(wrong.status, err::kTagNotAllowed);
    EXPECT_EQ(wrong.data, hex("D7 07"));
    EXPECT_EQ(fs.st(0xB7, cat({Bytes{2}, item(100, 1, "Молоко")})), 0);
    EXPECT_EQ(fs.st(0x07, vln(1031, 100)), 0);
    EXPECT_EQ(fs.st(0xB7, cat({Bytes{9}, tlv(1059, {})})), err::kBadParameter);
    EXPECT_EQ(fs.st(0xB3), 0);
    EXPECT_EQ(fs.run(0xA7).data, hex("00 00 00 00 01 00 00 00"));
    ASSERT_EQ(fs.st(0x16, cat({at(1, 12), hex("01 64 00 00 00 00")})), 0);
    EXPECT_TRUE(find(fs.readBack(3), 1059));
}

// What a fiscal storage refuses to sign, each with its error and the tag it
// names; the same data is signed when the emulator is lenient.
TEST(FsSimModel, ChecksBeforeSigningRefuseWhatAnFsRefuses) {
    const Bytes oneRouble = item(100);  // 1.00 at 20 %, VAT 0.17
    const Bytes byRate22 = tlv(1115, tlv(1119, cat({tlv(1199, {11}), vln(1120, 100)})));
    const struct {
        const char* what;
        bool shiftOpening;    // the data goes into a shift opening, not a receipt
        Bytes data;           // sent with 0x07
        std::uint64_t total;  // the receipt total in 0x16, kopecks
        std::uint8_t error;   // 0: signed
        std::uint16_t tag;    // the tag the refusal names
    } cases[] = {
        {"total is not the items' sum", false, cat({oneRouble, vln(1031, 100)}), 100000,
         err::kBadRequisite, 1020},
        {"payments fall short of the total", false, cat({oneRouble, vln(1031, 50)}), 100,
         err::kBadRequisite, 1020},
        {"payments over the total", false, cat({oneRouble, vln(1031, 100), vln(1081, 1)}), 100,
         err::kBadRequisite, 1020},
        {"no item", false, vln(1031, 30000), 30000, err::kMissingData, 1059},
        {"VAT sum far off the rate", false, cat({oneRouble, vln(1031, 100), vln(1102, 50000)}), 100,
         err::kBadRequisite, 1102},
        {"VAT two kopecks off one item", false, cat({oneRouble, vln(1031, 100), vln(1102, 19)}),
         100, err::kBadRequisite, 1102},
        {"VAT a kopeck off one item", false, cat({oneRouble, vln(1031, 100), vln(1102, 18)}), 100,
         0, 0},
        {"VAT sum at a rate no item has", false, cat({oneRouble, vln(1031, 100), vln(1103, 1)}),
         100, err::kBadRequisite, 1103},
        {"turnover without VAT is the items' sum", false,
         cat({item(250, 6), vln(1031, 250), vln(1105, 250)}), 250, 0, 0},
        {"VAT of a newer rate off", false, cat({item(100, 11), vln(1031, 100), byRate22}), 100,
         err::kBadRequisite, 1115},
        {"VAT rate code 13", false, cat({item(100, 13), vln(1031, 100)}), 100, err::kBadRequisite,
         1199},
        {"1000-byte item name", false, cat({item(100, 1, std::string(1000, 'x')), vln(1031, 100)}),
         100, err::kBadRequisite, 1030},
        {"128-byte item name", false, cat({item(100, 1, std::string(128, 'x')), vln(1031, 100)}),
         100, 0, 0},
        {"customer name of 257 bytes", false,
         cat({oneRouble, vln(1031, 100), tlv(1256, text(1227, std::string(257, 'x')))}), 100,
         err::kBadRequisite, 1227},
        {"correction basis in a plain receipt", false,
         cat({oneRouble, vln(1031, 100), tlv(1174, vln(1178, 1735700000))}), 100,
         err::kTagNotAllowed, 1174},
        {"shift opening with an item and cash", true, cat({oneRouble, vln(1031, 100)}), 0,
         err::kTagNotAllowed, 1059},
    };
    for (const auto& c : cases) {
        for (bool lenient : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lenient ? " (lenient)" : ""));
            Fs fs;
            fs.m.setLenient(lenient);
            fs.registerFs();
            if (!c.shiftOpening) fs.openShift();
            ASSERT_EQ(fs.st(c.shiftOpening ? 0x11 : 0x15, at(1, 12)), 0);
            Bytes fin = cat({at(1, 12), Bytes{1}});
            for (int i = 0; i < 5; ++i)
                fin.push_back(static_cast<std::uint8_t>(c.total >> (8 * i)));
            // The first refusal, whether of the data or of the finished document.
            FsAnswer a = fs.run(0x07, c.data);
            if (a.status == 0) a = c.shiftOpening ? fs.run(0x12) : fs.run(0x16, fin);
            const std::uint8_t error = lenient ? 0 : c.error;
            EXPECT_EQ(a.status, error);
            if (error) {
                EXPECT_EQ(a.data, ByteWriter().u16(c.tag).take());
            }
            // Registration, the shift opening, then the receipt when signed.
            const std::size_t before = c.shiftOpening ? 1 : 2;
            EXPECT_EQ(fs.m.archive().size(), before + (error ? 0 : 1));
        }
    }
}

// The FS takes the register's local times by the zone's own summer-time rule.
TEST(FsSimModel, LocalTimesFollowTheZonesSummerTime) {
    const char* was = std::getenv("TZ");
    const std::string saved = was ? was : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    {
        Fs fs;
        fs.registerFs();  // 1 March, winter time
        ASSERT_EQ(fs.st(0x11, {25, 7, 1, 10, 0}), 0);
        ASSERT_EQ(fs.st(0x12), 0);
        EXPECT_EQ(fs.m.archive().back().time, 1751356800);  // 1 July 08:00 UTC
        const Bytes status = fs.run(0x30).data;
        EXPECT_EQ(Bytes(status.begin() + 5, status.begin() + 10), Bytes({25, 7, 1, 10, 0}));
    }
    if (was)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// ---- the device, through the register's FS link ------------------------------

class FsDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kkt-fs-sim-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        start();
    }
    void TearDown() override {
        link_.reset();
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start(FsSimOptions o = {}) {
        link_.reset();
        sim_.reset();
        o.link = (dir_ / "ttyS1").string();
        std::string error;
        sim_ = FsSim::start(o, &error);
        ASSERT_TRUE(sim_) << error;
        link_ = std::make_unique<FsLink>(o.link);
    }
    std::uint16_t exec(std::uint8_t cmd, Bytes data = {}, int timeoutMs = 2000) {
        FsRep rep;
        const Status rc = link_->exec(FsReq(cmd, std::move(data)), rep, timeoutMs);
        last_ = rep;
        return code(rc);
    }

    std::filesystem::path dir_;
    std::unique_ptr<FsSim> sim_;
    std::unique_ptr<FsLink> link_;
    FsRep last_;
};

TEST_F(FsDevice, TheFsLinkFormsAndReadsBackADocument) {
    const auto status = link_->readStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->phase, 1);
    EXPECT_EQ(link_->beginRegistration(0, 4).code(), 0);
    ASSERT_EQ(exec(0x07, text(1048, "ООО Ромашка")), 0);
    ASSERT_EQ(exec(0xA3, cat({at(1, 9), block()})), 0);
    const std::int64_t when = fromFsDateTime(at(1, 10));
    ASSERT_TRUE(link_->beginShiftOpen(when).ok());
    ASSERT_EQ(exec(0x12), 0);
    ASSERT_EQ(last_.data().size(), 10u);
    const auto doc = link_->readDocumentTlv(2);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->type, 2);
    const TlvList& items = doc->items;
    ASSERT_TRUE(find(items, 1038));
    EXPECT_EQ(find(items, 1038)->asU32(), 1u);
    EXPECT_EQ(find(items, 1012)->asDateTime(), static_cast<std::uint32_t>(when));
    const auto params = link_->readRegParams(1);
    ASSERT_TRUE(params.ok());
    EXPECT_EQ(find(*params, 1048)->asText(), "ООО Ромашка");
    FsRep counters;
    ASSERT_TRUE(link_->readCounters(1, counters).ok());
    EXPECT_EQ(counters.data().size(), 354u);

    // The log shows every request in order with its answer.
    const auto log = sim_->requestLog();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0].command, 0x30);
    EXPECT_EQ(log[1].command, 0xA2);
    EXPECT_EQ(log[1].data, hex("00 04"));
    EXPECT_EQ(log[4].command, 0x11);
    EXPECT_EQ(log[4].data, fsDateTime(when));
    EXPECT_EQ(log[4].status, 0);
    EXPECT_NE(log[4].text().find("-> 11 ["), std::string::npos);
}

TEST_F(FsDevice, FaultsAsTheLinkSeesThem) {
    const struct {
        const char* fault;
        std::uint16_t expected;
    } cases[] = {
        {"cmd=0x30,error=2", 0x502},                        // status without running
        {"cmd=0x30,silent", code(ResultCode::FsNoAnswer)},  // nothing at all
        {"cmd=0x30,crc", code(ResultCode::FsBadAnswer)},    // damaged frame
        {"cmd=0x30,noise=7", 0},                            // dropped by the link
        {"cmd=0x30,split=100", 0},                          // assembled by the link
        {"cmd=0x30,delay=150", 0},                          // within the time-out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string error;
        auto f = parseFsFault(c.fault, &error);
        ASSERT_TRUE(f) << error;
        sim_->addFault(*f);
        EXPECT_EQ(exec(0x30, {}, 500), c.expected);
        EXPECT_EQ(exec(0x30, {}, 500), 0);  // a fault counts once by default
    }
    // The next N requests, whatever they are; a lost answer still runs.
    sim_->addFault(*parseFsFault("next=2,error=3"));
    EXPECT_EQ(exec(0x31), 0x503);
    EXPECT_EQ(exec(0x10), 0x503);
    EXPECT_EQ(exec(0x31), 0);
    sim_->addFault(*parseFsFault("cmd=0xA2,lost"));
    EXPECT_EQ(exec(0xA2, {0, 4}, 300), code(ResultCode::FsNoAnswer));
    EXPECT_EQ(sim_->withModelRead([](const FsModel& m) { return m.openDocumentType(); }), 1);
    const auto log = sim_->requestLog();
    EXPECT_FALSE(log.back().status);
    EXPECT_EQ(log.back().fault, "cmd=0xA2,count=1,lost");
    // A short answer: the command runs, its data is cut.
    sim_->addFault(*parseFsFault("cmd=0x31,truncate=4"));
    EXPECT_EQ(link_->readFsNumber(), ResultCode::FsBadAnswer);
    EXPECT_EQ(sim_->requestLog().back().answer.size(), 4u);

    for (const char* bad : {"", "cmd=300,silent", "delay=x", "count=0,crc", "cmd=1", "bogus"})
        EXPECT_FALSE(parseFsFault(bad)) << bad;
}

TEST_F(FsDevice, StateFileKeepsTheFsAcrossRestarts) {
    FsSimOptions o;
    o.stateFile = (dir_ / "fs.state").string();
    o.model.fsNumber = "1234567890123456";
    start(o);
    ASSERT_EQ(link_->beginRegistration(0, 4).code(), 0);
    ASSERT_EQ(exec(0xA3, cat({at(1, 9), block()})), 0);
    ASSERT_TRUE(link_->beginShiftOpen(fromFsDateTime(at(1, 10))).ok());

    o.model.fsNumber = "0000000000000000";  // the file's own identity wins
    start(o);
    const auto status = link_->readStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->fsNumber, "1234567890123456");
    EXPECT_EQ(status->phase, 3);
    EXPECT_EQ(status->currentDocType, 2);  // the open document survived
    EXPECT_EQ(status->lastFdNumber, 1u);

    { std::ofstream(o.stateFile, std::ios::binary | std::ios::trunc) << "KKTFSIM\x01garbage"; }
    link_.reset();
    sim_.reset();
    std::string error;
    EXPECT_FALSE(FsSim::start(o, &error));
    EXPECT_NE(error.find("fs.state"), std::string::npos) << error;
}

TEST_F(FsDevice, LineSpeedMakesAnswersTakeTheirWireTime) {
    FsSimOptions o;
    o.baud = 9600;
    start(o);
    const auto began = std::chrono::steady_clock::now();
    FsRep counters;
    ASSERT_TRUE(link_->readCounters(1, counters).ok());
    const auto took = std::chrono::steady_clock::now() - began;
    // 360 frame bytes at 960 bytes per second: at least about 0.37 s.
    EXPECT_GE(took, std::chrono::milliseconds(330));
}

// ---- the tool ----------------------------------------------------------------

TEST(FsTool, ArgumentsStateAndSignals) {
    const std::string tool = KKT_FS_SIM;
    auto exitOf = [](const std::string& cmd) { return WEXITSTATUS(std::system(cmd.c_str())); };
    EXPECT_EQ(exitOf(tool + " --help >/dev/null"), 0);
    EXPECT_EQ(exitOf(tool + " --fs-number 123 2>/dev/null"), 2);
    EXPECT_EQ(exitOf(tool + " --fault cmd=1 2>/dev/null"), 2);
    EXPECT_EQ(exitOf(tool + " --baud fast 2>/dev/null"), 2);
    EXPECT_EQ(exitOf(tool + " --frobnicate 2>/dev/null"), 2);

    const auto dir =
        std::filesystem::temp_directory_path() / ("kkt-fs-tool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "ttyS1").string(), state = (dir / "fs.state").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KKT_FS_SIM, KKT_FS_SIM, "--link", link.c_str(), "--state", state.c_str(), "--quiet",
                "--fault", "cmd=0x31,error=5", "--lenient", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::is_symlink(link); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    {
        FsLink fs(link);
        EXPECT_EQ(code(fs.readFsNumber()), 0x505);  // the fault from the command line
        EXPECT_EQ(fs.beginRegistration(0, 4).code(), 0);
        // An item in a registration report: refused by an FS, taken when lenient.
        FsRep rep;
        EXPECT_EQ(code(fs.exec(FsReq(0x07, item(100)), rep, 2000)), 0);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(exitOf(tool + " --show " + state + " | grep -q 'open document type 1'"), 0);
    { std::ofstream(state, std::ios::trunc) << "not a state"; }
    EXPECT_EQ(exitOf(tool + " --state " + state + " --no-link 2>/dev/null"), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kkt::tools
