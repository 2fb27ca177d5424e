// The routes that read the bench: state, FS, archive, the roll and its
// documents, the trace, the history, the export and the scenario.
#include <optional>

#include "tools/bench/web_request.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// The whole state, and the FS's: its state, its archive and the requests it got.
void installFsViews(GuardedServer& server, Bench* b) {
    server.Get("/api/state", guarded([b](auto&, auto& res) { sendJson(res, b->state()); }));
    server.Get("/api/fs", guarded([b](auto&, auto& res) { sendJson(res, b->fsState()); }));
    server.Get("/api/fs/archive", guarded([b](auto&, auto& res) { sendJson(res, b->archive()); }));
    // The number comes from the path's first group, and the pattern lets through digits alone.
    server.Get(R"(/api/fs/archive/(\d+))", guarded([b](const auto& req, auto& res) {
                   // The limit given to numberIn is the largest 32-bit unsigned value, so a number
                   // within it survives the cast unchanged.
                   auto e = b->archiveEntry(static_cast<std::uint32_t>(numberIn(req, 0xFFFFFFFF)));
                   if (!e) throw BadRequest(404, "no such document in the archive");
                   sendJson(res, *e);
               }));
    server.Get("/api/fs/log", guarded([b](auto&, auto& res) { sendJson(res, b->fsLog()); }));
}

// The roll: the documents printed, each as a picture, text, decoded commands
// or bytes, and the search among them.
void installRollViews(GuardedServer& server, Bench* b) {
    server.Get("/api/paper", guarded([b](auto&, auto& res) { sendJson(res, b->paper()); }));
    server.Get(R"(/api/paper/(\d+))", guarded([b](const auto& req, auto& res) {
                   // The limit of 1 << 30 keeps the roll's document numbers well inside an int.
                   auto e = b->paperEntry(numberIn(req, 1 << 30));
                   if (!e) throw BadRequest(404, "no such document on the roll");
                   sendJson(res, *e);
               }));
    server.Get(R"(/api/paper/(\d+)/png)", guarded([b](const auto& req, auto& res) {
                   auto png = b->paperPng(numberIn(req, 1 << 30));
                   if (!png) throw BadRequest(404, "no such document on the roll");
                   // The picture is copied by its begin and end, not as a C string, because PNG
                   // data holds zero bytes that would cut it short.
                   res.set_content(std::string(png->begin(), png->end()), "image/png");
                   // The body is the same either way; the parameter just adds the header that
                   // makes a browser save the picture instead of showing it.
                   if (req.has_param("download"))
                       res.set_header(
                           "Content-Disposition",
                           "attachment; filename=document-" + std::string(req.matches[1]) + ".png");
               }));
    // One route serves three forms of a document, and the second group of the pattern picks the
    // form. The pattern admits no fourth word, so the last branch can take escpos without testing
    // for it.
    server.Get(
        R"(/api/paper/(\d+)/(text|json|escpos))", guarded([b](const auto& req, auto& res) {
            const int n = numberIn(req, 1 << 30);
            const std::string kind = req.matches[2];
            const std::string file = "document-" + std::to_string(n);
            if (kind == "text") {
                // In each branch the document is looked up before the answer is touched, so a 404
                // leaves no download header behind.
                auto t = b->paperText(n);
                if (!t) throw BadRequest(404, "no such document on the roll");
                res.set_content(*t, "text/plain; charset=utf-8");
                res.set_header("Content-Disposition", "attachment; filename=" + file + ".txt");
            } else if (kind == "json") {
                // This is the same entry that the plain document route gives, but here it always
                // goes out as a file to save.
                auto e = b->paperEntry(n);
                if (!e) throw BadRequest(404, "no such document on the roll");
                sendJson(res, *e);
                res.set_header("Content-Disposition", "attachment; filename=" + file + ".json");
            } else {
                auto raw = b->paperRaw(n);
                if (!raw) throw BadRequest(404, "no such document on the roll");
                res.set_content(std::string(raw->begin(), raw->end()), "application/octet-stream");
                res.set_header("Content-Disposition", "attachment; filename=" + file + ".bin");
            }
        }));
    server.Delete("/api/paper", guarded([b](auto&, auto& res) {
                      b->clearRoll();
                      // The answer is the roll as it stands after clearing, so the client needs no
                      // second request to redraw it.
                      sendJson(res, b->paper());
                  }));
    server.Get(
        "/api/documents", guarded([b](const auto& req, auto& res) {
            // Stays empty when no number was asked for, which keeps "no filter" apart from a
            // search for document 0.
            std::optional<std::uint32_t> fd;
            // A missing parameter reads as an empty string, so leaving fd out and sending "fd="
            // come to the same.
            const std::string f = req.get_param_value("fd");
            if (!f.empty()) {
                // The order of these tests matters. At most ten characters, all digits, always fit
                // an unsigned long long, so std::stoull cannot throw; the digits test also stops
                // the signs, spaces and trailing letters it would accept. The last test then fits
                // the value to 32 bits: 4294967295 passes and 4294967296 gives 422.
                if (f.size() > 10 || f.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoull(f) > 0xFFFFFFFF)
                    throw BadRequest(422, "fd: a document number");
                fd = static_cast<std::uint32_t>(std::stoull(f));
            }
            // The type and text go on as they came, empty when they were not given.
            sendJson(res,
                     b->documents(req.get_param_value("type"), fd, req.get_param_value("text")));
        }));
}

// The session: the host link's trace, the history, the export and the scenario.
void installSessionViews(GuardedServer& server, Bench* b) {
    server.Get("/api/trace", guarded([b](auto&, auto& res) { sendJson(res, b->trace()); }));
    server.Get("/api/history", guarded([b](auto&, auto& res) { sendJson(res, b->history()); }));
    server.Get("/api/export", guarded([b](auto&, auto& res) {
                   res.set_content(b->exportArchive(), "application/x-tar");
                   res.set_header("Content-Disposition", "attachment; filename=kkt-session.tar");
               }));
    server.Get("/api/scenario", guarded([b](const auto& req, auto& res) {
                   sendJson(res, b->scenario());
                   // As with the picture, the parameter changes the header and not the body.
                   if (req.has_param("download"))
                       res.set_header("Content-Disposition",
                                      "attachment; filename=kkt-scenario.json");
               }));
    server.Delete("/api/scenario", guarded([b](auto&, auto& res) {
                      b->restartScenario();
                      // Read after the restart, so the client gets the new scenario and not the
                      // one just dropped.
                      sendJson(res, b->scenario());
                  }));
}

}  // namespace

// Each handler keeps the bench's address, so the bench must outlive the server's routes. No path
// fits two of the patterns, so the three calls may stand in any order.
void installViewRoutes(GuardedServer& server, Bench& bench) {
    installFsViews(server, &bench);
    installRollViews(server, &bench);
    installSessionViews(server, &bench);
}

}  // namespace kkt::bench
