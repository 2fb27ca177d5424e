/*
 * Assembles the bench's HTTP server: the body limit, the fallback answers for errors, and the
 * route groups, of which the event stream is defined here. Errors leave as JSON with a code and a
 * message, whether a route wrote them or the library refused the request. An event stream holds
 * one of the server's limited slots from its acceptance until the library releases the response.
 * Handlers keep pointers to the server and the bench, so both must outlive the serving.
 */
#include "tools/bench/web_api.h"

#include <chrono>

#include "tools/bench/web_request.h"

namespace kkt::bench {
namespace {

// The live view: server-sent events from the bench's hub, resumed after
// the last id the client saw.
void installEventRoutes(GuardedServer& server, Bench& bench) {
    Bench* b = &bench;
    GuardedServer* srv = &server;
    server.Get("/api/events", [b, srv](const httplib::Request& req, httplib::Response& res) {
        if (!srv->acquireStream()) {
            sendError(res, 503, "busy", "too many event streams are open");
            return;
        }
        // Without a usable id the client starts at the present and gets only what is published
        // from now on.
        std::uint64_t after = b->events().last();
        const std::string from = req.has_param("after") ? req.get_param_value("after")
                                                        : req.get_header_value("Last-Event-ID");
        // At most 19 digits are accepted: the largest such number still fits 64 bits, so stoull
        // cannot overflow.
        if (!from.empty() && from.size() < 20 &&
            from.find_first_not_of("0123456789") == std::string::npos)
            after = std::stoull(from);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [b, after](std::size_t, httplib::DataSink& sink) mutable {
                // The library calls this provider again and again; after is the lambda's own copy
                // and carries the position from one call to the next.
                bool lost = false;
                auto events = b->events().since(after, std::chrono::seconds(10), &lost);
                std::string out;
                // Sent ahead of the events and without an id line, so the client's last seen id
                // stays as it was.
                if (lost) out += "event: resync\ndata: {}\n\n";
                for (const auto& e : events) {
                    out += "id: " + std::to_string(e.id) + "\nevent: " + e.type +
                           "\ndata: " + e.data + "\n\n";
                    after = e.id;
                }
                // A line that starts with a colon is a comment in server-sent events: clients
                // ignore it, but the write keeps an idle stream in use.
                if (out.empty()) out = ": still here\n\n";
                if (b->events().stopped()) return false;
                return sink.write(out.data(), out.size());
            },
            [srv](bool) { srv->releaseStream(); });
    });
}

}  // namespace

void installRoutes(GuardedServer& server, Bench& bench, const std::string& webDir) {
    server.set_payload_max_length(kMaxBody);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A limit the guard reports overrides the status already set; the body is cleared so that
        // the text below is written for the new status.
        if (const int limit = GuardedServer::overLimit()) {
            res.status = limit;
            res.body.clear();
        }
        // Routes that called sendError already have their JSON body, and it must not be replaced.
        if (!res.body.empty()) return;
        const int s = res.status;
        // A status without a name of its own gets a built one: 416 becomes "http-416" with
        // "request refused".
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
    // Catches what guarded lets through, that is, exceptions other than BadRequest and the JSON
    // library's; the client learns no details.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            sendError(res, 500, "internal", "the bench failed on this request");
        });
    installPageRoutes(server, bench, webDir);
    installViewRoutes(server, bench);
    installSwitchRoutes(server, bench);
    installCommandRoutes(server, bench);
    installEventRoutes(server, bench);
}

}  // namespace kkt::bench
