#pragma once
// Plain records decoded from the FS status answers.
#include <cstdint>
#include <string>

#include "fs/fs_frames.h"

namespace kkt {

// Answer of 0x30, exactly 30 bytes.
struct FsStatus {
    std::uint8_t phase = 127;  // 1, 3, 7 or 15; anything else is kept as 127
    std::uint8_t currentDocType = 0;
    bool docDataReceived = false;
    bool shiftOpen = false;
    std::uint8_t warnings = 0;
    std::int64_t dateTime = 0;  // of the last document
    std::string fsNumber;       // 16 characters
    std::uint32_t lastFdNumber = 0;

    bool operator==(const FsStatus&) const = default;
};

// Answer of 0x32 (days left come from 0x3B).
struct FsLifetime {
    std::int64_t expiryDate = 0;
    std::uint8_t regsLeft = 0;
    std::uint8_t regsDone = 0;
    int daysLeft = -1;

    bool operator==(const FsLifetime&) const = default;
};

// Answer of 0x3D.
struct FsMemoryResource {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    int third = -1;  // only in a 9-byte answer

    bool operator==(const FsMemoryResource&) const = default;
};

// Answer of 0x10.
struct ShiftParams {
    bool open = false;
    std::int32_t shiftNumber = -1;
    std::int32_t receiptNumber = -1;

    bool operator==(const ShiftParams&) const = default;
};

// Answer of 0x20.
struct ExchangeStatus {
    std::uint8_t statusBits = 0;
    bool reading = false;
    std::uint16_t unsentCount = 0;
    std::uint32_t firstUnsentNumber = 0;
    std::int64_t firstUnsentDateTime = 0;

    bool operator==(const ExchangeStatus&) const = default;
};

// Answer of 0xBA, exactly 13 bytes.
struct LabelsExchangeStatus {
    std::uint8_t status = 0;
    std::uint16_t count = 0;
    std::uint32_t firstNumber = 0;
    std::int64_t dateTime = 0;
    std::uint8_t byte12 = 0;

    bool operator==(const LabelsExchangeStatus&) const = default;
};

// Reply readers: the reply's parse status when it is not 0, 3 when the data
// length is not the one the answer must have, 5 for a rejected status record,
// else 0 with the record filled. The record is left default on failure.
std::uint8_t decodeFsStatus(const FsRep& rep, FsStatus& out);
std::uint8_t decodeFsLifetime(const FsRep& rep, FsLifetime& out);
std::uint8_t decodeFsMemoryResource(const FsRep& rep, FsMemoryResource& out);
std::uint8_t decodeShiftParams(const FsRep& rep, ShiftParams& out);
std::uint8_t decodeExchangeStatus(const FsRep& rep, ExchangeStatus& out);
std::uint8_t decodeLabelsExchangeStatus(const FsRep& rep, LabelsExchangeStatus& out);

}  // namespace kkt
