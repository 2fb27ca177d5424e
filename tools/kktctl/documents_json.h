#pragma once
// kktctl's JSON documents: a receipt (or correction) and the registration
// parameters, checked whole and turned into the host commands that build
// them before anything is sent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kkt::kktctl {

// Bad input: the message names the field.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One host command between the begin and the finish of a document.
struct Step {
    std::string what;  // "item 2 (Хлеб)", "payments", ...
    std::uint16_t code = 0;
    Bytes data;
};

struct ReceiptPlan {
    std::uint16_t beginCode = 21;  // 23 for a correction
    std::uint8_t printFlags = 1;
    std::uint8_t kind = 1;  // settlement kind of the finish command
    std::vector<Step> steps;
    std::int64_t total = 0;  // kopecks
};

// The receipt JSON of docs/receipt-json.md; `correction` asks for the
// correction basis and begins with 23.
ReceiptPlan planReceipt(const nlohmann::json& doc, bool correction);

struct RegistrationPlan {
    Bytes data;   // fiscal data items for command 7
    Bytes block;  // the registration block of the finish command
};
RegistrationPlan planRegistration(const nlohmann::json& doc, bool reregistration);

// Parses text as JSON, or throws InputError naming `source`.
nlohmann::json parseJson(const std::string& text, const std::string& source);

}  // namespace kkt::kktctl
