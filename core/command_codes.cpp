#include "core/command_codes.h"

#include <array>

namespace kkt {
namespace {

constexpr std::array kCommands = {
    CommandInfo{4, Taker::Documents, "Begin the FS closing report"},
    CommandInfo{5, Taker::Documents, "Complete the FS closing report"},
    CommandInfo{6, Taker::Documents, "Cancel the document in progress"},
    CommandInfo{7, Taker::Documents, "Pass document data to the document in progress and the FS"},
    CommandInfo{17, Taker::Documents, "Begin shift opening"},
    CommandInfo{18, Taker::Documents, "Complete shift opening"},
    CommandInfo{19, Taker::Documents, "Begin shift closing"},
    CommandInfo{20, Taker::Documents, "Complete shift closing"},
    CommandInfo{21, Taker::Documents, "Begin a receipt or strict-reporting form"},
    CommandInfo{22, Taker::Documents, "Complete the receipt"},
    CommandInfo{23, Taker::Documents, "Begin a correction receipt or correction form"},
    CommandInfo{24, Taker::Documents, "Begin the settlement-state report"},
    CommandInfo{25, Taker::Documents, "Complete the settlement-state report"},
    CommandInfo{64, Taker::FsWorker, "Archived fiscal document by number"},
    CommandInfo{65, Taker::FsWorker, "OFD receipt of a document"},
    CommandInfo{67, Taker::FsWorker, "Registration archive record"},
    CommandInfo{162, Taker::Documents, "Begin registration or re-registration"},
    CommandInfo{163, Taker::Documents, "Complete registration or re-registration"},
    CommandInfo{183, Taker::Documents, "Marking-code data of the receipt in progress"},
    CommandInfo{256, Taker::FsWorker, "Times of the current or last shift"},
    CommandInfo{257, Taker::Config, "Read a cashier record"},
    CommandInfo{258, Taker::Config, "Write a cashier record"},
    CommandInfo{259, Taker::Config, "Read the clock"},
    CommandInfo{260, Taker::Config, "Set the clock"},
    CommandInfo{261, Taker::FsWorker, "Print a copy of a stored fiscal document"},
    CommandInfo{262, Taker::FsWorker, "Print a copy of the last registration report"},
    CommandInfo{305, Taker::HostLink, "Model data"},
    CommandInfo{306, Taker::HostLink, "Device identity"},
    CommandInfo{307, Taker::HostLink, "Protocol version bytes"},
    CommandInfo{319, Taker::Core, "Write the factory serial number"},
    CommandInfo{320, Taker::Config, "Read a device setting"},
    CommandInfo{321, Taker::Config, "Write a device setting"},
    CommandInfo{418, Taker::FsWorker, "Cash record"},
    CommandInfo{419, Taker::FsWorker, "Cash deposit"},
    CommandInfo{420, Taker::FsWorker, "Cash payout"},
    CommandInfo{439, Taker::Documents, "Add a marked item to the receipt in progress"},
    CommandInfo{448, Taker::Core, "Printer status"},
    CommandInfo{449, Taker::Config, "Read a printer setting"},
    CommandInfo{450, Taker::Config, "Write a printer setting"},
    CommandInfo{451, Taker::Core, "Print text"},
    CommandInfo{452, Taker::Core, "Send raw bytes to the printer"},
    CommandInfo{453, Taker::Core, "Cut the paper"},
    CommandInfo{454, Taker::Core, "Print a raster image"},
    CommandInfo{455, Taker::Core, "Print a barcode"},
    CommandInfo{456, Taker::Core, "Print a QR code"},
};

}  // namespace

std::optional<CommandInfo> findCommand(std::uint16_t code) {
    for (const auto& c : kCommands)
        if (c.code == code) return c;
    if (code < 256) return CommandInfo{code, Taker::FsWorker, "Passed to the FS unchanged"};
    return std::nullopt;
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
