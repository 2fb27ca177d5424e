#pragma once
// One fiscal document from begin to finish, as every document command runs
// it, and what a signed finish answers.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kktctl/documents_json.h"
#include "tools/kktctl/session.h"

namespace kkt::kktctl {

// Runs begin, the steps, then the finish. A refusal leaves an unsigned
// document: it is cancelled. No answer cancels nothing (the register may
// still be working), and a finish with no answer may have been signed.
// describe reads the FD number from a finish's reply; a printer code with it
// means signed, and so does any code with it where anyCodeSigned (the
// registration finish reports a failed read-back or print that way).
host::Outcome document(Session& s, const std::string& name, std::uint16_t beginCode,
                       const host::Outcome& begun, const std::vector<Step>& steps,
                       const std::function<host::Outcome()>& finish,
                       const std::function<nlohmann::json(const host::Outcome&)>& describe = {},
                       bool anyCodeSigned = false);

// The FD number and fiscal sign at the start of a finish's reply.
nlohmann::json signedJson(const host::Outcome& o);

}  // namespace kkt::kktctl
