/*
 * Holds the command table and answers questions about a code from its row. Lookups go through
 * findCommand, which tries the rows first and then falls back to plain FS passing for codes below
 * 256; the header's handlerOf uses it too, and that is how a worker finds its method. A row's
 * taker and its handler type must name the same worker, because isFsClass looks only at the taker
 * and handlerOf only at the handler type. The table is constant and lookups hand out copies, so no
 * caller can change a row.
 */
#include "core/command_codes.h"

#include <array>

#include "core/config_worker.h"
#include "core/core_worker.h"
#include "core/documents_worker.h"
#include "core/fs_service_worker.h"

namespace kkt {
namespace {

// Whether the handler reads a cashier login header first.
constexpr bool kLogin = true;
// A document's begin row carries the login and the right, and its finish row carries neither: 17
// needs ShiftOpen and a login header, while 18 has Right::None and is bare. The flag must match
// what the handler parses, since a wrong one misdescribes where the command's own data starts.
constexpr bool kBare = false;

// clang-format off
constexpr std::array kCommands = {
    CommandInfo{4, Taker::Documents, Right::FiscalMode, kLogin, &DocumentsWorker::beginDocument,
                "Begin the FS closing report", {0x30, 0x04}},
    CommandInfo{5, Taker::Documents, Right::None, kBare, &DocumentsWorker::finishDocument,
                "Complete the FS closing report", {0x07, 0x05, 0x45, 0x46, 0x30, 0x10}},
    CommandInfo{6, Taker::Documents, Right::None, kBare, &DocumentsWorker::cancel,
                "Cancel the document in progress", {0x06, 0x30}},
    CommandInfo{7, Taker::Documents, Right::None, kBare, &DocumentsWorker::addData,
                "Pass document data to the document in progress and the FS", {0x07}},
    CommandInfo{17, Taker::Documents, Right::ShiftOpen, kLogin, &DocumentsWorker::beginDocument,
                "Begin shift opening", {0x30, 0x11}},
    CommandInfo{18, Taker::Documents, Right::None, kBare, &DocumentsWorker::finishDocument,
                "Complete shift opening", {0x07, 0x12, 0x36, 0x30, 0x45, 0x46, 0x10, 0x40},
                ShiftMove::Opens},
    CommandInfo{19, Taker::Documents, Right::ShiftClose, kLogin, &DocumentsWorker::beginDocument,
                "Begin shift closing", {0x30, 0x13}},
    CommandInfo{20, Taker::Documents, Right::None, kBare, &DocumentsWorker::finishDocument,
                "Complete shift closing", {0x07, 0x14, 0x36, 0x30, 0x45, 0x46, 0x10, 0x40},
                ShiftMove::Closes},
    CommandInfo{21, Taker::Documents, Right::Receipts, kLogin, &DocumentsWorker::beginDocument,
                "Begin a receipt or strict-reporting form", {0x30, 0x10, 0x15}},
    CommandInfo{22, Taker::Documents, Right::None, kBare, &DocumentsWorker::finishDocument,
                "Complete the receipt", {0x07, 0x16, 0x30, 0x10, 0x36}},
    CommandInfo{23, Taker::Documents, Right::Corrections, kLogin, &DocumentsWorker::beginDocument,
                "Begin a correction receipt or correction form", {0x30, 0x10, 0x17}},
    CommandInfo{24, Taker::Documents, Right::Reports, kLogin, &DocumentsWorker::beginDocument,
                "Begin the settlement-state report", {0x30, 0x18}},
    CommandInfo{25, Taker::Documents, Right::None, kBare, &DocumentsWorker::finishDocument,
                "Complete the settlement-state report", {0x19, 0x45, 0x46, 0x30, 0x10}},
    CommandInfo{64, Taker::FsWorker, Right::Reports, kLogin, &FsServiceWorker::archivedDocument,
                "Archived fiscal document by number", {0x40, 0x41}},
    CommandInfo{65, Taker::FsWorker, Right::Reports, kLogin, &FsServiceWorker::ofdReceipt,
                "OFD receipt of a document", {0x41}},
    CommandInfo{67, Taker::FsWorker, Right::Reports, kLogin, &FsServiceWorker::registrationRecord,
                "Registration archive record", {0x43}},
    CommandInfo{162, Taker::Documents, Right::FiscalMode, kLogin,
                &DocumentsWorker::registrationBegin, "Begin registration or re-registration",
                {0x3A, 0xA2}},
    CommandInfo{163, Taker::Documents, Right::None, kBare, &DocumentsWorker::registrationFinish,
                "Complete registration or re-registration",
                {0x07, 0xA3, 0x32, 0x45, 0x46, 0x31, 0x3A, 0x30, 0x3B, 0x33, 0x3F, 0x3D, 0x10,
                 0x20, 0x44}},
    CommandInfo{183, Taker::Documents, Right::None, kBare, &DocumentsWorker::addMarkingData,
                "Marking-code data of the receipt in progress", {0xB7}},
    CommandInfo{256, Taker::FsWorker, Right::None, kBare, &FsServiceWorker::lastShiftTimes,
                "Times of the current or last shift", {0x30, 0x10, 0x40}},
    CommandInfo{257, Taker::Config, Right::Cashiers, kLogin, &ConfigWorker::readCashier,
                "Read a cashier record"},
    CommandInfo{258, Taker::Config, Right::Cashiers, kLogin, &ConfigWorker::writeCashier,
                "Write a cashier record"},
    CommandInfo{259, Taker::Config, Right::None, kBare, &ConfigWorker::readClock,
                "Read the clock"},
    CommandInfo{260, Taker::Config, Right::Settings, kLogin, &ConfigWorker::writeClock,
                "Set the clock"},
    CommandInfo{261, Taker::FsWorker, Right::Reports, kLogin, &FsServiceWorker::documentCopy,
                "Print a copy of a stored fiscal document", {0x45, 0x46}},
    CommandInfo{262, Taker::FsWorker, Right::Reports, kLogin, &FsServiceWorker::registrationCopy,
                "Print a copy of the last registration report", {0x43, 0x45, 0x46}},
    CommandInfo{305, Taker::HostLink, Right::None, kBare, AnyHandler{},
                "Model data"},
    CommandInfo{306, Taker::HostLink, Right::None, kBare, AnyHandler{},
                "Device identity"},
    CommandInfo{307, Taker::HostLink, Right::None, kBare, AnyHandler{},
                "Protocol version bytes"},
    CommandInfo{319, Taker::Core, Right::SerialNumber, kLogin, &CoreWorker::writeSerialNumber,
                "Write the factory serial number"},
    CommandInfo{320, Taker::Config, Right::None, kLogin, &ConfigWorker::readDeviceSetting,
                "Read a device setting"},
    CommandInfo{321, Taker::Config, Right::Settings, kLogin, &ConfigWorker::writeDeviceSetting,
                "Write a device setting"},
    CommandInfo{418, Taker::FsWorker, Right::None, kBare, &FsServiceWorker::cashRecord,
                "Cash record", {0x36, 0x30}},
    CommandInfo{419, Taker::FsWorker, Right::Cash, kLogin, &FsServiceWorker::cashIn,
                "Cash deposit", {0x36, 0x30, 0x10}},
    CommandInfo{420, Taker::FsWorker, Right::Cash, kLogin, &FsServiceWorker::cashOut,
                "Cash payout", {0x36, 0x30, 0x10}},
    CommandInfo{439, Taker::Documents, Right::None, kBare, &DocumentsWorker::addMarkedItem,
                "Add a marked item to the receipt in progress", {0xB7}},
    CommandInfo{448, Taker::Core, Right::None, kBare, &CoreWorker::printerStatus,
                "Printer status"},
    CommandInfo{449, Taker::Config, Right::None, kLogin, &ConfigWorker::readPrinterSetting,
                "Read a printer setting"},
    CommandInfo{450, Taker::Config, Right::Settings, kLogin, &ConfigWorker::writePrinterSetting,
                "Write a printer setting"},
    CommandInfo{451, Taker::Core, Right::None, kBare, &CoreWorker::printTextCommand,
                "Print text"},
    CommandInfo{452, Taker::Core, Right::None, kBare, &CoreWorker::printRawCommand,
                "Send raw bytes to the printer"},
    CommandInfo{453, Taker::Core, Right::None, kBare, &CoreWorker::cutCommand,
                "Cut the paper"},
    CommandInfo{454, Taker::Core, Right::None, kBare, &CoreWorker::printImageCommand,
                "Print a raster image"},
    CommandInfo{455, Taker::Core, Right::None, kBare, &CoreWorker::printBarcodeCommand,
                "Print a barcode"},
    CommandInfo{456, Taker::Core, Right::None, kBare, &CoreWorker::printQrCommand,
                "Print a QR code"},
};
// clang-format on

}  // namespace

// Nothing is sorted here: the promised code order is the order of the rows, so a new row belongs
// at its place by number. The braces pick the iterator-pair constructor, since an iterator does
// not convert to a CommandInfo. FsSequence silently drops commands beyond 16; the longest row,
// 163, has 15.
std::vector<CommandInfo> listedCommands() {
    return {kCommands.begin(), kCommands.end()};
}

std::optional<CommandInfo> findCommand(std::uint16_t code) {
    // The rows must be searched before the range test below, or listed codes under 256, such as
    // 21, would lose their handler, right and login flag. The first match wins, so a second row
    // with the same code would never be found.
    for (const auto& c : kCommands)
        if (c.code == code) return c;
    // Code 2 has no row and gets an FsWorker entry made on the spot, with no right, no login, an
    // empty FS sequence and no shift move. Its handler is the empty alternative, so handlerOf
    // returns null for it and the taker alone tells where it goes. Code 300 has no row either but
    // is above the range, so it is unknown.
    if (code < 256)
        return CommandInfo{code,  Taker::FsWorker, Right::None,
                           kBare, AnyHandler{},    "Passed to the FS unchanged"};
    return std::nullopt;
}

// None has two meanings here: the row asks for no right, as 259 does, or the code is unknown, as
// 300 is. A caller that must tell them apart has to use findCommand.
Right rightOf(std::uint16_t code) {
    auto info = findCommand(code);
    return info ? info->right : Right::None;
}

// Only 18 (Opens) and 20 (Closes) set a move; other rows keep the default None. The begin rows 17
// and 19 stay at None because the shift moves only when the document is finished.
ShiftMove shiftMoveOf(std::uint16_t code) {
    auto info = findCommand(code);
    return info ? info->shift : ShiftMove::None;
}

// Code 2 is FS class through the fallback entry, and 256 through its FsWorker row. Code 305 is
// not, as the host link takes it, and 300 is not, as it has no entry at all.
bool isFsClass(std::uint16_t code) {
    auto info = findCommand(code);
    return info && (info->taker == Taker::Documents || info->taker == Taker::FsWorker);
}

// The class test comes first because the command byte keeps only the low 8 bits: without it,
// printer command 448 (0x1C0) would turn into FS command 0xC0. Code 65 passes the test and becomes
// command 0x41 with the transaction's data.
FsReq makeFsRequest(const CoreTransaction& t) {
    if (!isFsClass(t.code())) return FsReq();
    return FsReq(static_cast<std::uint8_t>(t.code() & 0xFF), t.data());
}

// The views point at string literals, so they stay valid for the whole run.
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
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new Taker has no name here.
    return "";
}

}  // namespace kkt
