#include "fs/fs.h"

namespace kkt {
CoreApiResult FsFiscalWorker::exec(CoreWorker&, const CoreTransaction&) {
    return CoreApiResult(ResultCode::FsNoAnswer);
}
}  // namespace kkt
