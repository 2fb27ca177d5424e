#pragma once
// Records read back from the FS archive (short document records, OFD
// receipts, registration results), their printed forms, the backward search
// for the last document of a type, and the FS totals counters with their
// printed blocks. Every text is CP866 bytes. Main thread only: everything here
// talks to the FS link or builds values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_link.h"
#include "fs/fs_records.h"
#include "printing/print_block.h"

namespace kkt {

// ---- operation counters --------------------------------------------------------

// One operation kind (sale, sale return, expense, expense return) split by
// payment kind. Sums are kopecks (divisor 100).
class FsShortOperationCounters {
  public:
    virtual ~FsShortOperationCounters() = default;
    // Count and every sum to 0.
    virtual void clear();
    // Clears, then takes each tag of the record present in the items
    // (1135 count, 1201 total, 1136 cash, 1138 electronic, 1218 prepayment,
    // 1219 credit, 1220 counter offer); absent tags stay 0. Always true.
    virtual bool load(const TlvMap& items);

    std::uint32_t count = 0;
    Decimal total;
    Decimal cash;
    Decimal electronic;
    Decimal prepayment;
    Decimal credit;
    Decimal counterOffer;
};

// The same plus the VAT split.
class FsOperationCounters : public FsShortOperationCounters {
  public:
    static constexpr std::size_t kPackedSize = 76;

    void clear() override;
    // Also 1139 vat20, 1140 vat10, 1143 turnover at 0%, 1183 turnover without
    // VAT, 1141 vat 20/120, 1142 vat 10/110.
    bool load(const TlvMap& items) override;
    // One 76-byte block of the 0x36 answer: count (4), then twelve 6-byte
    // sums. False, and nothing changed, for any other length.
    virtual bool parsePacked(ByteView block);

    Decimal vat20;
    Decimal vat10;
    Decimal turnoverVat0;
    Decimal turnoverNoVat;
    Decimal vat20of120;
    Decimal vat10of110;
};

// Totals with the payment split only: unsent documents or corrections.
struct FsShortTotals {
    static constexpr std::uint8_t kNone = 0;
    static constexpr std::uint8_t kUnsent = 1;       // tag 1158
    static constexpr std::uint8_t kCorrections = 2;  // tag 1133

    std::uint8_t kind = kNone;
    std::uint32_t count = 0;                 // 1144
    FsShortOperationCounters sale;           // 1145
    FsShortOperationCounters saleReturn;     // 1232
    FsShortOperationCounters expense;        // 1146
    FsShortOperationCounters expenseReturn;  // 1233

    void clear();  // everything 0, kind included
    // From a structure item with tag 1158 or 1133; false (record cleared)
    // for any other tag.
    bool load(const Tlv& item);
};

// The totals of one scope: the whole FS life or the current shift.
struct FsTotals {
    static constexpr std::uint8_t kShift = 0;  // tag 1194, counters kind 0
    static constexpr std::uint8_t kFs = 1;     // tag 1157, counters kind 1
    static constexpr std::size_t kPackedSize = 354;

    std::uint8_t kind = kShift;
    std::uint16_t number = 0;           // first field of the 0x36 answer, kept
    std::uint32_t receiptCount = 0;     // 1134
    FsOperationCounters sale;           // 1129
    FsOperationCounters saleReturn;     // 1130
    FsOperationCounters expense;        // 1131
    FsOperationCounters expenseReturn;  // 1132
    FsShortTotals corrections;          // 1133

    void clear();  // everything 0, kind included
    // From a structure item with tag 1157 or 1194; false (record cleared)
    // for any other tag.
    bool load(const Tlv& item);
    // The 354-byte answer of 0x36; false (record cleared) for any other
    // length. The kind is the caller's.
    bool parsePacked(ByteView answer, std::uint8_t kind);
};

// 0x36 with the kind; FsBadAnswer unless the answer has 354 bytes. The
// reply is copied to *reply when given.
Result<FsTotals> readCounters(FsLink& fs, std::uint8_t kind, FsRep* reply = nullptr);

// Cash of sales + cash of expense returns - cash of expenses - cash of sale
// returns.
Decimal cashTotal(const FsTotals& totals);

// The printed counters blocks. formFlag: the register issues strict-reporting
// forms (usage flag 0x4 of the current registration data).
std::vector<PrintBlock> printTotals(const FsTotals& totals, bool formFlag);
std::vector<PrintBlock> printShortTotals(const FsShortTotals& totals, bool formFlag,
                                         std::string_view separator);

// ---- archive records ----------------------------------------------------------

// OFD receipt of a document (answer of 0x41).
struct FsArchiveOfdTicket {
    static constexpr std::size_t kSize = 27;
    static constexpr std::size_t kSignSize = 18;

    std::uint32_t fdNumber = 0;
    std::int64_t dateTime = 0;
    Bytes ofdSign;  // 18 bytes, raw
};

class FsArchiveReportBase {
  public:
    virtual ~FsArchiveReportBase() = default;

    virtual int shiftNumber() const { return 0; }
    virtual Decimal total() const { return Decimal(Decimal::kMoney); }
    // Title, body, the fiscal sign and, when attached and received, the OFD
    // receipt block.
    virtual std::vector<PrintBlock> text() const;
    // The document part of the answer (after the type and flag bytes of a
    // 0x40 answer; the whole answer of 0x43). False on a wrong size or
    // missing texts.
    virtual bool parse(ByteView data) = 0;
    virtual std::vector<PrintBlock> titleText() const = 0;
    virtual std::vector<PrintBlock> bodyText() const = 0;

    // Keeps the OFD sign and time of the document's receipt for the printout.
    void attachOfdTicket(const FsArchiveOfdTicket& ticket);

    std::uint8_t docType = 0;
    bool ofdReceived = false;
    std::int64_t dateTime = 0;
    std::uint32_t fdNumber = 0;
    std::uint32_t fiscalSign = 0;
    bool fromResults = false;  // came from 0x43
    std::uint8_t ffdCode = 4;  // 2 for the short registration layouts
    Bytes ofdSignText;
    std::int64_t ofdReceiptTime = 0;
};

// Shift opening report (type 2).
class FsArchiveReportCycleOpen : public FsArchiveReportBase {
  public:
    int shiftNumber() const override { return shift; }
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;

    std::uint16_t shift = 0;
};

// Shift closing report (type 5): the opening layout under another title.
class FsArchiveReportCycleClose : public FsArchiveReportCycleOpen {
  public:
    std::vector<PrintBlock> titleText() const override;
};

// Receipts, forms and their corrections (types 3, 4, 31, 41).
class FsArchiveReportCheck : public FsArchiveReportBase {
  public:
    Decimal total() const override { return Decimal(Decimal::kMoney, sum); }
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;

    bool correction = false;
    bool form = false;
    std::uint8_t operationType = 0;
    std::int64_t sum = 0;  // kopecks
};

// Settlement-state report (type 21).
class FsArchiveReportCycleState : public FsArchiveReportBase {
  public:
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;

    std::uint32_t unsentCount = 0;
    std::int64_t firstUnsentDate = 0;  // midnight
};

// Registration report (type 1), from 0x40 or from the results query 0x43.
class FsArchiveRegReport : public FsArchiveReportBase {
  public:
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;
    // The 60-byte layout only.
    virtual bool parseLong(ByteView data);

    // Usage flags (bit values of the registration data) of the work-mode
    // and extended work-mode bits.
    std::uint32_t usageFlags() const;

    std::string userInn;
    std::string regNumber;
    std::uint8_t taxation = 0;
    std::uint8_t workMode = 0;
    std::uint8_t extWorkMode = 0;
    std::string ofdInn;

  protected:
    // The head and texts of the 47-byte layout in archive order, from the
    // first 47 bytes.
    bool parseShort(ByteView data);
    std::vector<PrintBlock> title(std::string_view second) const;
};

// Re-registration report (type 11).
class FsArchiveReRegReport : public FsArchiveRegReport {
  public:
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;

    std::uint8_t reasonByte = 0;
    std::uint32_t reasonBits = 0;
};

// FS closing report (type 6).
class FsArchiveCloseReport : public FsArchiveRegReport {
  public:
    bool parse(ByteView data) override;
    std::vector<PrintBlock> titleText() const override;
    std::vector<PrintBlock> bodyText() const override;
};

// ---- decoding without the FS ----------------------------------------------------

// A 0x40 answer (type byte, OFD flag byte, document part): the record, or
// nothing for an unknown type, a short answer or a failed parse.
std::shared_ptr<FsArchiveReportBase> decodeArchiveDocument(ByteView answer);
// A 0x43 answer: a re-registration record for 48 and 64 bytes, else a
// registration record; nothing when the parse fails.
std::shared_ptr<FsArchiveReportBase> decodeRegistrationResults(ByteView answer);
// A 0x41 answer of at least 27 bytes.
std::optional<FsArchiveOfdTicket> decodeOfdTicket(ByteView answer);

// ---- FS reads -------------------------------------------------------------------
// The reply is copied to *reply when given.

// 0x40. The exchange's failure; FsUnknownError for an answer shorter than 3
// bytes; FsBadAnswer when no record could be built; else the record.
Result<std::shared_ptr<FsArchiveReportBase>> readArchiveDocument(FsLink& fs, std::uint32_t number,
                                                                 FsRep* reply = nullptr);
// 0x41. The exchange's failure; FsBadAnswer for an answer shorter than 27
// bytes; else the receipt.
Result<FsArchiveOfdTicket> readOfdTicket(FsLink& fs, std::uint32_t number, FsRep* reply = nullptr);
// 0x43 (report 0 = the current registration). The exchange's failure, else
// the record: null when none could be built.
Result<std::shared_ptr<FsArchiveReportBase>> readRegistrationArchive(FsLink& fs,
                                                                     std::uint8_t report,
                                                                     FsRep* reply = nullptr);

// Searches back from min(from, last document number) for the last document
// of the type, reading one archive record per step down to the lowest number
// a document of that type can have. FsError8 when the FS is not past phase 2,
// for a type that is not a document, or when nothing was found; the read's
// failure when a read fails; else the record.
Result<std::shared_ptr<FsArchiveReportBase>> findLastDocument(FsLink& fs, const FsStatus& status,
                                                              std::uint16_t type,
                                                              std::uint32_t from);

// ---- printed texts ----------------------------------------------------------------

// An OFD receipt under the register header lines.
std::vector<PrintBlock> ofdReceiptText(const FsArchiveOfdTicket& ticket,
                                       const std::vector<std::string>& headerLines);

// Printed names of the usage flags of the registration data, one per set
// bit in bit order; nothing for 0.
std::vector<std::string> usageNames(std::uint32_t usageFlags);
// Taxation names and change-reason lists are the registration data's own
// (taxSystemsText, changeReasonsText in registration/regdata.h).

}  // namespace kkt
