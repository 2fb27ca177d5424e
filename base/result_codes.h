#pragma once
// The one table of 16-bit result codes carried to the host.
#include <cstdint>
#include <string_view>

namespace kkt {

enum class ResultCode : std::uint16_t {
    Ok = 0,
    BadDocumentNumber = 6,
    SerialMismatch = 9,
    RegFieldInvalid = 11,  // also replaces the low byte of an oversized reply
    RegInnInvalid = 12,
    RegNumberInvalid = 13,
    NoRights = 14,
    RegModelInvalid = 18,
    NotRegistered = 23,
    ShiftAlreadyOpen = 24,
    ShiftNotOpen = 25,
    ItemPhoneMissing = 33,
    ItemNoPrice = 34,
    ItemPriceWrong = 35,
    ItemQuantityWrong = 37,
    ItemTypeWrong = 38,
    ItemAgentWrong = 39,
    ItemSupplierInnWrong = 40,
    ItemSupplierMissing = 41,
    ItemFractionalUnit = 42,
    ItemVatWrong = 43,
    MarkingMissing = 53,
    FfdNotSupportedByFs = 60,
    FfdNotSupported = 61,
    NoMarkedItemPending = 259,
    QueueFailed = 264,
    FrameCrc = 265,
    UnknownCommand = 266,
    FrameLength = 267,
    FrameNoStart = 268,
    ModelDataMissing = 269,
    NoSuchRecord = 273,
    LoginFailed = 274,
    LoginHeaderMissing = 275,
    UnknownOperation = 276,
    CashierWriteFailed = 277,
    BadData = 278,
    DateTimeRejected = 279,
    ModelDataWritten = 280,
    EepromFailed = 281,
    DocumentStillOpen = 284,
    NoDocumentOpen = 285,
    WrongDocumentKind = 286,
    CashShortage = 296,
    NoFrame = 506,
    NotExecuted = 511,
    PrinterNotAvailable = 976,
    PrinterPaperEnd = 977,
    PrinterCodeTooLong = 1003,
    FsErrorBase = 0x500,
    FsError1 = 0x501,   // also: no worker took an FS-class code
    FsError3 = 0x503,   // also: a needed FS status record is missing
    FsError8 = 0x508,   // also: requested FS data not found
    FsError9 = 0x509,   // also: document command data missing or short
    FsError24 = 0x518,  // also: a receipt requisite has a wrong length or value
    FsBadAnswer = 0x5FD,
    FsNoAnswer = 0x5FE,
    FsUnknownError = 0x5FF,
};

constexpr std::uint16_t code(ResultCode c) {
    return static_cast<std::uint16_t>(c);
}
constexpr ResultCode fsErrorCode(std::uint8_t n) {
    return static_cast<ResultCode>(code(ResultCode::FsErrorBase) + n);
}

struct ResultCodeInfo {
    std::uint16_t code;
    std::string_view name;
    std::string_view meaning;
};

// Name and meaning of a code for tools and diagnostics; FS errors 1..61 are
// described generically.
ResultCodeInfo describeResult(std::uint16_t code);

}  // namespace kkt
