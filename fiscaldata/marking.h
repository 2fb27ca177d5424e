#pragma once
// Marking codes of goods under mandatory marking: what kind of code the
// host's scanner read, the product code (1163) derived from it, the fraction
// of goods sold in parts (1291) and the short mark printed with the result
// of the code check. Recognition never fails: an unknown code becomes kind
// 1300. Plain values, no shared state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fiscaldata/tlv.h"

namespace kkt {

// Product code kinds: the tag of the 1163 structure's one child.
namespace codekind {
inline constexpr std::uint16_t kUnknown = 1300;
inline constexpr std::uint16_t kEan8 = 1301;
inline constexpr std::uint16_t kEan13 = 1302;
inline constexpr std::uint16_t kItf14 = 1303;
inline constexpr std::uint16_t kGs1 = 1304;         // GTIN and serial
inline constexpr std::uint16_t kGs1Checked = 1305;  // with the check elements
inline constexpr std::uint16_t kCode29 = 1306;
inline constexpr std::uint16_t kCode20 = 1307;
inline constexpr std::uint16_t kCode68 = 1308;
inline constexpr std::uint16_t kCode150 = 1309;
}  // namespace codekind

// 1300..1309 and 1320..1325.
bool isAcceptedCodeKind(std::uint16_t kind);

// Product code (1163).
struct ProductCode {
    static constexpr std::uint16_t kTag = 1163;
    std::uint16_t kind = codekind::kUnknown;
    std::string value;

    // The first child's tag and trimmed text; no children: 1300 and empty.
    static ProductCode fromTlv(const Tlv& t);
    // A 1163 structure whose one child has the kind as tag, the value as text.
    Tlv toTlv() const;
    bool operator==(const ProductCode&) const = default;
};

// Fractional quantity (1291; also read from 1292).
struct Fraction {
    static constexpr std::uint16_t kTag = 1291;
    static constexpr std::uint16_t kAltTag = 1292;
    std::int64_t numerator = 0;    // 1293, VLN
    std::int64_t denominator = 0;  // 1294, VLN

    // Children 1293 and 1294, 0 when absent.
    static Fraction fromTlv(const Tlv& t);
    // A proper fraction: 0 < numerator < denominator.
    bool isValid() const;
    // "1/2".
    std::string text() const;
    // 1291 with both children for a valid fraction, else an empty item.
    Tlv toTlv() const;
    bool operator==(const Fraction&) const = default;
};

// What recognition makes of a code text.
struct RecognisedCode {
    std::string code;  // trimmed, or for kind 1300 the text as received
    ProductCode productCode;
    std::string element91;  // GS1 check elements, kept for kind 1305 only
    std::string element92;
    std::string element93;
    bool recognised = false;  // false only for an empty text
};

// Recognises a code text (any bytes, any length; linear in its length).
RecognisedCode recognizeMarkingCode(std::string_view text);

// The marking data of one marked item; every field starts empty.
struct MarkingRecord {
    std::string code;  // 2000
    ProductCode productCode;
    std::string element91;
    std::string element92;
    std::string element93;
    bool recognised = false;
    std::uint8_t assignedStatus = 0;               // 2110, kept only
    std::uint8_t processingMode = 0;               // sent as 2102; nothing sets it
    std::optional<std::uint8_t> unit;              // 2108
    std::optional<Fraction> fraction;              // 1291
    std::optional<std::uint8_t> codeKind;          // 2100, kept only
    std::optional<std::string> productIdentifier;  // 2101, kept only
    std::uint8_t checkResult = 0;                  // 2106, kept only
    std::uint32_t requestTime = 0;                 // 2114, kept only
    std::uint8_t value2109 = 0;                    // kept only
    std::uint8_t value2105 = 0;                    // kept only
    std::uint8_t value2005 = 0;                    // kept only

    // Replaces the code, product code and element values.
    void recognise(std::string_view text);
    // A code that is not blank and an accepted product code kind.
    bool isValid() const;
};

// "[M-]", "[M]", "[M+]" or empty for the result of a code check.
std::string_view markText(std::uint8_t checkResult);

}  // namespace kkt
