#pragma once
// The register's factory identity record. All texts are CP866 byte strings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "fiscaldata/numbers.h"

namespace kkt {

inline constexpr std::uint16_t kDefaultModelCode = 2001;
inline constexpr std::uint32_t kDefaultModelVariant = 65;
inline constexpr std::string_view kDefaultModelName = "KORVANT TRM-57K";
inline constexpr std::string_view kDefaultVersion = "012";

// Factory identity: 70 bytes at the start of the EEPROM.
//   0 model code (2) | 2 variant (4) | 6 serial (20) | 26 name (32)
//   58 version (8)   | 66 integrity code (4)
// A plain value; readers substitute the defaults for empty or zero fields.
class ModelData {
  public:
    static constexpr std::size_t kSize = 70;

    ModelData();  // the default record
    // The record as read from the EEPROM: exactly 70 bytes, with 0xFF in the
    // text areas read as NUL so that an erased chip gives empty fields.
    static std::optional<ModelData> fromEeprom(ByteView raw);

    std::uint16_t modelCode() const;
    std::uint32_t modelVariant() const;
    std::string serialText() const;
    std::string modelName() const;
    std::string versionText() const;
    std::uint32_t integrityCode() const;

    void setModelCode(std::uint16_t value);
    void setModelVariant(std::uint32_t value);
    // Texts longer than their field are ignored (the field keeps its value).
    void setSerial(std::string_view text);
    void setModelName(std::string_view text);
    void setVersion(std::string_view text);

    bool isValid() const;
    // Seals the record to this device: stores CRC-32 of model code (decimal),
    // serial and key. Needs a serial, a model code and a positive variant;
    // otherwise nothing changes and the answer is false.
    bool sealIntegrity(ByteView key);

    Bytes bytes() const { return {raw_.begin(), raw_.end()}; }

    bool operator==(const ModelData&) const = default;

  private:
    std::array<std::uint8_t, kSize> raw_{};
};

}  // namespace kkt
