#pragma once
// The rules for taxpayer (INN) and registration numbers. All texts are CP866
// byte strings.
#include <string>
#include <string_view>

namespace kkt {

// Whitespace removed; a number holding ten zeros in a row becomes empty.
std::string normalizeInn(std::string_view text);
// 10 or 12 digits, not all zero, with correct control digits.
bool isValidInn(std::string_view text);
// The last six characters (after padding to 16) carry CRC-16 of the ordinal
// part, the INN and the serial number.
bool isValidRegNumber(std::string_view regNumber, std::string_view inn, std::string_view serial);
// The number padded with zeros to 16 characters, or empty when not valid.
std::string normalizeRegNumber(std::string_view regNumber, std::string_view inn,
                               std::string_view serial);
// The 12-character INN field of FS commands; empty when the INN is not valid,
// twelve zeros for an empty INN.
std::string innForFs(std::string_view text);
// The 20-character registration number field of FS commands, or empty.
std::string regNumberForFs(std::string_view regNumber, std::string_view inn,
                           std::string_view serial);
// Leading and trailing whitespace and NUL removed; a text of nothing else
// stays as it is.
std::string trimField(std::string_view text);

}  // namespace kkt
