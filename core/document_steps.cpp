/*
 * Helpers the begin and finish flows call around their FS commands. Before a finish, the flow
 * takes the last document number from the cached status, journals it as an owed printout and sends
 * the paper's requisites. The reply builders put answer fields together from a signed copy and the
 * FS status.
 */
#include "core/document_steps.h"

#include "core/device_state.h"
#include "fs/fs_commands.h"
#include "fs/fs_link.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "registration/registration.h"
#include "settings/print_journal.h"

namespace kkt::docflow {

bool undecided(Status r) {
    return r == ResultCode::FsNoAnswer || r == ResultCode::FsBadAnswer;
}

std::int64_t now() {
    return platform::clock().now();
}

bool formsMode() {
    auto reg = DeviceState::instance().regData();
    return reg && reg->hasUsage(usage::kStrictForms);
}

std::uint32_t copyValue(const TlvList& copy, std::uint16_t tag) {
    // The first match wins; a missing tag and a stored zero look the same to the caller.
    for (const Tlv& t : copy)
        if (t.tag() == tag) return tag == 1098 ? t.asDateTime() : t.asU32();
    return 0;
}

void putFdFp(ByteWriter& w, const TlvList& copy, const FsStatus& st) {
    // The number comes from the status and the sign from the copy, so both must describe the same
    // document.
    w.u32(st.lastFdNumber).u32(copyValue(copy, Tlv::kFiscalSignTag));
}

Bytes fdFpReply(const TlvList& copy, const FsStatus& st) {
    ByteWriter w;
    putFdFp(w, copy, st);
    return w.take();
}

std::uint32_t lastKnownFdNumber() {
    auto full = DeviceState::instance().fsStatus();
    // Read from the cache without asking the FS. With 41 here, the document being finished is
    // expected to become 42.
    return full && full->status ? full->status->lastFdNumber : 0;
}

bool openedAnyway(FsLink& fs, int docType) {
    const auto st = fs.readStatus();
    // A failed read counts as not opened, and begin then abandons the document.
    return st.ok() && st->currentDocType == docType;
}

void owePrintout(std::uint32_t fdBefore, int docType) {
    PrintJournal owed;
    owed.kind = PrintJournal::Kind::Document;
    owed.fdBefore = fdBefore;
    owed.docType = static_cast<std::uint8_t>(docType);
    PrintJournal::save(owed);
}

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

void warnIfNotCancelled(Status r) {
    if (!r.ok())
        KKT_LOG_WARN("the FS did not confirm the cancel (%u)", static_cast<unsigned>(code(r)));
}

void abandonFsDocument(FsLink& fs) {
    warnIfNotCancelled(fs.cancelDocument());
}

}  // namespace kkt::docflow
