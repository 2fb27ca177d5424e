/*
 * Reads and checks request bodies for the API routes and writes their JSON answers. The checks
 * report a problem by throwing BadRequest with an HTTP status, so routes that use them must be
 * wrapped in guarded, which turns it into an error answer. Bodies that cannot be read as the
 * expected JSON, or that hold unknown keys, give 400; values of the wrong type or range give 422.
 */
#include "tools/bench/web_request.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// Deeper bodies are refused: copying or printing a json value recurses, and
// a body of a few hundred KiB can nest deep enough to overflow the stack.
constexpr int kMaxBodyDepth = 64;

}  // namespace

void sendJson(httplib::Response& res, const json& j, int status) {
    res.status = status;
    // The replace handler puts a substitute character where a string is not valid UTF-8; by
    // default dump would throw, even while an error answer is being written.
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message) {
    sendJson(res, {{"error", code}, {"message", message}}, status);
}

json bodyJson(const httplib::Request& req) {
    // A chunked body has no length to refuse up front; its size shows here.
    if (req.body.size() > kMaxBody)
        throw BadRequest(413, "the body is larger than " + std::to_string(kMaxBody) + " bytes");
    bool tooDeep = false;
    // Depth 65 is the first one refused. Returning false drops the value, and once the flag is set
    // everything after it is dropped too, so no deep tree is built.
    const json::parser_callback_t depthCheck = [&](int depth, json::parse_event_t, json&) {
        if (depth > kMaxBodyDepth) tooDeep = true;
        return !tooDeep;
    };
    json j = json::parse(req.body, depthCheck, false);
    // Has to come before the next check: a body cut off for its depth may also end up discarded
    // and would then be reported as not JSON.
    if (tooDeep) throw BadRequest(400, "the body nests deeper than 64 levels");
    if (j.is_discarded()) throw BadRequest(400, "the body is not JSON");
    return j;
}

json bodyObject(const httplib::Request& req) {
    json j = bodyJson(req);
    if (!j.is_object()) throw BadRequest(400, "the body must be a JSON object");
    return j;
}

// A body that may be left out: none is an empty object.
json optionalObject(const httplib::Request& req) {
    // Only a body of zero bytes counts as left out; one of blanks is parsed and refused.
    return req.body.empty() ? json::object() : bodyObject(req);
}

void onlyKeys(const json& j, std::initializer_list<const char*> known) {
    // Stops at the first unknown key and names it in the message.
    for (const auto& [key, value] : j.items()) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        if (!found) throw BadRequest(400, "unknown key \"" + key + "\"");
    }
}

long long intIn(const json& j, const char* key, long long lo, long long hi) {
    // A missing key makes at() throw the library's own exception, which guarded answers with 422.
    const json& v = j.at(key);
    // Both bounds are allowed values. 3.0 is refused, because a number written with a fraction is
    // stored as floating point.
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi)
        throw BadRequest(422, std::string(key) + ": an integer from " + std::to_string(lo) +
                                  " to " + std::to_string(hi));
    return v.get<long long>();
}

bool boolOf(const json& j, const char* key) {
    const json& v = j.at(key);
    // No conversion: 1 and "true" are refused.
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
    // A value that is no string is compared as an empty one and so normally ends in the refusal
    // that lists the choices.
    std::string s = v.is_string() ? v.get<std::string>() : "";
    for (const char* a : allowed)
        if (s == a) return s;
    // Never returns, which is why no return statement follows.
    notOneOf(key, allowed);
}

int numberIn(const httplib::Request& req, long long hi) {
    const std::string s = req.matches[1];
    // The length is tested first: ten digits always fit a long long, so stoll cannot overflow. The
    // route's first group must match digits only, and hi must fit an int for the cast below.
    if (s.size() > 10 || std::stoll(s) > hi) throw BadRequest(404, "no such document");
    return static_cast<int>(std::stoll(s));
}

}  // namespace kkt::bench
