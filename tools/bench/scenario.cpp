/*
 * Replays a recorded list of API calls against a running bench on the local machine and reports
 * where answers or printed paper differ. replayScenario loads the JSON file, waits until a clock
 * command succeeds, then sends the steps in order, since later ones depend on the state earlier
 * ones leave. send reduces an answer to the same fields the recorder keeps, and comparable strips
 * what changes with the clock before the two are compared. A difference is counted and printed but
 * does not stop the run.
 */
#include "tools/bench/scenario.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tools/bench/bench.h"
#include "tools/bench/http.h"

namespace kkt::bench {
namespace {

using nlohmann::json;

// What differs from run to run in a command's reply: the fiscal sign
// depends on the time, and times are the clock's.
json comparable(json j) {
    // Masks times inside longer text too: "opened 2024-05-01T09:30:00" becomes "opened TIME", with
    // or without the seconds.
    static const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d)?)");
    if (j.is_string()) return std::regex_replace(j.get<std::string>(), kIsoTime, "TIME");
    if (j.is_object()) {
        // The recursion below repeats this at every depth, so these keys vanish from nested
        // objects as well; erasing an absent key does nothing.
        for (const char* k : {"fiscal_sign", "time", "date", "elapsed_ms"}) j.erase(k);
        for (auto& [key, value] : j.items()) value = comparable(value);
    } else if (j.is_array()) {
        for (auto& v : j) v = comparable(v);
    }
    return j;
}

json send(httplib::Client& cli, const std::string& method, const std::string& path,
          const json& body) {
    const std::string text = body.is_null() ? "" : body.dump();
    auto r = method == "DELETE" ? cli.Delete(path.c_str(), text, "application/json")
                                : cli.Post(path.c_str(), text, "application/json");
    // No HTTP answer at all becomes status 0, which no real reply has, so callers need no separate
    // error path.
    if (!r) return {{"status", 0}};
    json result = {{"status", r->status}};
    // These three keys must match those the post-routing handler in web_commands.cpp records, or
    // every command step would differ.
    if (path == "/api/command" || path == "/api/receipt") {
        const json answer = json::parse(r->body, nullptr, false);
        if (answer.is_object())
            for (const char* k : {"outcome", "exit_code", "reply"})
                if (answer.contains(k)) result[k] = answer[k];
    }
    return result;
}

// The register answers its host (after a start, a power cut or a reset).
bool waitReady(httplib::Client& cli) {
    // The pauses alone add up to 15 seconds (150 times 100 ms); the time the requests take comes
    // on top.
    for (int i = 0; i < 150; ++i) {
        const json r = send(cli, "POST", "/api/command", {{"command", "clock"}});
        if (r.value("outcome", "") == "ok") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

int replayScenario(const std::string& file, int port, Bench& bench, std::FILE* out) {
    std::ifstream in(file, std::ios::binary);
    const json scenario =
        json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    // Reading through the buffer iterators leaves the stream's fail state alone, so !in here means
    // that the file did not open. Bad JSON shows as a discarded value, which is no object.
    if (!in || !scenario.is_object() || !scenario.contains("steps") ||
        !scenario["steps"].is_array()) {
        std::fprintf(out, "kkt-bench: %s is no scenario\n", file.c_str());
        return 1;
    }
    httplib::Client cli("127.0.0.1", port);
    // A step may wait 240 seconds for its answer before send gives up with status 0.
    cli.set_read_timeout(240, 0);
    if (!waitReady(cli)) {
        std::fprintf(out, "kkt-bench: the register did not answer\n");
        return 1;
    }
    int last = bench.lastDocument();
    int differ = 0, n = 0;
    for (const json& step : scenario["steps"]) {
        ++n;
        if (!step.is_object() || !step.contains("path") || !step["path"].is_string() ||
            step.value("method", "") == "" || !step.contains("result")) {
            std::fprintf(out, "step %d: not a step\n", n);
            ++differ;
            continue;
        }
        const std::string method = step["method"], path = step["path"];
        const json got = send(cli, method, path, step.value("body", json(nullptr)));
        // The register has to be back before the paper is read and the next step is sent.
        if (path == "/api/power-cut" || path == "/api/reset") waitReady(cli);
        const json printed = bench.printedSince(last);
        const bool sameResult = comparable(got) == comparable(step["result"]);
        // Paper is compared exactly, without comparable; a step with no "printed" key expects
        // none.
        const bool samePaper = printed == step.value("printed", json::array());
        std::fprintf(out, "step %d: %s %s%s%s: %s\n", n, method.c_str(), path.c_str(),
                     path == "/api/command" ? " " : "",
                     path == "/api/command" ? step["body"].value("command", "").c_str() : "",
                     sameResult && samePaper ? "as recorded" : "DIFFERS");
        if (!sameResult)
            std::fprintf(out, "  recorded %s\n  replayed %s\n",
                         comparable(step["result"]).dump().c_str(), comparable(got).dump().c_str());
        if (!samePaper)
            std::fprintf(out, "  printed differently:\n  recorded %s\n  replayed %s\n",
                         step.value("printed", json::array()).dump().c_str(),
                         printed.dump().c_str());
        differ += !(sameResult && samePaper);
    }
    std::fprintf(out, "kkt-bench: %d steps, %d differ\n", n, differ);
    return differ == 0 ? 0 : 1;
}

}  // namespace kkt::bench
