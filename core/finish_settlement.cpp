// What became of a finish the FS left without a definite answer: asked of
// the FS again and again until it tells.
#include <algorithm>
#include <chrono>

#include "core/document_steps.h"
#include "fs/fs_link.h"
#include "platform/platform.h"

namespace kkt {

namespace docflow {
namespace {

// Between two questions to an FS that does not answer, the pause grows
// from the first to the longest.
constexpr long kFirstPauseMs = 250;
constexpr long kLongestPauseMs = 4000;

}  // namespace

// Asks the FS (its status, then the archived copy) whether it signed the
// document after fdBefore, again and again with growing pauses until
// windowMs have passed (0: one round). Signed means the FS holds no
// document open and its last one is newer than fdBefore and of the
// document's type; the reply is then the one the FS would have given.
// Unknown when the FS stayed silent throughout.
Outcome askFs(FsLink& fs, int docType, std::uint32_t fdBefore, ReplyFromCopy build, FsRep& reply,
              long windowMs) {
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
                     std::uint32_t fdBefore, ReplyFromCopy build, FsRep& reply) {
    if (!undecided(r)) return r.ok() ? Outcome::Signed : Outcome::NotSigned;
    const Outcome o = askFs(fs, doc.docType(), fdBefore, build, reply, fsTimeoutMs(command));
    if (o == Outcome::Signed) r = {};
    return o;
}

}  // namespace docflow

}  // namespace kkt
