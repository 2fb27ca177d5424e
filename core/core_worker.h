#pragma once
// The one CoreWorker: owns the printer, the FS link and the main thread's
// queue object, and executes the core commands that need no FS.
#include <memory>

#include "base/records.h"
#include "core/queue.h"
#include "core/worker_base.h"

namespace kkt {

class CoreWorker final : public BaseWorker {
  public:
    CoreWorker();
    ~CoreWorker() override;

    CoreQueue& queue() { return queue_; }

    // Factory serial number (login), 319.
    CoreApiResult writeSerialNumber(const CoreTransaction& t);

    // Direct printer commands (no login).
    CoreApiResult printerStatus(const CoreTransaction& t);        // 448
    CoreApiResult printTextCommand(const CoreTransaction& t);     // 451
    CoreApiResult printRawCommand(const CoreTransaction& t);      // 452
    CoreApiResult cutCommand(const CoreTransaction& t);           // 453
    CoreApiResult printImageCommand(const CoreTransaction& t);    // 454
    CoreApiResult printBarcodeCommand(const CoreTransaction& t);  // 455
    CoreApiResult printQrCommand(const CoreTransaction& t);       // 456

  private:
    CoreWorker(std::unique_ptr<Printer> printer, std::unique_ptr<FsLink> fs);

    std::unique_ptr<Printer> ownedPrinter_;
    std::unique_ptr<FsLink> ownedFs_;
    CoreQueue queue_;
};

// Routes one transaction to its worker and returns the worker's result.
CoreApiResult dispatch(CoreWorker& core, const CoreTransaction& t);

}  // namespace kkt
