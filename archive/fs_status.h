#pragma once
// The cached picture of the FS state: the sub-records of the status answers,
// each absent until a read succeeds, plus the identity texts. Built on the
// main thread by the full read below and published through the shared device
// state, which hands out shared handles; a published record is never changed
// in place (refreshes copy, change and replace it).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "fs/fs_records.h"

namespace kkt {

class FsLink;

struct FsFullStatus {
    // readCode before the first full read: everything is fetched.
    static constexpr std::uint16_t kNeverRead = 30;

    std::optional<FsStatus> status;
    std::optional<FsLifetime> lifetime;
    std::string versionText;
    bool productionFirmware = true;
    std::string releaseText;
    std::string fsNumberText;
    std::uint8_t ffdVersion = 0;
    std::uint8_t ffdSupported = 0;
    std::optional<FsMemoryResource> memory;
    std::optional<ShiftParams> shift;
    std::optional<ExchangeStatus> exchange;
    std::optional<LabelsExchangeStatus> labelsExchange;
    std::string kktSerial;
    std::int64_t lastShiftOpenTime = 0;
    std::int64_t lastShiftCloseTime = 0;
    std::uint16_t readCode = kNeverRead;  // result of the last full read

    // Past the readiness phase (phase above 2).
    bool isRegistered() const;
    bool isShiftOpen() const;
    // The number from 0x31, else the one in the status record.
    std::string fsNumber() const;

    // A lifetime counts only with an expiry date and registrations left;
    // any other record leaves the lifetime absent.
    void storeLifetime(const FsLifetime& l);

    bool operator==(const FsFullStatus&) const = default;
};

using FsFullStatusPtr = std::shared_ptr<FsFullStatus>;

// What the full read needs of the current registration data.
struct RegFlagsView {
    std::uint32_t flags = 0;       // bit 1: offline mode
    std::uint32_t usageFlags = 0;  // bit 8: marked goods
};

// The full status read. An empty handle is first given a new record. Items
// already known are fetched again only when the last read did not end with
// readCode 0. The marking exchange is read only for a registered FS when the
// given flags and the current registration data both say online with marked
// goods. Returns the first failure (readCode keeps it), else Ok or the
// days-left failure when nothing was read after it.
Status readFullStatus(FsLink& fs, FsFullStatusPtr& status, std::uint32_t regFlags,
                      std::uint32_t usageFlags, std::optional<RegFlagsView> current = std::nullopt);

// Times of the last shift opening and closing documents, found by searching
// the archive back from the last document: FsError3 without a record, zeros
// when there is no shift or no document yet, FsError8 when the opening report
// is not found. The close time is set only for a closed shift.
struct ShiftTimes {
    std::int64_t open = 0;
    std::int64_t close = 0;
};
Result<ShiftTimes> readLastShiftTimes(FsLink& fs, const FsFullStatus* status);

}  // namespace kkt
