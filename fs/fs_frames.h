#pragma once
// Frames of the FS serial protocol: 0x04, 16-bit length, code, data, CRC16.
// A request carries the command code, a reply the FS status byte.
#include <cstdint>

#include "base/bytes.h"
#include "base/records.h"
#include "base/result_codes.h"

namespace kkt {

// Value of the code byte of a message that carries nothing yet.
inline constexpr std::uint8_t kFsNoCode = 0x7F;

class FsMsg {
  public:
    FsMsg() = default;
    FsMsg(std::uint8_t code, Bytes data) : code_(code), data_(std::move(data)) {}
    FsMsg(const FsMsg&) = default;
    FsMsg(FsMsg&&) = default;
    FsMsg& operator=(const FsMsg&) = default;
    FsMsg& operator=(FsMsg&&) = default;

    virtual bool isValid() const = 0;
    // The frame: start byte, length, code, data, CRC.
    virtual Bytes serialize() const;
    // Fills code and data from frame bytes; 0 good, 1 bad start byte,
    // 2 shorter than 6 bytes, 3 length field disagrees, 4 CRC mismatch.
    // Code and data are kept on a CRC mismatch.
    virtual std::uint8_t parse(ByteView frame);
    virtual ~FsMsg() = default;
    virtual bool hasData() const { return !data_.empty(); }

    std::uint8_t code() const { return code_; }
    const Bytes& data() const { return data_; }

  protected:
    void setCode(std::uint8_t c) { code_ = c; }

    std::uint8_t code_ = kFsNoCode;
    Bytes data_;
};

class FsReq : public FsMsg {
  public:
    FsReq() = default;
    explicit FsReq(std::uint8_t command, Bytes data = {}) : FsMsg(command, std::move(data)) {}
    // The two-byte form used to begin a registration.
    FsReq(std::uint8_t command, std::uint8_t first, std::uint8_t second)
        : FsMsg(command, Bytes{first, second}) {}

    // The request rule of the command's row in the FS command table.
    bool isValid() const override;
};

class FsRep : public FsMsg {
  public:
    static constexpr std::uint8_t kNotParsed = 255;

    FsRep() = default;
    explicit FsRep(ByteView frame) { parse(frame); }

    bool isValid() const override;
    std::uint8_t parse(ByteView frame) override;

    std::uint8_t parseStatus() const { return parseStatus_; }
    // FS error number: the status without bit 7 when it is a known error,
    // else 0x7F.
    std::uint8_t fsError() const;
    // Ok, FsError1..FsError61 for those errors, else FsUnknownError.
    ResultCode fsResultCode() const;

    // Stores an outcome in the code byte of a reply (the registration begin
    // hands its result back this way).
    void setOutcome(std::uint8_t code) { setCode(code); }

  private:
    std::uint8_t parseStatus_ = kNotParsed;
};

// True for the FS error numbers the register knows (status without bit 7).
bool isKnownFsError(std::uint8_t error);
// Result code of an FS status byte.
ResultCode fsResultCode(std::uint8_t status);

// A host result from an FS reply: mapped status and the reply data.
CoreApiResult makeApiResult(const FsRep& rep);

// The 5-byte FS date-time (year - 2000, month, day, hour, minute) of an
// instant in local time; five zero bytes when the year is 2000 or earlier.
Bytes fsDateTime(std::int64_t instant);
// Back to an instant (local time, no daylight saving); 0 unless exactly 5
// bytes, and 0 for five zero bytes (no date).
std::int64_t fromFsDateTime(ByteView b);
// A 3-byte FS date at midnight; 0 unless exactly 3 bytes or all zero.
std::int64_t fromFsDate(ByteView b);

}  // namespace kkt
