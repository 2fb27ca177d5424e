#include <cstdio>
#include <type_traits>
#include <variant>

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

CoreApiResult unknownCommand(CoreWorker& core, const CoreTransaction& t) {
    char line[40];
    int n = std::snprintf(line, sizeof line, "%d - %u\n", t.code(), t.id());
    if (Printer* p = core.printer()) {
        // A trace on paper only: the answer is the unknown command either way.
        p->printText(asBytes(std::string_view(line, static_cast<std::size_t>(n)))).ignore();
        p->cut().ignore();
    }
    return CoreApiResult(ResultCode::UnknownCommand);
}

// The worker of the handler's class, made for this one transaction with the
// core worker's printer and FS link, runs it.
template <class Worker>
CoreApiResult run(CoreWorker& core, const CoreTransaction& t, Handler<Worker> handler) {
    if constexpr (std::is_same_v<Worker, CoreWorker>) {
        return (core.*handler)(t);
    } else {
        Worker w(core.printer(), core.fsLink());
        // What an earlier document still owes comes before any new one.
        if constexpr (std::is_same_v<Worker, DocumentsWorker>) {
            if (const Status owed = w.settleOwed(); !owed.ok()) return CoreApiResult(owed);
        }
        return (w.*handler)(t);
    }
}

}  // namespace

CoreApiResult dispatch(CoreWorker& core, const CoreTransaction& t) {
    auto info = findCommand(t.code());
    if (!info) return unknownCommand(core, t);
    return std::visit(
        [&](auto handler) -> CoreApiResult {
            if constexpr (!std::is_same_v<decltype(handler), std::monostate>) {
                return run(core, t, handler);
            } else if (info->taker == Taker::FsWorker) {
                FsFiscalWorker w(core.printer(), core.fsLink());
                return w.exec(core, t);
            } else {
                return unknownCommand(core, t);  // the host link answers these itself
            }
        },
        info->handler);
}

}  // namespace kkt
