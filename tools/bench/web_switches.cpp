// The routes that switch the rig: the printer, the USB cable, the FS's
// faults and conditions, a power cut and a fresh register.
#include <optional>

#include "tools/bench/web_request.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// Turns the JSON body into the one-line text that tools::parseFsFault reads, so that parser keeps
// the last word on what a fault is. For example {"command": 16, "effect": "delay", "value": 500}
// becomes "cmd=16,count=1,delay=500". A body that breaks a rule ends in BadRequest before a fault
// is returned.
tools::FsFault faultOf(const json& j) {
    onlyKeys(j, {"command", "effect", "value", "count"});
    if (!j.contains("effect")) throw BadRequest(422, "effect: required");
    const std::string effect = stringOf(
        j, "effect", {"error", "silent", "lost", "delay", "crc", "noise", "split", "truncate"});
    std::string text = "cmd=";
    // A missing command and the word "any" mean the same; otherwise the command must be a number
    // that fits one byte.
    if (!j.contains("command") || j["command"] == "any")
        text += "any";
    else
        text += std::to_string(intIn(j, "command", 0, 255));
    // A missing count means one time, not for ever: "all" has to be asked for by name. The inner
    // choice tells these two cases apart, as both skip the number.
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
    // The comparison is by content, since effect is a std::string. For silent, lost and crc no row
    // matches and range stays null, which is what tells the code below to refuse a value.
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
    // The parser may still refuse the text, and its own message then becomes the answer's.
    auto f = tools::parseFsFault(text, &error);
    if (!f) throw BadRequest(422, error);
    return *f;
}

}  // namespace

void installSwitchRoutes(GuardedServer& server, Bench& bench) {
    // The handlers copy this pointer and use it on later requests, so the bench must outlive the
    // server's routes.
    Bench* b = &bench;
    server.Post("/api/power-cut", guarded([b](const auto& req, auto& res) {
                    onlyKeys(optionalObject(req), {});
                    std::string error;
                    // A failure here is answered with 500, not 422, because the request was well
                    // formed and it was the rig that could not do it.
                    if (!b->powerCut(&error)) throw BadRequest(500, error);
                    sendJson(res, b->state());
                }));
    server.Post("/api/reset", guarded([b](const auto& req, auto& res) {
                    onlyKeys(optionalObject(req), {});
                    std::string error;
                    if (!b->reset(&error)) throw BadRequest(500, error);
                    sendJson(res, b->state());
                }));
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
                    // The fault is built in full before addFault is called, so a refused body adds
                    // nothing.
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
                    // These need three values: {"ofd_backlog": false} ends the backlog, while a
                    // body without the key leaves it as it is. The tests below ask whether a key
                    // was given, not whether it was true.
                    std::optional<bool> backlog, ack;
                    if (j.contains("memory")) memory = stateOf(j, "memory", kMemoryStates);
                    if (j.contains("days_left")) days = intIn(j, "days_left", 0, 3650);
                    if (j.contains("ofd_backlog")) backlog = boolOf(j, "ofd_backlog");
                    if (j.contains("ofd")) ofd = stringOf(j, "ofd", {"online", "offline"});
                    if (j.contains("ofd_ack")) ack = boolOf(j, "ofd_ack");
                    // The changes run in this fixed order, whatever the order of keys in the body.
                    // A request with both ofd and ofd_ack therefore switches the link first and
                    // acknowledges afterwards.
                    if (memory) b->setMemory(*memory);
                    if (days) b->setDaysLeft(static_cast<int>(*days));
                    if (backlog) b->setOfdBacklog(*backlog);
                    if (ofd) b->setOfdOnline(*ofd == "online");
                    // An acknowledgement is an action, not a setting, so false does the same as
                    // leaving the key out.
                    if (ack && *ack) b->acknowledgeOfd();
                    sendJson(res, b->fsState());
                }));
}

}  // namespace kkt::bench
