#include "registration/registration.h"

#include <algorithm>

#include "core/crc.h"

namespace kkt {
namespace {

constexpr std::size_t kCodeAt = 0;
constexpr std::size_t kVariantAt = 2;
constexpr std::size_t kSerialAt = 6;
constexpr std::size_t kSerialSize = 20;
constexpr std::size_t kNameAt = 26;
constexpr std::size_t kNameSize = 32;
constexpr std::size_t kVersionAt = 58;
constexpr std::size_t kVersionSize = 8;
constexpr std::size_t kIntegrityAt = 66;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isDigit);
}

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
    return inn[N] - '0' == sum % 11 % 10;
}

}  // namespace

// ---- ModelData ---------------------------------------------------------------

ModelData::ModelData() {
    setModelCode(kDefaultModelCode);
    setModelVariant(kDefaultModelVariant);
    setModelName(kDefaultModelName);
    setVersion(kDefaultVersion);
}

std::optional<ModelData> ModelData::fromEeprom(ByteView raw) {
    if (raw.size() != kSize) return std::nullopt;
    ModelData m;
    std::copy(raw.begin(), raw.end(), m.raw_.begin());
    for (std::size_t i = kSerialAt; i < kIntegrityAt; ++i)
        if (m.raw_[i] == 0xFF) m.raw_[i] = 0;
    return m;
}

namespace {
std::string fieldText(ByteView field) {
    auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return {field.begin(), end};
}
}  // namespace

std::uint16_t ModelData::modelCode() const {
    std::uint16_t v = loadLe16(raw_, kCodeAt);
    return v == 0 ? kDefaultModelCode : v;
}

std::uint32_t ModelData::modelVariant() const {
    std::uint32_t v = loadLe32(raw_, kVariantAt);
    return (v == 0 || (v & 0x80000000u)) ? kDefaultModelVariant : v;
}

std::string ModelData::serialText() const {
    return fieldText(ByteView(raw_).subspan(kSerialAt, kSerialSize));
}

std::string ModelData::modelName() const {
    std::string s = fieldText(ByteView(raw_).subspan(kNameAt, kNameSize));
    return s.empty() ? std::string(kDefaultModelName) : s;
}

std::string ModelData::versionText() const {
    std::string s = fieldText(ByteView(raw_).subspan(kVersionAt, kVersionSize));
    return s.empty() ? std::string(kDefaultVersion) : s;
}

std::uint32_t ModelData::integrityCode() const {
    return loadLe32(raw_, kIntegrityAt);
}

void ModelData::setModelCode(std::uint16_t value) {
    raw_[kCodeAt] = static_cast<std::uint8_t>(value);
    raw_[kCodeAt + 1] = static_cast<std::uint8_t>(value >> 8);
}

void ModelData::setModelVariant(std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        raw_[kVariantAt + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {
// The whole field is cleared first, so a shorter text never keeps the tail
// of an older, longer one.
template <std::size_t N>
void storeText(std::array<std::uint8_t, N>& raw, std::size_t at, std::size_t size,
               std::string_view text) {
    if (text.size() > size) return;
    std::fill_n(raw.begin() + static_cast<long>(at), size, std::uint8_t{0});
    std::copy(text.begin(), text.end(), raw.begin() + static_cast<long>(at));
}
}  // namespace

void ModelData::setSerial(std::string_view text) {
    storeText(raw_, kSerialAt, kSerialSize, text);
}
void ModelData::setModelName(std::string_view text) {
    storeText(raw_, kNameAt, kNameSize, text);
}
void ModelData::setVersion(std::string_view text) {
    storeText(raw_, kVersionAt, kVersionSize, text);
}

bool ModelData::isValid() const {
    if (loadLe16(raw_, kCodeAt) == 0) return false;
    std::string serial = serialText();
    if (serial.empty() || !allDigits(serial)) return false;
    std::uint32_t code = integrityCode();
    return code != 0 && code != 0xFFFFFFFFu;
}

bool ModelData::sealIntegrity(ByteView key) {
    std::string serial = serialText();
    std::uint32_t variant = loadLe32(raw_, kVariantAt);
    if (serial.empty() || serial.size() > kSerialSize || loadLe16(raw_, kCodeAt) == 0 ||
        variant == 0 || (variant & 0x80000000u))
        return false;
    ByteWriter text;
    text.text(std::to_string(modelCode())).text(serial).bytes(key);
    std::uint32_t code = crc32(text.data());
    for (std::size_t i = 0; i < 4; ++i)
        raw_[kIntegrityAt + i] = static_cast<std::uint8_t>(code >> (8 * i));
    return isValid();
}

// ---- number rules --------------------------------------------------------------

std::string normalizeInn(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!isBlank(c)) out.push_back(c);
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
    if (inn.size() != 12) text += "00";
    text += inn;
    text += padLeft(serial, 20);
    if (text.size() != 42) return false;
    return crc16(asBytes(text)) == static_cast<std::uint16_t>(value);
}

std::string normalizeRegNumber(std::string_view regNumber, std::string_view inn,
                               std::string_view serial) {
    if (!isValidRegNumber(regNumber, inn, serial)) return {};
    return padLeft(regNumber, 16);
}

std::string innForFs(std::string_view text) {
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
    if (first == text.end()) return std::string(text);
    auto last = std::find_if_not(text.rbegin(), text.rend(), skip).base();
    return {first, last};
}

}  // namespace kkt
