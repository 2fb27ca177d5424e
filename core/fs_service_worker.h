#pragma once
// The FS-class codes the register executes itself: archived documents and
// OFD receipts read back and printed, the registration archive record, the
// times of the last shift, the cash record and the cash-in and cash-out
// operations with their vouchers. It sits above the FS worker because it
// needs the archive, the device operations and the shared device state; the
// dispatcher creates it for the codes whose rows in the command table name
// its handlers, and it passes all other codes on unchanged. Main thread only.
#include <string>
#include <vector>

#include "archive/fs_status.h"
#include "core/fs_worker.h"
#include "fs/fs.h"
#include "printing/text_blocks.h"

namespace kkt {

struct FsFullStatus;
class RegData;

class FsServiceWorker : public FsFiscalWorker {
  public:
    using FsFiscalWorker::FsFiscalWorker;

    CoreApiResult exec(CoreWorker& core, const CoreTransaction& t) override;

    // The handlers the command table names.
    CoreApiResult archivedDocument(const CoreTransaction& t) { return archiveDocument(t, false); }
    CoreApiResult ofdReceipt(const CoreTransaction& t) { return archiveDocument(t, true); }
    CoreApiResult registrationRecord(const CoreTransaction& t);
    CoreApiResult documentCopy(const CoreTransaction& t);
    CoreApiResult registrationCopy(const CoreTransaction& t);
    CoreApiResult lastShiftTimes(const CoreTransaction& t);
    CoreApiResult cashRecord(const CoreTransaction& t);
    CoreApiResult cashIn(const CoreTransaction& t) { return cashMove(t, true); }
    CoreApiResult cashOut(const CoreTransaction& t) { return cashMove(t, false); }

  private:
    CoreApiResult archiveDocument(const CoreTransaction& t, bool ofdReceipt);
    // Reads the stored document and prints its copy: the last print result,
    // or the read's failure.
    Status printCopy(std::uint32_t number);
    CoreApiResult cashMove(const CoreTransaction& t, bool cashIn);
};

// The register header lines of the vouchers and the OFD-receipt printout:
// user name, address, place (when set), serial, registration and FS numbers,
// INN. Empty unless both records are there.
std::vector<std::string> registerHeaderLines(const RegData* reg, const FsFullStatus* status);

// A stored document printed from the FS's copy, the caption (when given)
// above it: the first print failure, or the read's.
Status printStoredDocument(const BaseWorker& w, std::uint32_t number, const DocText& caption);

// The voucher of a cash-in or cash-out, the drawer as it stands after it.
struct CashVoucher {
    bool cashIn = true;
    std::int64_t amount = 0;
    std::uint16_t shift = 0;
    std::int64_t time = 0;
    std::int64_t drawer = 0;
};
Status printCashVoucher(Printer& p, const CashVoucher& v, const DocText& caption = {});

}  // namespace kkt
