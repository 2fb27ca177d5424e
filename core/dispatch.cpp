#include <cstdio>
#include <memory>

#include "core/command_codes.h"
#include "core/config_worker.h"
#include "core/core_worker.h"
#include "core/documents_worker.h"
#include "core/fs_service_worker.h"
#include "core/fs_worker.h"
#include "fs/fs.h"
#include "printing/printing.h"

namespace kkt {
namespace {

// The document-forming codes go to the documents worker, which checks the
// cashier and the device state before the FS sees anything.
std::unique_ptr<FsFiscalWorker> makeFsWorker(std::uint16_t code, Printer* p, FsLink* fs) {
    auto info = findCommand(code);
    if (info && info->taker == Taker::Documents) return std::make_unique<DocumentsWorker>(p, fs);
    return std::make_unique<FsServiceWorker>(p, fs);
}

CoreApiResult unknownCommand(CoreWorker& core, const CoreTransaction& t) {
    char line[40];
    int n = std::snprintf(line, sizeof line, "%d - %u\n", t.code(), t.id());
    if (Printer* p = core.printer()) {
        p->printText(asBytes(std::string_view(line, static_cast<std::size_t>(n))));
        p->cut();
    }
    return CoreApiResult(ResultCode::UnknownCommand);
}

CoreApiResult coreCommand(CoreWorker& core, const CoreTransaction& t) {
    switch (t.code()) {
        case 319:
            return core.writeSerialNumber(t);
        case 448:
            return core.printerStatus(t);
        case 451:
            return core.printTextCommand(t);
        case 452:
            return core.printRawCommand(t);
        case 453:
            return core.cutCommand(t);
        case 454:
            return core.printImageCommand(t);
        case 455:
            return core.printBarcodeCommand(t);
        case 456:
            return core.printQrCommand(t);
        default:
            return unknownCommand(core, t);
    }
}

}  // namespace

CoreApiResult dispatch(CoreWorker& core, const CoreTransaction& t) {
    if (t.isFsClass()) {
        auto w = makeFsWorker(t.code(), core.printer(), core.fsLink());
        if (!w) return CoreApiResult(ResultCode::FsError1);
        return w->exec(core, t);
    }
    auto info = findCommand(t.code());
    if (info && info->taker == Taker::Config) {
        ConfigWorker w(core.printer(), core.fsLink());
        return w.exec(t);
    }
    if (info && info->taker == Taker::Core) return coreCommand(core, t);
    return unknownCommand(core, t);
}

}  // namespace kkt
