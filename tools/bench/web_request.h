#pragma once
// What every route of the bench's API does with a request: its body read as
// JSON and checked key by key, a refusal as an HTTP status with a message,
// and the answer as JSON. The route groups (one file each) are below.
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/bench/bench.h"
#include "tools/bench/http.h"
#include "tools/bench/http_guard.h"

namespace kkt::bench {

// A request the bench turns down: HTTP status and a message for people.
struct BadRequest : std::runtime_error {
    BadRequest(int s, const std::string& m) : std::runtime_error(m), status(s) {}
    int status;
};

void sendJson(httplib::Response& res, const nlohmann::json& j, int status = 200);
void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message);

nlohmann::json bodyJson(const httplib::Request& req);
nlohmann::json bodyObject(const httplib::Request& req);
// A body that may be left out: none is an empty object.
nlohmann::json optionalObject(const httplib::Request& req);

// Keys outside `known` are refused, so a misspelt switch never passes silently.
void onlyKeys(const nlohmann::json& j, std::initializer_list<const char*> known);
long long intIn(const nlohmann::json& j, const char* key, long long lo, long long hi);
bool boolOf(const nlohmann::json& j, const char* key);
[[noreturn]] void notOneOf(const char* key, const std::vector<const char*>& allowed);
std::string stringOf(const nlohmann::json& j, const char* key,
                     std::initializer_list<const char*> allowed);

// A state by its name in the switch's table.
template <typename T, std::size_t N>
T stateOf(const nlohmann::json& j, const char* key, const Named<T> (&table)[N]) {
    const nlohmann::json& v = j.at(key);
    if (auto s = valueOf(table, v.is_string() ? v.get<std::string>() : "")) return *s;
    std::vector<const char*> names;
    for (const auto& n : table) names.push_back(n.name);
    notOneOf(key, names);
}

// The number in the path (its first group), at most hi; 404 otherwise.
int numberIn(const httplib::Request& req, long long hi);

// The route f with its refusals turned into their answers.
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
        } catch (const nlohmann::json::exception& e) {
            sendError(res, 422, "invalid", e.what());
        }
    };
}

// ---- the route groups
// The page's files and its plain, script-free form.
void installPageRoutes(GuardedServer& server, Bench& bench, const std::string& webDir);
// What the page reads: state, FS, archive, roll, trace, history, export, scenario.
void installViewRoutes(GuardedServer& server, Bench& bench);
// The switches: printer, USB, FS faults and conditions, power cut and reset.
void installSwitchRoutes(GuardedServer& server, Bench& bench);
// The command panel, and the scenario step every change records.
void installCommandRoutes(GuardedServer& server, Bench& bench);

}  // namespace kkt::bench
