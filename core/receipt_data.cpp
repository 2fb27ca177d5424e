// The data of the document in progress (7, 183) and the marked item (439):
// the document takes it first, then the FS.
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
#include "core/documents_worker.h"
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

namespace {

// 0xB7 modes of a marked item: the marking-code check, then the item.
constexpr std::uint8_t kItemModeMarking = 1;
constexpr std::uint8_t kItemModeItem = 2;

}  // namespace

using namespace docflow;

// Applies only to refunds of income and to expenses that have a cash part; other receipts pass.
// The payout may empty the drawer but not exceed it: with 50000 in the drawer, 50000 passes and
// 50001 gives CashShortage.
Status DocumentsWorker::checkCashPayout(const BaseReceiptDoc& receipt) const {
    const auto& cash = receipt.cashPayment();
    const bool payout = receipt.settlementKind == settlement::kIncomeRefund ||
                        receipt.settlementKind == settlement::kExpense;
    if (!payout || !cash) return {};
    auto status = DeviceState::instance().cashStatus();
    // Without a cash status the drawer counts as empty, so any payout above zero is refused.
    const std::int64_t drawer = status ? status->cashInDrawer : 0;
    if (cash->mantissa() > drawer) return ResultCode::CashShortage;
    return {};
}

// ---- data and cancellation ----------------------------------------------------------

CoreApiResult DocumentsWorker::addData(const CoreTransaction& t) {
    return takeData(t, false);
}

CoreApiResult DocumentsWorker::addMarkingData(const CoreTransaction& t) {
    return takeData(t, true);
}

// Runs in three steps: the document takes the data, any text it wants on paper at once is printed,
// then the same bytes go to the FS under the host's own command code. A failure reported by any of
// these steps abandons the document, so that it and the FS do not go on with different data.
CoreApiResult DocumentsWorker::takeData(const CoreTransaction& t, bool marking) {
    std::optional<PrintBlock> immediate;
    // Held for the exchange with the FS: the document may be dropped meanwhile.
    std::shared_ptr<BaseDoc> doc;
    // Points into the object that doc keeps alive, so it stays usable after the holder's callback
    // returns. It remains null for plain data.
    BaseReceiptDoc* receipt = nullptr;
    const Status taken = CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) -> Status {
        if (!held) return ResultCode::NoDocumentOpen;
        doc = held;
        if (!marking) return held->addData(t.data());
        receipt = held->asReceipt();
        if (!receipt) return ResultCode::WrongDocumentKind;
        ReceiptDataResult res = receipt->addMarkingData(t.data());
        if (!res.ok()) return res.code();
        immediate = std::move(res).value();
        return {};
    });
    // Nothing was held, so there is no document to abandon.
    if (taken == ResultCode::NoDocumentOpen) return CoreApiResult(taken);
    Status result = taken;
    // Printed before the FS sees the data; a print failure therefore ends the command with nothing
    // sent.
    if (result.ok() && immediate) result = printNow(*immediate);
    if (!result.ok()) {
        abandonDocument();
        return CoreApiResult(result);
    }
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    FsRep reply;
    const auto command = static_cast<std::uint8_t>(t.code());
    // Marking data from the host waits as long as plain document data.
    if (const Status r =
            fs->exec(FsReq(command, t.data()), reply, fsTimeoutMs(fs_cmd::kDocumentData));
        !r.ok()) {
        abandonDocument();
        return CoreApiResult(r.code(), reply.data());
    }
    if (receipt) receipt->noteMarkingExchange();
    return makeApiResult(reply);
}

// The document splits the host's data into a marking set and an item set, which go to the FS as
// two exchanges. Unlike takeData, the text is printed only after the FS has accepted both.
CoreApiResult DocumentsWorker::addMarkedItem(const CoreTransaction& t) {
    MarkedItemSets sets;
    std::optional<PrintBlock> immediate;
    std::shared_ptr<BaseDoc> doc;
    BaseReceiptDoc* receipt = nullptr;
    const Status taken = CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) -> Status {
        if (!held) return ResultCode::NoDocumentOpen;
        receipt = held->asReceipt();
        if (!receipt) return ResultCode::WrongDocumentKind;
        // Set only after the kind check. A document that is not a receipt thus leaves doc null,
        // and the command is refused below without abandoning it.
        doc = held;
        ReceiptDataResult res = receipt->addMarkedItem(t.data(), sets);
        if (!res.ok()) return res.code();
        immediate = std::move(res).value();
        return {};
    });
    if (!doc) return CoreApiResult(taken);
    if (!taken.ok()) {
        abandonDocument();
        return CoreApiResult(taken);
    }
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    FsRep reply;
    // The marking set goes first, and a failure there keeps the item set from being sent. Both
    // exchanges use the same reply object, so the host's answer on success is taken after the item
    // exchange.
    for (const auto& [mode, set] :
         {std::pair{kItemModeMarking, &sets.marking}, std::pair{kItemModeItem, &sets.item}}) {
        if (const Status r = fs->sendItemData(mode, *set, &reply); !r.ok()) {
            abandonDocument();
            // A reply that does not carry the failure itself is no answer.
            if (reply.fsResultCode() != r.code())
                return CoreApiResult(ResultCode::FsBadAnswer, reply.data());
            return makeApiResult(reply);
        }
        receipt->noteMarkingExchange();
    }
    if (immediate) {
        // The FS already has both sets here, yet a failed print still abandons the document and
        // the host gets the printer's code.
        if (const Status r = printNow(*immediate); !r.ok()) {
            abandonDocument();
            return CoreApiResult(r);
        }
    }
    return makeApiResult(reply);
}

// Checks for an open printer first, so a missing or closed one is reported as PrinterNotAvailable
// and the callers abandon the document.
Status DocumentsWorker::printNow(const PrintBlock& text) {
    Printer* p = printer();
    if (!p || !p->isOpen()) return ResultCode::PrinterNotAvailable;
    return p->printText(renderText(DocText{text}));
}

}  // namespace kkt
