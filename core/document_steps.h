#pragma once
// The steps the document flows share: the clock and forms mode, the FS's last
// document number, the printout owed, the paper's requisites, the cancel on
// an error path and the asking after a finish left without an answer.
// Internal to the documents worker's sources.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "documents/base_doc.h"
#include "fs/fs.h"

namespace kkt {

namespace docflow {

// The host's date-time at the head of a begin or finish payload.
inline constexpr std::size_t kDateTimeSize = 5;

// A time-out or a damaged answer leaves open whether the FS acted.
bool undecided(Status r);
std::int64_t now();
// The register issues strict-reporting forms.
bool formsMode();

// The value of a tag in a signed copy as a number (1098 as a time); 0 when
// it is missing.
std::uint32_t copyValue(const TlvList& copy, std::uint16_t tag);
// FD number and fiscal sign; the FD number is the FS's last one, by which
// the copy was read.
void putFdFp(ByteWriter& w, const TlvList& copy, const FsStatus& st);
Bytes fdFpReply(const TlvList& copy, const FsStatus& st);
// The reply fields of a finish rebuilt from the archived copy of the
// document, for when the FS signed but its own answer never came.
using ReplyFromCopy = Bytes (*)(const TlvList& copy, const FsStatus& status);

// The FS's last document number as last read (before the held document).
std::uint32_t lastKnownFdNumber();
// After a begin without a definite answer: whether the FS opened the
// document all the same.
bool openedAnyway(FsLink& fs, int docType);
// The printout of a document is owed from the moment its finish goes to
// the FS until the paper is cut.
void owePrintout(std::uint32_t fdBefore, int docType);
// The paper's requisites the host's data lacked, sent as document data
// before the finish; a refusal is logged and the document goes on.
void sendPaperRequisites(FsLink& fs, const BaseDoc& doc);
// A cancel on an error path: an unconfirmed one is logged.
void warnIfNotCancelled(Status r);
void abandonFsDocument(FsLink& fs);

// What became of a finish without a definite answer.
enum class Outcome { Signed, NotSigned, Unknown };
// Asks the FS whether it signed the document after fdBefore, for windowMs
// (0: one round); Signed fills the reply the FS would have given.
Outcome askFs(FsLink& fs, int docType, std::uint32_t fdBefore, ReplyFromCopy build, FsRep& reply,
              long windowMs);
// The outcome of a finish command's own answer r, asked of the FS when r
// leaves it open; Signed turns r into Ok.
Outcome settleFinish(Status& r, FsLink& fs, const BaseDoc& doc, std::uint8_t command,
                     std::uint32_t fdBefore, ReplyFromCopy build, FsRep& reply);

}  // namespace docflow
}  // namespace kkt
