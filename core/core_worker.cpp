/*
 * Builds the worker around a printer and an FS link that it owns.
 */
#include "core/core_worker.h"

#include "fs/fs.h"
#include "printing/printing.h"

namespace kkt {

CoreWorker::CoreWorker() : CoreWorker(std::make_unique<Printer>(), std::make_unique<FsLink>()) {}

// The base is initialised first, so it takes the raw pointers before the moves empty the
// parameters.
CoreWorker::CoreWorker(std::unique_ptr<Printer> printer, std::unique_ptr<FsLink> fs)
    : BaseWorker(printer.get(), fs.get()),
      ownedPrinter_(std::move(printer)),
      ownedFs_(std::move(fs)) {}

CoreWorker::~CoreWorker() = default;

}  // namespace kkt
