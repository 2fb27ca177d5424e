#pragma once
// The fiscal storage link: frames, port and exchange, the FS command set and
// the worker that passes host FS commands through.
#include <cstdint>

#include "core/records.h"
#include "core/worker_base.h"
#include "fs/fs_frames.h"
#include "fs/fs_link.h"
#include "fs/fs_records.h"
#include "fs/fs_status.h"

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
