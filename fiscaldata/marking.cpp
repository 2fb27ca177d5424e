#include "fiscaldata/marking.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fiscaldata/numbers.h"

namespace kkt {
namespace {

// Every matcher below scans the text a bounded number of times, so that a
// code of any length costs time in proportion to it: the host sends what its
// scanner read, and that can be anything.

constexpr char kGroupSeparator = '\x1D';

unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperAlnum(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z');
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isBase64(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '/';
}
// The characters GS1 allows in element values.
bool isGs1Char(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x21 || b == 0x22 || (b >= 0x25 && b <= 0x3F) || (b >= 0x41 && b <= 0x5A) ||
           b == 0x5F || (b >= 0x61 && b <= 0x7A);
}
// Latin and CP866 Cyrillic lower case: а-п, р-я and ё.
bool isLowerCase(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 0xA0 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF) ||
           b == 0xF1;
}
bool isBlankChar(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Pred>
bool allOf(std::string_view s, Pred pred) {
    return std::all_of(s.begin(), s.end(), pred);
}
template <typename Pred>
bool allOf(std::string_view s, std::size_t at, std::size_t n, Pred pred) {
    return at + n <= s.size() && allOf(s.substr(at, n), pred);
}
bool hasLowerCase(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (isLowerCase(byteAt(s, i))) return true;
    return false;
}

// GS1 mod-10: from the digit before the check digit leftwards the weights
// are 3, 1, 3, ... The same rule serves EAN-8, EAN-13 and ITF-14.
bool isGtinWithCheckDigit(std::string_view s, std::size_t length) {
    if (s.size() != length || !allOf(s, isDigit)) return false;
    int sum = 0;
    int weight = 3;
    for (std::size_t i = s.size() - 1; i-- > 0;) {
        sum += (s[i] - '0') * weight;
        weight = 4 - weight;
    }
    return (10 - sum % 10) % 10 == s.back() - '0';
}

// A found element: where its value starts and how long it is.
struct Found {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    explicit operator bool() const { return at != std::string_view::npos; }
    std::string_view in(std::string_view s) const { return s.substr(at, length); }
    std::size_t end() const { return at + length; }
};

// The leftmost two-character identifier followed by exactly n characters of
// a class: the value is those n characters.
template <typename Pred>
Found findFixed(std::string_view s, std::string_view id, std::size_t n, Pred pred) {
    for (std::size_t at = s.find(id); at != std::string_view::npos; at = s.find(id, at + 1))
        if (allOf(s, at + id.size(), n, pred)) return {at + id.size(), n};
    return {};
}

// The leftmost "21" and the longest run of at most 20 GS1 characters after
// it (possibly none).
Found findSerial(std::string_view s) {
    constexpr std::size_t kMax = 20;
    const std::size_t at = s.find("21");
    if (at == std::string_view::npos) return {};
    std::size_t n = 0;
    while (n < kMax && at + 2 + n < s.size() && isGs1Char(s[at + 2 + n])) ++n;
    return {at + 2, n};
}

// "92", groups of four base64 characters each with an optional line feed,
// then "XX==" or "XXX=". From a given start the groups are taken greedily and
// the padded end can only follow the last of them (a further group would put
// base64 where the padding must be), so a start matches exactly when the
// padded end sits where its group chain stops. The chain ends are worked out
// once from the right, which keeps the search over all starts linear.
Found findElement92(std::string_view s) {
    const std::size_t first = s.find("92");
    if (first == std::string_view::npos) return {};
    const std::size_t n = s.size();
    std::vector<std::size_t> chainEnd(n + 1);
    for (std::size_t p = n + 1; p-- > 0;) {
        chainEnd[p] = p;
        if (!allOf(s, p, 4, isBase64)) continue;
        std::size_t next = p + 4;
        if (next < n && s[next] == '\n') ++next;
        chainEnd[p] = chainEnd[next];
    }
    auto paddedEnd = [&](std::size_t p) {
        if (!allOf(s, p, 2, isBase64) || p + 4 > n || s[p + 3] != '=') return false;
        return s[p + 2] == '=' || isBase64(s[p + 2]);
    };
    for (std::size_t at = first; at != std::string_view::npos; at = s.find("92", at + 1)) {
        const std::size_t end = chainEnd[at + 2];
        if (paddedEnd(end)) return {at + 2, end + 4 - (at + 2)};
    }
    return {};
}

// GTIN (01), then the serial (21) after it, then each of the check elements
// 91, 92 and 93 on its own in what follows the serial.
bool recognizeGs1(std::string_view text, RecognisedCode& out) {
    const Found gtin = findFixed(text, "01", 14, isDigit);
    if (!gtin) return false;
    const std::string_view afterGtin = text.substr(gtin.end());
    const Found serial = findSerial(afterGtin);
    if (!serial) return false;
    const std::string_view rest = afterGtin.substr(serial.end());
    const Found e91 = findFixed(rest, "91", 4, isHex);
    const Found e92 = findElement92(rest);
    const Found e93 = findFixed(rest, "93", 4, isGs1Char);

    out.productCode.value = "01";
    out.productCode.value += gtin.in(text);
    out.productCode.value += "21";
    out.productCode.value += serial.in(afterGtin);
    if ((e91 && e92) || e93) {
        out.productCode.kind = codekind::kGs1Checked;
        if (e91) out.element91 = e91.in(rest);
        if (e92) out.element92 = e92.in(rest);
        if (e93) out.element93 = e93.in(rest);
    } else {
        out.productCode.kind = codekind::kGs1;
    }
    return true;
}

bool isCode20(std::string_view s) {
    // XX-XXXXXX-XXXXXXXXXX
    if (s.size() != 20 || hasLowerCase(s)) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 2 || i == 9;
        if (dash ? s[i] != '-' : !isUpperAlnum(s[i])) return false;
    }
    return true;
}

bool isUpperAlnumCode(std::string_view s, std::size_t length) {
    return s.size() == length && !hasLowerCase(s) && allOf(s, isUpperAlnum);
}

// The kinds with a fixed form, in the order they are tried; false when none
// accepts.
bool recognizeKnown(std::string_view t, RecognisedCode& out) {
    auto accept = [&out](std::uint16_t kind, std::string_view value) {
        out.productCode = {kind, std::string(value)};
        return true;
    };
    if (isGtinWithCheckDigit(t, 8)) return accept(codekind::kEan8, t);
    if (isGtinWithCheckDigit(t, 13)) return accept(codekind::kEan13, t);
    if (isGtinWithCheckDigit(t, 14)) return accept(codekind::kItf14, t);
    const bool gtinLength = t.size() == 8 || t.size() == 13 || t.size() == 14;
    if (!gtinLength && recognizeGs1(t, out)) return true;
    if (t.size() == 29 && allOf(t, isGs1Char) && allOf(t, 0, 14, isDigit))
        return accept(codekind::kCode29,
                      "01" + std::string(t.substr(0, 14)) + "21" + std::string(t.substr(14, 11)));
    if (isCode20(t)) return accept(codekind::kCode20, t);
    if (isUpperAlnumCode(t, 68)) return accept(codekind::kCode68, t.substr(8, 23));
    if (isUpperAlnumCode(t, 150)) return accept(codekind::kCode150, t.substr(0, 14));
    return false;
}

}  // namespace

bool isAcceptedCodeKind(std::uint16_t kind) {
    return (kind >= 1300 && kind <= 1309) || (kind >= 1320 && kind <= 1325);
}

ProductCode ProductCode::fromTlv(const Tlv& t) {
    const TlvList children = parseTlvList(t);
    if (children.empty()) return {};
    return {children.front().tag(), trimField(children.front().asText())};
}

Tlv ProductCode::toTlv() const {
    return Tlv().setStruct(kTag, {Tlv().setText(kind, value)});
}

Fraction Fraction::fromTlv(const Tlv& t) {
    Fraction f;
    bool haveNumerator = false, haveDenominator = false;
    for (const Tlv& c : parseTlvList(t)) {
        // The first of each child counts.
        if (c.tag() == 1293 && !haveNumerator) {
            f.numerator = static_cast<std::int64_t>(c.asVln());
            haveNumerator = true;
        } else if (c.tag() == 1294 && !haveDenominator) {
            f.denominator = static_cast<std::int64_t>(c.asVln());
            haveDenominator = true;
        }
    }
    return f;
}

bool Fraction::isValid() const {
    return denominator > 0 && numerator > 0 && numerator < denominator;
}

std::string Fraction::text() const {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

Tlv Fraction::toTlv() const {
    if (!isValid()) return {};
    return Tlv().setStruct(kTag, {Tlv().setVln(1293, numerator), Tlv().setVln(1294, denominator)});
}

RecognisedCode recognizeMarkingCode(std::string_view text) {
    RecognisedCode out;
    if (!text.empty() && text.front() == kGroupSeparator) text.remove_prefix(1);
    if (text.empty()) return out;
    out.recognised = true;
    const std::string trimmed = trimField(text);
    if (recognizeKnown(trimmed, out)) {
        out.code = trimmed;
    } else {
        out.code = std::string(text);
        out.productCode = {codekind::kUnknown, std::string(text.substr(0, 32))};
    }
    return out;
}

void MarkingRecord::recognise(std::string_view text) {
    RecognisedCode r = recognizeMarkingCode(text);
    code = std::move(r.code);
    productCode = std::move(r.productCode);
    element91 = std::move(r.element91);
    element92 = std::move(r.element92);
    element93 = std::move(r.element93);
    recognised = r.recognised;
}

bool MarkingRecord::isValid() const {
    // A code of blanks stays as it came (trimming leaves such a text alone)
    // but is no code.
    return !allOf(trimField(code), isBlankChar) && isAcceptedCodeKind(productCode.kind);
}

std::string_view markText(std::uint8_t checkResult) {
    struct Mark {
        std::uint8_t result;
        std::string_view text;
    };
    static constexpr Mark kMarks[] = {
        {1, "[M-]"}, {5, "[M-]"}, {7, "[M-]"}, {17, "[M-]"}, {0, "[M]"},
        {3, "[M]"},  {16, "[M]"}, {19, "[M]"}, {15, "[M+]"},
    };
    for (const Mark& m : kMarks)
        if (m.result == checkResult) return m.text;
    return {};
}

}  // namespace kkt
