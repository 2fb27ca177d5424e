#pragma once
// The worker that passes host FS commands through to the FS.
#include "base/records.h"
#include "core/worker_base.h"
#include "fs/fs.h"

namespace kkt {

// Runs one FS-class transaction: codes with a handler of their own are
// executed here, every other one goes to the FS unchanged. Created on the
// main thread for one transaction.
class FsFiscalWorker : public BaseWorker {
  public:
    using BaseWorker::BaseWorker;
    virtual CoreApiResult exec(CoreWorker& core, const CoreTransaction& t);

  protected:
    // The FS answer to the transaction as a host result.
    CoreApiResult passThrough(const CoreTransaction& t);
};

}  // namespace kkt
