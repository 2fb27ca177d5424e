// The command panel: the kktctl commands the page may run, checked word by
// word, their outcome in the history and the live view; and the scenario
// step every change through the API records.
#include <chrono>
#include <ctime>
#include <set>

#include "tools/bench/web_request.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// The commands of kktctl the panel may run, word for word. The bench gives
// the port and --json itself; documents come in the request, never from a
// file the bench would read.
const std::set<std::string> kCommands = {"status",
                                         "clock",
                                         "cashier list",
                                         "cashier write",
                                         "setting read",
                                         "setting write",
                                         "printer-setting read",
                                         "printer-setting write",
                                         "serial",
                                         "register",
                                         "reregister",
                                         "shift open",
                                         "shift close",
                                         "report",
                                         "receipt",
                                         "correction",
                                         "cash in",
                                         "cash out",
                                         "archive",
                                         "copy",
                                         "fs-close",
                                         "print",
                                         "raw",
                                         "resend"};
// These must also stand in kCommands, which is checked first. They require "input"; the other
// commands refuse it.
const std::set<std::string> kDocumentCommands = {"register", "reregister", "receipt", "correction"};
// Each of these takes exactly one value, the next element of args.
const std::set<std::string> kGlobalOptions = {"--timeout", "--cashier", "--password", "--id"};
// Counts array elements, so an option and its value use up two of the 64.
constexpr std::size_t kMaxArgs = 64;
constexpr std::size_t kMaxArgSize = 4096;

// What one run needs: the argument list in its final order, and the document text, which stays
// empty for commands that take none.
struct Invocation {
    std::vector<std::string> args;
    std::string input;
};

// Splits at spaces only, and runs of spaces count as one: "  shift   open" gives "shift" and
// "open". Tabs stay part of a word.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const auto end = text.find(' ', at);
        out.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        // After the last word this is npos; the next search from there finds nothing and ends the
        // loop.
        at = end;
    }
    return out;
}

// Turns the page's request into arguments, or throws BadRequest before anything is run. The words
// are joined again with single spaces and looked up whole, so "shift  open" passes while "shift"
// alone does not. Nothing here goes through a shell: words stay separate list elements.
Invocation invocationOf(const json& j) {
    onlyKeys(j, {"command", "args", "input"});
    if (!j.contains("command") || !j["command"].is_string())
        throw BadRequest(422, "command: a kktctl command such as \"shift open\"");
    const auto words = wordsOf(j["command"].get<std::string>());
    std::string name;
    for (const auto& w : words) name += (name.empty() ? "" : " ") + w;
    if (!kCommands.count(name)) throw BadRequest(422, "command: unknown command \"" + name + "\"");
    // A document command takes no words but the global options, which go in
    // front of it; any other command takes its words in order, so that its
    // own options of the same name (cashier write --password) stay its own.
    std::vector<std::string> global, rest, ordered;
    // A missing "args" is the same as an empty array.
    if (j.contains("args")) {
        const json& a = j["args"];
        if (!a.is_array() || a.size() > kMaxArgs)
            throw BadRequest(422,
                             "args: an array of at most " + std::to_string(kMaxArgs) + " strings");
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!a[i].is_string() || a[i].get<std::string>().size() > kMaxArgSize)
                throw BadRequest(422, "args: strings of at most 4096 bytes");
            const std::string s = a[i].get<std::string>();
            // rfind with position 0 tests for a prefix, so "--port=x" is refused just like
            // "--port"; the help options are matched whole.
            if (s.rfind("--port", 0) == 0 || s.rfind("--json", 0) == 0 ||
                s.rfind("--trace", 0) == 0 || s.rfind("--image", 0) == 0 || s == "--help" ||
                s == "-h")
                throw BadRequest(422, "args: " + s + " is not taken from the page");
            // The pair goes into both global and ordered, because which list is used depends on
            // the kind of command, decided below. The ++i in the last push skips the value, so it
            // is not read as a word of its own. With ["--timeout", "5", "x"], global gets two
            // elements, rest gets "x" and ordered gets all three.
            if (kGlobalOptions.count(s)) {
                if (i + 1 >= a.size() || !a[i + 1].is_string())
                    throw BadRequest(422, "args: " + s + " needs a value");
                global.push_back(s);
                global.push_back(a[i + 1].get<std::string>());
                ordered.push_back(s);
                ordered.push_back(a[++i].get<std::string>());
            } else {
                rest.push_back(s);
                ordered.push_back(s);
            }
        }
    }
    Invocation inv;
    // Example: receipt with args ["--timeout", "5"] becomes --timeout 5 receipt -, where the dash
    // stands in the file name's place. For cashier write, ["1", "--password", "30"] keeps its
    // order after the command: cashier write 1 --password 30.
    if (kDocumentCommands.count(name)) {
        inv.args = global;
        inv.args.insert(inv.args.end(), words.begin(), words.end());
        if (!rest.empty())
            throw BadRequest(422, "args: " + name + " takes its document as input, not a file");
        if (!j.contains("input")) throw BadRequest(422, "input: the document JSON is required");
        const json& in = j["input"];
        if (!in.is_object() && !in.is_string())
            throw BadRequest(422, "input: a JSON object (or its text)");
        // Text is handed on as it came, without being parsed here; an object is serialized first.
        inv.input = in.is_string() ? in.get<std::string>() : in.dump();
        inv.args.push_back("-");
    } else {
        // Refused rather than ignored, so that a caller does not believe an unused document was
        // taken.
        if (j.contains("input")) throw BadRequest(422, "input: " + name + " takes none");
        inv.args = words;
        inv.args.insert(inv.args.end(), ordered.begin(), ordered.end());
    }
    return inv;
}

// These names reach the history, the live view and recorded scenarios. The replay compares them
// and waits for "ok", so renaming one makes older recordings differ. Codes outside 0 to 8,
// negative ones included, become "failed".
std::string outcomeName(int exitCode) {
    switch (exitCode) {
        case 0:
            return "ok";
        case 1:
            return "refused";
        case 2:
            return "bad-input";
        case 3:
            return "port";
        case 4:
            return "no-answer";
        case 5:
            return "bad-answer";
        case 6:
            return "signed-not-printed";
        case 7:
            return "outcome-unknown";
        case 8:
            return "port-busy";
        default:
            return "failed";
    }
}

// Local time without a zone, such as 2024-05-01T09:30:00. Request threads may call this at the
// same moment, hence localtime_r with a tm of its own instead of the shared one of localtime.
std::string isoNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// The answer of the command run on this thread, for its scenario step (the
// response body may be compressed by the time the step is recorded).
thread_local json tCommandAnswer;

// Runs the command and hands the same JSON to the history, the live view, the scenario step and
// the HTTP client. A command the register refused (exit 1) still answers 200, with the refusal in
// "outcome"; only exit 2 and negative codes change the HTTP status.
void runInvocation(Bench& bench, const Invocation& inv, const std::string& name,
                   httplib::Response& res) {
    // Taken before the run, so "time" is the start and not the end of the command.
    const std::string began = isoNow();
    CommandResult r = bench.runCommand(name, inv.args, inv.input);
    // The key is always present, null when the reply has no "fd"; the plain page's history table
    // relies on that.
    const json fd = r.reply.is_object() && r.reply.contains("fd") ? r.reply["fd"] : json(nullptr);
    json j = {{"command", name},
              {"exit_code", r.exitCode},
              {"outcome", outcomeName(r.exitCode)},
              {"reply", r.reply},
              {"stderr", r.errorText},
              {"elapsed_ms", r.elapsedMs},
              {"time", began},
              {"fd", fd},
              {"faults_used", r.faultsUsed}};
    bench.addHistory(j);
    bench.events().publish("command", j);
    // Must be set before the route returns: the post-routing handler runs later on this same
    // thread and reads it.
    tCommandAnswer = j;
    // kktctl's own input check (exit 2): nothing was sent, the request was bad.
    sendJson(res, j, r.exitCode == 2 ? 422 : r.exitCode < 0 ? 500 : 200);
}

}  // namespace

void installCommandRoutes(GuardedServer& server, Bench& bench) {
    Bench* b = &bench;
    // Every change that was taken goes into the scenario with its answer.
    server.set_post_routing_handler([b](const httplib::Request& req, httplib::Response& res) {
        // Reads are GET requests and leave nothing to replay.
        if (req.method != "POST" && req.method != "DELETE") return;
        // Requests about the scenario itself stay out of it.
        if (req.path.rfind("/api/", 0) != 0 || req.path.rfind("/api/scenario", 0) == 0) return;
        // A 422 is kept because refusing the same input is behaviour that a replay can check.
        // Other errors, such as 400, 404 or 500, leave no step.
        if (res.status >= 400 && res.status != 422) return;
        // An empty body is recorded as null, which send in scenario.cpp turns back into an empty
        // body. A body that does not parse is also stored as null, since a discarded value is no
        // JSON.
        json body = req.body.empty() ? json(nullptr) : json::parse(req.body, nullptr, false);
        json result = {{"status", res.status}};
        if (tCommandAnswer.is_object())
            for (const char* k : {"outcome", "exit_code", "reply"}) result[k] = tCommandAnswer[k];
        tCommandAnswer = nullptr;
        // replayScenario reads these four keys back by name, so a change here needs one there.
        b->recordStep({{"method", req.method},
                       {"path", req.path},
                       {"body", body.is_discarded() ? json(nullptr) : body},
                       {"result", result}});
    });
    // A body that is no JSON object fails with 400 in bodyObject, a wrong command or argument with
    // 422 in invocationOf; in both cases nothing is run.
    server.Post("/api/command", guarded([b](const auto& req, auto& res) {
                    json j = bodyObject(req);
                    const Invocation inv = invocationOf(j);
                    runInvocation(*b, inv, j["command"].template get<std::string>(), res);
                }));
    // Here the whole body is the receipt. It is wrapped in the shape the command route takes, so
    // both go through the same checks and give the same kind of answer.
    server.Post("/api/receipt", guarded([b](const auto& req, auto& res) {
                    const Invocation inv =
                        invocationOf({{"command", "receipt"}, {"input", bodyObject(req)}});
                    runInvocation(*b, inv, "receipt", res);
                }));
}

}  // namespace kkt::bench
