#pragma once
// The four documents that report the register's state rather than a
// settlement: shift opening and closing, the settlement-state report and the
// FS closing report. Each is filled from the copy the FS signed and printed
// as header, body, counters and footer. Main thread only, like every
// document.
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "documents/base_doc.h"
#include "settings/cash_status.h"

namespace kkt {

// Bits of fsWarnings (tags 1051, 1050, 1052, 1053).
namespace fswarn {
inline constexpr std::uint8_t kUrgentReplacement = 0x01;  // 1051
inline constexpr std::uint8_t kResourceLow = 0x02;        // 1050
inline constexpr std::uint8_t kMemoryFull = 0x04;         // 1052
inline constexpr std::uint8_t kOfdTimeout = 0x08;         // 1053
}  // namespace fswarn

// One line per FS warning bit that has a text, in bit order.
std::vector<std::string> fsWarningLines(std::uint8_t bits);
// The operator messages of the set bits joined by ", " (empty when none).
std::string ofdWarningText(std::uint8_t bits);

class CycleOpenDoc : public BaseWorkDoc {
  public:
    CycleOpenDoc() : BaseWorkDoc(doctype::kShiftOpen) {}
    ~CycleOpenDoc() override = default;

    void clear() override;
    DocText bodyText() const override;
    Status addData(ByteView payload) override { return addTlvData(payload); }
    void applyTlv(const Tlv& item) override;
    TlvList paperRequisites() const override { return cashierRequisites(cashierName, cashierInn); }
    // Also the software version (when asked or when the document has none)
    // and always the register's format version.
    void setRegData(const RegDataHandle& reg, bool overwrite) override;
    DocKind kind() const override { return DocKind::ShiftOpen; }
    void takeFinishReply(ByteView fields) override { takeShiftReply(fields); }

    std::uint8_t fsWarnings = 0;
    std::uint8_t kktFfdVersion = 4;  // 1189
    std::uint8_t ofdWarnings = 0;    // 1206
    std::string cashierName;         // 1021
    std::string kktVersion;          // 1188
    std::string cashierInn;          // 1203
    std::string extraAttribute;      // 1276
    Bytes extraData;                 // 1277
};

class CycleCloseDoc : public BaseWorkDoc {
  public:
    CycleCloseDoc() : BaseWorkDoc(doctype::kShiftClose) { fsTotals.kind = FsTotals::kFs; }
    ~CycleCloseDoc() override = default;

    void clear() override;
    DocText bodyText() const override;
    Status addData(ByteView payload) override { return addTlvData(payload); }
    void applyTlv(const Tlv& item) override;
    TlvList paperRequisites() const override { return cashierRequisites(cashierName, cashierInn); }
    // Also notes whether the register issues strict-reporting forms.
    void setRegData(const RegDataHandle& reg, bool overwrite) override;
    bool formsMode() const { return formsMode_; }
    DocKind kind() const override { return DocKind::ShiftClose; }
    // The FS's and the shift's counters.
    DocText countersText(bool forms) const override;
    void takeFinishReply(ByteView fields) override { takeShiftReply(fields); }
    // The status byte after the fiscal sign: the FS's warnings.
    void takeReplyWithoutCopy(ByteView fields) override;
    void takeCashStatus(const CashStatusData& cash) override { cashStatus = cash; }

    std::uint8_t fsWarnings = 0;
    std::uint8_t ofdWarnings = 0;         // 1206
    std::uint8_t markWarnings = 0;        // 2112
    std::uint8_t requestWarnings = 0;     // 2113
    std::uint32_t fdCount = 0;            // 1111
    std::uint32_t receiptCount = 0;       // 1118
    std::uint32_t unsentCount = 0;        // 1097
    std::uint32_t unsentNoticeCount = 0;  // 2104
    std::uint16_t keyResourceDays = 0;    // 1213
    std::uint32_t firstUnsentTime = 0;    // 1098
    std::string cashierName;              // 1021
    std::string cashierInn;               // 1203
    std::string extraAttribute;           // 1278
    Bytes extraData;                      // 1279
    FsTotals fsTotals;                    // 1157
    FsTotals shiftTotals;                 // 1194
    CashStatusData cashStatus;            // copied in when the shift closes

  private:
    bool formsMode_ = false;
};

class CalcReportDoc : public BaseWorkDoc {
  public:
    CalcReportDoc() : BaseWorkDoc(doctype::kCalcReport) {
        fsTotals.kind = FsTotals::kFs;
        unsentTotals.kind = FsShortTotals::kUnsent;
    }
    ~CalcReportDoc() override = default;

    void clear() override;
    DocText bodyText() const override;
    Status addData(ByteView payload) override { return addTlvData(payload); }
    void applyTlv(const Tlv& item) override;
    DocKind kind() const override { return DocKind::CalcReport; }
    // The FS's counters and those of the documents not yet sent.
    DocText countersText(bool forms) const override;
    // FD number and fiscal sign, the unsent count and the FS date of the
    // first unsent document.
    void takeFinishReply(ByteView fields) override;

    bool offlineMode = false;             // 1002
    std::uint32_t unsentCount = 0;        // 1097
    std::uint32_t firstUnsentNumber = 0;  // 1116
    std::uint32_t unsentNoticeCount = 0;  // 2104
    std::uint16_t keyResourceDays = 0;    // 1213
    std::uint32_t firstUnsentTime = 0;    // 1098
    std::string extraAttribute;           // 1280
    Bytes extraData;                      // 1281
    FsTotals fsTotals;                    // 1157
    FsShortTotals unsentTotals;           // 1158
};

class FsCloseDoc : public BaseWorkDoc {
  public:
    FsCloseDoc() : BaseWorkDoc(doctype::kFsClose) { fsTotals.kind = FsTotals::kFs; }
    ~FsCloseDoc() override = default;

    void clear() override;
    DocText bodyText() const override;
    Status addData(ByteView payload) override { return addTlvData(payload); }
    void applyTlv(const Tlv& item) override;
    TlvList paperRequisites() const override { return cashierRequisites(cashierName, cashierInn); }
    DocKind kind() const override { return DocKind::FsClose; }
    // The FS's counters.
    DocText countersText(bool forms) const override;

    std::string cashierName;     // 1021
    std::string cashierInn;      // 1203
    std::string extraAttribute;  // 1282
    Bytes extraData;             // 1283
    FsTotals fsTotals;           // 1157
};

}  // namespace kkt
