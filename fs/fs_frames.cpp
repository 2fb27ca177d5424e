/*
 * Turns FS messages into frames and back, maps the status byte of a reply to a result code and
 * converts FS dates to and from local time. A reply keeps its parse status apart from its code
 * byte, and the parse status must be looked at first, because a frame with a wrong CRC still fills
 * in code and data.
 */
#include "fs/fs_frames.h"

#include <bitset>
#include <ctime>

#include "base/crc.h"
#include "fs/fs_commands.h"

namespace kkt {
namespace {

constexpr std::uint8_t kStart = 0x04;
constexpr std::size_t kFrameOverhead = 6;  // start, length, code, CRC

// Values have to stay below 128, the size of the bit set built from them. Being listed is not
// enough for a result code of its own: 0x3E is known, yet fsResultCode turns it into
// FsUnknownError.
constexpr std::uint8_t kKnownErrors[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
    0x20, 0x23, 0x24, 0x30, 0x32, 0x33, 0x34, 0x35, 0x36, 0x3C, 0x3E,
};

const std::bitset<128>& knownErrors() {
    static const std::bitset<128> set = [] {
        std::bitset<128> s;
        for (std::uint8_t e : kKnownErrors) s.set(e);
        return s;
    }();
    return set;
}

// True for an empty view as well, so callers check the length first.
bool allZero(ByteView b) {
    for (std::uint8_t v : b) {
        if (v != 0) return false;
    }
    return true;
}

// Fields are not range checked; mktime carries any excess into the next larger field.
std::int64_t fromLocalParts(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    // The zone's own rule decides whether summer time is in force: a fixed 0
    // would put every summer time an hour late.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return 0;
    return static_cast<std::int64_t>(t);
}

}  // namespace

Bytes FsMsg::serialize() const {
    ByteWriter w;
    // The length counts the code byte and the data, so a request without data has length 1 and
    // makes a 6-byte frame.
    w.u8(kStart).u16(static_cast<std::uint16_t>(data_.size() + 1)).u8(code_).bytes(data_);
    Bytes out = w.take();
    // Covers everything after the start byte and has to be taken before the CRC's own bytes are
    // appended, low byte first.
    std::uint16_t crc = crc16(ByteView(out).subspan(1));
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

std::uint8_t FsMsg::parse(ByteView frame) {
    data_.clear();
    // Guards the fixed-position reads below. Frames refused with 1, 2 or 3 leave data empty and
    // the code as it was.
    if (frame.size() < kFrameOverhead) return 2;
    if (frame[0] != kStart) return 1;
    std::size_t length = loadLe16(frame, 1);
    // The 5 bytes outside the length are the start byte, the length field and the CRC. With at
    // least 6 bytes in the frame, length is 1 or more here.
    if (frame.size() != length + 5) return 3;
    std::uint16_t crc = crc16(frame.subspan(1, frame.size() - 3));
    code_ = frame[3];
    if (length > 1) data_.assign(frame.begin() + 4, frame.begin() + 4 + (length - 1));
    return loadLe16(frame, frame.size() - 2) == crc ? 0 : 4;
}

bool FsReq::isValid() const {
    return fsRequestFits(code_, data_.size());
}

bool FsRep::isValid() const {
    return parseStatus_ == 0 && fsError() != kFsNoCode;
}

std::uint8_t FsRep::parse(ByteView frame) {
    parseStatus_ = FsMsg::parse(frame);
    return parseStatus_;
}

bool isKnownFsError(std::uint8_t error) {
    // The range test must come first, since bitset::test throws for a position past its end.
    return error < 128 && knownErrors().test(error);
}

std::uint8_t FsRep::fsError() const {
    // Bit 7 is dropped: 0x88 reads as error 8, while 0x8F leaves 0x0F, which is not listed, and
    // gives kFsNoCode.
    std::uint8_t e = code_ & 0x7F;
    return isKnownFsError(e) ? e : kFsNoCode;
}

ResultCode fsResultCode(std::uint8_t status) {
    std::uint8_t e = status & 0x7F;
    if (!isKnownFsError(e)) return ResultCode::FsUnknownError;
    if (e == 0) return ResultCode::Ok;
    if (e <= 0x3D) return fsErrorCode(e);
    return ResultCode::FsUnknownError;
}

ResultCode FsRep::fsResultCode() const {
    // The qualifier is needed because the member of the same name hides the free function.
    return kkt::fsResultCode(code_);
}

CoreApiResult makeApiResult(const FsRep& rep) {
    return CoreApiResult(rep.fsResultCode(), rep.data());
}

Bytes fsDateTime(std::int64_t instant) {
    Bytes zero(5, 0);
    std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return zero;
    int year = tm.tm_year + 1900;
    // The year must fit one byte as an offset: 2024 is sent as 24, and 2255 is the last year
    // possible.
    if (year <= 2000 || year - 2000 > 255) return zero;
    return {static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(tm.tm_mon + 1),
            static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
            static_cast<std::uint8_t>(tm.tm_min)};
}

std::int64_t fromFsDateTime(ByteView b) {
    // Five zero bytes are how the FS says "no date"; the calendar would
    // otherwise roll them back to a day in 1999.
    if (b.size() != 5 || allZero(b)) return 0;
    return fromLocalParts(b[0] + 2000, b[1], b[2], b[3], b[4]);
}

std::int64_t fromFsDate(ByteView b) {
    if (b.size() != 3 || allZero(b)) return 0;
    return fromLocalParts(b[0] + 2000, b[1], b[2], 0, 0);
}

}  // namespace kkt
