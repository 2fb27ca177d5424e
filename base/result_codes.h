#pragma once
// The 16-bit result codes carried to the host.
#include <cstdint>
#include <string_view>

namespace kkt {

// Every code but the FS's own errors, one row each: the name in code, the
// number on the wire and its meaning for tools. The enum and describeResult()
// both come from this list, so a code cannot go without its name.
#define KKT_RESULT_CODES(X)                                                                \
    X(Ok, 0, "Success")                                                                    \
    X(BadDocumentNumber, 6, "Requested FS document number not valid")                      \
    X(SerialMismatch, 9, "Register serial number differs from the registered one")         \
    X(RegFieldInvalid, 11, "Registration data field breaks its rule (or oversized reply)") \
    X(RegInnInvalid, 12, "User's taxpayer number is not valid")                            \
    X(RegNumberInvalid, 13, "Registration number not valid or changed")                    \
    X(NoRights, 14, "Cashier lacks the right the command requires")                        \
    X(RegModelInvalid, 18, "Model data missing or not valid")                              \
    X(NotRegistered, 23, "The register is not registered")                                 \
    X(ShiftAlreadyOpen, 24, "Shift already open")                                          \
    X(ShiftNotOpen, 25, "Shift not open")                                                  \
    X(ItemPhoneMissing, 33, "Supplier or agent phone list holds no phone")                 \
    X(ItemNoPrice, 34, "Receipt item without price")                                       \
    X(ItemPriceWrong, 35, "Item price negative or sum differs from price x quantity")      \
    X(ItemQuantityWrong, 37, "Item quantity wrong")                                        \
    X(ItemTypeWrong, 38, "Item subject type, payment method or name length wrong")         \
    X(ItemAgentWrong, 39, "Item agent data missing or not allowed")                        \
    X(ItemSupplierInnWrong, 40, "Item supplier taxpayer number missing or not valid")      \
    X(ItemSupplierMissing, 41, "Item supplier data missing")                               \
    X(ItemFractionalUnit, 42, "Fractional marked item with a unit other than 0")           \
    X(ItemVatWrong, 43, "Item VAT rate out of range")                                      \
    X(MarkingMissing, 53, "Marking data missing or without a recognised code")             \
    X(FfdNotSupportedByFs, 60, "FS does not support the requested data format version")    \
    X(FfdNotSupported, 61, "Requested data format version not supported")                  \
    X(NoMarkedItemPending, 259, "No marked item waiting to be completed")                  \
    X(QueueFailed, 264, "Transaction not executed by the queue, or port not open")         \
    X(FrameCrc, 265, "Host frame CRC mismatch")                                            \
    X(UnknownCommand, 266, "Unknown command code")                                         \
    X(FrameLength, 267, "Host frame length wrong, too long, or incomplete")                \
    X(FrameNoStart, 268, "Host frame start byte not found")                                \
    X(ModelDataMissing, 269, "Model data not present")                                     \
    X(NoSuchRecord, 273, "No such record (also the initial last reply)")                   \
    X(LoginFailed, 274, "Cashier login failed")                                            \
    X(LoginHeaderMissing, 275, "Cashier login header missing")                             \
    X(UnknownOperation, 276, "Unknown sub-operation or setting, or value refused")         \
    X(CashierWriteFailed, 277, "Cashier store could not be written")                       \
    X(BadData, 278, "Command data missing or malformed")                                   \
    X(DateTimeRejected, 279, "Date and time earlier than the reference time")              \
    X(ModelDataWritten, 280, "Model data already written")                                 \
    X(EepromFailed, 281, "EEPROM read or write failed, or device id empty")                \
    X(DocumentStillOpen, 284, "An FS document is still open")                              \
    X(NoDocumentOpen, 285, "No document is open")                                          \
    X(WrongDocumentKind, 286, "The open document is not of the needed kind")               \
    X(CashShortage, 296, "Cash payout larger than the cash in the drawer")                 \
    X(NoFrame, 506, "No frame received")                                                   \
    X(NotExecuted, 511, "No handler set the result")                                       \
    X(PrinterNotAvailable, 976, "Printer not available")                                   \
    X(PrinterPaperEnd, 977, "Printer reports paper end")                                   \
    X(PrinterCodeTooLong, 1003, "Code data too long or barcode kind unknown")              \
    X(FsBadAnswer, 0x5FD, "FS answer frame bad or of the wrong length")                    \
    X(FsNoAnswer, 0x5FE, "FS port not open, no answer, or invalid request")                \
    X(FsUnknownError, 0x5FF, "FS answered an unknown error or unexpectedly")

enum class ResultCode : std::uint16_t {
#define KKT_RESULT_CODE_ENUM_(name, number, meaning) name = number,
    KKT_RESULT_CODES(KKT_RESULT_CODE_ENUM_)
#undef KKT_RESULT_CODE_ENUM_
    // The FS's own errors: 0x500 and its number, described generically.
    FsErrorBase = 0x500,
    FsError1 = 0x501,   // also: no worker took an FS-class code
    FsError3 = 0x503,   // also: a needed FS status record is missing
    FsError8 = 0x508,   // also: requested FS data not found
    FsError9 = 0x509,   // also: document command data missing or short
    FsError24 = 0x518,  // also: a receipt requisite has a wrong length or value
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
