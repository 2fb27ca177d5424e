/*
 * Fills registration data from tagged items and turns its codes and bits into printed names. An
 * item enters at the object's own level, and a tag unknown there goes down to the base class, so
 * the one applyTlvList in IncomingReg serves all three levels through virtual calls. The name
 * functions keep no state: they walk constant tables or bit positions, and the order of a table is
 * the order of the output.
 */
#include "registration/regdata.h"

#include "base/cp866.h"
#include "registration/registration.h"

namespace kkt {
namespace {

// Clears as well as sets, so a later item with a false value undoes an earlier true one and leaves
// the other bits alone.
void setBit(std::uint32_t& bits, std::uint32_t bit, bool on) {
    bits = on ? (bits | bit) : (bits & ~bit);
}

std::string trimmed(const Tlv& item) {
    return trimField(item.asText());
}

// The index is the bit number in the tax systems byte, so the order must not change. Bits 6 and 7
// have no entry and print nothing.
constexpr std::string_view kTaxSystemNames[] = {
    "ОСН"_cp866,  "УСН доход"_cp866, "УСН доход-расход"_cp866,
    "ЕНВД"_cp866, "ЕСХН"_cp866,      "ПАТЕНТ"_cp866,
};

struct UsageName {
    std::uint32_t bit;
    std::string_view name;
};
// Names come out in the order of these rows, so they stay sorted by bit.
constexpr UsageName kUsageNames[] = {
    {usage::kPrinterInAutomaton, "ПРИНТЕР В АВТОМАТЕ"_cp866},
    {usage::kStrictForms, "АС БСО"_cp866},
    {usage::kInternet, "ККТ ДЛЯ ИНТЕРНЕТ"_cp866},
    {usage::kExcise, "ПОДАКЦИЗНЫЕ ТОВАРЫ"_cp866},
    {usage::kMarked, "ТМТ"_cp866},
    {usage::kServices, "ККТ ДЛЯ УСЛУГ"_cp866},
    {usage::kGambling, "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"_cp866},
    {usage::kLottery, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
    {usage::kPawnshop, "ЛОМБАРД"_cp866},
    {usage::kInsurance, "СТРАХОВАНИЕ"_cp866},
    // The further conditions print with the names of bits 11 to 13.
    {0x4000, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
    {0x8000, "ЛОМБАРД"_cp866},
    {0x10000, "СТРАХОВАНИЕ"_cp866},
};

// Where each usage bit comes from in the host's registration block.
struct ModeBit {
    bool extended;  // the extended mode byte, else the mode byte
    // A bit number from 0 to 7 within the chosen byte, whereas usage is a ready mask.
    std::uint8_t bit;
    std::uint32_t usage;
};
// The masks together make up usage::kFromModes (0x1FF66), so a row added or removed here needs
// that constant changed too. Bits 0 to 2 of the mode byte have no row and are ignored; all eight
// bits of the extended byte are used.
constexpr ModeBit kModeBits[] = {
    {true, 3, usage::kPrinterInAutomaton},
    {false, 4, usage::kStrictForms},
    {false, 5, usage::kInternet},
    {true, 0, usage::kExcise},
    {true, 4, usage::kMarked},
    {false, 3, usage::kServices},
    {true, 1, usage::kGambling},
    {true, 2, usage::kLottery},
    {true, 5, usage::kPawnshop},
    {true, 6, usage::kInsurance},
    {true, 7, 0x4000},
    {false, 6, 0x8000},
    {false, 7, 0x10000},
};

}  // namespace

// ---- IncomingReg ---------------------------------------------------------------

// A fresh value assigned to this level's part resets its fields and those of
// its bases, so no field can be forgotten here.
void IncomingReg::clear() {
    *this = IncomingReg();
}

// Last level of the chain: a tag that reaches the default branch belongs to no field. Tags 1001,
// 1002 and 1056 share flags, and each touches its own bit only.
void IncomingReg::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1001: setBit(flags, regflag::kAutomatic, item.asBool()); break;
        case 1002: setBit(flags, regflag::kOffline, item.asBool()); break;
        case 1056: setBit(flags, regflag::kEncryption, item.asBool()); break;
        // Kept exactly as received, without the trimming that the other texts here get.
        case 1009: settlementAddress = item.asText(); break;
        case 1017: ofdInn = trimmed(item); break;
        case 1018: userInn = trimmed(item); break;
        case 1021: cashierName = trimmed(item); break;
        case 1036: automatonNumber = trimmed(item); break;
        case 1037: regNumber = trimmed(item); break;
        case 1046: ofdName = trimmed(item); break;
        case 1048: userName = trimmed(item); break;
        case 1060: fnsSite = trimmed(item); break;
        case 1062: taxSystems = item.asByte(); break;
        case 1117: senderEmail = trimmed(item); break;
        case 1187: settlementPlace = trimmed(item); break;
        case 1203: cashierInn = trimmed(item); break;
        case 1205: changeReasons = item.asU32(); break;
        case 1274: extraRegAttribute = trimmed(item); break;
        case 1275: extraRegData = item.value(); break;
        case 1290: usageFlags = item.asU32(); break;
        default: break;
    }
    // clang-format on
}

void IncomingReg::applyTlvList(const TlvList& items, bool clearFirst) {
    // Virtual, so a RegData is reset with all its levels, not just the part declared in this
    // class.
    if (clearFirst) clear();
    for (const Tlv& item : items) applyTlv(item);
}

// ---- CoreRegData ---------------------------------------------------------------

void CoreRegData::clear() {
    *this = CoreRegData();
}

bool CoreRegData::isValid() const {
    // All three are needed below: the number is normalised and then checked against both the INN
    // and the serial.
    if (kktSerial.empty() || userInn.empty() || regNumber.empty()) return false;
    // The normalised forms serve the check alone; the stored fields keep their text.
    std::string inn = normalizeInn(userInn);
    return isValidRegNumber(normalizeRegNumber(regNumber, inn, kktSerial), inn, kktSerial);
}

void CoreRegData::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1013: kktSerial = item.asText(); break;
        case 1188: kktVersion = trimmed(item); break;
        case 1189: kktFfdVersion = item.asByte(); break;
        case 1190: fsFfdVersion = item.asByte(); break;
        case 1209: ffdVersion = item.asByte(); break;
        case 1213: keyResourceDays = item.asU16(); break;
        // Named with its class to run the base version; an unqualified call would come back to
        // this method without end.
        default: IncomingReg::applyTlv(item); break;
    }
    // clang-format on
}

// ---- RegData -------------------------------------------------------------------

void RegData::clear() {
    *this = RegData();
}

bool RegData::isValid() const {
    // The qualified call stops at the CoreRegData check instead of dispatching back here.
    return CoreRegData::isValid() && !fsNumber.empty();
}

void RegData::applyTlv(const Tlv& item) {
    // clang-format off
    switch (item.tag()) {
        case 1012: regDateTime = item.asDateTime(); break;
        case 1040: fdNumber = item.asU32(); break;
        case 1041: fsNumber = trimmed(item); break;
        case 1077: fiscalSign = item.asU32(); break;  // also the 6-byte form
        default: CoreRegData::applyTlv(item); break;
    }
    // clang-format on
}

RegData regDataFromParams(const TlvList& items) {
    RegData reg;
    reg.applyTlvList(items, true);
    return reg;
}

// ---- printed names -------------------------------------------------------------

std::string_view ffdVersionName(std::uint8_t version) {
    if (version == 1) return "1.05";
    if (version == 3) return "1.1";
    if (version == 4) return "1.2";
    return {};
}

// Example: 0x05 has bits 0 and 2 set and gives "ОСН" and "УСН доход-расход". The views point into
// the constant table, so they stay valid after the call.
std::vector<std::string_view> taxSystemNames(std::uint8_t bits) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < std::size(kTaxSystemNames); ++i)
        if (bits & (1u << i)) out.push_back(kTaxSystemNames[i]);
    return out;
}

std::string taxSystemsText(std::uint8_t bits) {
    std::string out;
    for (std::string_view name : taxSystemNames(bits)) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::vector<std::string_view> usageFlagNames(std::uint32_t flags) {
    std::vector<std::string_view> out;
    // Bits that share a name are not merged: with bits 11 and 14 both set, the same name comes out
    // twice.
    for (const auto& u : kUsageNames)
        if (flags & u.bit) out.push_back(u.name);
    return out;
}

// Example: 0x80000001 has bits 0 and 31 set and gives "1, 32"; zero gives an empty text.
std::string changeReasonsText(std::uint32_t reasons) {
    std::string out;
    for (unsigned i = 0; i < 32; ++i) {
        if (!(reasons & (1u << i))) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(i + 1);
    }
    return out;
}

// Example: mode 0x28 has bits 3 and 5, giving kServices and kInternet; extended mode 0x01 adds
// kExcise. The result is 0x200 + 0x20 + 0x40 = 0x260.
std::uint32_t usageFlagsFromModes(std::uint8_t mode, std::uint8_t extendedMode) {
    std::uint32_t out = 0;
    for (const auto& m : kModeBits) {
        std::uint8_t byte = m.extended ? extendedMode : mode;
        if (byte & (1u << m.bit)) out |= m.usage;
    }
    return out;
}

}  // namespace kkt
