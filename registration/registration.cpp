/*
 * Keeps the identity record as its raw 70 bytes and decodes a field at its fixed offset each time
 * it is read, numbers with the low byte first. The getters for model code, variant, name and
 * version put defaults in place of unset fields, so the validity tests read the raw numbers
 * instead. The setters leave the stored integrity code as it is, so sealIntegrity comes after
 * them.
 */
#include "registration/registration.h"

#include <algorithm>

#include "base/crc.h"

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
// Each field starts where the one before ends, and the four bytes from here end at 70, which is
// kSize.
constexpr std::size_t kIntegrityAt = 66;

// True for an empty text too, so isValid tests for that first.
bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- ModelData ---------------------------------------------------------------

ModelData::ModelData() {
    // Serial and integrity code stay zero, so a default record is not valid until it has a serial
    // and is sealed.
    setModelCode(kDefaultModelCode);
    setModelVariant(kDefaultModelVariant);
    setModelName(kDefaultModelName);
    setVersion(kDefaultVersion);
}

std::optional<ModelData> ModelData::fromEeprom(ByteView raw) {
    if (raw.size() != kSize) return std::nullopt;
    ModelData m;
    std::copy(raw.begin(), raw.end(), m.raw_.begin());
    // Only the texts, bytes 6 to 65, are changed. The numbers keep their 0xFF bytes, which
    // modelVariant and isValid handle themselves.
    for (std::size_t i = kSerialAt; i < kIntegrityAt; ++i)
        if (m.raw_[i] == 0xFF) m.raw_[i] = 0;
    return m;
}

namespace {
std::string fieldText(ByteView field) {
    // A text that fills its field has no NUL; the search then stops at the end and the whole field
    // is taken.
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
    // The top bit would make the variant negative as a signed number; an erased 0xFFFFFFFF
    // therefore reads as 65.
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
    // Tested before the field is cleared, so a refused text leaves the old one standing.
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
    // Read raw because modelCode() turns 0 into the default and would hide an unset code.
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
    // Example: code 2001 and serial 123 give the text 2001123, followed by the key bytes.
    text.text(std::to_string(modelCode())).text(serial).bytes(key);
    std::uint32_t code = crc32(text.data());
    for (std::size_t i = 0; i < 4; ++i)
        raw_[kIntegrityAt + i] = static_cast<std::uint8_t>(code >> (8 * i));
    // Asked last, since isValid reads the code just stored; it also requires a serial of digits
    // only.
    return isValid();
}

}  // namespace kkt
