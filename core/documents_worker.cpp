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

namespace {

constexpr std::size_t kDateTimeSize = 5;
// 0xB7 modes of a marked item: the marking-code check, then the item.
constexpr std::uint8_t kItemModeMarking = 1;
constexpr std::uint8_t kItemModeItem = 2;

// A time-out or a damaged answer leaves open whether the FS acted.
bool undecided(Status r) {
    return r == ResultCode::FsNoAnswer || r == ResultCode::FsBadAnswer;
}

enum class ShiftRule { None, MustBeClosed, MustBeOpen };

std::int64_t now() {
    return platform::clock().now();
}

bool formsMode() {
    auto reg = DeviceState::instance().regData();
    return reg && reg->hasUsage(usage::kStrictForms);
}

// The receipt in progress, or nothing when another document (or none) is.
BaseReceiptDoc* asReceipt(const std::shared_ptr<BaseDoc>& d) {
    return dynamic_cast<BaseReceiptDoc*>(d.get());
}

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
    // The reply fields rebuilt from the archived copy of the document, for
    // when the FS signed but its own answer never came.
    using ReplyFromCopy = Bytes (*)(const TlvList& copy, const FsStatus& status);

    std::uint16_t code;
    // Its time-out and the answer its reply fields need come from the FS
    // command table.
    std::uint8_t fsCommand;
    bool withDateTime;  // the payload's date-time replaced, the rest sent on
    bool (*expected)(const BaseDoc&);
    // Reply fields into the document.
    void (*storeReply)(BaseDoc&, const Bytes&);
    // Counters printed between body and footer.
    DocText (*counters)(const BaseDoc&, bool forms);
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

template <typename Doc>
bool isA(const BaseDoc& d) {
    return dynamic_cast<const Doc*>(&d) != nullptr;
}

// FD number and fiscal sign at the given offset of a reply.
void storeFdFp(BaseDoc& d, const Bytes& r, std::size_t at) {
    d.setFdNumber(loadLe32(r, at));
    d.setFiscalSign(loadLe32(r, at + 4));
}

void storeShiftFdFp(BaseDoc& d, const Bytes& r) {
    static_cast<BaseWorkDoc&>(d).setShiftNumber(loadLe16(r, 0));
    storeFdFp(d, r, 2);
}

void storeFdFpOnly(BaseDoc& d, const Bytes& r) {
    storeFdFp(d, r, 0);
}

void storeReceipt(BaseDoc& d, const Bytes& r) {
    static_cast<BaseReceiptDoc&>(d).receiptNumber = loadLe16(r, 0);
    storeFdFp(d, r, 2);
}

void storeCalcReport(BaseDoc& d, const Bytes& r) {
    storeFdFp(d, r, 0);
    auto& doc = static_cast<CalcReportDoc&>(d);
    doc.unsentCount = loadLe32(r, 8);
    doc.firstUnsentTime = static_cast<std::uint32_t>(fromFsDate(ByteView(r).subspan(12, 3)));
}

// The value of a tag in a signed copy as a number (1098 as a time); 0 when
// it is missing.
std::uint32_t copyValue(const TlvList& copy, std::uint16_t tag) {
    for (const Tlv& t : copy)
        if (t.tag() == tag) return tag == 1098 ? t.asDateTime() : t.asU32();
    return 0;
}

// FD number and fiscal sign; the FD number is the FS's last one, by which
// the copy was read.
void putFdFp(ByteWriter& w, const TlvList& copy, const FsStatus& st) {
    w.u32(st.lastFdNumber).u32(copyValue(copy, Tlv::kFiscalSignTag));
}

Bytes fdFpReply(const TlvList& copy, const FsStatus& st) {
    ByteWriter w;
    putFdFp(w, copy, st);
    return w.take();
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

}  // namespace

namespace {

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
    {5, fs_cmd::kFinishFsClose, true, isA<FsCloseDoc>, storeFdFpOnly, countersText, fdFpReply, true},
    {18, fs_cmd::kFinishShiftOpen, false, isA<CycleOpenDoc>, storeShiftFdFp, nullptr, numberedReply<1038>, false},
    {20, fs_cmd::kFinishShiftClose, false, isA<CycleCloseDoc>, storeShiftFdFp, countersText, shiftCloseReply, true},
    {22, fs_cmd::kFinishReceipt, true, isA<BaseReceiptDoc>, storeReceipt, nullptr, numberedReply<1042>, true, false},
    {25, fs_cmd::kFinishCalcReport, false, isA<CalcReportDoc>, storeCalcReport, countersText, calcReportReply, true},
};
// clang-format on

// The FS's last document number as last read. It cannot move while a
// document is open, so it is the number before the held one.
std::uint32_t lastKnownFdNumber() {
    auto full = DeviceState::instance().fsStatus();
    return full && full->status ? full->status->lastFdNumber : 0;
}

// After a begin without a definite answer: whether the FS opened the
// document all the same.
bool openedAnyway(FsLink& fs, int docType) {
    const auto st = fs.readStatus();
    return st.ok() && st->currentDocType == docType;
}

// Between two questions to an FS that does not answer, the pause grows
// from the first to the longest.
constexpr long kFirstPauseMs = 250;
constexpr long kLongestPauseMs = 4000;

// What became of a finish without a definite answer.
enum class Outcome { Signed, NotSigned, Unknown };

// Asks the FS (its status, then the archived copy) whether it signed the
// document after fdBefore, again and again with growing pauses until
// windowMs have passed (0: one round). Signed means the FS holds no
// document open and its last one is newer than fdBefore and of the
// document's type; the reply is then the one the FS would have given.
// Unknown when the FS stayed silent throughout.
Outcome askFs(FsLink& fs, int docType, std::uint32_t fdBefore, DocFinishSpec::ReplyFromCopy build,
              FsRep& reply, long windowMs) {
    platform::Clock& clock = platform::clock();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(windowMs);
    long pause = kFirstPauseMs;
    for (;;) {
        const bool last = clock.monotonic() >= deadline;
        if (const auto st = fs.readStatus(); st.ok()) {
            if (st->currentDocType != 0 || st->lastFdNumber <= fdBefore) return Outcome::NotSigned;
            const auto copy = fs.readDocumentTlv(st->lastFdNumber);
            if (copy.ok() && copy->type != docType) return Outcome::NotSigned;
            // Signed without a readable copy: the number is known, the sign is not.
            if (copy.ok() || last || clock.monotonic() >= deadline) {
                reply =
                    FsRep(FsReq(0, build(copy.ok() ? copy->items : TlvList{}, *st)).serialize());
                return Outcome::Signed;
            }
        } else if (last) {
            return Outcome::Unknown;
        }
        clock.sleepMs(pause);
        pause = std::min(pause * 2, kLongestPauseMs);
    }
}

// The outcome of a finish command's own answer r, asked of the FS when r
// leaves it open, for as long again as the command's time-out.
Outcome settleFinish(Status& r, FsLink& fs, const BaseDoc& doc, std::uint8_t command,
                     std::uint32_t fdBefore, DocFinishSpec::ReplyFromCopy build, FsRep& reply) {
    if (!undecided(r)) return r.ok() ? Outcome::Signed : Outcome::NotSigned;
    const Outcome o = askFs(fs, doc.docType(), fdBefore, build, reply, fsTimeoutMs(command));
    if (o == Outcome::Signed) r = {};
    return o;
}

// The printout of a document is owed from the moment its finish goes to
// the FS until the paper is cut.
void owePrintout(std::uint32_t fdBefore, int docType) {
    PrintJournal owed;
    owed.kind = PrintJournal::Kind::Document;
    owed.fdBefore = fdBefore;
    owed.docType = static_cast<std::uint8_t>(docType);
    PrintJournal::save(owed);
}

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

}  // namespace

// A new shift starts its cash-in and cash-out from zero; the all-time sums
// and the cash in the drawer stay. The drawer is recomputed when the FS
// counters can be read, the record is kept as stored otherwise. The shift
// is signed by then: a record that cannot be read or written is the log's
// business, never the document's (one not written stays in force in memory
// and is written again at its next use).
Status startShiftCash(const BaseWorker& w) {
    CashStatusData cash;
    if (const auto loaded = loadCashStatus(w); loaded.ok()) {
        cash = *loaded;
    } else {
        auto stored = CashStatusData::readEeprom();
        if (!stored) {
            KKT_LOG_ERROR("shift opened, its cash record unreadable: shift sums not started");
            return {};
        }
        cash = *stored;
    }
    cash.shiftCashInCount = 0;
    cash.shiftCashInSum = 0;
    cash.shiftCashOutCount = 0;
    cash.shiftCashOutSum = 0;
    (void)cash.writeEepromOrKeep();
    DeviceState::instance().setCashStatus(cash);
    return {};
}

namespace {
// What the paper shows and the host's data lacked goes to the FS as
// document data before the document is finished. A refusal leaves the
// document as the host made it: it is still signed, only without them.
void sendPaperRequisites(FsLink& fs, const BaseDoc& doc) {
    const TlvList items = doc.paperRequisites();
    if (items.empty()) return;
    FsRep reply;
    const Status r = fs.exec(FsReq(fs_cmd::kDocumentData, serializeTlvList(items)), reply,
                             fsTimeoutMs(fs_cmd::kDocumentData));
    if (!r.ok())
        KKT_LOG_WARN("document type %d: the FS refused the paper's requisites (%u)", doc.docType(),
                     static_cast<unsigned>(code(r)));
}

// A cancel on an error path, where the error stays the answer. Unconfirmed,
// the FS may still hold the document open: the next document's check of the
// FS status finds it, so here it is only logged.
void warnIfNotCancelled(Status r) {
    if (!r.ok())
        KKT_LOG_WARN("the FS did not confirm the cancel (%u)", static_cast<unsigned>(code(r)));
}

void abandonFsDocument(FsLink& fs) {
    warnIfNotCancelled(fs.cancelDocument());
}

template <typename Spec, std::size_t N>
const Spec* findSpec(const Spec (&table)[N], std::uint16_t code) {
    for (const Spec& s : table)
        if (s.code == code) return &s;
    return nullptr;
}

}  // namespace

CoreApiResult DocumentsWorker::exec(CoreWorker& core, const CoreTransaction& t) {
    if (auto handler = handlerOf<DocumentsWorker>(t.code())) return (this->*handler)(t);
    return FsFiscalWorker::exec(core, t);
}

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
        const BaseReceiptDoc* receipt = asReceipt(held);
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
        PrintBlock notice =
            PrintBlock::text(std::vector<std::string>{},
                             PrintFormat::make(defaultPaperWidth(), 0,
                                               PrintFormat::kCentre | PrintFormat::kEmphasised |
                                                   PrintFormat::kDoubleSize));
        notice.addLines("\nДОКУМЕНТ ОТМЕНЕН\n"_cp866);
        // The cancel stands whether or not its notice reached the paper.
        printer()->printText(render(notice, false)).ignore();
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
    if (const Status r = fsLink()->exec(FsReq(spec.fsCommand, request), reply,
                                        fsTimeoutMs(spec.fsCommand));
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
    if (!spec.expected(*doc)) {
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
        if (BaseReceiptDoc* receipt = asReceipt(doc)) {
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
    spec.storeReply(*doc, fields);
    const Status cashKept = spec.code == 18 ? startShiftCash(*this) : Status();
    if (spec.code == 20) {
        auto& close = static_cast<CycleCloseDoc&>(*doc);
        if (const auto cash = loadCashStatus(*this); cash.ok()) close.cashStatus = *cash;
    }

    if (spec.readsSignedCopy) {
        const auto copy = fs->readDocumentTlv(doc->fdNumber());
        if (copy.ok()) {
            doc->applyTlvList(copy->items, false);
            spec.storeReply(*doc, fields);
        } else if (spec.code == 20) {
            static_cast<CycleCloseDoc&>(*doc).fsWarnings = fields[10];
        }
    }

    Status printed;
    if (doc->isPrinted()) {
        std::vector<DocText> parts;
        const BaseReceiptDoc* receipt = asReceipt(doc);
        // The abridged receipt printed its items as they came.
        if (!receipt || !doc->isAbridged()) {
            parts.push_back(doc->headerText());
            if (receipt) parts.push_back(receipt->itemsText());
        }
        parts.push_back(doc->bodyText());
        if (spec.counters) parts.push_back(spec.counters(*doc, formsMode()));
        parts.push_back(doc->footerText());
        printed = printParts(parts);
    }
    // Printed, or the printer's failure told with the answer.
    PrintJournal::clear();

    CurrentDocument::reset(doc.get());
    const bool receipt = asReceipt(doc) != nullptr;
    refreshShiftState(spec.code == 18 || spec.code == 20, receipt);
    CoreApiResult answer(reply.fsResultCode(), reply.data());
    // Signed, but the receipt not printed or the cash record not kept: the
    // host learns of that with the FS's reply.
    const Status after = !cashKept.ok() ? cashKept : receipt ? printed : Status();
    if (!after.ok() && answer.code() == 0) answer = CoreApiResult(after.code(), reply.data());
    return answer;
}

Status DocumentsWorker::checkCashPayout(const BaseReceiptDoc& receipt) const {
    const auto& cash = receipt.cashPayment();
    const bool payout = receipt.settlementKind == settlement::kIncomeRefund ||
                        receipt.settlementKind == settlement::kExpense;
    if (!payout || !cash) return {};
    auto status = DeviceState::instance().cashStatus();
    const std::int64_t drawer = status ? status->cashInDrawer : 0;
    if (cash->mantissa() > drawer) return ResultCode::CashShortage;
    return {};
}

// ---- data and cancellation ----------------------------------------------------------

CoreApiResult DocumentsWorker::addData(const CoreTransaction& t) {
    const bool marking = t.code() == 183;
    std::optional<PrintBlock> immediate;
    std::shared_ptr<BaseDoc> doc;
    const Status taken = CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) -> Status {
        if (!held) return ResultCode::NoDocumentOpen;
        doc = held;
        if (!marking) return held->addData(t.data());
        BaseReceiptDoc* receipt = asReceipt(held);
        if (!receipt) return ResultCode::WrongDocumentKind;
        ReceiptDataResult res = receipt->addMarkingData(t.data());
        if (res.ok()) immediate = std::move(res).value();
        return res.code();
    });
    if (taken == ResultCode::NoDocumentOpen) return CoreApiResult(taken);
    Status result = taken;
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
    if (marking) static_cast<BaseReceiptDoc&>(*doc).noteMarkingExchange();
    return makeApiResult(reply);
}

CoreApiResult DocumentsWorker::addMarkedItem(const CoreTransaction& t) {
    MarkedItemSets sets;
    std::optional<PrintBlock> immediate;
    std::shared_ptr<BaseDoc> doc;
    const Status taken = CurrentDocument::with([&](std::shared_ptr<BaseDoc>& held) -> Status {
        if (!held) return ResultCode::NoDocumentOpen;
        BaseReceiptDoc* receipt = asReceipt(held);
        if (!receipt) return ResultCode::WrongDocumentKind;
        doc = held;
        ReceiptDataResult res = receipt->addMarkedItem(t.data(), sets);
        if (res.ok()) immediate = std::move(res).value();
        return res.code();
    });
    if (!doc) return CoreApiResult(taken);
    if (!taken.ok()) {
        abandonDocument();
        return CoreApiResult(taken);
    }
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    auto& receipt = static_cast<BaseReceiptDoc&>(*doc);
    FsRep reply;
    for (const auto& [mode, set] :
         {std::pair{kItemModeMarking, &sets.marking}, std::pair{kItemModeItem, &sets.item}}) {
        if (const Status r = fs->sendItemData(mode, *set, &reply); !r.ok()) {
            abandonDocument();
            // A reply that does not carry the failure itself is no answer.
            if (reply.fsResultCode() != r.code())
                return CoreApiResult(ResultCode::FsBadAnswer, reply.data());
            return makeApiResult(reply);
        }
        receipt.noteMarkingExchange();
    }
    if (immediate) {
        if (const Status r = printNow(*immediate); !r.ok()) {
            abandonDocument();
            return CoreApiResult(r);
        }
    }
    return makeApiResult(reply);
}

Status DocumentsWorker::printNow(const PrintBlock& text) {
    Printer* p = printer();
    if (!p || !p->isOpen()) return ResultCode::PrinterNotAvailable;
    return p->printText(renderText(DocText{text}));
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

// ---- registration -------------------------------------------------------------------

CoreApiResult DocumentsWorker::registrationBegin(const CoreTransaction& t) {
    Login login = requireLogin(t);
    if (!login.status.ok()) return CoreApiResult(login.status);
    if (login.rest.empty()) return CoreApiResult(ResultCode::FsError9);

    if (const Status ready = checkDocumentPreconditions(false); !ready.ok())
        return CoreApiResult(ready);
    const RegBeginParams params = parseRegBegin(login.rest);
    if (params.printFlags & (BaseDoc::kPrintFlag | BaseDoc::kAbridgedFlag)) {
        if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    }
    if (const Status r = checkRequestedFfd(params.ffdVersion); !r.ok()) return CoreApiResult(r);

    FsLink& fs = *fsLink();
    const auto ffd = fs.readFfdVersions();
    if (!ffd.ok()) return CoreApiResult(ffd.code());
    if (const Status r = checkFsFfd(ffd->highest); !r.ok()) return CoreApiResult(r);
    const ModelData model = DeviceState::instance().modelData();
    if (!model.isValid()) return CoreApiResult(ResultCode::ModelDataMissing);

    auto doc = createRegDoc(params, model, trimField(login.cashier.name),
                            trimField(login.cashier.inn), now());
    const int docType = doc->docType();
    CurrentDocument::set(std::move(doc));

    // Sent through exec so that the answer keeps its full result code.
    FsRep reply;
    if (const Status r = fs.exec(FsReq(fs_cmd::kBeginRegistration, params.kind, kRegFfdVersion),
                                 reply, fsTimeoutMs(fs_cmd::kBeginRegistration));
        !r.ok()) {
        if (undecided(r) && openedAnyway(fs, docType)) return CoreApiResult(ResultCode::Ok);
        abandonDocument();
        return CoreApiResult(r.code(), reply.data());
    }
    return makeApiResult(reply);
}

namespace {

// What the FS said when it refused to sign a registration, on paper.
void printFsFailure(Printer& p, const FsRep& reply, Status r, const std::string& fsText) {
    std::string line = std::to_string(reply.code()) + " " + std::to_string(code(r)) + " - 1\n\n";
    // Best effort: the host has the failure in the answer.
    p.printText(asBytes(line)).ignore();
    PrintBlock detail = PrintBlock::text(
        std::vector<std::string>{}, PrintFormat::make(defaultPaperWidth(), 0, PrintFormat::kLeft));
    detail.addLines(fsText);
    p.printText(render(detail, false)).ignore();
}

// The registration data in force once the FS signed the report: the signed
// copy's, or when that cannot be read (signed all the same, so not reported
// as failed) the FS's registration parameters, as a restart rebuilds them;
// when those cannot be read either, none is kept and the next document reads
// them again. The report prints from what the host sent and the FS answered.
RegData takeSignedRegistration(FsLink& fs, BaseRegDoc& doc, const FsFullStatus* fsStatus) {
    DeviceState& state = DeviceState::instance();
    if (const auto copy = fs.readDocumentTlv(doc.fdNumber()); copy.ok()) {
        doc.applySignedCopy(copy->items);
        RegData reg = doc.toRegData();
        state.setRegData(reg);
        return reg;
    }
    if (doc.fsNumber().empty() && fsStatus) doc.setFsNumber(trimField(fsStatus->fsNumber()));
    if (loadRegDataFromFs(fs).ok()) return *state.regData();
    state.setRegData(RegData{});
    return doc.toRegData();
}

}  // namespace

CoreApiResult DocumentsWorker::registrationFinish(const CoreTransaction& t) {
    std::shared_ptr<BaseDoc> held = CurrentDocument::get();
    auto doc = std::dynamic_pointer_cast<BaseRegDoc>(held);
    if (!doc) {
        if (held) abandonDocument();
        return CoreApiResult(ResultCode::NoDocumentOpen);
    }
    if (t.data().size() < kDateTimeSize) return CoreApiResult(ResultCode::FsError9);
    const ByteView block = ByteView(t.data()).subspan(kDateTimeSize);

    DeviceState& state = DeviceState::instance();
    const ModelData model = state.modelData();
    doc->fillFromBlock(block, model);
    const auto fsStatus = state.fsStatus();
    if (const Status valid =
            checkRegData(doc->regData(), {&model, state.regData(), fsStatus.get()});
        !valid.ok()) {
        if (Printer* p = printer()) {
            // Best effort: the host has the refusal in the answer.
            p->printText(asBytes(doc->validationFailureText())).ignore();
            p->cut().ignore();
        }
        abandonDocument();
        return CoreApiResult(valid);
    }

    FsLink& fs = *fsLink();
    const std::uint32_t fdBefore = lastKnownFdNumber();
    owePrintout(fdBefore, doc->docType());
    FsRep reply;
    sendPaperRequisites(fs, *doc);
    Status r =
        fs.exec(registrationRequest(*doc, block), reply, fsTimeoutMs(fs_cmd::kFinishRegistration));
    // Owed until printed; left unanswered throughout (or signed with a reply
    // it cannot take), the journal settles it at the next contact.
    if (settleFinish(r, fs, *doc, fs_cmd::kFinishRegistration, fdBefore, fdFpReply, reply) ==
        Outcome::NotSigned)
        PrintJournal::clear();
    if (!r.ok()) {
        if (Printer* p = printer()) printFsFailure(*p, reply, r, fs.lastText());
        abandonDocument();
        return CoreApiResult(r.code(), reply.data());
    }

    if (const auto lifetime = fs.readLifetime(); lifetime.ok() && lifetime->regsDone == 1) {
        // The first registration starts the cash record from nothing.
        const CashStatusData empty;
        (void)empty.writeEepromOrKeep();
        state.setCashStatus(empty);
    }
    if (const Status bad = doc->takeFsReply(reply.data()); !bad.ok()) {
        abandonDocument();
        return CoreApiResult(bad.code(), reply.data());
    }

    const RegData reg = takeSignedRegistration(fs, *doc, fsStatus.get());
    const Status printed = doc->isPrinted() ? printParts(doc->reportParts()) : Status();
    PrintJournal::clear();

    CurrentDocument::reset(doc.get());
    FsFullStatusPtr full = std::make_shared<FsFullStatus>();
    // Signed either way; what was not read is read again at the next document.
    readFullStatus(fs, full, reg.flags, reg.usageFlags, RegFlagsView{reg.flags, reg.usageFlags})
        .ignore();
    state.setFsStatus(full);
    return CoreApiResult(printed.code(), reply.data());
}

// The counters blocks a document prints between its body and its footer.
DocText countersText(const BaseDoc& doc, bool forms) {
    DocText out;
    auto append = [&out](DocText more) { out.insert(out.end(), more.begin(), more.end()); };
    if (const auto* re = dynamic_cast<const ReRegDoc*>(&doc)) {
        if (re->regData().changeReasons != 0) append(printTotals(re->fsTotals(), forms));
    } else if (const auto* close = dynamic_cast<const CycleCloseDoc*>(&doc)) {
        append(printTotals(close->fsTotals, forms));
        append(printTotals(close->shiftTotals, forms));
    } else if (const auto* calc = dynamic_cast<const CalcReportDoc*>(&doc)) {
        append(printTotals(calc->fsTotals, forms));
        append(printShortTotals(calc->unsentTotals, forms, std::string(24, '-')));
    } else if (const auto* fsClose = dynamic_cast<const FsCloseDoc*>(&doc)) {
        append(printTotals(fsClose->fsTotals, forms));
    }
    return out;
}

}  // namespace kkt
