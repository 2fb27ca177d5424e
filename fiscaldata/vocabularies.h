#pragma once
// One-byte item attributes of the fiscal data format: which codes are valid,
// how they print (CP866), and the VAT amount a rate takes from a sum.
#include <cstdint>
#include <string_view>

#include "fiscaldata/decimal.h"

namespace kkt {

// VAT rate (1199): 1..12.
bool isValidVatRate(std::uint8_t code);
// "НДС 20%" and so on; empty for an unknown code.
std::string_view vatRateName(std::uint8_t code);
// The VAT in a sum at a rate, at divisor 100, rounded to the nearest kopeck
// (half to even on an exact tie). Rates 5 and 6 (0% and no VAT) give the sum
// itself; a negative sum or an unknown rate gives -0.01.
Decimal vatAmount(const Decimal& sum, std::uint8_t rate);

// Payment method (1214): 1..7.
inline constexpr std::uint8_t kDefaultPaymentMethod = 4;  // full settlement
inline constexpr std::uint8_t kAdvancePayment = 3;        // item name optional
bool isValidPaymentMethod(std::uint8_t code);
std::string_view paymentMethodName(std::uint8_t code);

// Subject type (1212): 1..27 and 30..33.
bool isValidSubjectType(std::uint8_t code);
// An abbreviation ("Т") or a name ("ЗАЛОГ"); empty for an unknown code.
std::string_view subjectTypeName(std::uint8_t code);

// Unit of measure (2108). 255 is valid and prints nothing.
bool isValidUnit(std::uint8_t code);
std::string_view unitName(std::uint8_t code);
// The code itself when valid, else 0 (pieces).
std::uint8_t unitForFs(std::uint8_t code);

// Agent type (1222): single bits 1..64. Agent data is required for 1, 2, 4
// and 8 (full record for 1 and 2, short for 4 and 8) and refused for the rest.
enum class AgentDataForm : std::uint8_t { None, Full, Short };
bool isValidAgentType(std::uint8_t code);
AgentDataForm agentDataForm(std::uint8_t agentType);

}  // namespace kkt
