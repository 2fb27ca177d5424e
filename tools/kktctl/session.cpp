/*
 * Gives the commands their link to the register and their output. Session::reg opens the port on
 * first use. A reply or a transport failure becomes an Outcome, and Session::need either hands it
 * on or throws Stop with the Failure that failureOf built from it. Results gather in the one JSON
 * object inside Output and reach standard output when finish is called.
 */
#include "tools/kktctl/session.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/result_codes.h"
#include "tools/kktctl/documents_json.h"

namespace kkt::kktctl {

using host::Outcome;
using host::Register;
using host::Status;
using nlohmann::json;

void Output::line(const std::string& text) {
    // Dropped with --json, so that standard output holds nothing but the one object that finish
    // writes.
    if (!json_) std::printf("%s\n", text.c_str());
}

void Output::finish() {
    if (json_) {
        std::printf("%s\n", obj_.dump().c_str());
        return;
    }
    printHuman(obj_, "");
}

// Nested names are joined with dots, and objects in an array are numbered from 1:
// {"cashiers":[{"number":3}]} prints as "cashiers[1].number" and 3. An empty array or one of plain
// values is printed on one line as JSON.
void Output::printHuman(const json& j, const std::string& prefix) {
    for (const auto& [key, value] : j.items()) {
        std::string name = prefix;
        if (!name.empty()) name += '.';
        name += key;
        if (value.is_object()) {
            printHuman(value, name);
        } else if (value.is_array() && !value.empty() && value.front().is_object()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                printHuman(value[i], name + "[" + std::to_string(i + 1) + "]");
        } else {
            std::printf(
                "%-22s %s\n", name.c_str(),
                value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        }
    }
}

json resultJson(std::uint16_t code) {
    ResultCodeInfo info = describeResult(code);
    json r = {
        {"code", code}, {"name", std::string(info.name)}, {"meaning", std::string(info.meaning)}};
    // Codes 1281 to 1341 carry a storage error in 1 to 61: 1290 gives fs_error 10 and the name
    // FsError10. The general meaning stays when that error has no text of its own.
    if (code > 1280 && code <= 1341) {
        const auto n = static_cast<std::uint8_t>(code - 1280);
        r["fs_error"] = n;
        r["name"] = "FsError" + std::to_string(n);
        const std::string_view m = host::fsErrorMeaning(n);
        if (!m.empty()) r["meaning"] = std::string(m);
    }
    return r;
}

std::string resultText(std::uint16_t code) {
    return host::describeResult(code);
}

Failure failureOf(const Outcome& o, const std::string& step, const std::string& port) {
    // ok() is not tested here, so pass only failed outcomes, as need does.
    if (o.replied())
        return {kExitRefused, "refused", step + " refused: " + resultText(o.code), o.code};
    switch (o.status) {
        case Status::NoAnswer:
            return {kExitNoAnswer, "no-answer",
                    step + ": the register is not answering on " + port +
                        " (the link is up, no reply came in time)",
                    std::nullopt};
        case Status::Incomplete:
        case Status::BadCrc:
        case Status::BadPayload:
        case Status::Noise:
            return {kExitBadAnswer, "bad-answer", step + ": " + o.error, std::nullopt};
        case Status::BadRequest:
            return {kExitUsage, "bad-request", step + ": " + o.error, std::nullopt};
        case Status::PortBusy:
            return {kExitPortBusy, "port-busy", step + ": " + port + ": " + o.error, std::nullopt};
        default:
            return {kExitPort, "port", step + ": " + port + ": " + o.error, std::nullopt};
    }
}

Register& Session::reg() {
    if (!reg_) {
        std::string error;
        Status why = Status::Ok;
        auto client = host::HostClient::open(opts_.port, &error, &why);
        // Tested before the missing client, so that a busy port ends with its own exit code 8 and
        // not with 3.
        if (why == Status::PortBusy)
            throw Stop{{kExitPortBusy, "port-busy", opts_.port + ": " + error, {}}};
        if (!client)
            throw Stop{{kExitPort, "port", "cannot open " + opts_.port + ": " + error, {}}};
        if (opts_.trace)
            client->setTrace([](const host::TraceEvent& e) {
                std::fprintf(stderr, "%s\n", host::formatTrace(e).c_str());
            });
        // The client is moved into the Register, so the trace hook has to be set before this.
        reg_.emplace(std::move(*client),
                     host::Login{static_cast<std::uint8_t>(opts_.cashier), opts_.password});
        reg_->setAnswerTimeMs(opts_.timeoutMs);
    }
    return *reg_;
}

Outcome Session::need(const Outcome& o, const std::string& step) {
    if (!o.ok()) throw Stop{failureOf(o, step, opts_.port)};
    return o;
}

Outcome Session::raw(std::uint16_t code, const Bytes& data) {
    const int t = opts_.timeoutMs > 0 ? opts_.timeoutMs : host::answerTimeMs(code);
    return outcomeOf(reg().client().call(code, data, opts_.id, t));
}

Outcome Session::resend() {
    // There is no command code to look up an answer time by, so the default is a flat 20000 ms.
    return outcomeOf(reg().client().resend(opts_.timeoutMs > 0 ? opts_.timeoutMs : 20000));
}

// lastId and lastFrame change only when a reply came; after a failure they still hold the reply
// before it.
Outcome Session::outcomeOf(const std::optional<host::Reply>& reply) {
    Outcome o;
    if (reply) {
        o.code = reply->code;
        o.data = reply->data;
        lastId = reply->id;
        lastFrame = reply->frame;
    } else {
        o.status = reg().client().lastStatus();
        o.error = reg().client().lastError();
    }
    return o;
}

json shiftParamsJson(const Outcome& o) {
    // Five bytes are read: a flag and two little-endian words. 01 05 00 0C 00 gives open, shift 5,
    // 12 receipts.
    if (!o.ok() || o.data.size() < 5) return json();
    return {{"open", o.data[0] != 0},
            {"number", loadLe16(o.data, 1)},
            {"receipts", loadLe16(o.data, 3)}};
}

std::string readInput(const std::string& file) {
    if (file == "-") {
        std::stringstream s;
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kkt::kktctl
