#pragma once
// The stores under /nv/: device settings, printer settings and cashiers.
// Each is a fixed-layout binary file written in place and flushed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace kkt {

// Device settings, one byte in FR_SETTINGS. The process keeps one cached
// copy behind its own mutex; every load and save hands the rounding mode on
// to the decimals.
struct FrSettings {
    // 1 = round half to even, anything else = round half up.
    std::uint8_t roundingMode = 0;

    // The cached copy, loaded from the file on first use.
    static FrSettings get();
    // Loads the file again and replaces the cached copy.
    static FrSettings reload();
    // Writes the file, then replaces the cached copy. When the file cannot be
    // written nothing changes and the answer is false.
    static bool save(const FrSettings& settings);

    // Setting 1 is roundingMode (one byte); no other number exists.
    Bytes value(std::uint8_t number) const;
    bool setValue(std::uint8_t number, ByteView bytes);

    bool operator==(const FrSettings&) const = default;
};

// Printer settings, five bytes in PRINTER_SETTINGS. Not cached: every use
// loads the file; main thread only.
struct PrinterSettings {
    std::uint8_t paperWidth = 60;     // mm; above 60 selects the wide layout
    std::uint32_t printerValue2 = 0;  // kept for the host, unused here

    // Defaults when the file is missing.
    static PrinterSettings load();
    // Once the file holds it, the width becomes the print format's default.
    bool save() const;

    // Setting 1: paperWidth (1 byte); setting 2: printerValue2 (4 bytes, LE).
    Bytes value(std::uint8_t number) const;
    // Setting 2 needs four bytes.
    bool setValue(std::uint8_t number, ByteView bytes);

    bool operator==(const PrinterSettings&) const = default;
};

// One cashier record: 345 bytes in CASHIERS, record n at (n - 1) * 345.
//   0 number (1) | 1 rights (4) | 5 password (4) | 9 zero (4)
//   13 name (256) | 269 short name (32) | 301 password text (32) | 333 INN (12)
// Texts are CP866 and NUL-terminated within their areas (the INN only when
// shorter than 12 bytes).
struct Cashier {
    static constexpr std::size_t kRecordSize = 345;
    static constexpr std::uint8_t kCount = 20;
    static constexpr std::uint8_t kAdministrator = 20;
    static constexpr std::uint32_t kAllRights = 0x1FFF;

    std::uint8_t number = 0;
    std::uint32_t rights = 0;
    std::uint32_t password = 0;
    std::string name;
    std::string shortName;
    std::string passwordText;
    std::string inn;

    bool isActive() const;
    bool isAdministrator() const { return number == kAdministrator; }
    bool hasRights(std::uint32_t bits) const { return (rights & bits) == bits; }
    // The administrator holds every right whatever the record says.
    std::uint32_t effectiveRights() const;

    // Texts are cut to their areas.
    Bytes encode() const;
    // Exactly one record; nothing for any other size.
    static std::optional<Cashier> decode(ByteView record);
    // A record sent by the host: exactly 345 bytes and a number of 1 to 20.
    static std::optional<Cashier> fromHostBytes(ByteView bytes);

    bool operator==(const Cashier&) const = default;
};

// Start-up's look at the three stores. A store that is not a regular file
// of its size, or holds records that are not ours, is renamed aside (its
// name, ".damaged-" and the time), said in the log, and written again from
// what of it reads: settings it lacks take their defaults, cashier records
// that do not read become empty, and an administrator's record that does
// not read (or cannot log in) becomes the default one, so the register can
// always be put right. A missing cashier store is created (the log says
// so: any other cashiers are gone with it).
void checkStores();

// The cashier file and the process-wide cache of logged-in records, both
// under the one cashier mutex; safe from any thread. Numbers outside 1..20
// are refused everywhere.
class CashierStore {
  public:
    // Creates the default store (records 1..19 empty, 20 the administrator
    // with the build's password) when the file does not exist.
    static bool ensureExists();
    // The record from the file; the cache is neither consulted nor changed.
    static bool read(std::uint8_t number, Cashier& out);
    // The cached record, or the file's (then cached). True when the password
    // matches and the record is active.
    static bool loginCheck(std::uint8_t number, std::uint32_t password, Cashier& out);
    // Writes the record in place (the file must exist) and updates the cache.
    static bool write(const Cashier& cashier);
    // Forgets cached logins, for when the file was replaced behind our back.
    static void clearCache();
};

}  // namespace kkt
