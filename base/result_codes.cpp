#include "base/result_codes.h"

#include <array>

namespace kkt {
namespace {

constexpr std::array kTable = {
    ResultCodeInfo{0, "Ok", "Success"},
    ResultCodeInfo{6, "BadDocumentNumber", "Requested FS document number not valid"},
    ResultCodeInfo{9, "SerialMismatch", "Register serial number differs from the registered one"},
    ResultCodeInfo{11, "RegFieldInvalid",
                   "Registration data field breaks its rule (or oversized reply)"},
    ResultCodeInfo{12, "RegInnInvalid", "User's taxpayer number is not valid"},
    ResultCodeInfo{13, "RegNumberInvalid", "Registration number not valid or changed"},
    ResultCodeInfo{14, "NoRights", "Cashier lacks the right the command requires"},
    ResultCodeInfo{18, "RegModelInvalid", "Model data missing or not valid"},
    ResultCodeInfo{23, "NotRegistered", "The register is not registered"},
    ResultCodeInfo{24, "ShiftAlreadyOpen", "Shift already open"},
    ResultCodeInfo{25, "ShiftNotOpen", "Shift not open"},
    ResultCodeInfo{33, "ItemPhoneMissing", "Supplier or agent phone list holds no phone"},
    ResultCodeInfo{34, "ItemNoPrice", "Receipt item without price"},
    ResultCodeInfo{35, "ItemPriceWrong",
                   "Item price negative or sum differs from price x quantity"},
    ResultCodeInfo{37, "ItemQuantityWrong", "Item quantity wrong"},
    ResultCodeInfo{38, "ItemTypeWrong", "Item subject type, payment method or name length wrong"},
    ResultCodeInfo{39, "ItemAgentWrong", "Item agent data missing or not allowed"},
    ResultCodeInfo{40, "ItemSupplierInnWrong",
                   "Item supplier taxpayer number missing or not valid"},
    ResultCodeInfo{41, "ItemSupplierMissing", "Item supplier data missing"},
    ResultCodeInfo{42, "ItemFractionalUnit", "Fractional marked item with a unit other than 0"},
    ResultCodeInfo{43, "ItemVatWrong", "Item VAT rate out of range"},
    ResultCodeInfo{53, "MarkingMissing", "Marking data missing or without a recognised code"},
    ResultCodeInfo{60, "FfdNotSupportedByFs",
                   "FS does not support the requested data format version"},
    ResultCodeInfo{61, "FfdNotSupported", "Requested data format version not supported"},
    ResultCodeInfo{259, "NoMarkedItemPending", "No marked item waiting to be completed"},
    ResultCodeInfo{264, "QueueFailed", "Transaction not executed by the queue, or port not open"},
    ResultCodeInfo{265, "FrameCrc", "Host frame CRC mismatch"},
    ResultCodeInfo{266, "UnknownCommand", "Unknown command code"},
    ResultCodeInfo{267, "FrameLength", "Host frame length wrong, too long, or incomplete"},
    ResultCodeInfo{268, "FrameNoStart", "Host frame start byte not found"},
    ResultCodeInfo{269, "ModelDataMissing", "Model data not present"},
    ResultCodeInfo{273, "NoSuchRecord", "No such record (also the initial last reply)"},
    ResultCodeInfo{274, "LoginFailed", "Cashier login failed"},
    ResultCodeInfo{275, "LoginHeaderMissing", "Cashier login header missing"},
    ResultCodeInfo{276, "UnknownOperation", "Unknown sub-operation or setting, or value refused"},
    ResultCodeInfo{277, "CashierWriteFailed", "Cashier store could not be written"},
    ResultCodeInfo{278, "BadData", "Command data missing or malformed"},
    ResultCodeInfo{279, "DateTimeRejected", "Date and time earlier than the reference time"},
    ResultCodeInfo{280, "ModelDataWritten", "Model data already written"},
    ResultCodeInfo{281, "EepromFailed", "EEPROM read or write failed, or device id empty"},
    ResultCodeInfo{284, "DocumentStillOpen", "An FS document is still open"},
    ResultCodeInfo{285, "NoDocumentOpen", "No document is open"},
    ResultCodeInfo{286, "WrongDocumentKind", "The open document is not of the needed kind"},
    ResultCodeInfo{296, "CashShortage", "Cash payout larger than the cash in the drawer"},
    ResultCodeInfo{506, "NoFrame", "No frame received"},
    ResultCodeInfo{511, "NotExecuted", "No handler set the result"},
    ResultCodeInfo{976, "PrinterNotAvailable", "Printer not available"},
    ResultCodeInfo{977, "PrinterPaperEnd", "Printer reports paper end"},
    ResultCodeInfo{1003, "PrinterCodeTooLong", "Code data too long or barcode kind unknown"},
    ResultCodeInfo{1533, "FsBadAnswer", "FS answer frame bad or of the wrong length"},
    ResultCodeInfo{1534, "FsNoAnswer", "FS port not open, no answer, or invalid request"},
    ResultCodeInfo{1535, "FsUnknownError", "FS answered an unknown error or unexpectedly"},
};

}  // namespace

ResultCodeInfo describeResult(std::uint16_t c) {
    for (const auto& e : kTable)
        if (e.code == c) return e;
    if (c > 0x500 && c <= 0x53D) return {c, "FsError", "The FS answered with an error number"};
    return {c, "Unknown", "Not a result code of the register"};
}

}  // namespace kkt
