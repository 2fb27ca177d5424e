/*
 * Checks and formats taxpayer numbers, registration numbers and text fields. The registration
 * number check first requires a valid INN, then compares a CRC over number, INN and serial with
 * the number's own last six characters. The formatters run these checks first and return an empty
 * string on failure, so callers must test for empty.
 */
#include "fiscaldata/numbers.h"

#include <algorithm>
#include <array>

#include "base/crc.h"

namespace kkt {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isDigit);
}

// Text already at or over the width comes back whole, never cut.
std::string padLeft(std::string_view s, std::size_t width) {
    std::string out;
    if (s.size() < width) out.assign(width - s.size(), '0');
    out.append(s);
    return out;
}

// Control digit: weighted sum of the first weights.size() digits, mod 11 mod 10.
template <std::size_t N>
bool controlDigitMatches(std::string_view inn, const std::array<int, N>& weights) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += weights[i] * (inn[i] - '0');
    // For 1234567894 the weighted sum is 279, and 279 % 11 = 4 matches the tenth digit. A
    // remainder of 10 becomes 0.
    return inn[N] - '0' == sum % 11 % 10;
}

}  // namespace

std::string normalizeInn(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!isBlank(c)) out.push_back(c);
    // Ten zeros in a row anywhere, even inside a longer text, give an empty result.
    if (out.find("0000000000") != std::string::npos) return {};
    return out;
}

bool isValidInn(std::string_view text) {
    // Only digits: the control-digit arithmetic means nothing for other
    // characters, and a number of zeros only is no taxpayer.
    if (text.size() != 10 && text.size() != 12) return false;
    if (!allDigits(text) || text.find_first_not_of('0') == std::string_view::npos) return false;
    if (text.size() == 10)
        return controlDigitMatches(text, std::array<int, 9>{2, 4, 10, 3, 5, 9, 4, 6, 8});
    return controlDigitMatches(text, std::array<int, 10>{7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) &&
           controlDigitMatches(text, std::array<int, 11>{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
}

bool isValidRegNumber(std::string_view regNumber, std::string_view inn, std::string_view serial) {
    if (regNumber.size() <= 6 || regNumber.size() > 16 || !isValidInn(inn)) return false;
    std::string padded = padLeft(regNumber, 16);
    std::string_view check = std::string_view(padded).substr(10);
    if (!isDigit(check.front())) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < check.size() && isDigit(check[i]); ++i)
        value = value * 10 + static_cast<std::uint32_t>(check[i] - '0');
    std::string text = padded.substr(0, 10);
    // The CRC input is fixed at 10 + 12 + 20 characters, so a ten-digit INN gets leading zeros
    // here, unlike the trailing spaces in innForFs.
    if (inn.size() != 12) text += "00";
    text += inn;
    text += padLeft(serial, 20);
    // Catches a serial longer than 20, which padLeft leaves at full length.
    if (text.size() != 42) return false;
    return crc16(asBytes(text)) == static_cast<std::uint16_t>(value);
}

std::string normalizeRegNumber(std::string_view regNumber, std::string_view inn,
                               std::string_view serial) {
    if (!isValidRegNumber(regNumber, inn, serial)) return {};
    return padLeft(regNumber, 16);
}

std::string innForFs(std::string_view text) {
    // An absent INN is twelve zeros, which keeps it distinct from the empty result for an invalid
    // one.
    if (text.empty()) return std::string(12, '0');
    if (!isValidInn(text)) return {};
    std::string out(text);
    if (out.size() == 10) out += "  ";
    return out;
}

std::string regNumberForFs(std::string_view regNumber, std::string_view inn,
                           std::string_view serial) {
    std::string out = normalizeRegNumber(regNumber, inn, serial);
    if (!out.empty()) out += "    ";
    return out;
}

std::string trimField(std::string_view text) {
    auto skip = [](char c) { return c == '\0' || isBlank(c); };
    auto first = std::find_if_not(text.begin(), text.end(), skip);
    // Text of blanks only is returned unchanged; MarkingRecord::isValid relies on this and tests
    // for blanks itself.
    if (first == text.end()) return std::string(text);
    auto last = std::find_if_not(text.rbegin(), text.rend(), skip).base();
    return {first, last};
}

}  // namespace kkt
