#pragma once
// The FS-class codes the register executes itself: archived documents and
// OFD receipts read back and printed, the registration archive record, the
// times of the last shift, the cash record and the cash-in and cash-out
// operations with their vouchers. It sits above the FS worker because it
// needs the archive, the device operations and the shared device state; the
// dispatcher creates it for every FS-class code the documents worker does
// not take, and it passes all other codes on unchanged. Main thread only.
#include <string>
#include <vector>

#include "archive/fs_status.h"
#include "core/fs_worker.h"
#include "fs/fs.h"

namespace kkt {

struct FsFullStatus;
class RegData;

class FsServiceWorker : public FsFiscalWorker {
  public:
    using FsFiscalWorker::FsFiscalWorker;

    CoreApiResult exec(CoreWorker& core, const CoreTransaction& t) override;

  private:
    CoreApiResult archiveDocument(const CoreTransaction& t, bool ofdReceipt);
    CoreApiResult registrationRecord(const CoreTransaction& t);
    CoreApiResult documentCopy(const CoreTransaction& t);
    CoreApiResult registrationCopy(const CoreTransaction& t);
    // Reads the stored document and prints its copy: the last print result,
    // or the read's failure.
    std::uint16_t printCopy(std::uint32_t number);
    CoreApiResult lastShiftTimes();
    CoreApiResult cashRecord();
    CoreApiResult cashMove(const CoreTransaction& t, bool cashIn);
};

// The register header lines of the vouchers and the OFD-receipt printout:
// user name, address, place (when set), serial, registration and FS numbers,
// INN. Empty unless both records are there.
std::vector<std::string> registerHeaderLines(const RegData* reg, const FsFullStatus* status);

}  // namespace kkt
