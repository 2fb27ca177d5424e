#include "core/fs_worker.h"

#include "core/command_codes.h"

namespace kkt {

CoreApiResult FsFiscalWorker::exec(CoreWorker& /*core*/, const CoreTransaction& t) {
    return passThrough(t);
}

CoreApiResult FsFiscalWorker::passThrough(const CoreTransaction& t) {
    // Only the plain FS commands (codes below 256) travel as they are. A code
    // of the register's own would reach the FS as its low byte: 262 as 0x06
    // cancels the open document, 418 and 419 as 0xA2 and 0xA3 would register.
    if (t.code() > 0xFF) return CoreApiResult(ResultCode::FsError1);
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    FsRep reply;
    const Status rc = fs->exec(makeFsRequest(t), reply, FsLink::kPassThroughTimeoutMs);
    return CoreApiResult(rc.code(), reply.data());
}

}  // namespace kkt
