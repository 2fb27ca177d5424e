#include "core/print_recovery.h"

#include "base/cp866.h"
#include "base/result_codes.h"
#include "core/device_ops.h"
#include "core/documents_worker.h"
#include "core/fs_service_worker.h"
#include "core/worker_base.h"
#include "documents/base_doc.h"
#include "fs/fs.h"
#include "platform/log.h"
#include "printing/printing.h"
#include "settings/cash_status.h"
#include "settings/print_journal.h"

namespace kkt {
namespace {

// The document after the journal's number, when the FS signed it and it is
// of the journal's type: printed again from the FS's copy.
Status settleDocument(const BaseWorker& w, const PrintJournal& owed) {
    KKT_TRY_ASSIGN(const FsStatus st, readFsStatus(w));
    const std::uint32_t fd = owed.fdBefore + 1;
    if (st.lastFdNumber < fd) {
        KKT_LOG_INFO("print journal: the document after %u was not signed; nothing owed",
                     owed.fdBefore);
        return {};
    }
    KKT_TRY_ASSIGN(const FsDocumentTlv copy, w.fsLink()->readDocumentTlv(fd));
    if (copy.type != owed.docType) {
        KKT_LOG_INFO("print journal: document %u is of type %u, not %u; nothing owed", fd,
                     copy.type, owed.docType);
        return {};
    }
    // A shift opened before the cut starts its cash moves from zero.
    // It logs its own failures; the shift is signed either way.
    if (owed.docType == doctype::kShiftOpen) startShiftCash(w).ignore();
    (void)loadCashStatus(w);
    if (const Status printed = printStoredDocument(w, fd, reprintCaption()); !printed.ok())
        KKT_LOG_WARN("print journal: document %u signed, reprint failed with %u", fd,
                     code(printed));
    else
        KKT_LOG_INFO("print journal: document %u signed and not printed in full; reprinted", fd);
    return {};
}

// The voucher of a cash move whose record was written (its all-time count
// moved on by one).
Status settleVoucher(const BaseWorker& w, const PrintJournal& owed) {
    const bool cashIn = owed.kind == PrintJournal::Kind::CashIn;
    const auto stored = CashStatusData::readEeprom();
    if (!stored) return ResultCode::EepromFailed;
    const std::uint16_t count = cashIn ? stored->totalCashInCount : stored->totalCashOutCount;
    if (count != static_cast<std::uint16_t>(owed.countBefore + 1)) {
        KKT_LOG_INFO("print journal: cash move of %lld not recorded; no voucher owed",
                     static_cast<long long>(owed.amount));
        return {};
    }
    const auto cash = loadCashStatus(w);
    const std::int64_t drawer = cash.ok() ? cash->cashInDrawer : stored->cashInDrawer;
    Printer* p = w.printer();
    const Status printed =
        p && p->isOpen()
            ? printCashVoucher(*p, {cashIn, owed.amount, owed.shift, owed.time, drawer},
                               reprintCaption())
            : Status(ResultCode::PrinterNotAvailable);
    if (!printed.ok())
        KKT_LOG_WARN("print journal: voucher of a recorded cash move not printed: %u",
                     code(printed));
    else
        KKT_LOG_INFO("print journal: cash move of %lld recorded without its voucher; printed",
                     static_cast<long long>(owed.amount));
    return {};
}

}  // namespace

DocText reprintCaption() {
    return DocText{PrintBlock::notice("ПОВТОРНАЯ ПЕЧАТЬ\n"_cp866)};
}

Status settlePrintJournal(const BaseWorker& w) {
    const PrintJournal owed = PrintJournal::current();
    switch (owed.kind) {
        case PrintJournal::Kind::None:
            return {};
        case PrintJournal::Kind::Document:
            KKT_TRY(settleDocument(w, owed));
            break;
        case PrintJournal::Kind::CashIn:
        case PrintJournal::Kind::CashOut:
            KKT_TRY(settleVoucher(w, owed));
            break;
    }
    PrintJournal::clear();
    return {};
}

}  // namespace kkt
