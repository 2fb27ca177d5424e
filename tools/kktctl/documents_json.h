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
#include "tools/hostclient/kkthost.h"

namespace kkt::kktctl {

// Bad input: the message names the field.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using host::ReceiptPlan;
using host::Step;

// The receipt JSON of docs/receipt-json.md as the library's receipt;
// `correction` asks for the correction basis.
host::Receipt parseReceipt(const nlohmann::json& doc, bool correction);
// The same, checked and planned (items batched up to batchBytes per 7).
ReceiptPlan planReceipt(const nlohmann::json& doc, bool correction,
                        std::size_t batchBytes = host::kMaxRequestData);

struct RegistrationPlan {
    Bytes data;   // fiscal data items for command 7
    Bytes block;  // the registration block of the finish command
};
RegistrationPlan planRegistration(const nlohmann::json& doc, bool reregistration);

// Parses text as JSON, or throws InputError naming `source`.
nlohmann::json parseJson(const std::string& text, const std::string& source);

}  // namespace kkt::kktctl
