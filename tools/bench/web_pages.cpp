// The page's files, and the bench as one static page.
#include <fstream>
#include <iterator>
#include <tuple>

#include "tools/bench/web_request.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// Reads the file anew for each request, so an edited page shows without a restart; no-cache makes
// the browser ask again before it reuses its copy. When the file does not open, res is left
// untouched and the caller writes the error.
bool sendFile(httplib::Response& res, const std::string& path, const char* type) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), type);
    res.set_header("Cache-Control", "no-cache");
    return true;
}

// Works byte by byte, which is fine for UTF-8 because the four replaced characters are ASCII and
// never occur inside a longer sequence. Single quotes pass unchanged, so attributes filled with
// this text must use double quotes.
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
    // One snapshot serves the pills and the fiscal storage list, so they agree with each other;
    // the roll, archive and history come from later calls. fs refers into st. Both are const, and
    // reading a missing key of a const json is undefined, so state() must supply each key used
    // here.
    const json st = b.state();
    const json& fs = st["fs"];
    std::string h =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>kkt bench "
        "(plain)</title><link rel=\"stylesheet\" href=\"/bench.css\"></head><body class=\"plain\">"
        "<header><h1>kkt bench</h1>";
    // Appends straight to h, so the order of the calls is the order on the page; a false second
    // argument adds the "bad" class.
    auto pill = [&](const std::string& text, bool good) {
        h += std::string("<span class=\"pill") + (good ? "" : " bad") + "\">" + htmlEscaped(text) +
             "</span> ";
    };
    pill(st["register_running"].get<bool>() ? "register running" : "register stopped",
         st["register_running"].get<bool>());
    pill(st["usb_attached"].get<bool>() ? "USB attached" : "USB pulled", st["usb_attached"]);
    pill("printer " + st["printer"].get<std::string>(), st["printer"] == "ready");
    // Good only while the storage reports no warnings at all, whatever its phase.
    pill("FS phase " + std::to_string(fs["phase"].get<int>()) + ", FD " +
             std::to_string(fs["last_document"].get<std::uint32_t>()),
         fs["warnings"] == 0);
    h += "</header><main><section><h2>Paper roll</h2>";
    // The number picks the image under /api/paper, which the browser fetches separately; the
    // heading shows the FD instead, or "no FD" where it is null.
    for (const auto& d : b.documents("", std::nullopt, "")) {
        const int n = d["number"];
        h += "<div class=\"doc\"><div class=\"doc-head\">" +
             (d["fd"].is_null() ? std::string("no FD")
                                : "FD " + std::to_string(d["fd"].get<int>())) +
             " · " + htmlEscaped(d["title"].get<std::string>()) + "</div><img src=\"/api/paper/" +
             std::to_string(n) + "/png" + tokenParam + "\" alt=\"document " + std::to_string(n) +
             "\"></div>";
    }
    h += "</section><section><h2>Fiscal storage</h2><dl>";
    // Strings are shown bare, since dump would put quotes around them; numbers, booleans and
    // nested values appear as JSON text.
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
    // These rows are the objects runInvocation stored, so its keys "time", "command", "outcome"
    // and "fd" must keep their names. A null fd leaves the cell empty.
    for (const auto& r : b.history())
        h += "<tr><td>" + htmlEscaped(r["time"].get<std::string>()) + "</td><td>" +
             htmlEscaped(r["command"].get<std::string>()) + "</td><td>" +
             htmlEscaped(r["outcome"].get<std::string>()) + "</td><td>" +
             (r["fd"].is_null() ? std::string() : htmlEscaped(r["fd"].dump())) + "</td></tr>";
    h += "</table></section></main></body></html>";
    return h;
}

}  // namespace

void installPageRoutes(GuardedServer& server, Bench& bench, const std::string& webDir) {
    Bench* b = &bench;
    GuardedServer* srv = &server;
    for (auto [path, file, type] :
         {std::tuple{"/", "index.html", "text/html; charset=utf-8"},
          std::tuple{"/bench.js", "bench.js", "text/javascript; charset=utf-8"},
          std::tuple{"/bench.css", "bench.css", "text/css; charset=utf-8"}}) {
        // The handler runs long after this loop, so it captures its own strings; structured
        // bindings themselves cannot be captured portably before C++20.
        const std::string full = webDir + "/" + file;
        const std::string t = type;
        server.Get(path, [full, t](const httplib::Request&, httplib::Response& res) {
            if (!sendFile(res, full, t.c_str()))
                sendError(res, 500, "no-page", "the page is missing: " + full);
        });
    }
    // Built afresh for each request, so reloading is the way to see a newer state.
    server.Get("/plain", [b, srv](const httplib::Request&, httplib::Response& res) {
        // An img element cannot send a header of its own, so the token travels in the image
        // addresses; with no token set, nothing is appended.
        const std::string token = srv->options().token;
        res.set_content(plainPage(*b, token.empty() ? "" : "?token=" + token),
                        "text/html; charset=utf-8");
    });
}

}  // namespace kkt::bench
