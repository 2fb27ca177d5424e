#pragma once
// Fiscal data shared by the tests and benchmarks that drive kktd with the FS
// emulator: the factory serial number, the user's INN, the administrator's
// login header, a registration block that passes the register's checks, and
// the registration of an emulated FS without going through the host.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "kkt/build_config.h"
#include "settings/settings.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {

inline constexpr std::string_view kDeviceSerial = "00000000000000012345";
inline constexpr std::string_view kUserInn = "7707083893";

// Registration modes of the block (byte 33) and extended modes (byte 34).
inline constexpr std::uint8_t kModeStrictForms = 0x10;
inline constexpr std::uint8_t kExtModeMarkedGoods = 0x10;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The administrator's login header, then the command data.
inline Bytes admin(const Bytes& rest = {}) {
    return ByteWriter().u8(20).u32(build::kAdminPassword).bytes(rest).take();
}

// A cashier record with these rights, password 1234 and name "Kassir".
inline Cashier cashierRecord(std::uint8_t number, std::uint32_t rights) {
    Cashier c;
    c.number = number;
    c.rights = rights;
    c.password = 1234;
    c.passwordText = std::to_string(c.password);
    c.name = c.shortName = "Kassir";
    return c;
}

// Command data of a begin command: a date-time (not used) and print flags.
inline Bytes beginData(std::uint8_t printFlags = 1) {
    return admin({0, 0, 0, 0, 0, printFlags});
}

// 22: a date-time (replaced by the document's), the settlement kind and the
// total in kopecks as `totalSize` little-endian bytes (5 on the wire).
inline Bytes finishData(std::uint8_t kind, std::uint64_t total, int totalSize = 5) {
    ByteWriter w;
    w.bytes(Bytes(5, 0)).u8(kind);
    for (int i = 0; i < totalSize; ++i) w.u8(static_cast<std::uint8_t>(total >> (8 * i)));
    return w.take();
}

// The wire form of TLV items, one after another.
inline Bytes list(std::initializer_list<Tlv> items) {
    Bytes out;
    for (const Tlv& t : items) out = cat({out, t.serialize()});
    return out;
}

// An item (1059): goods, full settlement, price in kopecks, whole units.
inline Tlv item(std::string_view name, std::int64_t price, int units, std::uint8_t vat) {
    return Tlv().setStruct(
        1059, {Tlv().setByte(1212, 1), Tlv().setText(1030, name), Tlv().setByte(1214, 4),
               Tlv().setByte(1199, vat), Tlv().setVln(1079, price),
               Tlv().setFvln(1023, Decimal(Decimal::kQuantity, units * 100000LL)),
               Tlv().setVln(1043, price * units)});
}

// Items one after another, as the data of one command.
inline Bytes tlvList(std::initializer_list<Tlv> items) {
    Bytes out;
    for (const Tlv& t : items) out = cat({out, t.serialize()});
    return out;
}

// The marking data of an item (2007) with its code.
inline Tlv markingCode(std::string_view code) {
    return Tlv().setStruct(2007, {Tlv().setText(2000, code)});
}

// A registration number whose check part fits the INN and the serial.
inline std::string validRegNumber() {
    const std::string ordinal = "0000000001";
    std::string all = ordinal + "00" + std::string(kUserInn) + std::string(kDeviceSerial);
    char check[8];
    std::snprintf(check, sizeof check, "%06u", crc16(asBytes(all)));
    return ordinal + check;
}

// INN (12), registration number (20), tax systems, mode, extended mode, OFD
// INN (12).
inline Bytes regBlock(std::string inn = std::string(kUserInn) + "  ", std::uint8_t mode = 0,
                      std::uint8_t extendedMode = 0) {
    return ByteWriter()
        .text(inn)
        .text(validRegNumber() + "    ")
        .bytes(Bytes{0x01, mode, extendedMode})
        .text("7704211201  ")
        .take();
}

// Registers the emulated FS directly, dated `at`: false when the FS refused.
inline bool registerEmulatedFs(tools::FsModel& m, std::int64_t at, std::uint8_t mode = 0,
                               std::uint8_t extendedMode = 0) {
    if (m.execute(0xA2, Bytes{0, 4}).status != 0) return false;
    ByteWriter data;
    for (const Tlv& t :
         {Tlv().setText(1048, "ООО Ромашка"_cp866), Tlv().setText(1009, "г. Москва"_cp866),
          Tlv().setText(1013, kDeviceSerial)})
        data.bytes(t.serialize());
    if (m.execute(0x07, data.take()).status != 0) return false;
    const Bytes finish = ByteWriter()
                             .bytes(fsDateTime(at))
                             .bytes(regBlock(std::string(kUserInn) + "  ", mode, extendedMode))
                             .take();
    return m.execute(0xA3, finish).status == 0;
}

}  // namespace kkt::test
