#pragma once
// The two abstract bases of every fiscal document: BaseDoc (what the FS
// gives a document: number, fiscal sign, time, FS number) and BaseWorkDoc
// (the register's and the user's details printed around most documents).
// A document is created by its begin command, collects TLV data, receives
// its fiscal details when the FS finishes it and yields its printed form as
// header, body and footer, each a list of print blocks. Documents are held
// through shared handles and used on the main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "fiscaldata/tlv.h"
#include "printing/print_block.h"
#include "printing/text_blocks.h"
#include "registration/regdata.h"

namespace kkt {

// FS document types.
namespace doctype {
inline constexpr int kRegistration = 1;
inline constexpr int kShiftOpen = 2;
inline constexpr int kReceipt = 3;
inline constexpr int kStrictForm = 4;
inline constexpr int kShiftClose = 5;
inline constexpr int kFsClose = 6;
inline constexpr int kOperatorConfirmation = 7;
inline constexpr int kReRegistration = 11;
inline constexpr int kCalcReport = 21;
inline constexpr int kCorrection = 31;
inline constexpr int kCorrectionForm = 41;
inline constexpr int kMarkRequest = 81;
inline constexpr int kMarkNotice = 82;
inline constexpr int kMarkAnswer = 83;
inline constexpr int kMarkTicket = 84;
}  // namespace doctype

// The full name of a document type (empty for an unknown type) and the short
// title printed in headers ("НЕ ДОКУМЕНТ" for anything that is not one).
std::string_view docTypeName(int type);
std::string_view docShortTitle(int type);

using RegDataHandle = std::shared_ptr<const RegData>;

class BaseReceiptDoc;
class BaseRegDoc;
struct CashStatusData;

// What a document is to the flows that finish it: each family answers its
// own (Other: a document no flow finishes).
enum class DocKind : std::uint8_t {
    Other,
    Registration,
    ShiftOpen,
    ShiftClose,
    Settlement,
    CalcReport,
    FsClose
};

class BaseDoc {
  public:
    // printFlags bits.
    static constexpr std::uint32_t kPrintFlag = 0x1;
    static constexpr std::uint32_t kAbridgedFlag = 0x2;
    static constexpr std::uint32_t kInitialPrintFlags = kAbridgedFlag;

    BaseDoc(const BaseDoc&) = delete;
    BaseDoc& operator=(const BaseDoc&) = delete;
    virtual ~BaseDoc() = 0;

    // clear() first when asked, then applyTlv for every item in order.
    void applyTlvList(const TlvList& items, bool clearFirst);
    // The same for the FS's own signed copy (archive copies): documents that
    // refuse the fiscal details from host data take them from here.
    void applySignedTlvList(const TlvList& items, bool clearFirst);
    // Fiscal details zeroed, FS number emptied, print flags back to 2.
    virtual void clear();
    // The short title in the abridged form, else nothing.
    virtual DocText headerText() const;
    virtual DocText footerText() const = 0;
    virtual DocText bodyText() const = 0;
    // Data of command 7: Ok when taken, else why not.
    virtual Status addData(ByteView payload) = 0;
    // 1012, 1040, 1041, 1077; other tags change nothing here.
    virtual void applyTlv(const Tlv& item);
    // What the printed document shows that the host's data did not carry
    // (the cashier, the register's serial number): the FS signs it too, so
    // that a copy prints like the original. Nothing by default.
    virtual TlvList paperRequisites() const { return {}; }

    virtual DocKind kind() const { return DocKind::Other; }
    // The receipt or the registration report this document is, for the
    // commands only those take; none for any other document.
    virtual BaseReceiptDoc* asReceipt() { return nullptr; }
    virtual const BaseReceiptDoc* asReceipt() const { return nullptr; }
    virtual BaseRegDoc* asRegistration() { return nullptr; }
    // The counters blocks printed between body and footer: nothing by
    // default.
    virtual DocText countersText(bool /*forms*/) const { return {}; }
    // What the document prints, in order (a part may be empty): header,
    // body, counters, footer.
    virtual std::vector<DocText> printedParts(bool forms) const;
    // The fields of the FS's answer to the document's finish (their size
    // checked by the caller): by default FD number and fiscal sign.
    virtual void takeFinishReply(ByteView fields) { takeFdFp(fields, 0); }
    // What those fields tell in place of a signed copy that could not be
    // read: nothing by default.
    virtual void takeReplyWithoutCopy(ByteView /*fields*/) {}
    // The cash record as the shift closes: only the closing report shows it.
    virtual void takeCashStatus(const CashStatusData& /*cash*/) {}
    // The register's registration data, for the documents that print it:
    // nothing by default.
    virtual void setRegData(const RegDataHandle& /*reg*/, bool /*overwrite*/) {}

    // The short title of the type, with "(КОПИЯ)" on the next line for a copy.
    std::string shortTitle() const;

    int docType() const { return docType_; }
    std::uint32_t fdNumber() const { return fdNumber_; }
    std::uint32_t fiscalSign() const { return fiscalSign_; }
    std::int64_t dateTime() const { return dateTime_; }
    const std::string& fsNumber() const { return fsNumber_; }
    bool isCopy() const { return isCopy_; }
    std::uint32_t printFlags() const { return printFlags_; }
    bool isPrinted() const { return (printFlags_ & kPrintFlag) != 0; }
    bool isAbridged() const { return (printFlags_ & kAbridgedFlag) != 0; }

    void setFdNumber(std::uint32_t v) { fdNumber_ = v; }
    void setFiscalSign(std::uint32_t v) { fiscalSign_ = v; }
    void setDateTime(std::int64_t v) { dateTime_ = v; }
    void setFsNumber(std::string v) { fsNumber_ = std::move(v); }
    void setCopy(bool v) { isCopy_ = v; }
    void setPrintFlags(std::uint32_t v) { printFlags_ = v; }
    void setPrinted(bool on);
    void setAbridged(bool on);

  protected:
    explicit BaseDoc(int docType) : docType_(docType) {}
    // The TLV rule of command 7: the payload must be a non-empty TLV list,
    // else BadData; the items are applied without clearing.
    Status addTlvData(ByteView payload);
    // True while applySignedTlvList runs.
    bool applyingSignedCopy() const { return applyingSigned_; }
    // Whether the host's data (command 7) carried the tag.
    bool hostSent(std::uint16_t tag) const;
    // The cashier (1021, and 1203 for a valid INN) where the host sent none.
    TlvList cashierRequisites(std::string_view name, std::string_view inn) const;
    // FD number and fiscal sign at the given offset of a finish's fields.
    void takeFdFp(ByteView fields, std::size_t at);

  private:
    int docType_;
    std::uint32_t fdNumber_ = 0;    // 1040
    std::uint32_t fiscalSign_ = 0;  // 1077
    std::int64_t dateTime_ = 0;     // 1012, seconds since 1970
    std::string fsNumber_;          // 1041
    bool isCopy_ = false;           // re-printed from the FS archive
    std::uint32_t printFlags_ = kInitialPrintFlags;
    bool applyingSigned_ = false;
    std::vector<std::uint16_t> hostTags_;  // of command 7, in arrival order
};

// Documents that print the user's header and the register's footer.
class BaseWorkDoc : public BaseDoc {
  public:
    ~BaseWorkDoc() override = 0;

    // BaseDoc's clear, then the format version back to 4, the shift number
    // and the user's details emptied; the model name and serial stay.
    void clear() override;
    // Abridged: the short title. Otherwise user name, INN, address, the place
    // when there is one, and the short title.
    DocText headerText() const override;
    // Registration number, FD and FS numbers (and, abridged, serial number
    // and time), then the fiscal sign.
    DocText footerText() const override;
    // 1009, 1018, 1037, 1038, 1048, 1187, 1209; the rest goes to BaseDoc.
    void applyTlv(const Tlv& item) override;
    // Format version, INN and registration number always; address, user name
    // and place only when asked to overwrite or when the document has none.
    // Nothing for an empty handle.
    void setRegData(const RegDataHandle& reg, bool overwrite) override;

    const std::string& modelName() const { return modelName_; }
    const std::string& kktSerial() const { return kktSerial_; }
    std::uint8_t ffdVersion() const { return ffdVersion_; }
    std::uint16_t shiftNumber() const { return shiftNumber_; }
    const std::string& settlementAddress() const { return settlementAddress_; }
    const std::string& userInn() const { return userInn_; }
    const std::string& regNumber() const { return regNumber_; }
    const std::string& userName() const { return userName_; }
    const std::string& settlementPlace() const { return settlementPlace_; }

    void setModelName(std::string v) { modelName_ = std::move(v); }
    void setKktSerial(std::string v) { kktSerial_ = std::move(v); }
    void setShiftNumber(std::uint16_t v) { shiftNumber_ = v; }

  protected:
    using BaseDoc::BaseDoc;
    // The shift's documents answer their finish with the shift number, then
    // FD number and fiscal sign.
    void takeShiftReply(ByteView fields);

  private:
    std::string modelName_;
    std::string kktSerial_;
    std::uint8_t ffdVersion_ = 4;    // 1209
    std::uint16_t shiftNumber_ = 0;  // 1038
    std::string settlementAddress_;  // 1009
    std::string userInn_;            // 1018
    std::string regNumber_;          // 1037
    std::string userName_;           // 1048
    std::string settlementPlace_;    // 1187
};

}  // namespace kkt
