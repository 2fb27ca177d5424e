#pragma once
// Settlement documents: receipts, strict-reporting forms and their
// corrections. A receipt is created by its begin command, collects the
// host's TLV data and items (plain and marked), takes the settlement kind
// and total from the finishing command and, once the FS has signed it,
// prints its header, item lines, totals with payments and VAT sums, and the
// QR code. Main thread only, like every document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/base_doc.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/receipt_operation.h"
#include "fiscaldata/requisites.h"

namespace kkt {

// Settlement kinds (1054).
namespace settlement {
inline constexpr std::uint8_t kUnset = 0x80;
inline constexpr std::uint8_t kIncome = 1;
inline constexpr std::uint8_t kIncomeRefund = 2;
inline constexpr std::uint8_t kExpense = 3;
inline constexpr std::uint8_t kExpenseRefund = 4;
}  // namespace settlement

// What a receipt's data command gives back when taken: in the abridged form,
// an item text to print at once.
using ReceiptDataResult = Result<std::optional<PrintBlock>>;

// The two TLV sets of a marked item (command 439): the marking data (2007)
// and the item (1059), each sent to the FS as it came from the host.
struct MarkedItemSets {
    Tlv marking;
    Tlv item;
};

class BaseReceiptDoc : public BaseWorkDoc {
  public:
    ~BaseReceiptDoc() override = 0;

    void clear() override;
    DocText headerText() const override;
    DocText bodyText() const override;
    DocText footerText() const override { return BaseWorkDoc::footerText(); }
    Status addData(ByteView payload) override;
    // Host data cannot set the time, FD number, FS number or fiscal sign
    // (1012, 1040, 1041, 1077): they come from the register and the FS
    // reply, or from the FS's signed copy through applySignedTlvList.
    void applyTlv(const Tlv& item) override;
    void setRegData(const RegDataHandle& reg, bool overwrite) override;
    TlvList paperRequisites() const override { return cashierRequisites(cashierName, cashierInn); }
    DocKind kind() const override { return DocKind::Settlement; }
    BaseReceiptDoc* asReceipt() override { return this; }
    const BaseReceiptDoc* asReceipt() const override { return this; }
    // Header, items, body and footer; abridged, only body and footer (the
    // items printed as they came).
    std::vector<DocText> printedParts(bool forms) const override;
    // The receipt number, then FD number and fiscal sign.
    void takeFinishReply(ByteView fields) override;
    // Command 183: byte 0 the action (1 marking data, 2 the item, 3 data).
    virtual ReceiptDataResult addMarkingData(ByteView payload);
    // Command 439: the sets for the FS and the validation code of the item.
    virtual ReceiptDataResult addMarkedItem(ByteView payload, MarkedItemSets& sets);
    virtual std::string echoText(std::uint16_t tag) const;

    // Command 22's bytes after the date-time: settlement kind, 5-byte total.
    void takeCompletion(ByteView bytes);
    // The total, or the sum of the item sums when the total is zero.
    Decimal totalForPrint() const;
    const std::optional<Decimal>& cashPayment() const { return cashSum; }
    // The FS holds marking-code checks of this receipt that a cancellation
    // must clear: a marked income or income refund, or any receipt whose
    // marking data the FS took; never a strict-reporting form.
    bool hasPendingMarkChecks() const;
    // Set by the worker once the FS took a marking exchange of this receipt.
    void noteMarkingExchange() { markingExchanged_ = true; }
    std::string qrText() const;
    // One printed block per item, in order.
    DocText itemsText() const;
    // Every sum within its field before anything of it is signed or printed:
    // each item (ItemPriceWrong), the items together, the total, the
    // payments each and together, and the VAT sums (kRequisiteWrong).
    Status checkSums() const;
    bool isStrictForm() const;

    std::uint16_t receiptNumber = 0;                   // 1042
    std::uint8_t settlementKind = settlement::kUnset;  // 1054
    std::uint8_t taxSystem = 0;                        // 1055
    Decimal total;                                     // 1020
    std::optional<Decimal> cashSum;                    // 1031
    std::optional<Decimal> cashlessSum;                // 1081
    std::optional<Decimal> prepaymentSum;              // 1215
    std::optional<Decimal> creditSum;                  // 1216
    std::optional<Decimal> otherPaymentSum;            // 1217
    std::optional<Decimal> vat20Sum;                   // 1102
    std::optional<Decimal> vat10Sum;                   // 1103
    std::optional<Decimal> vat0Sum;                    // 1104
    std::optional<Decimal> noVatSum;                   // 1105
    std::optional<Decimal> vat20of120Sum;              // 1106
    std::optional<Decimal> vat10of110Sum;              // 1107
    std::optional<Decimal> vat5Sum;                    // inside 1115
    std::optional<Decimal> vat7Sum;
    std::optional<Decimal> vat5of105Sum;
    std::optional<Decimal> vat7of107Sum;
    std::optional<Decimal> vat22Sum;
    std::optional<Decimal> vat22of122Sum;
    std::optional<UserRequisite> userRequisite;                // 1084
    std::optional<CustomerData> customer;                      // 1256
    std::vector<IndustryRequisite> industryRequisites;         // 1261
    std::optional<OperationalRequisite> operationalRequisite;  // 1270
    std::string buyerContact;                                  // 1008
    std::string automatonNumber;                               // 1036
    std::string fnsSite;                                       // 1060
    std::string senderEmail;                                   // 1117
    std::string cashierName;                                   // 1021
    std::string cashierInn;                                    // 1203
    std::string receiptRequisite;                              // 1192
    std::vector<ReceiptOperationPtr> operations;               // 1059
    std::uint8_t markCheckResult = 255;                        // 2107
    std::optional<CashlessPayments> cashlessPayments;          // 1234
    std::uint32_t featureFlags = 0;
    std::optional<CorrectionBasis> correctionBasis;  // 1174, 1173; corrections only

    // featureFlags bits.
    static constexpr std::uint32_t kInternetSales = 0x1;
    static constexpr std::uint32_t kMarkedGoods = 0x2;
    static constexpr std::uint32_t kExciseGoods = 0x4;

  protected:
    using BaseWorkDoc::BaseWorkDoc;

  private:
    bool markingExchanged_ = false;
};

class ReceiptDoc : public BaseReceiptDoc {
  public:
    ReceiptDoc() : BaseReceiptDoc(doctype::kReceipt) {}
};

// Strict-reporting form.
class FosaDoc : public BaseReceiptDoc {
  public:
    FosaDoc() : BaseReceiptDoc(doctype::kStrictForm) {}
};

class CorrectionDoc : public BaseReceiptDoc {
  public:
    CorrectionDoc() : BaseReceiptDoc(doctype::kCorrection) {}
    // 1174 and 1173 first; the rest as for any receipt.
    void applyTlv(const Tlv& item) override;

  protected:
    using BaseReceiptDoc::BaseReceiptDoc;
};

class CorrectionFosaDoc : public CorrectionDoc {
  public:
    CorrectionFosaDoc() : CorrectionDoc(doctype::kCorrectionForm) {}
};

}  // namespace kkt
