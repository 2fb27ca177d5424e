#include "core/command_codes.h"

#include <array>

#include "core/config_worker.h"
#include "core/core_worker.h"
#include "core/documents_worker.h"
#include "core/fs_service_worker.h"

namespace kkt {
namespace {

constexpr std::array kCommands = {
    CommandInfo{4, Taker::Documents, Right::FiscalMode, &DocumentsWorker::beginDocument,
                "Begin the FS closing report"},
    CommandInfo{5, Taker::Documents, Right::None, &DocumentsWorker::finishDocument,
                "Complete the FS closing report"},
    CommandInfo{6, Taker::Documents, Right::None, &DocumentsWorker::cancel,
                "Cancel the document in progress"},
    CommandInfo{7, Taker::Documents, Right::None, &DocumentsWorker::addData,
                "Pass document data to the document in progress and the FS"},
    CommandInfo{17, Taker::Documents, Right::ShiftOpen, &DocumentsWorker::beginDocument,
                "Begin shift opening"},
    CommandInfo{18, Taker::Documents, Right::None, &DocumentsWorker::finishDocument,
                "Complete shift opening"},
    CommandInfo{19, Taker::Documents, Right::ShiftClose, &DocumentsWorker::beginDocument,
                "Begin shift closing"},
    CommandInfo{20, Taker::Documents, Right::None, &DocumentsWorker::finishDocument,
                "Complete shift closing"},
    CommandInfo{21, Taker::Documents, Right::Receipts, &DocumentsWorker::beginDocument,
                "Begin a receipt or strict-reporting form"},
    CommandInfo{22, Taker::Documents, Right::None, &DocumentsWorker::finishDocument,
                "Complete the receipt"},
    CommandInfo{23, Taker::Documents, Right::Corrections, &DocumentsWorker::beginDocument,
                "Begin a correction receipt or correction form"},
    CommandInfo{24, Taker::Documents, Right::Reports, &DocumentsWorker::beginDocument,
                "Begin the settlement-state report"},
    CommandInfo{25, Taker::Documents, Right::None, &DocumentsWorker::finishDocument,
                "Complete the settlement-state report"},
    CommandInfo{64, Taker::FsWorker, Right::Reports, &FsServiceWorker::archivedDocument,
                "Archived fiscal document by number"},
    CommandInfo{65, Taker::FsWorker, Right::Reports, &FsServiceWorker::ofdReceipt,
                "OFD receipt of a document"},
    CommandInfo{67, Taker::FsWorker, Right::Reports, &FsServiceWorker::registrationRecord,
                "Registration archive record"},
    CommandInfo{162, Taker::Documents, Right::FiscalMode, &DocumentsWorker::registrationBegin,
                "Begin registration or re-registration"},
    CommandInfo{163, Taker::Documents, Right::None, &DocumentsWorker::registrationFinish,
                "Complete registration or re-registration"},
    CommandInfo{183, Taker::Documents, Right::None, &DocumentsWorker::addData,
                "Marking-code data of the receipt in progress"},
    CommandInfo{256, Taker::FsWorker, Right::None, &FsServiceWorker::lastShiftTimes,
                "Times of the current or last shift"},
    CommandInfo{257, Taker::Config, Right::Cashiers, &ConfigWorker::readCashier,
                "Read a cashier record"},
    CommandInfo{258, Taker::Config, Right::Cashiers, &ConfigWorker::writeCashier,
                "Write a cashier record"},
    CommandInfo{259, Taker::Config, Right::None, &ConfigWorker::readClock, "Read the clock"},
    CommandInfo{260, Taker::Config, Right::Settings, &ConfigWorker::writeClock, "Set the clock"},
    CommandInfo{261, Taker::FsWorker, Right::Reports, &FsServiceWorker::documentCopy,
                "Print a copy of a stored fiscal document"},
    CommandInfo{262, Taker::FsWorker, Right::Reports, &FsServiceWorker::registrationCopy,
                "Print a copy of the last registration report"},
    CommandInfo{305, Taker::HostLink, Right::None, AnyHandler{}, "Model data"},
    CommandInfo{306, Taker::HostLink, Right::None, AnyHandler{}, "Device identity"},
    CommandInfo{307, Taker::HostLink, Right::None, AnyHandler{}, "Protocol version bytes"},
    CommandInfo{319, Taker::Core, Right::SerialNumber, &CoreWorker::writeSerialNumber,
                "Write the factory serial number"},
    CommandInfo{320, Taker::Config, Right::None, &ConfigWorker::readDeviceSetting,
                "Read a device setting"},
    CommandInfo{321, Taker::Config, Right::Settings, &ConfigWorker::writeDeviceSetting,
                "Write a device setting"},
    CommandInfo{418, Taker::FsWorker, Right::None, &FsServiceWorker::cashRecord, "Cash record"},
    CommandInfo{419, Taker::FsWorker, Right::Cash, &FsServiceWorker::cashIn, "Cash deposit"},
    CommandInfo{420, Taker::FsWorker, Right::Cash, &FsServiceWorker::cashOut, "Cash payout"},
    CommandInfo{439, Taker::Documents, Right::None, &DocumentsWorker::addMarkedItem,
                "Add a marked item to the receipt in progress"},
    CommandInfo{448, Taker::Core, Right::None, &CoreWorker::printerStatus, "Printer status"},
    CommandInfo{449, Taker::Config, Right::None, &ConfigWorker::readPrinterSetting,
                "Read a printer setting"},
    CommandInfo{450, Taker::Config, Right::Settings, &ConfigWorker::writePrinterSetting,
                "Write a printer setting"},
    CommandInfo{451, Taker::Core, Right::None, &CoreWorker::printTextCommand, "Print text"},
    CommandInfo{452, Taker::Core, Right::None, &CoreWorker::printRawCommand,
                "Send raw bytes to the printer"},
    CommandInfo{453, Taker::Core, Right::None, &CoreWorker::cutCommand, "Cut the paper"},
    CommandInfo{454, Taker::Core, Right::None, &CoreWorker::printImageCommand,
                "Print a raster image"},
    CommandInfo{455, Taker::Core, Right::None, &CoreWorker::printBarcodeCommand, "Print a barcode"},
    CommandInfo{456, Taker::Core, Right::None, &CoreWorker::printQrCommand, "Print a QR code"},
};

}  // namespace

std::optional<CommandInfo> findCommand(std::uint16_t code) {
    for (const auto& c : kCommands)
        if (c.code == code) return c;
    if (code < 256)
        return CommandInfo{code, Taker::FsWorker, Right::None, AnyHandler{},
                           "Passed to the FS unchanged"};
    return std::nullopt;
}

Right rightOf(std::uint16_t code) {
    auto info = findCommand(code);
    return info ? info->right : Right::None;
}

bool isFsClass(std::uint16_t code) {
    auto info = findCommand(code);
    return info && (info->taker == Taker::Documents || info->taker == Taker::FsWorker);
}

FsReq makeFsRequest(const CoreTransaction& t) {
    if (!isFsClass(t.code())) return FsReq();
    return FsReq(static_cast<std::uint8_t>(t.code() & 0xFF), t.data());
}

std::string_view takerName(Taker t) {
    switch (t) {
        case Taker::Documents:
            return "DocumentsWorker";
        case Taker::FsWorker:
            return "FsFiscalWorker";
        case Taker::Config:
            return "ConfigWorker";
        case Taker::Core:
            return "CoreWorker";
        case Taker::HostLink:
            return "host link";
    }
    return "";
}

}  // namespace kkt
