#pragma once
// The worker of the document-forming host codes: it checks the cashier and
// the device state, keeps the document in progress, drives the FS through
// begin, data and finish, completes the document from the copy the FS
// signed and prints it. Created on the main thread for one transaction.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/fs_worker.h"
#include "documents/base_doc.h"
#include "fs/fs.h"

namespace kkt {

// The one document in progress, held between its begin and finish commands.
// Only the main thread's workers use it, so it takes no lock.
class CurrentDocument {
  public:
    static std::shared_ptr<BaseDoc> get();
    static void set(std::shared_ptr<BaseDoc> doc);
    // Empties the holder; with `only`, only when it still holds that document.
    static void reset(const BaseDoc* only = nullptr);
    // Runs f(handle); f may replace the handle.
    template <typename F>
    static auto with(F&& f) {
        return f(slot());
    }

  private:
    static std::shared_ptr<BaseDoc>& slot();
};

// A begin and a finish command of the table (in the worker's source).
struct DocBeginSpec;
struct DocFinishSpec;
class BaseReceiptDoc;

class DocumentsWorker : public FsFiscalWorker {
  public:
    using FsFiscalWorker::FsFiscalWorker;

    CoreApiResult exec(CoreWorker& core, const CoreTransaction& t) override;

    // The device may start a document: FS link open, no document still open
    // in the FS, model data valid, (when asked) registered, clock acceptable.
    Status checkDocumentPreconditions(bool requireRegistration);
    // Drops the document in progress and, when asked, the FS's open document:
    // the result of the FS's cancel, Ok when none was sent.
    Status cancelCurrentDocument(bool sendFsCancel);

    // The handlers the command table names. Begin and finish find their row
    // in this worker's own tables of begin and finish commands.
    CoreApiResult beginDocument(const CoreTransaction& t);
    CoreApiResult finishDocument(const CoreTransaction& t);
    // 7 and 183 (the receipt's marking-code data): the document takes the
    // data, then the FS.
    CoreApiResult addData(const CoreTransaction& t);
    CoreApiResult addMarkingData(const CoreTransaction& t);
    // 439: the marked item checked and sent to the FS in its two parts.
    CoreApiResult addMarkedItem(const CoreTransaction& t);
    CoreApiResult cancel(const CoreTransaction& t);
    CoreApiResult registrationBegin(const CoreTransaction& t);
    CoreApiResult registrationFinish(const CoreTransaction& t);

    // Settles what an earlier document still owes (a finish the FS never
    // answered, a printout or voucher cut short): Ok, or the FS's silence.
    // The dispatcher runs it before every document command.
    Status settleOwed();

  private:
    // The document dropped on an error path, the FS's own cancelled too; the
    // error stays the answer, an unconfirmed cancel is logged (the next
    // document's check of the FS status finds a document still open).
    void abandonDocument();
    // The document the FS signed, completed from its reply and printed.
    CoreApiResult complete(const std::shared_ptr<BaseDoc>& doc, const DocFinishSpec& spec,
                           const FsRep& reply);
    CoreApiResult begin(const CoreTransaction& t, const DocBeginSpec& spec);
    CoreApiResult finish(const CoreTransaction& t, const DocFinishSpec& spec);
    CoreApiResult takeData(const CoreTransaction& t, bool marking);

    // Prints the parts in order, stopping at the first failure, and cuts
    // after the last one when every part went out. Ok or the first failure.
    Status printParts(const std::vector<DocText>& parts);
    // An item text printed as it comes (abridged receipts): the print result.
    Status printNow(const PrintBlock& text);
    // CashShortage when a refund or expense pays out more cash than the
    // drawer holds.
    Status checkCashPayout(const BaseReceiptDoc& receipt) const;
    // FS status and shift again from the FS once a document is signed, and
    // for a receipt the cash; answers not used. The last shift's times are
    // searched again only when the shift opened or closed (nothing else moves
    // them), and the cash takes the status just read (nothing changes it in
    // between).
    void refreshShiftState(bool shiftMoved, bool withCash);
};

// A new shift starts its cash-in and cash-out from zero; the all-time sums
// and the cash in the drawer stay. The drawer is recomputed when the FS
// counters can be read, the record is kept as stored otherwise.
// EepromFailed when the record cannot be read or written.
Status startShiftCash(const BaseWorker& w);

}  // namespace kkt
