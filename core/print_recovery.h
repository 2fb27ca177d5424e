#pragma once
// Settling the print journal: a document the FS signed whose printout was cut
// short is printed again from the FS's copy, a cash move whose record changed
// gets its voucher, under a caption that says it is a reprint. Run at
// start-up before the host is served and before the next document or cash
// command. Main thread only.
#include "base/result.h"
#include "printing/text_blocks.h"

namespace kkt {

class BaseWorker;

// The caption above a printout made again after a cut.
DocText reprintCaption();

// Ok once nothing is owed any more (printed, or found not owed); the FS's
// code when it cannot say, the entry then kept for the next try.
Status settlePrintJournal(const BaseWorker& w);

}  // namespace kkt
