#include "tools/bench/web_api.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "tools/bench/bench.h"
#include "tools/bench/http.h"
#include "tools/bench/http_guard.h"

namespace kkt::bench {
namespace {

using nlohmann::json;

// A request the bench turns down: HTTP status and a message for people.
struct BadRequest : std::runtime_error {
    BadRequest(int s, const std::string& m) : std::runtime_error(m), status(s) {}
    int status;
};

void sendJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message) {
    sendJson(res, {{"error", code}, {"message", message}}, status);
}

// Deeper bodies are refused: copying or printing a json value recurses, and
// a body of a few hundred KiB can nest deep enough to overflow the stack.
constexpr int kMaxBodyDepth = 64;

json bodyJson(const httplib::Request& req) {
    // A chunked body has no length to refuse up front; its size shows here.
    if (req.body.size() > kMaxBody)
        throw BadRequest(413, "the body is larger than " + std::to_string(kMaxBody) + " bytes");
    bool tooDeep = false;
    const json::parser_callback_t depthCheck = [&](int depth, json::parse_event_t, json&) {
        if (depth > kMaxBodyDepth) tooDeep = true;
        return !tooDeep;
    };
    json j = json::parse(req.body, depthCheck, false);
    if (tooDeep) throw BadRequest(400, "the body nests deeper than 64 levels");
    if (j.is_discarded()) throw BadRequest(400, "the body is not JSON");
    return j;
}

json bodyObject(const httplib::Request& req) {
    json j = bodyJson(req);
    if (!j.is_object()) throw BadRequest(400, "the body must be a JSON object");
    return j;
}

// Keys outside `known` are refused, so a misspelt switch never passes silently.
void onlyKeys(const json& j, std::initializer_list<const char*> known) {
    for (const auto& [key, value] : j.items()) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        if (!found) throw BadRequest(400, "unknown key \"" + key + "\"");
    }
}

long long intIn(const json& j, const char* key, long long lo, long long hi) {
    const json& v = j.at(key);
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi)
        throw BadRequest(422, std::string(key) + ": an integer from " + std::to_string(lo) +
                                  " to " + std::to_string(hi));
    return v.get<long long>();
}

bool boolOf(const json& j, const char* key) {
    const json& v = j.at(key);
    if (!v.is_boolean()) throw BadRequest(422, std::string(key) + ": true or false");
    return v.get<bool>();
}

[[noreturn]] void notOneOf(const char* key, const std::vector<const char*>& allowed) {
    std::string list;
    for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
    throw BadRequest(422, std::string(key) + ": one of " + list);
}

std::string stringOf(const json& j, const char* key, std::initializer_list<const char*> allowed) {
    const json& v = j.at(key);
    std::string s = v.is_string() ? v.get<std::string>() : "";
    for (const char* a : allowed)
        if (s == a) return s;
    notOneOf(key, allowed);
}

// A state by its name in the switch's table.
template <typename T, std::size_t N>
T stateOf(const json& j, const char* key, const Named<T> (&table)[N]) {
    const json& v = j.at(key);
    if (auto s = valueOf(table, v.is_string() ? v.get<std::string>() : "")) return *s;
    std::vector<const char*> names;
    for (const auto& n : table) names.push_back(n.name);
    notOneOf(key, names);
}

// ---- faults -----------------------------------------------------------------------

tools::FsFault faultOf(const json& j) {
    onlyKeys(j, {"command", "effect", "value", "count"});
    if (!j.contains("effect")) throw BadRequest(422, "effect: required");
    const std::string effect = stringOf(
        j, "effect", {"error", "silent", "lost", "delay", "crc", "noise", "split", "truncate"});
    std::string text = "cmd=";
    if (!j.contains("command") || j["command"] == "any")
        text += "any";
    else
        text += std::to_string(intIn(j, "command", 0, 255));
    if (!j.contains("count") || j["count"] == "all")
        text += j.contains("count") ? ",count=all" : ",count=1";
    else
        text += ",count=" + std::to_string(intIn(j, "count", 1, 10000));
    // Each effect with a number takes it in its own range; the others take none.
    struct Range {
        const char* effect;
        long long lo, hi;
    };
    static constexpr Range kRanges[] = {{"error", 1, 255},
                                        {"delay", 0, 60000},
                                        {"noise", 1, 64},
                                        {"split", 0, 10000},
                                        {"truncate", 0, 4096}};
    const Range* range = nullptr;
    for (const auto& r : kRanges)
        if (effect == r.effect) range = &r;
    text += "," + effect;
    if (range) {
        if (!j.contains("value")) throw BadRequest(422, "value: required for " + effect);
        text += "=" + std::to_string(intIn(j, "value", range->lo, range->hi));
    } else if (j.contains("value")) {
        throw BadRequest(422, "value: " + effect + " takes none");
    }
    std::string error;
    auto f = tools::parseFsFault(text, &error);
    if (!f) throw BadRequest(422, error);
    return *f;
}

// ---- host commands ----------------------------------------------------------------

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
const std::set<std::string> kDocumentCommands = {"register", "reregister", "receipt", "correction"};
const std::set<std::string> kGlobalOptions = {"--timeout", "--cashier", "--password", "--id"};
constexpr std::size_t kMaxArgs = 64;
constexpr std::size_t kMaxArgSize = 4096;

struct Invocation {
    std::vector<std::string> args;
    std::string input;
};

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const auto end = text.find(' ', at);
        out.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = end;
    }
    return out;
}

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
    if (j.contains("args")) {
        const json& a = j["args"];
        if (!a.is_array() || a.size() > kMaxArgs)
            throw BadRequest(422,
                             "args: an array of at most " + std::to_string(kMaxArgs) + " strings");
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!a[i].is_string() || a[i].get<std::string>().size() > kMaxArgSize)
                throw BadRequest(422, "args: strings of at most 4096 bytes");
            const std::string s = a[i].get<std::string>();
            if (s.rfind("--port", 0) == 0 || s.rfind("--json", 0) == 0 ||
                s.rfind("--trace", 0) == 0 || s.rfind("--image", 0) == 0 || s == "--help" ||
                s == "-h")
                throw BadRequest(422, "args: " + s + " is not taken from the page");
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
    if (kDocumentCommands.count(name)) {
        inv.args = global;
        inv.args.insert(inv.args.end(), words.begin(), words.end());
        if (!rest.empty())
            throw BadRequest(422, "args: " + name + " takes its document as input, not a file");
        if (!j.contains("input")) throw BadRequest(422, "input: the document JSON is required");
        const json& in = j["input"];
        if (!in.is_object() && !in.is_string())
            throw BadRequest(422, "input: a JSON object (or its text)");
        inv.input = in.is_string() ? in.get<std::string>() : in.dump();
        inv.args.push_back("-");
    } else {
        if (j.contains("input")) throw BadRequest(422, "input: " + name + " takes none");
        inv.args = words;
        inv.args.insert(inv.args.end(), ordered.begin(), ordered.end());
    }
    return inv;
}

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

void runInvocation(Bench& bench, const Invocation& inv, const std::string& name,
                   httplib::Response& res) {
    const std::string began = isoNow();
    CommandResult r = bench.runCommand(name, inv.args, inv.input);
    const json fd = r.reply.is_object() && r.reply.contains("fd") ? r.reply["fd"] : json(nullptr);
    json j = {{"command", name},       {"exit_code", r.exitCode}, {"outcome", outcomeName(r.exitCode)},
              {"reply", r.reply},      {"stderr", r.errorText},   {"elapsed_ms", r.elapsedMs},
              {"time", began},         {"fd", fd},                {"faults_used", r.faultsUsed}};
    bench.addHistory(j);
    bench.events().publish("command", j);
    tCommandAnswer = j;
    // kktctl's own input check (exit 2): nothing was sent, the request was bad.
    sendJson(res, j, r.exitCode == 2 ? 422 : r.exitCode < 0 ? 500 : 200);
}

// ---- the page's files -------------------------------------------------------------

bool sendFile(httplib::Response& res, const std::string& path, const char* type) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), type);
    res.set_header("Cache-Control", "no-cache");
    return true;
}

template <typename F>
httplib::Server::Handler guarded(F f) {
    return [f](const httplib::Request& req, httplib::Response& res) {
        try {
            f(req, res);
        } catch (const BadRequest& e) {
            sendError(res, e.status,
                      e.status == 400   ? "bad-request"
                      : e.status == 413 ? "too-large"
                                        : "invalid",
                      e.what());
        } catch (const json::exception& e) {
            sendError(res, 422, "invalid", e.what());
        }
    };
}

// A body that may be left out: none is an empty object.
json optionalObject(const httplib::Request& req) {
    return req.body.empty() ? json::object() : bodyObject(req);
}

std::string htmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The bench as one static page: no script, no live stream, so that a
// headless screenshot shows the state as it is.
std::string plainPage(Bench& b, const std::string& tokenParam) {
    const json st = b.state();
    const json& fs = st["fs"];
    std::string h =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>kkt bench "
        "(plain)</title><link rel=\"stylesheet\" href=\"/bench.css\"></head><body class=\"plain\">"
        "<header><h1>kkt bench</h1>";
    auto pill = [&](const std::string& text, bool good) {
        h += std::string("<span class=\"pill") + (good ? "" : " bad") + "\">" + htmlEscaped(text) +
             "</span> ";
    };
    pill(st["register_running"].get<bool>() ? "register running" : "register stopped",
         st["register_running"].get<bool>());
    pill(st["usb_attached"].get<bool>() ? "USB attached" : "USB pulled", st["usb_attached"]);
    pill("printer " + st["printer"].get<std::string>(), st["printer"] == "ready");
    pill("FS phase " + std::to_string(fs["phase"].get<int>()) + ", FD " +
             std::to_string(fs["last_document"].get<std::uint32_t>()),
         fs["warnings"] == 0);
    h += "</header><main><section><h2>Paper roll</h2>";
    for (const auto& d : b.documents("", std::nullopt, "")) {
        const int n = d["number"];
        h += "<div class=\"doc\"><div class=\"doc-head\">" +
             (d["fd"].is_null() ? std::string("no FD") : "FD " + std::to_string(d["fd"].get<int>())) +
             " · " + htmlEscaped(d["title"].get<std::string>()) + "</div><img src=\"/api/paper/" +
             std::to_string(n) + "/png" + tokenParam + "\" alt=\"document " + std::to_string(n) +
             "\"></div>";
    }
    h += "</section><section><h2>Fiscal storage</h2><dl>";
    for (const char* k : {"phase_name", "shift_number", "shift_open", "open_document_name",
                          "last_document", "unsent", "memory", "faults"})
        h += std::string("<dt>") + k + "</dt><dd>" +
             htmlEscaped(fs[k].is_string() ? fs[k].get<std::string>() : fs[k].dump()) + "</dd>";
    h += "</dl><h3>Archive</h3><ul>";
    for (const auto& d : b.archive())
        h += "<li>FD " + std::to_string(d["number"].get<std::uint32_t>()) + " · " +
             htmlEscaped(d["type_name"].get<std::string>()) + " · " +
             htmlEscaped(d["time"].get<std::string>()) + "</li>";
    h += "</ul></section><section><h2>History</h2><table>";
    for (const auto& r : b.history())
        h += "<tr><td>" + htmlEscaped(r["time"].get<std::string>()) + "</td><td>" +
             htmlEscaped(r["command"].get<std::string>()) + "</td><td>" +
             htmlEscaped(r["outcome"].get<std::string>()) + "</td><td>" +
             (r["fd"].is_null() ? std::string() : htmlEscaped(r["fd"].dump())) +
             "</td></tr>";
    h += "</table></section></main></body></html>";
    return h;
}

int numberIn(const httplib::Request& req, long long hi) {
    const std::string s = req.matches[1];
    if (s.size() > 10 || std::stoll(s) > hi) throw BadRequest(404, "no such document");
    return static_cast<int>(std::stoll(s));
}

}  // namespace

void installRoutes(GuardedServer& server, Bench& bench, const std::string& webDir) {
    Bench* b = &bench;
    GuardedServer* srv = &server;
    server.set_payload_max_length(kMaxBody);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (const int limit = GuardedServer::overLimit()) {
            res.status = limit;
            res.body.clear();
        }
        if (!res.body.empty()) return;
        const int s = res.status;
        sendError(res, s,
                  s == 404   ? "not-found"
                  : s == 413 ? "too-large"
                  : s == 405 ? "method"
                  : s == 431 ? "head-too-large"
                  : s == 408 ? "too-slow"
                             : "http-" + std::to_string(s),
                  s == 404   ? "no such path"
                  : s == 413 ? "the body is larger than " + std::to_string(kMaxBody) + " bytes"
                  : s == 431 ? "the request's headers are too many or too long"
                  : s == 408 ? "the request did not arrive in time"
                             : "request refused");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            sendError(res, 500, "internal", "the bench failed on this request");
        });

    for (auto [path, file, type] :
         {std::tuple{"/", "index.html", "text/html; charset=utf-8"},
          std::tuple{"/bench.js", "bench.js", "text/javascript; charset=utf-8"},
          std::tuple{"/bench.css", "bench.css", "text/css; charset=utf-8"}}) {
        const std::string full = webDir + "/" + file;
        const std::string t = type;
        server.Get(path, [full, t](const httplib::Request&, httplib::Response& res) {
            if (!sendFile(res, full, t.c_str()))
                sendError(res, 500, "no-page", "the page is missing: " + full);
        });
    }

    server.Get("/api/state", guarded([b](auto&, auto& res) { sendJson(res, b->state()); }));
    server.Get("/api/fs", guarded([b](auto&, auto& res) { sendJson(res, b->fsState()); }));
    server.Get("/api/fs/archive", guarded([b](auto&, auto& res) { sendJson(res, b->archive()); }));
    server.Get(R"(/api/fs/archive/(\d+))", guarded([b](const auto& req, auto& res) {
                   auto e = b->archiveEntry(static_cast<std::uint32_t>(numberIn(req, 0xFFFFFFFF)));
                   if (!e) throw BadRequest(404, "no such document in the archive");
                   sendJson(res, *e);
               }));
    server.Get("/api/fs/log", guarded([b](auto&, auto& res) { sendJson(res, b->fsLog()); }));
    server.Get("/api/paper", guarded([b](auto&, auto& res) { sendJson(res, b->paper()); }));
    server.Get(R"(/api/paper/(\d+))", guarded([b](const auto& req, auto& res) {
                   auto e = b->paperEntry(numberIn(req, 1 << 30));
                   if (!e) throw BadRequest(404, "no such document on the roll");
                   sendJson(res, *e);
               }));
    server.Get(R"(/api/paper/(\d+)/png)", guarded([b](const auto& req, auto& res) {
                   auto png = b->paperPng(numberIn(req, 1 << 30));
                   if (!png) throw BadRequest(404, "no such document on the roll");
                   res.set_content(std::string(png->begin(), png->end()), "image/png");
                   if (req.has_param("download"))
                       res.set_header("Content-Disposition",
                                      "attachment; filename=document-" +
                                          std::string(req.matches[1]) + ".png");
               }));
    server.Get("/api/trace", guarded([b](auto&, auto& res) { sendJson(res, b->trace()); }));
    server.Get(R"(/api/paper/(\d+)/(text|json|escpos))", guarded([b](const auto& req, auto& res) {
                   const int n = numberIn(req, 1 << 30);
                   const std::string kind = req.matches[2];
                   const std::string file = "document-" + std::to_string(n);
                   if (kind == "text") {
                       auto t = b->paperText(n);
                       if (!t) throw BadRequest(404, "no such document on the roll");
                       res.set_content(*t, "text/plain; charset=utf-8");
                       res.set_header("Content-Disposition", "attachment; filename=" + file + ".txt");
                   } else if (kind == "json") {
                       auto e = b->paperEntry(n);
                       if (!e) throw BadRequest(404, "no such document on the roll");
                       sendJson(res, *e);
                       res.set_header("Content-Disposition", "attachment; filename=" + file + ".json");
                   } else {
                       auto raw = b->paperRaw(n);
                       if (!raw) throw BadRequest(404, "no such document on the roll");
                       res.set_content(std::string(raw->begin(), raw->end()),
                                       "application/octet-stream");
                       res.set_header("Content-Disposition", "attachment; filename=" + file + ".bin");
                   }
               }));
    server.Delete("/api/paper", guarded([b](auto&, auto& res) {
                      b->clearRoll();
                      sendJson(res, b->paper());
                  }));
    server.Get("/api/documents", guarded([b](const auto& req, auto& res) {
                   std::optional<std::uint32_t> fd;
                   const std::string f = req.get_param_value("fd");
                   if (!f.empty()) {
                       if (f.size() > 10 || f.find_first_not_of("0123456789") != std::string::npos ||
                           std::stoull(f) > 0xFFFFFFFF)
                           throw BadRequest(422, "fd: a document number");
                       fd = static_cast<std::uint32_t>(std::stoull(f));
                   }
                   sendJson(res, b->documents(req.get_param_value("type"), fd,
                                              req.get_param_value("text")));
               }));
    server.Get("/api/history", guarded([b](auto&, auto& res) { sendJson(res, b->history()); }));
    server.Get("/api/export", guarded([b](auto&, auto& res) {
                   res.set_content(b->exportArchive(), "application/x-tar");
                   res.set_header("Content-Disposition", "attachment; filename=kkt-session.tar");
               }));
    server.Get("/api/scenario", guarded([b](const auto& req, auto& res) {
                   sendJson(res, b->scenario());
                   if (req.has_param("download"))
                       res.set_header("Content-Disposition",
                                      "attachment; filename=kkt-scenario.json");
               }));
    server.Delete("/api/scenario", guarded([b](auto&, auto& res) {
                      b->restartScenario();
                      sendJson(res, b->scenario());
                  }));
    server.Post("/api/power-cut", guarded([b](const auto& req, auto& res) {
                    onlyKeys(optionalObject(req), {});
                    std::string error;
                    if (!b->powerCut(&error)) throw BadRequest(500, error);
                    sendJson(res, b->state());
                }));
    server.Post("/api/reset", guarded([b](const auto& req, auto& res) {
                    onlyKeys(optionalObject(req), {});
                    std::string error;
                    if (!b->reset(&error)) throw BadRequest(500, error);
                    sendJson(res, b->state());
                }));
    server.Get("/plain", [b, srv](const httplib::Request&, httplib::Response& res) {
        const std::string token = srv->options().token;
        res.set_content(plainPage(*b, token.empty() ? "" : "?token=" + token),
                        "text/html; charset=utf-8");
    });
    // Every change that was taken goes into the scenario with its answer.
    server.set_post_routing_handler([b](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST" && req.method != "DELETE") return;
        if (req.path.rfind("/api/", 0) != 0 || req.path.rfind("/api/scenario", 0) == 0) return;
        if (res.status >= 400 && res.status != 422) return;
        json body = req.body.empty() ? json(nullptr) : json::parse(req.body, nullptr, false);
        json result = {{"status", res.status}};
        if (tCommandAnswer.is_object())
            for (const char* k : {"outcome", "exit_code", "reply"}) result[k] = tCommandAnswer[k];
        tCommandAnswer = nullptr;
        b->recordStep({{"method", req.method},
                       {"path", req.path},
                       {"body", body.is_discarded() ? json(nullptr) : body},
                       {"result", result}});
    });

    server.Post("/api/printer", guarded([b](const auto& req, auto& res) {
                    json j = bodyObject(req);
                    onlyKeys(j, {"state"});
                    b->setPrinterState(stateOf(j, "state", kPrinterStates));
                    sendJson(res, b->state());
                }));
    server.Post("/api/usb", guarded([b](const auto& req, auto& res) {
                    json j = bodyObject(req);
                    onlyKeys(j, {"attached"});
                    b->setUsbAttached(boolOf(j, "attached"));
                    sendJson(res, b->state());
                }));
    server.Post("/api/fs/faults", guarded([b](const auto& req, auto& res) {
                    b->addFault(faultOf(bodyObject(req)));
                    sendJson(res, b->fsState());
                }));
    server.Delete("/api/fs/faults", guarded([b](auto&, auto& res) {
                      b->clearFaults();
                      sendJson(res, b->fsState());
                  }));
    server.Post("/api/fs/conditions", guarded([b](const auto& req, auto& res) {
                    json j = bodyObject(req);
                    onlyKeys(j, {"memory", "days_left", "ofd_backlog", "ofd", "ofd_ack"});
                    // Everything is checked before anything changes.
                    std::optional<tools::FsMemory> memory;
                    std::optional<std::string> ofd;
                    std::optional<long long> days;
                    std::optional<bool> backlog, ack;
                    if (j.contains("memory"))
                        memory = stateOf(j, "memory", kMemoryStates);
                    if (j.contains("days_left")) days = intIn(j, "days_left", 0, 3650);
                    if (j.contains("ofd_backlog")) backlog = boolOf(j, "ofd_backlog");
                    if (j.contains("ofd")) ofd = stringOf(j, "ofd", {"online", "offline"});
                    if (j.contains("ofd_ack")) ack = boolOf(j, "ofd_ack");
                    if (memory) b->setMemory(*memory);
                    if (days) b->setDaysLeft(static_cast<int>(*days));
                    if (backlog) b->setOfdBacklog(*backlog);
                    if (ofd) b->setOfdOnline(*ofd == "online");
                    if (ack && *ack) b->acknowledgeOfd();
                    sendJson(res, b->fsState());
                }));
    server.Post("/api/command", guarded([b](const auto& req, auto& res) {
                    json j = bodyObject(req);
                    const Invocation inv = invocationOf(j);
                    runInvocation(*b, inv, j["command"].template get<std::string>(), res);
                }));
    server.Post("/api/receipt", guarded([b](const auto& req, auto& res) {
                    const Invocation inv =
                        invocationOf({{"command", "receipt"}, {"input", bodyObject(req)}});
                    runInvocation(*b, inv, "receipt", res);
                }));

    server.Get("/api/events", [b, srv](const httplib::Request& req, httplib::Response& res) {
        if (!srv->acquireStream()) {
            sendError(res, 503, "busy", "too many event streams are open");
            return;
        }
        std::uint64_t after = b->events().last();
        const std::string from = req.has_param("after") ? req.get_param_value("after")
                                                        : req.get_header_value("Last-Event-ID");
        if (!from.empty() && from.size() < 20 &&
            from.find_first_not_of("0123456789") == std::string::npos)
            after = std::stoull(from);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [b, after](std::size_t, httplib::DataSink& sink) mutable {
                bool lost = false;
                auto events = b->events().since(after, std::chrono::seconds(10), &lost);
                std::string out;
                if (lost) out += "event: resync\ndata: {}\n\n";
                for (const auto& e : events) {
                    out += "id: " + std::to_string(e.id) + "\nevent: " + e.type +
                           "\ndata: " + e.data + "\n\n";
                    after = e.id;
                }
                if (out.empty()) out = ": still here\n\n";
                if (b->events().stopped()) return false;
                return sink.write(out.data(), out.size());
            },
            [srv](bool) { srv->releaseStream(); });
    });
}

}  // namespace kkt::bench
