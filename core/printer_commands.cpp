// Placeholder until the printer commands land.
#include "core/core_worker.h"

namespace kkt {
CoreApiResult CoreWorker::printerStatus(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::printTextCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::printRawCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::cutCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::printImageCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::printBarcodeCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
CoreApiResult CoreWorker::printQrCommand(const CoreTransaction&) { return CoreApiResult(ResultCode::PrinterNotAvailable); }
}  // namespace kkt
