/*
 * Hands a core transaction to the FS link and returns the result code with the reply's data, which
 * goes back after an error too.
 */
#include "fs/fs.h"

namespace kkt {

CoreApiResult FsFiscalWorker::exec(CoreWorker& /*core*/, const CoreTransaction& t) {
    return passThrough(t);
}

CoreApiResult FsFiscalWorker::passThrough(const CoreTransaction& t) {
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    FsRep reply;
    std::uint16_t rc = fs->exec(makeFsRequest(t), reply, FsLink::kPassThroughTimeoutMs);
    return CoreApiResult(rc, reply.data());
}

}  // namespace kkt
