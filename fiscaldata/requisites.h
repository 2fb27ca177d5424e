#pragma once
// Structured requisites of receipts and their items. Each record is read from
// the host's structure (another tag, or missing children, leave it empty),
// checked for a result code, and written back as the structure for the FS
// (an empty item when there is nothing to write). Texts from the host are
// trimmed on reading unless a record says otherwise.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"

namespace kkt {

// A requisite with a wrong length or value.
inline constexpr ResultCode kRequisiteWrong = ResultCode::FsError24;

// The lenient form accepts data the host left incomplete.
enum class CheckForm : std::uint8_t { Strict, Lenient };

// A phone list passes when it holds a phone that is not empty after trimming
// (else ItemPhoneMissing) and each such phone is valid (else kRequisiteWrong):
// at most 19 bytes, a leading '+', and a number above 0 once '+', '-', '('
// and ')' are dropped.
bool isValidPhone(const std::string& phone);
Status checkPhones(const std::vector<std::string>& phones);

// The longest text the fiscal data format allows for a tag; 0 for a tag
// that is not a text of ours.
std::size_t maxTextLength(std::uint16_t tag);
// Every text of the list and of the structures in it within its length:
// ItemTypeWrong for a longer item name, kRequisiteWrong for any other text.
Status checkTextLengths(const TlvList& items);

// Additional user requisite (1084). Read untrimmed; no check.
struct UserRequisite {
    static constexpr std::uint16_t kTag = 1084;
    std::string name;   // 1085
    std::string value;  // 1086

    static UserRequisite fromTlv(const Tlv& t);
    // Both children, when either is not empty.
    Tlv toTlv() const;
    bool operator==(const UserRequisite&) const = default;
};

// Operational requisite (1270).
struct OperationalRequisite {
    static constexpr std::uint16_t kTag = 1270;
    std::uint8_t identifier = 0;  // 1271
    std::uint32_t dateTime = 0;   // 1273
    std::string data;             // 1272, 1..64 bytes, untrimmed

    static OperationalRequisite fromTlv(const Tlv& t);
    // Lenient also accepts a record with every field empty.
    Status check(CheckForm form = CheckForm::Strict) const;
    // Written when the date-time and the data are given.
    Tlv toTlv() const;
    bool operator==(const OperationalRequisite&) const = default;
};

// Industry requisite: 1260 of an item, 1261 of a receipt.
struct IndustryRequisite {
    static constexpr std::uint16_t kItemTag = 1260;
    static constexpr std::uint16_t kReceiptTag = 1261;
    std::string authority;           // 1262, 1..3 digits, 1..72
    std::uint32_t documentDate = 0;  // 1263, travels as a date text
    std::string documentNumber;      // 1264, 1..32 bytes
    std::string value;               // 1265, 1..256 bytes

    // From either tag.
    static IndustryRequisite fromTlv(const Tlv& t);
    // Lenient accepts a requisite without authority or value.
    Status check(CheckForm form = CheckForm::Strict) const;
    // Under kItemTag or kReceiptTag, when the strict check passes; the
    // authority is padded with zeros to three digits.
    Tlv toTlv(std::uint16_t tag) const;
    bool operator==(const IndustryRequisite&) const = default;
};

// Supplier data (1224).
struct SupplierData {
    static constexpr std::uint16_t kTag = 1224;
    std::string name;                 // 1225, 1..256 bytes
    std::vector<std::string> phones;  // 1171, repeated

    static SupplierData fromTlv(const Tlv& t);
    // Lenient accepts data without a name or without phones.
    Status check(CheckForm form = CheckForm::Strict) const;
    // When the strict check passes; empty phones are left out.
    Tlv toTlv() const;
    bool operator==(const SupplierData&) const = default;
};

// Agent data (1223): the full record for agent types 1 and 2, the short one
// for 4 and 8; other agent types carry none.
struct AgentData {
    static constexpr std::uint16_t kTag = 1223;
    std::string text1026;                 // 1..64 bytes, full
    std::string inn;                      // 1016, full
    std::string text1005;                 // 1..256 bytes, full
    std::string text1044;                 // 1..24 bytes, full
    std::vector<std::string> phones1073;  // both
    std::vector<std::string> phones1074;  // short
    std::vector<std::string> phones1075;  // full

    static AgentData fromTlv(const Tlv& t);
    // ItemAgentWrong for an agent type without agent data.
    Status check(std::uint8_t agentType) const;
    // The form of the agent type, whether or not it checks; empty for a type
    // without agent data.
    Tlv toTlv(std::uint8_t agentType) const;
    bool operator==(const AgentData&) const = default;
};

// Correction basis (1174).
struct CorrectionBasis {
    static constexpr std::uint16_t kTag = 1174;
    std::uint32_t date = 0;      // 1178
    std::string documentNumber;  // 1179, 1..32 bytes
    bool numberOmitted = false;  // set from the correction type, not read here

    static CorrectionBasis fromTlv(const Tlv& t);
    Status check() const;
    // When the check passes; the number only when it is not omitted.
    Tlv toTlv() const;
    bool operator==(const CorrectionBasis&) const = default;
};

// Customer data (1256): identified by a taxpayer number, or else by birth
// date and identity document.
struct CustomerData {
    static constexpr std::uint16_t kTag = 1256;
    std::string name;             // 1227, 1..256 bytes
    std::string inn;              // 1228
    std::uint32_t birthDate = 0;  // 1243, travels as a date text
    std::string citizenship;      // 1244, 3 characters when given
    std::string documentCode;     // 1245
    std::string documentData;     // 1246, 1..64 bytes
    std::string address;          // 1254, up to 256 bytes

    static CustomerData fromTlv(const Tlv& t);
    // Lenient accepts a missing name, or, without a taxpayer number, a
    // missing birth date, document code or document data.
    Status check(CheckForm form = CheckForm::Strict) const;
    // When the strict check passes: the taxpayer number and address, or the
    // birth date and document (with citizenship for foreign documents).
    Tlv toTlv() const;
    bool operator==(const CustomerData&) const = default;
};

// Identity document codes for which citizenship applies.
bool isForeignDocumentCode(const std::string& code);
bool isKnownDocumentCode(const std::string& code);

// VAT amount at one of the rates 7..12 (1119).
struct VatAmountByRate {
    static constexpr std::uint16_t kTag = 1119;
    std::uint8_t rate = 0;  // 1199; anything but 7..12 is kept as 0
    Decimal amount;         // 1120, kopecks

    static VatAmountByRate fromTlv(const Tlv& t);
    // Rate 7..12 and an amount not negative.
    bool isValid() const;
    Tlv toTlv() const;
    bool operator==(const VatAmountByRate&) const = default;
};

// VAT amounts by rate (1115): one slot for each of the rates 7..12.
class VatAmountsByRate {
  public:
    static constexpr std::uint16_t kTag = 1115;
    static constexpr std::uint8_t kFirstRate = 7;
    static constexpr std::uint8_t kLastRate = 12;

    // Valid children fill the slot of their rate; a later one replaces.
    static VatAmountsByRate fromTlv(const Tlv& t);
    // Replaces the slot's amount; ignored for a rate outside 7..12.
    void set(std::uint8_t rate, const Decimal& amount);
    std::optional<Decimal> amount(std::uint8_t rate) const;
    bool empty() const;
    // When some slot is filled and every filled one is valid; slots in rate order.
    Tlv toTlv() const;
    bool operator==(const VatAmountsByRate&) const = default;

  private:
    std::array<std::optional<VatAmountByRate>, kLastRate - kFirstRate + 1> slots_;
};

// One cashless payment (1235).
struct CashlessPayment {
    static constexpr std::uint16_t kTag = 1235;
    Decimal amount;           // 1082, kopecks, above 0
    std::uint8_t method = 0;  // 1236
    std::string identifiers;  // 1237, under 256 bytes
    std::string info;         // 1238, under 256 bytes

    static CashlessPayment fromTlv(const Tlv& t);
    bool isValid() const;
    Tlv toTlv() const;
    bool operator==(const CashlessPayment&) const = default;
};

// The cashless payments of a receipt (1234).
struct CashlessPayments {
    static constexpr std::uint16_t kTag = 1234;
    std::vector<CashlessPayment> payments;

    static CashlessPayments fromTlv(const Tlv& t);
    // kRequisiteWrong when any payment is not valid.
    Status check() const;
    // Every payment in order; empty for an empty list.
    Tlv toTlv() const;
    bool operator==(const CashlessPayments&) const = default;
};

}  // namespace kkt
