#pragma once
// Registration parameters of the register, in three levels: what the host
// supplies for a (re-)registration, what the register adds itself, and the
// fiscal details of the registration report. All texts are CP866 bytes, as
// the FS stores them. Plain values: copy, compare, clear.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "fiscaldata/tlv.h"

namespace kkt {

// Registration parameters asked of the FS, in this order, when the current
// registration data is rebuilt. 1157 (FS totals) is asked for and ignored.
inline constexpr std::array<std::uint16_t, 31> kRegParamTags = {
    1001, 1002, 1009, 1012, 1013, 1017, 1018, 1021, 1036, 1037, 1040, 1041, 1046, 1048, 1056, 1060,
    1062, 1077, 1117, 1187, 1188, 1189, 1190, 1203, 1209, 1213, 1274, 1275, 1290, 1205, 1157};

// Bits of IncomingReg::flags.
namespace regflag {
inline constexpr std::uint32_t kAutomatic = 0x1;   // 1001
inline constexpr std::uint32_t kOffline = 0x2;     // 1002
inline constexpr std::uint32_t kEncryption = 0x4;  // 1056
}  // namespace regflag

// Bits of IncomingReg::usageFlags (tag 1290).
namespace usage {
inline constexpr std::uint32_t kPrinterInAutomaton = 0x2;
inline constexpr std::uint32_t kStrictForms = 0x4;  // settlement documents are forms
inline constexpr std::uint32_t kInternet = 0x20;
inline constexpr std::uint32_t kExcise = 0x40;
inline constexpr std::uint32_t kMarked = 0x100;
inline constexpr std::uint32_t kServices = 0x200;
inline constexpr std::uint32_t kGambling = 0x400;
inline constexpr std::uint32_t kLottery = 0x800;
inline constexpr std::uint32_t kPawnshop = 0x1000;
inline constexpr std::uint32_t kInsurance = 0x2000;
// Every bit that the registration block's mode bytes decide.
inline constexpr std::uint32_t kFromModes = 0x1FF66;
}  // namespace usage

// What the host supplies for a registration or re-registration.
class IncomingReg {
  public:
    IncomingReg() = default;
    IncomingReg(const IncomingReg&) = default;
    IncomingReg(IncomingReg&&) = default;
    IncomingReg& operator=(const IncomingReg&) = default;
    IncomingReg& operator=(IncomingReg&&) = default;
    virtual ~IncomingReg() = default;

    // Every text empty, every number and bit set zero (all levels).
    virtual void clear();
    // One item into its field; a tag of no level changes nothing. A value of
    // the wrong size stores 0 (or clears the flag).
    virtual void applyTlv(const Tlv& item);
    // clear() first when asked, then every item in order (later ones win).
    void applyTlvList(const TlvList& items, bool clearFirst);

    bool isAutomatic() const { return (flags & regflag::kAutomatic) != 0; }
    bool isOffline() const { return (flags & regflag::kOffline) != 0; }
    bool isEncrypted() const { return (flags & regflag::kEncryption) != 0; }
    bool hasUsage(std::uint32_t bit) const { return (usageFlags & bit) != 0; }

    bool operator==(const IncomingReg&) const = default;

    std::uint32_t flags = 0;          // 1001, 1002, 1056
    std::string settlementAddress;    // 1009
    std::string ofdInn;               // 1017
    std::string userInn;              // 1018
    std::string cashierName;          // 1021
    std::string automatonNumber;      // 1036
    std::string regNumber;            // 1037
    std::string ofdName;              // 1046
    std::string userName;             // 1048
    std::string fnsSite;              // 1060
    std::uint8_t taxSystems = 0;      // 1062: bit 0 ОСН ... bit 5 ПАТЕНТ
    std::string senderEmail;          // 1117
    std::string settlementPlace;      // 1187
    std::string cashierInn;           // 1203
    std::string extraRegAttribute;    // 1274
    Bytes extraRegData;               // 1275, raw
    std::uint32_t usageFlags = 0;     // 1290
    std::uint32_t changeReasons = 0;  // 1205: bit n = reason n + 1
};

// The host's parameters plus what the register contributes.
class CoreRegData : public IncomingReg {
  public:
    CoreRegData() = default;
    CoreRegData(const CoreRegData&) = default;
    CoreRegData(CoreRegData&&) = default;
    CoreRegData& operator=(const CoreRegData&) = default;
    CoreRegData& operator=(CoreRegData&&) = default;
    ~CoreRegData() override = default;

    void clear() override;
    // Serial, user INN and registration number present, and the number's
    // check part matches the INN and the serial.
    virtual bool isValid() const;
    void applyTlv(const Tlv& item) override;

    bool operator==(const CoreRegData&) const = default;

    std::string kktSerial;              // 1013
    std::uint8_t fsFfdVersion = 0;      // 1190
    std::uint8_t ffdVersion = 0;        // 1209 (4 = "1.2")
    std::uint8_t kktFfdVersion = 0;     // 1189
    std::string kktVersion;             // 1188
    std::uint16_t keyResourceDays = 0;  // 1213
};

// The registration data of a signed registration report: the register's
// current one lives in the shared device state.
class RegData : public CoreRegData {
  public:
    RegData() = default;
    RegData(const RegData&) = default;
    RegData(RegData&&) = default;
    RegData& operator=(const RegData&) = default;
    RegData& operator=(RegData&&) = default;
    ~RegData() override = default;

    void clear() override;
    // Valid as CoreRegData, and the FS number present.
    bool isValid() const override;
    void applyTlv(const Tlv& item) override;

    bool operator==(const RegData&) const = default;

    std::uint32_t regDateTime = 0;  // 1012, seconds since 1970
    std::uint32_t fdNumber = 0;     // 1040
    std::string fsNumber;           // 1041
    std::uint32_t fiscalSign = 0;   // 1077
};

// The registration data made of the items that FsLink::readRegParams
// collected for kRegParamTags (tags the FS lacks are simply missing).
RegData regDataFromParams(const TlvList& items);

// ---- printed names (CP866) ---------------------------------------------------

// "1.05", "1.1", "1.2" for 1, 3, 4; empty for anything else.
std::string_view ffdVersionName(std::uint8_t version);
// Names of the set bits of a tax systems byte, in bit order.
std::vector<std::string_view> taxSystemNames(std::uint8_t bits);
// The same names joined with ", ".
std::string taxSystemsText(std::uint8_t bits);
// One name per set usage bit, in bit order (bits 14 to 16 repeat the names
// of bits 11 to 13); unnamed bits give nothing.
std::vector<std::string_view> usageFlagNames(std::uint32_t flags);
// Reason numbers (bit index + 1) of the set bits joined with ", ".
std::string changeReasonsText(std::uint32_t reasons);
// Usage flags from the mode byte and the extended mode byte of the host's
// registration block.
std::uint32_t usageFlagsFromModes(std::uint8_t mode, std::uint8_t extendedMode);

}  // namespace kkt
