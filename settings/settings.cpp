/*
 * Loads, saves and repairs three fixed-layout stores: device settings, printer settings and the
 * cashier table. Writes go through writeSettingsFile(), and an in-memory copy or the print width
 * changes only after the write succeeded. Device settings and looked-up cashiers are cached, each
 * behind its own mutex, while printer settings are read from the file on each load. checkStores()
 * looks at all three files, renames a damaged one aside and rebuilds it from the parts that still
 * read, so it belongs before normal use of the stores.
 */
#include "settings/settings.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/cp866.h"
#include "fiscaldata/decimal.h"
#include "kkt/build_config.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "printing/print_block.h"

namespace kkt {
namespace {

// Replaces the file as a whole, so a power cut leaves the old or the new
// one; a missing file is created (with its folder, which only a relocated
// root may lack).
bool writeSettingsFile(const std::string& path, long offset, ByteView data, bool create) {
    if (create && !platform::fileExists(path)) platform::makeParentDirs(path);
    return platform::replaceAt(path, offset, data, create);
}

// ---- device settings ------------------------------------------------------

std::mutex frMutex;
std::optional<FrSettings> frCache;  // guarded by frMutex

FrSettings loadFrSettings() {
    FrSettings s;
    // A missing, unreadable or empty file leaves the default mode 0 in place.
    auto raw = platform::readAt(platform::path(platform::kFrSettingsFile), 0, 1);
    if (raw && !raw->empty()) s.roundingMode = (*raw)[0];
    return s;
}

// The cached copy changes only here; decimals round by it from then on.
void cacheFrSettings(const FrSettings& s) {
    frCache = s;
    setRoundingMode(s.roundingMode);
}

}  // namespace

FrSettings FrSettings::get() {
    std::lock_guard lock(frMutex);
    // The first call also hands the stored mode to the decimals, because the load goes through
    // cacheFrSettings().
    if (!frCache) cacheFrSettings(loadFrSettings());
    return *frCache;
}

FrSettings FrSettings::reload() {
    std::lock_guard lock(frMutex);
    cacheFrSettings(loadFrSettings());
    return *frCache;
}

bool FrSettings::save(const FrSettings& settings) {
    std::lock_guard lock(frMutex);
    // The braces make this one byte holding the mode; parentheses would make a buffer of that
    // length instead.
    const Bytes data{settings.roundingMode};
    if (!writeSettingsFile(platform::path(platform::kFrSettingsFile), 0, data, true)) return false;
    cacheFrSettings(settings);
    return true;
}

Bytes FrSettings::value(std::uint8_t number) const {
    if (number == 1) return {roundingMode};
    return {};
}

bool FrSettings::setValue(std::uint8_t number, ByteView bytes) {
    // Bytes after the first are ignored, and a refused call leaves the settings unchanged.
    if (number != 1 || bytes.empty()) return false;
    roundingMode = bytes[0];
    return true;
}

// ---- printer settings -----------------------------------------------------

PrinterSettings PrinterSettings::load() {
    PrinterSettings s;
    auto raw = platform::readAt(platform::path(platform::kPrinterSettingsFile), 0, 5);
    if (!raw || raw->empty()) return s;
    s.paperWidth = (*raw)[0];
    // The number is taken only when all five bytes are there. A 3-byte file gives its width from
    // byte 0 and leaves printerValue2 at 0.
    if (raw->size() == 5) s.printerValue2 = loadLe32(*raw, 1);
    return s;
}

bool PrinterSettings::save() const {
    ByteWriter w;
    w.u8(paperWidth).u32(printerValue2);
    if (!writeSettingsFile(platform::path(platform::kPrinterSettingsFile), 0, w.data(), true))
        return false;
    // The print format follows only a width that the file holds.
    setDefaultPaperWidth(paperWidth);
    return true;
}

Bytes PrinterSettings::value(std::uint8_t number) const {
    // An unknown number writes nothing, so the answer is empty.
    ByteWriter w;
    if (number == 1) w.u8(paperWidth);
    if (number == 2) w.u32(printerValue2);
    return w.take();
}

bool PrinterSettings::setValue(std::uint8_t number, ByteView bytes) {
    if (bytes.empty()) return false;
    if (number == 1) {
        paperWidth = bytes[0];
        return true;
    }
    // Fewer than four bytes would leave the number half made: refused.
    if (number == 2 && bytes.size() >= 4) {
        printerValue2 = loadLe32(bytes);
        return true;
    }
    return false;
}

// ---- cashiers ---------------------------------------------------------------

namespace {

constexpr std::size_t kRightsAt = 1;
constexpr std::size_t kPasswordAt = 5;
// Where a text lies in the record: its offset, the bytes reserved and the longest text stored
// there. For the INN maxText equals size, so a full 12-digit INN has no terminator.
struct TextArea {
    std::size_t at;
    std::size_t size;
    std::size_t maxText;  // the last byte of the area is the terminator
};
// The areas follow one another without gaps: 13 + 256 = 269, 269 + 32 = 301, 301 + 32 = 333, and
// 333 + 12 = 345, the record size. Moving one shifts the rest and breaks existing files.
constexpr TextArea kName{13, 256, 255};
constexpr TextArea kShortName{269, 32, 31};
constexpr TextArea kPasswordText{301, 32, 31};
constexpr TextArea kInn{333, 12, 12};

// Copies the text without writing a terminator, so the record must be zeroed beforehand, as
// encode() does. A longer text is cut at maxText bytes; CP866 has one byte per character, so no
// character is split.
void putText(Bytes& record, const TextArea& area, const std::string& text) {
    std::size_t n = std::min(text.size(), area.maxText);
    std::copy_n(text.begin(), n, record.begin() + static_cast<long>(area.at));
}

std::string getText(ByteView record, const TextArea& area) {
    // The search stops at maxText, so a text without a NUL ends there and does not run into the
    // next field.
    auto field = record.subspan(area.at, area.maxText);
    auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return {field.begin(), end};
}

bool validNumber(std::uint8_t n) {
    return n >= 1 && n <= Cashier::kCount;
}
// The number must be 1 to 20; callers check it first, since 0 would give a negative offset. Record
// 1 starts at 0, record 3 at 690 and record 20 at 6555.
long recordOffset(std::uint8_t n) {
    return static_cast<long>((n - 1) * Cashier::kRecordSize);
}
std::string cashiersFile() {
    return platform::path(platform::kCashiersFile);
}

Bytes defaultStore() {
    Bytes store;
    store.reserve(Cashier::kCount * Cashier::kRecordSize);
    for (std::uint8_t n = 1; n < Cashier::kAdministrator; ++n) {
        Cashier empty;
        // Even an empty record carries its number, because ourRecord() compares it with the slot
        // at start-up.
        empty.number = n;
        Bytes r = empty.encode();
        store.insert(store.end(), r.begin(), r.end());
    }
    Cashier admin;
    // isActive() needs each of the fields set here; leaving one empty would make the default
    // administrator unable to log in.
    admin.number = Cashier::kAdministrator;
    admin.rights = Cashier::kAllRights;
    admin.password = build::kAdminPassword;
    admin.name = std::string("СИС. АДМИНИСТРАТОР"_cp866);
    admin.shortName = "su";
    admin.passwordText = std::to_string(build::kAdminPassword);
    Bytes r = admin.encode();
    store.insert(store.end(), r.begin(), r.end());
    return store;
}

// Guards the cashier file and the cache.
std::mutex cashierMutex;
std::map<std::uint8_t, Cashier> cashierCache;

// Expects a valid number and cashierMutex held by the caller. A short read counts as no record,
// and the number byte is taken from the slot asked for, whatever the file has there.
std::optional<Cashier> readRecord(std::uint8_t number) {
    auto raw = platform::readAt(cashiersFile(), recordOffset(number), Cashier::kRecordSize);
    if (!raw || raw->size() != Cashier::kRecordSize) return std::nullopt;
    (*raw)[0] = number;
    return Cashier::decode(*raw);
}

}  // namespace

bool Cashier::isActive() const {
    // An empty record fails here on its zero password alone, so it cannot be logged in to with
    // password 0. The INN is not required.
    return validNumber(number) && password != 0 && rights != 0 && !name.empty() &&
           !shortName.empty() && !passwordText.empty();
}

std::uint32_t Cashier::effectiveRights() const {
    return isAdministrator() ? kAllRights : rights;
}

Bytes Cashier::encode() const {
    Bytes r(kRecordSize, 0);
    r[0] = number;
    for (std::size_t i = 0; i < 4; ++i) {
        // Low byte first, as loadLe32() reads it back: rights 0x1FFF become FF 1F 00 00. Bytes 9
        // to 12 keep the zeros of the fresh buffer, which ourRecord() relies on.
        r[kRightsAt + i] = static_cast<std::uint8_t>(rights >> (8 * i));
        r[kPasswordAt + i] = static_cast<std::uint8_t>(password >> (8 * i));
    }
    putText(r, kName, name);
    putText(r, kShortName, shortName);
    putText(r, kPasswordText, passwordText);
    putText(r, kInn, inn);
    return r;
}

std::optional<Cashier> Cashier::decode(ByteView record) {
    // Only the size is checked here; the number may be anything, so records from outside go
    // through fromHostBytes().
    if (record.size() != kRecordSize) return std::nullopt;
    Cashier c;
    c.number = record[0];
    c.rights = loadLe32(record, kRightsAt);
    c.password = loadLe32(record, kPasswordAt);
    c.name = getText(record, kName);
    c.shortName = getText(record, kShortName);
    c.passwordText = getText(record, kPasswordText);
    c.inn = getText(record, kInn);
    return c;
}

std::optional<Cashier> Cashier::fromHostBytes(ByteView bytes) {
    auto c = decode(bytes);
    if (!c || !validNumber(c->number)) return std::nullopt;
    return c;
}

bool CashierStore::ensureExists() {
    std::lock_guard lock(cashierMutex);
    const std::string path = cashiersFile();
    // Existence alone is tested; size and content are left to checkCashiers().
    if (platform::fileExists(path)) return true;
    return writeSettingsFile(path, 0, defaultStore(), true);
}

bool CashierStore::read(std::uint8_t number, Cashier& out) {
    // Cleared first, so a refused or failed read does not leave an earlier cashier in out.
    out = Cashier();
    if (!validNumber(number)) return false;
    std::lock_guard lock(cashierMutex);
    auto c = readRecord(number);
    if (!c) return false;
    out = *c;
    return true;
}

// On a wrong password or an inactive record out still holds the cashier found, so callers must go
// by the return value.
bool CashierStore::loginCheck(std::uint8_t number, std::uint32_t password, Cashier& out) {
    out = Cashier();
    if (!validNumber(number)) return false;
    std::lock_guard lock(cashierMutex);
    auto it = cashierCache.find(number);
    if (it == cashierCache.end()) {
        auto c = readRecord(number);
        // A failed read is not cached, so the next attempt goes to the file again.
        if (!c) return false;
        // The record is cached before the password is compared, so later attempts for this number,
        // right or wrong, need no file access.
        it = cashierCache.emplace(number, *c).first;
    }
    out = it->second;
    return out.password == password && out.isActive();
}

bool CashierStore::write(const Cashier& cashier) {
    if (!validNumber(cashier.number)) return false;
    std::lock_guard lock(cashierMutex);
    const Bytes record = cashier.encode();
    // Only this cashier's 345 bytes are passed, at the record's own offset. On failure the cache
    // keeps the previous record, in step with the answer false.
    if (!writeSettingsFile(cashiersFile(), recordOffset(cashier.number), record, false))
        return false;
    // The cache holds what the file gives back, texts cut included.
    cashierCache[cashier.number] = *Cashier::decode(record);
    return true;
}

void CashierStore::clearCache() {
    std::lock_guard lock(cashierMutex);
    cashierCache.clear();
}

// ---- start-up check -----------------------------------------------------------

namespace {

std::string kindText(platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::Missing:
            return "missing";
        case platform::FileKind::Regular:
            return "a file";
        case platform::FileKind::Folder:
            return "a folder";
        case platform::FileKind::Symlink:
            return "a symlink";
        case platform::FileKind::Other:
            break;
    }
    return "not a plain file";
}

// What stands at a store's path, when it is not a readable file of its
// size; empty when it is.
std::string damageOf(const std::string& path, const platform::FileInfo& info, std::size_t size,
                     std::optional<Bytes>& content) {
    // Content stays unset here, which tells the callers that nothing can be recovered.
    if (info.kind != platform::FileKind::Regular) return "is " + kindText(info.kind);
    // The read is capped at 65536 bytes, so a wrongly huge file is not loaded whole; the largest
    // store here takes 20 * 345 = 6900.
    content = platform::readAt(
        path, 0, static_cast<std::size_t>(std::min<std::uint64_t>(info.size, 1 << 16)));
    if (!content) return "is unreadable (" + platform::lastError().text() + ")";
    // A wrong size is reported with content already filled, so the callers can still recover whole
    // fields or records from it.
    if (info.size != size)
        return "holds " + std::to_string(info.size) + " bytes, not " + std::to_string(size);
    return {};
}

// Renames the damaged store aside, under its name and the time; the log
// says what was found and where it went.
void putAside(const std::string& path, const std::string& what) {
    const std::string base =
        path + ".damaged-" + platform::formatLocal(platform::clock().now(), "%Y%m%d-%H%M%S");
    std::string aside = base;
    // Tries "-1", "-2" and so on until nothing stands at the name, so two repairs within one
    // second do not replace each other's file.
    for (int i = 1; platform::inspectFile(aside).kind != platform::FileKind::Missing; ++i)
        aside = base + "-" + std::to_string(i);
    if (platform::renameAside(path, aside))
        KKT_LOG_ERROR("%s %s: kept as %s", path.c_str(), what.c_str(), aside.c_str());
    else
        KKT_LOG_ERROR("%s %s, not kept aside: %s", path.c_str(), what.c_str(),
                      platform::lastError().text().c_str());
}

// A failure is only logged, and the start-up check goes on with the next store.
void rewrite(const std::string& path, ByteView content) {
    if (!writeSettingsFile(path, 0, content, true))
        KKT_LOG_ERROR("%s not written again: %s", path.c_str(),
                      platform::lastError().text().c_str());
}

// A settings file: its whole fields are kept, the others take their
// defaults; with nothing readable the file stays away (defaults in force).
void checkSettings(const std::string& path, const Bytes& defaults,
                   std::initializer_list<std::size_t> fields) {
    const auto info = platform::inspectFile(path);
    // A missing settings file is not damage: the loaders use defaults, and the first save creates
    // it.
    if (info.kind == platform::FileKind::Missing) return;
    std::optional<Bytes> content;
    const std::string what = damageOf(path, info, defaults.size(), content);
    if (what.empty()) return;
    putAside(path, what);
    if (!content || content->empty()) return;
    Bytes rebuilt = defaults;
    std::size_t at = 0;
    for (std::size_t size : fields) {
        // Stops at the first field that is cut short. With fields of 1 and 4 bytes, a 3-byte file
        // keeps its width, then 1 + 4 exceeds 3 and the number stays at its default. In a file
        // that is too long, all fields are kept and the tail is dropped.
        if (content->size() < at + size) break;
        std::copy_n(content->begin() + static_cast<long>(at), size,
                    rebuilt.begin() + static_cast<long>(at));
        at += size;
    }
    rewrite(path, rebuilt);
}

// What the register itself writes: its number, the unused bytes zero and
// each text ended within its area.
bool ourRecord(ByteView r, std::uint8_t number) {
    // The tested terminators are at 268, 300 and 332. The INN is left out, since it may fill its
    // area.
    return r[0] == number && loadLe32(r, 9) == 0 && r[kName.at + kName.maxText] == 0 &&
           r[kShortName.at + kShortName.maxText] == 0 &&
           r[kPasswordText.at + kPasswordText.maxText] == 0;
}

void checkCashiers() {
    // Held until the end, so no login or write from another thread comes between reading the old
    // file and replacing it.
    std::lock_guard lock(cashierMutex);
    const std::string path = cashiersFile();
    const std::size_t size = Cashier::kCount * Cashier::kRecordSize;
    const auto info = platform::inspectFile(path);
    if (info.kind == platform::FileKind::Missing) {
        KKT_LOG_WARN(
            "%s missing (a first start, or the store was lost with any cashiers in it): "
            "created with the administrator alone",
            path.c_str());
        rewrite(path, defaultStore());
        return;
    }
    std::optional<Bytes> content;
    std::string what = damageOf(path, info, size, content);
    // Starting from the defaults means a rejected record needs no work: its slot already holds the
    // empty or default one.
    Bytes rebuilt = defaultStore();
    std::string kept, reset;
    for (std::uint8_t n = 1; n <= Cashier::kCount; ++n) {
        const std::size_t at = static_cast<std::size_t>(recordOffset(n));
        // In a 1000-byte file records 1 and 2 end at 690 and are whole; record 3 would end at
        // 1035, so it and the later ones are reset.
        const bool whole = content && content->size() >= at + Cashier::kRecordSize;
        const ByteView r =
            whole ? ByteView(*content).subspan(at, Cashier::kRecordSize) : ByteView();
        // The order matters: r is empty when the record is not whole, and ourRecord() indexes into
        // it unchecked.
        bool ok = whole && ourRecord(r, n);
        // The administrator must also be able to log in, otherwise nobody might be left to repair
        // the other records.
        if (ok && n == Cashier::kAdministrator) ok = Cashier::decode(r)->isActive();
        if (ok) {
            // The raw bytes are copied rather than encoded again, so a kept record stays exactly
            // as it was.
            std::copy(r.begin(), r.end(), rebuilt.begin() + static_cast<long>(at));
            kept += " " + std::to_string(n);
        } else {
            reset += " " + std::to_string(n);
        }
    }
    // Both must be empty: a file that is too long can hold twenty good records and is still cut
    // back to its size.
    if (what.empty() && reset.empty()) return;
    if (what.empty()) what = "holds records that are not ours";
    putAside(path, what);
    // Numbers are added in ascending order, so a reset administrator is last in the list and the
    // ending " 20" finds it.
    KKT_LOG_ERROR("%s written again: records kept:%s; reset:%s%s", path.c_str(),
                  kept.empty() ? " none" : kept.c_str(), reset.c_str(),
                  reset.ends_with(" 20") ? " (the administrator's is the default one)" : "");
    rewrite(path, rebuilt);
    // Cached records may no longer match the file. The map is cleared directly because
    // clearCache() would lock the mutex already held here.
    cashierCache.clear();
}

}  // namespace

void checkStores() {
    checkCashiers();
    // The defaults come from default-constructed settings, and the lists give the field sizes in
    // file order. They must match what save() writes, or a sound file would be taken for a damaged
    // one.
    checkSettings(platform::path(platform::kFrSettingsFile), Bytes{FrSettings().roundingMode}, {1});
    const PrinterSettings printer;
    checkSettings(platform::path(platform::kPrinterSettingsFile),
                  ByteWriter().u8(printer.paperWidth).u32(printer.printerValue2).take(), {1, 4});
}

}  // namespace kkt
