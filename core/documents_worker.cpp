#include "core/documents_worker.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "archive/archive.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "core/clock_rule.h"
#include "core/command_codes.h"
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/document_steps.h"
#include "core/login.h"
#include "core/print_recovery.h"
#include "documents/doc_factory.h"
#include "documents/receipt_docs.h"
#include "documents/registration_docs.h"
#include "documents/shift_docs.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "registration/registration.h"
#include "settings/print_journal.h"

namespace kkt {

using namespace docflow;

// ---- the document in progress -------------------------------------------------------

std::shared_ptr<BaseDoc>& CurrentDocument::slot() {
    static std::shared_ptr<BaseDoc> doc;
    return doc;
}

std::shared_ptr<BaseDoc> CurrentDocument::get() {
    return with([](std::shared_ptr<BaseDoc>& d) { return d; });
}

void CurrentDocument::set(std::shared_ptr<BaseDoc> doc) {
    with([&](std::shared_ptr<BaseDoc>& d) { d = std::move(doc); });
}

void CurrentDocument::reset(const BaseDoc* only) {
    with([&](std::shared_ptr<BaseDoc>& d) {
        if (!only || d.get() == only) d.reset();
    });
}

CoreApiResult DocumentsWorker::exec(CoreWorker& core, const CoreTransaction& t) {
    if (auto handler = handlerOf<DocumentsWorker>(t.code())) return (this->*handler)(t);
    return FsFiscalWorker::exec(core, t);
}

// ---- shared steps -------------------------------------------------------------------

namespace {

// The FS status and, for a registered FS, the registration data in force,
// read again as start-up reads them.
void recoverRegistration(FsLink& fs) {
    DeviceState& state = DeviceState::instance();
    auto reg = state.regData();
    const std::uint32_t flags = reg ? reg->flags : 0;
    const std::uint32_t usage = reg ? reg->usageFlags : 0;
    auto cached = state.fsStatus();
    if (!cached || !cached->isRegistered()) {
        FsFullStatusPtr full = std::make_shared<FsFullStatus>();
        // What could be read is kept; a failed read leaves it unregistered.
        readFullStatus(fs, full, flags, usage).ignore();
        if (!full->isRegistered()) return;
        state.setFsStatus(full);
    }
    // Not loaded: the caller finds the register unregistered and refuses.
    if (!reg || !reg->isValid()) loadRegDataFromFs(fs).ignore();
}

}  // namespace

Status DocumentsWorker::checkDocumentPreconditions(bool requireRegistration) {
    FsLink* fs = fsLink();
    if (!fs || !fs->isOpen()) return ResultCode::FsNoAnswer;
    KKT_TRY(CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) -> Status {
        if (!held) return {};
        KKT_TRY_ASSIGN(const FsStatus st, fs->readStatus());
        if (st.currentDocType != 0) return ResultCode::DocumentStillOpen;
        held.reset();
        return {};
    }));

    DeviceState& state = DeviceState::instance();
    if (!state.modelData().isValid()) return ResultCode::ModelDataMissing;
    if (requireRegistration) {
        auto registered = [&state] {
            auto status = state.fsStatus();
            auto reg = state.regData();
            return reg && reg->isValid() && status && status->isRegistered();
        };
        // A read that failed at start-up or after a registration leaves the
        // register without what the FS holds: read it again before refusing.
        if (!registered()) recoverRegistration(*fs);
        if (!registered()) return ResultCode::NotRegistered;
    }
    if (!isAcceptableTime(now(), fs)) return ResultCode::DateTimeRejected;
    return {};
}

Status DocumentsWorker::cancelCurrentDocument(bool sendFsCancel) {
    bool abridged = false;
    bool markChecks = false;
    CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) {
        abridged = held && held->isAbridged();
        const BaseReceiptDoc* receipt = held ? held->asReceipt() : nullptr;
        markChecks = receipt && receipt->hasPendingMarkChecks();
        held.reset();
    });
    FsLink* fs = fsLink();
    Status cancelled;
    if (sendFsCancel && fs && fs->isOpen()) {
        (void)fs->readTwoCounters();
        // The FS keeps the receipt's marking-code checks past the document.
        if (markChecks) {
            // Left uncleared, the FS refuses the next receipt's checks: logged.
            if (const Status cleared = fs->clearItemData(); !cleared.ok())
                KKT_LOG_WARN("cancel: the FS kept the marking-code checks (%u)",
                             static_cast<unsigned>(code(cleared)));
        }
        cancelled = fs->cancelDocument();
    }
    if (abridged && printer()) {
        // The cancel stands whether or not its notice reached the paper.
        printer()
            ->printText(render(PrintBlock::notice("\nДОКУМЕНТ ОТМЕНЕН\n"_cp866), false))
            .ignore();
    }
    return cancelled;
}

void DocumentsWorker::abandonDocument() {
    warnIfNotCancelled(cancelCurrentDocument(true));
}

Status DocumentsWorker::printParts(const std::vector<DocText>& parts) {
    Printer* p = printer();
    if (!p || !p->isOpen()) return ResultCode::PrinterNotAvailable;
    for (const DocText& part : parts) {
        if (!part.empty()) KKT_TRY(p->printText(renderText(part)));
    }
    return p->cut();
}

void DocumentsWorker::refreshShiftState(bool shiftMoved, bool withCash) {
    const auto status = readFsStatus(*this);
    (void)readFsShiftParams(*this, shiftMoved);
    if (withCash) (void)loadCashStatus(*this, status.ok() ? &status.value() : nullptr);
}

CoreApiResult DocumentsWorker::cancel(const CoreTransaction& /*t*/) {
    const Status cancelled = cancelCurrentDocument(true);
    const auto st = readFsStatus(*this);
    const bool known = st.ok();
    if (cancelled.ok()) return CoreApiResult(ResultCode::Ok);
    // Unconfirmed: what the FS still holds decides. Nothing open is what
    // the host asked for, however the answer fared.
    if (known && st->currentDocType != 0) return CoreApiResult(ResultCode::DocumentStillOpen);
    if (known) return CoreApiResult(ResultCode::Ok);
    return CoreApiResult(cancelled);
}

}  // namespace kkt
