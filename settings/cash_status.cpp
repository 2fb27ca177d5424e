#include "settings/cash_status.h"

#include <algorithm>
#include <mutex>

#include "base/crc.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "settings/eeprom.h"

namespace kkt {
namespace {

constexpr long kRecordAt = eeprom::kCashRecordOffset;
constexpr long kCopyAt = CashStatusData::kCopyOffset;

bool allErased(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; });
}

Bytes slot(const CashStatusData& c) {
    Bytes s = c.serialize();
    const std::uint32_t crc = crc32(s);
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return s;
}

bool whole(ByteView s) {
    return s.size() == CashStatusData::kSlotSize &&
           loadLe32(s, CashStatusData::kSize) == crc32(s.first(CashStatusData::kSize));
}

// The copy first: while the record is being written the copy stands whole.
bool writeSlots(const CashStatusData& c) {
    const Bytes s = slot(c);
    return eeprom::write(kCopyAt, s) && eeprom::write(kRecordAt, s);
}

std::string slotText(const std::optional<Bytes>& s) {
    return s ? toHex(*s, false) : "unreadable";
}

// Said once a run: a blank record is a new board or a wiped chip.
bool blankSaid = false;

std::optional<CashStatusData> readSlots() {
    const auto record = eeprom::read(kRecordAt, CashStatusData::kSlotSize);
    if (!record) {
        KKT_LOG_ERROR("cash record unreadable: %s", platform::lastError().text().c_str());
        return std::nullopt;
    }
    if (whole(*record))
        return CashStatusData::parse(ByteView(*record).first(CashStatusData::kSize));
    const auto copy = eeprom::read(kCopyAt, CashStatusData::kSlotSize);
    if (copy && whole(*copy)) {
        KKT_LOG_WARN("cash record torn (%s): the copy is in force", slotText(record).c_str());
        if (!eeprom::write(kRecordAt, *copy))
            KKT_LOG_WARN("cash record not restored from its copy: %s",
                         platform::lastError().text().c_str());
        return CashStatusData::parse(ByteView(*copy).first(CashStatusData::kSize));
    }
    const ByteView data = ByteView(*record).first(CashStatusData::kSize);
    if (allErased(ByteView(*record).subspan(CashStatusData::kSize))) {
        // Written before the check existed, or never written.
        if (allErased(data) && !blankSaid) {
            blankSaid = true;
            KKT_LOG_WARN(
                "cash record blank: no cash moved in or out is known, the drawer "
                "counts the FS's sums alone");
        }
        return CashStatusData::parse(data);
    }
    // Neither whole: no byte of it is taken as cash. Only this record starts
    // again; the log keeps what the chip held.
    KKT_LOG_ERROR(
        "cash record and its copy damaged (%s / %s): started again from zero, the "
        "drawer counts the FS's sums alone",
        slotText(record).c_str(), slotText(copy).c_str());
    const CashStatusData empty;
    if (!writeSlots(empty))
        KKT_LOG_ERROR("cash record not reset: %s", platform::lastError().text().c_str());
    return empty;
}

// Guarded by recordMutex. The register is the chip's only writer, so what it
// last read or wrote there is what the chip holds: later reads come from
// here and move no byte. A record in force that the chip does not hold yet
// is pending instead.
std::mutex recordMutex;
std::optional<CashStatusData> held;
std::optional<CashStatusData> pending;

bool writeChecked(const CashStatusData& c) {
    if (writeSlots(c)) {
        held = c;
        return true;
    }
    const std::string why = platform::lastError().text();
    // The chip may hold the new record all the same: that is the answer.
    // Whatever it holds is known again only from the chip itself.
    held = readSlots();
    if (held && *held == c) {
        KKT_LOG_WARN("cash record write reported %s, yet the record is in force", why.c_str());
        return true;
    }
    KKT_LOG_ERROR("cash record not written (%s): the previous one is in force", why.c_str());
    return false;
}

}  // namespace

std::optional<CashStatusData> CashStatusData::parse(ByteView b) {
    if (b.size() != kSize) return std::nullopt;
    CashStatusData c;
    if (allErased(b)) return c;
    ByteReader r(b);
    c.shiftCashInCount = *r.u16();
    c.shiftCashInSum = *r.u64();
    c.shiftCashOutCount = *r.u16();
    c.shiftCashOutSum = *r.u64();
    c.totalCashInCount = *r.u16();
    c.totalCashInSum = *r.u64();
    c.totalCashOutCount = *r.u16();
    c.totalCashOutSum = *r.u64();
    c.cashInDrawer = static_cast<std::int64_t>(*r.u64());
    return c;
}

Bytes CashStatusData::serialize() const {
    return ByteWriter()
        .u16(shiftCashInCount)
        .u64(shiftCashInSum)
        .u16(shiftCashOutCount)
        .u64(shiftCashOutSum)
        .u16(totalCashInCount)
        .u64(totalCashInSum)
        .u16(totalCashOutCount)
        .u64(totalCashOutSum)
        .u64(static_cast<std::uint64_t>(cashInDrawer))
        .take();
}

Bytes CashStatusData::storedImage() const {
    Bytes image(kImageSize, 0xFF);
    const Bytes s = slot(*this);
    std::copy(s.begin(), s.end(), image.begin());
    std::copy(s.begin(), s.end(), image.begin() + (kCopyAt - kRecordAt));
    return image;
}

std::optional<CashStatusData> CashStatusData::readEeprom() {
    std::lock_guard lock(recordMutex);
    if (!pending) {
        if (!held) held = readSlots();
        return held;
    }
    if (writeSlots(*pending)) {
        KKT_LOG_INFO("cash record kept in memory is now written");
        held = pending;
        pending.reset();
        return held;
    }
    // Part of the slots may have gone in: the chip is read again next time.
    held.reset();
    return pending;
}

void CashStatusData::forget() {
    std::lock_guard lock(recordMutex);
    held.reset();
    pending.reset();
}

bool CashStatusData::writeEeprom() const {
    std::lock_guard lock(recordMutex);
    if (!writeChecked(*this)) return false;
    pending.reset();
    return true;
}

bool CashStatusData::writeEepromOrKeep() const {
    std::lock_guard lock(recordMutex);
    if (writeChecked(*this) || writeChecked(*this)) {
        pending.reset();
        return true;
    }
    pending = *this;
    KKT_LOG_ERROR("cash record kept in memory; written again at its next use");
    return false;
}

}  // namespace kkt
