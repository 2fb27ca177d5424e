/*
 * Carries one fiscal document from the answer to its begin through the steps to the finish, and
 * turns each failure into a Stop with its own exit code and advice. The finish is the dividing
 * line: before it nothing can be signed, after it a failure is sorted into signed but not printed,
 * outcome unknown, or refused. A cancel is sent only where the register answered with a refusal.
 */
#include "tools/kktctl/document_flow.h"

#include "base/result_codes.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using nlohmann::json;

// A signed document the printer failed on: fiscal, reported with its FD
// number and fiscal sign, never cancelled.
[[noreturn]] void signedNotPrinted(Session& s, const std::string& name, const Outcome& o,
                                   json fields) {
    const std::uint32_t fd = fields.value("fd", 0u);
    fields["signed"] = true;
    fields["printed"] = false;
    // Stored before the throw, because the JSON failure report starts from these fields and so
    // still shows the FD number.
    s.out().fields() = fields;
    throw Stop{{kExitSignedNotPrinted, "signed-not-printed",
                name + " signed by the FS, but the register reported " + resultText(o.code) +
                    ": FD " + std::to_string(fd) +
                    ". It is fiscal: do not repeat it. Once the printer is ready, print a copy "
                    "(command 261: kktctl copy " +
                    std::to_string(fd) + ")",
                o.code}};
}

}  // namespace

Outcome document(Session& s, const std::string& name, std::uint16_t beginCode, const Outcome& begun,
                 const std::vector<Step>& steps, const std::function<Outcome()>& finish,
                 const std::function<json(const Outcome&)>& describe, bool anyCodeSigned) {
    // Outside the try, so a failed begin is reported without sending a cancel.
    s.need(begun, name + ": begin (" + std::to_string(beginCode) + ")");
    try {
        for (const auto& step : steps) {
            s.out().line("  " + step.what);
            s.need(s.reg().call(step.code, step.data),
                   name + ": " + step.what + " (" + std::to_string(step.code) + ")");
        }
    } catch (Stop& stop) {
        if (stop.failure.exitCode == kExitRefused) {
            Outcome c = s.reg().cancel();
            stop.failure.message += c.ok() ? "; the document was cancelled, nothing was signed"
                                           : "; cancelling it failed too: " + resultText(c.code);
        } else {
            stop.failure.message +=
                "; nothing was signed (the finish was not sent); the register may still hold "
                "the open document (kktctl status shows it)";
        }
        throw;
    }
    Outcome done = finish();
    if (done.ok()) return done;
    const bool printerCode = done.code == kkt::code(ResultCode::PrinterNotAvailable) ||
                             done.code == kkt::code(ResultCode::PrinterPaperEnd);
    // Without describe or a reply this stays null and fails the is_object test below, so such a
    // finish is never reported as signed.
    const json fields = describe && done.replied() ? describe(done) : json();
    if ((printerCode || anyCodeSigned) && fields.is_object() && fields.value("fd", 0u) != 0)
        signedNotPrinted(s, name, done, fields);
    Failure f = failureOf(done, name + ": finish", s.opts().port);
    if (!done.replied()) {
        f.exitCode = kExitOutcomeUnknown;
        f.kind = "outcome-unknown";
        f.message += "; the outcome is unknown: the FS may have signed the " + name +
                     ". Do not repeat it before you know: kktctl last shows the last document "
                     "the FS signed, kktctl status whether a document is open";
        throw Stop{f};
    }
    // The FS refused to sign: nothing fiscal happened.
    Outcome c = s.reg().cancel();
    f.message += c.ok() ? "; the document was cancelled, nothing was signed"
                        : "; nothing was signed; cancelling failed: " + resultText(c.code);
    throw Stop{f};
}

json signedJson(const Outcome& o) {
    // Both numbers take four bytes, low byte first: 2A 00 00 00 at the start is FD 42. A shorter
    // reply gives null, not an object.
    if (o.data.size() < 8) return json();
    return {{"fd", loadLe32(o.data, 0)}, {"fiscal_sign", loadLe32(o.data, 4)}};
}

}  // namespace kkt::kktctl
