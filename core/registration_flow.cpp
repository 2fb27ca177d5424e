// Registration and re-registration: begin (162), the report checked and
// signed (163), the registration data in force taken from the signed copy.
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
    // Held to the end: the holder may be emptied on the way.
    BaseRegDoc* const doc = held ? held->asRegistration() : nullptr;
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

    CurrentDocument::reset(held.get());
    FsFullStatusPtr full = std::make_shared<FsFullStatus>();
    // Signed either way; what was not read is read again at the next document.
    readFullStatus(fs, full, reg.flags, reg.usageFlags, RegFlagsView{reg.flags, reg.usageFlags})
        .ignore();
    state.setFsStatus(full);
    return CoreApiResult(printed.code(), reply.data());
}

}  // namespace kkt
