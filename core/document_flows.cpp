// The document flows of the begin and finish tables: each row its begin or
// finish command, the document it makes, its reply fields and counters;
// the document completed from what the FS signed and printed.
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

using namespace docflow;

namespace {
enum class ShiftRule { None, MustBeClosed, MustBeOpen };
}  // namespace

struct DocBeginSpec {
    std::uint16_t code;
    ShiftRule shift;
    std::shared_ptr<BaseWorkDoc> (*make)(const Cashier&);
    // Sent with the document's date-time, or with no data.
    std::uint8_t fsCommand;
    bool withDateTime;
    // Settlement documents: the abridged form kept, the shift number read.
    bool settlement = false;
};

struct DocFinishSpec {
    std::uint16_t code;
    // Its time-out and the answer its reply fields need come from the FS
    // command table.
    std::uint8_t fsCommand;
    bool withDateTime;  // the payload's date-time replaced, the rest sent on
    DocKind expected;   // the document in progress it finishes
    // The reply when the FS signed but its answer was lost.
    ReplyFromCopy replyFromCopy;
    bool cancelOnError;  // else only the FS's document is cancelled
    // The document is completed from the FS's signed copy; receipts from the
    // reply fields alone.
    bool readsSignedCopy = true;
};

namespace {

// The shift documents carry the cashier; the settlement-state report has
// no cashier fields.
template <typename Doc>
std::shared_ptr<BaseWorkDoc> makeWithCashier(const Cashier& c) {
    auto d = std::make_shared<Doc>();
    d->cashierName = trimField(c.name);
    d->cashierInn = trimField(c.inn);
    return d;
}

// A receipt or correction, or its strict-reporting form when the register
// issues those.
template <int Type, int FormType>
std::shared_ptr<BaseWorkDoc> makeReceipt(const Cashier& c) {
    std::shared_ptr<BaseReceiptDoc> d = makeReceiptDocument(formsMode() ? FormType : Type);
    d->cashierName = trimField(c.name);
    d->cashierInn = trimField(c.inn);
    return d;
}

std::shared_ptr<BaseWorkDoc> makeCalcReport(const Cashier&) {
    return std::make_shared<CalcReportDoc>();
}

// A 16-bit number of the copy first: the shift (1038) or the receipt (1042).
template <std::uint16_t Tag>
Bytes numberedReply(const TlvList& copy, const FsStatus& st) {
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(copyValue(copy, Tag)));
    putFdFp(w, copy, st);
    return w.take();
}

// The status byte of the closing answer is the FS's warnings.
Bytes shiftCloseReply(const TlvList& copy, const FsStatus& st) {
    Bytes out = numberedReply<1038>(copy, st);
    out.push_back(st.warnings);
    return out;
}

Bytes calcReportReply(const TlvList& copy, const FsStatus& st) {
    ByteWriter w;
    putFdFp(w, copy, st);
    w.u32(copyValue(copy, 1097));
    // The FS date of the first unsent document: zeros when there is none.
    const std::uint32_t first = copyValue(copy, 1098);
    Bytes date = first ? fsDateTime(first) : Bytes(5, 0);
    date.resize(3);
    return w.bytes(date).take();
}

// clang-format off
const DocBeginSpec kBegins[] = {
    {4, ShiftRule::MustBeClosed, makeWithCashier<FsCloseDoc>, fs_cmd::kBeginFsClose, false},
    {17, ShiftRule::MustBeClosed, makeWithCashier<CycleOpenDoc>, fs_cmd::kBeginShiftOpen, true},
    {19, ShiftRule::MustBeOpen, makeWithCashier<CycleCloseDoc>, fs_cmd::kBeginShiftClose, true},
    {21, ShiftRule::MustBeOpen, makeReceipt<doctype::kReceipt, doctype::kStrictForm>, fs_cmd::kBeginReceipt, true, true},
    {23, ShiftRule::MustBeOpen, makeReceipt<doctype::kCorrection, doctype::kCorrectionForm>, fs_cmd::kBeginCorrection, true, true},
    {24, ShiftRule::None, makeCalcReport, fs_cmd::kBeginCalcReport, true},
};

const DocFinishSpec kFinishes[] = {
    {5, fs_cmd::kFinishFsClose, true, DocKind::FsClose, fdFpReply, true},
    {18, fs_cmd::kFinishShiftOpen, false, DocKind::ShiftOpen, numberedReply<1038>, false},
    {20, fs_cmd::kFinishShiftClose, false, DocKind::ShiftClose, shiftCloseReply, true},
    {22, fs_cmd::kFinishReceipt, true, DocKind::Settlement, numberedReply<1042>, true, false},
    {25, fs_cmd::kFinishCalcReport, false, DocKind::CalcReport, calcReportReply, true},
};
// clang-format on

// A finish the FS left unanswered throughout: asked again at the next
// document command, before that command runs.
struct Unsettled {
    std::shared_ptr<BaseDoc> doc;
    const DocFinishSpec* spec = nullptr;
    std::uint32_t fdBefore = 0;
};

std::optional<Unsettled>& unsettled() {
    static std::optional<Unsettled> held;
    return held;
}

template <typename Spec, std::size_t N>
const Spec* findSpec(const Spec (&table)[N], std::uint16_t code) {
    for (const Spec& s : table)
        if (s.code == code) return &s;
    return nullptr;
}

}  // namespace

Status DocumentsWorker::settleOwed() {
    const PrintJournal owed = PrintJournal::current();
    std::optional<Unsettled>& held = unsettled();
    if (!held || owed.kind != PrintJournal::Kind::Document || owed.fdBefore != held->fdBefore) {
        held.reset();
        return settlePrintJournal(*this);
    }
    FsLink* fs = fsLink();
    if (!fs) return ResultCode::FsNoAnswer;
    FsRep reply;
    const Outcome o =
        askFs(*fs, held->doc->docType(), held->fdBefore, held->spec->replyFromCopy, reply, 0);
    if (o == Outcome::Unknown) return ResultCode::FsNoAnswer;
    const Unsettled u = std::move(*held);
    held.reset();
    if (o == Outcome::NotSigned) {
        KKT_LOG_INFO("document after %u: its finish went unanswered and the FS did not sign it",
                     u.fdBefore);
        PrintJournal::clear();
        return {};
    }
    KKT_LOG_INFO("document %u: signed though its finish went unanswered; printed now",
                 u.fdBefore + 1);
    (void)complete(u.doc, *u.spec, reply);
    return {};
}

// The command table sends every begin and finish code here; a code missing
// from these tables is one the FS takes as it is.
CoreApiResult DocumentsWorker::beginDocument(const CoreTransaction& t) {
    if (const auto* spec = findSpec(kBegins, t.code())) return begin(t, *spec);
    return passThrough(t);
}

CoreApiResult DocumentsWorker::finishDocument(const CoreTransaction& t) {
    if (const auto* spec = findSpec(kFinishes, t.code())) return finish(t, *spec);
    return passThrough(t);
}

// ---- begin --------------------------------------------------------------------------

CoreApiResult DocumentsWorker::begin(const CoreTransaction& t, const DocBeginSpec& spec) {
    Login login = requireLogin(t);
    if (!login.status.ok()) return CoreApiResult(login.status);
    const ByteView data = login.rest;
    if (data.empty()) return CoreApiResult(ResultCode::FsError9);

    if (const Status ready = checkDocumentPreconditions(true); !ready.ok())
        return CoreApiResult(ready);

    const std::uint32_t flags = data.size() > kDateTimeSize ? data[kDateTimeSize] : 1;
    if (flags & (BaseDoc::kPrintFlag | BaseDoc::kAbridgedFlag)) {
        if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    }

    const auto read = readFsStatus(*this);
    if (!read.ok()) return CoreApiResult(read.code());
    const FsStatus& st = *read;
    if (spec.shift == ShiftRule::MustBeClosed && st.shiftOpen)
        return CoreApiResult(ResultCode::ShiftAlreadyOpen);
    if (spec.shift == ShiftRule::MustBeOpen && !st.shiftOpen)
        return CoreApiResult(ResultCode::ShiftNotOpen);
    ShiftParams shift;
    if (spec.settlement) {
        const auto params = fsLink()->readShiftParams();
        if (!params.ok()) return CoreApiResult(params.code());
        shift = *params;
    }

    const std::int64_t instant = now();
    int docType = 0;
    CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) {
        DeviceState& state = DeviceState::instance();
        const ModelData model = state.modelData();
        std::shared_ptr<BaseWorkDoc> doc = spec.make(login.cashier);
        doc->setPrintFlags(flags);
        if (spec.settlement)
            doc->setShiftNumber(static_cast<std::uint16_t>(shift.shiftNumber));
        else
            doc->setAbridged(false);
        doc->setModelName(model.modelName());
        doc->setKktSerial(trimField(model.serialText()));
        doc->setRegData(state.regData(), false);
        doc->setDateTime(instant);
        auto full = state.fsStatus();
        doc->setFsNumber(trimField(full ? full->fsNumber() : st.fsNumber));
        docType = doc->docType();
        held = std::move(doc);
    });

    FsRep reply;
    const Bytes request = spec.withDateTime ? fsDateTime(instant) : Bytes{};
    if (const Status r =
            fsLink()->exec(FsReq(spec.fsCommand, request), reply, fsTimeoutMs(spec.fsCommand));
        !r.ok()) {
        // The FS opened it but the answer was lost: the document goes on.
        if (undecided(r) && openedAnyway(*fsLink(), docType)) return CoreApiResult(ResultCode::Ok);
        abandonDocument();
        return CoreApiResult(r);
    }
    return CoreApiResult(ResultCode::Ok);
}

// ---- finish -------------------------------------------------------------------------

CoreApiResult DocumentsWorker::finish(const CoreTransaction& t, const DocFinishSpec& spec) {
    std::shared_ptr<BaseDoc> doc = CurrentDocument::get();
    if (!doc) return CoreApiResult(ResultCode::NoDocumentOpen);
    if (doc->kind() != spec.expected) {
        abandonDocument();
        return CoreApiResult(ResultCode::NoDocumentOpen);
    }
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);

    Bytes request;
    if (spec.withDateTime) {
        // The host's date-time gives way to the document's own.
        if (t.data().size() < kDateTimeSize) return CoreApiResult(ResultCode::FsError9);
        const ByteView rest = ByteView(t.data()).subspan(kDateTimeSize);
        request = fsDateTime(doc->dateTime());
        request.insert(request.end(), rest.begin(), rest.end());
        if (BaseReceiptDoc* receipt = doc->asReceipt()) {
            if (!rest.empty()) receipt->takeCompletion(rest);
            if (const Status r = checkCashPayout(*receipt); !r.ok()) {
                abandonDocument();
                return CoreApiResult(r);
            }
        }
    }
    const std::uint32_t fdBefore = lastKnownFdNumber();
    owePrintout(fdBefore, doc->docType());
    FsRep reply;
    sendPaperRequisites(*fs, *doc);
    Status r =
        fs->exec(FsReq(spec.fsCommand, std::move(request)), reply, fsTimeoutMs(spec.fsCommand));
    // A reply without its fields is no answer: the document's number is
    // not known.
    if (r.ok() && !fsAnswerFits(spec.fsCommand, reply.data())) r = ResultCode::FsBadAnswer;
    // A document the FS signed is the host's, whatever became of the answer.
    const Outcome outcome =
        settleFinish(r, *fs, *doc, spec.fsCommand, fdBefore, spec.replyFromCopy, reply);
    if (!r.ok()) {
        if (outcome == Outcome::Unknown) {
            KKT_LOG_WARN("document after %u: no word from the FS on its finish; asked again later",
                         fdBefore);
            unsettled() = Unsettled{doc, &spec, fdBefore};
        } else {
            PrintJournal::clear();
        }
        if (spec.cancelOnError)
            abandonDocument();
        else
            abandonFsDocument(*fs);
        (void)readFsStatus(*this);
        return CoreApiResult(r.code(), reply.data());
    }
    return complete(doc, spec, reply);
}

CoreApiResult DocumentsWorker::complete(const std::shared_ptr<BaseDoc>& doc,
                                        const DocFinishSpec& spec, const FsRep& reply) {
    FsLink* fs = fsLink();
    const Bytes& fields = reply.data();
    doc->takeFinishReply(fields);
    const ShiftMove shift = shiftMoveOf(spec.code);
    const Status cashKept = shift == ShiftMove::Opens ? startShiftCash(*this) : Status();
    if (shift == ShiftMove::Closes) {
        if (const auto cash = loadCashStatus(*this); cash.ok()) doc->takeCashStatus(*cash);
    }

    if (spec.readsSignedCopy) {
        const auto copy = fs->readDocumentTlv(doc->fdNumber());
        if (copy.ok()) {
            doc->applyTlvList(copy->items, false);
            doc->takeFinishReply(fields);
        } else {
            doc->takeReplyWithoutCopy(fields);
        }
    }

    const Status printed = doc->isPrinted() ? printParts(doc->printedParts(formsMode())) : Status();
    // Printed, or the printer's failure told with the answer.
    PrintJournal::clear();

    CurrentDocument::reset(doc.get());
    const bool receipt = doc->asReceipt() != nullptr;
    refreshShiftState(shift != ShiftMove::None, receipt);
    CoreApiResult answer(reply.fsResultCode(), reply.data());
    // Signed, but the receipt not printed or the cash record not kept: the
    // host learns of that with the FS's reply.
    const Status after = !cashKept.ok() ? cashKept : receipt ? printed : Status();
    if (!after.ok() && answer.code() == 0) answer = CoreApiResult(after.code(), reply.data());
    return answer;
}

}  // namespace kkt
