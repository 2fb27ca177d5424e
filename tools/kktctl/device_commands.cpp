// The register as a device: its status and its clock.
#include <ctime>
#include <optional>

#include "tools/kktctl/commands.h"
#include "tools/kktctl/documents_json.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using host::Register;
using nlohmann::json;

void status(Session& s) {
    Register& r = s.reg();
    json& f = s.out().fields();
    auto model = host::decodeModel(s.need(r.model(), "model data").data);
    if (model)
        f["model"] = {{"code", model->modelCode},
                      {"variant", model->variant},
                      {"name", model->name},
                      {"serial", model->serial},
                      {"version", model->version}};
    f["device_id"] = toHex(s.need(r.deviceId(), "device identity").data, false);
    // Tested here instead of going through need, so a register whose FS refuses the request still
    // gets its cash and clock reported; "fs" then carries the result code in place of the state.
    Outcome fs = r.fsStatus();
    if (auto st = fs.ok() ? host::decodeFsState(fs.data) : std::nullopt) {
        f["fs"] = {{"number", st->fsNumber},
                   {"phase", st->phase},
                   {"registered", st->phase >= 3},
                   {"open_document", st->openDocument},
                   {"warnings", st->warnings},
                   {"last_fd", st->lastFd},
                   {"last_document_time", st->lastDocumentTime}};
    } else {
        f["fs"] = {{"result", resultJson(fs.code)}};
    }
    // A null from shiftParamsJson leaves the "shift" key out, so a reader of the JSON must not
    // count on it being there.
    if (json shift = shiftParamsJson(r.shiftParams()); !shift.is_null()) f["shift"] = shift;
    if (auto cash = host::decodeCashRecord(s.need(r.cashRecord(), "cash record").data))
        f["cash"] = {{"in_drawer", host::amountText(cash->inDrawer)},
                     {"shift_in", host::amountText(static_cast<std::int64_t>(cash->shiftInSum))},
                     {"shift_out", host::amountText(static_cast<std::int64_t>(cash->shiftOutSum))}};
    Outcome clock = s.need(r.readClock(), "clock");
    // loadLe32 takes four bytes, so a shorter reply leaves "clock" out.
    if (clock.data.size() >= 4) f["clock"] = host::isoTime(loadLe32(clock.data));
}

// An empty set means --set was not given, and the clock is just read.
void clock(Session& s, const std::string& set) {
    std::int64_t t = 0;
    if (!set.empty()) {
        auto parsed = set == "now" ? std::optional<std::int64_t>(std::time(nullptr))
                                   : host::parseIsoTime(set);
        // setClock takes 32 unsigned bits, so the time must lie in 0 to 4294967295; a date before
        // 1970 parses to a negative number and is refused here, before the cast could wrap it.
        if (!parsed || *parsed < 0 || *parsed > 0xFFFFFFFFLL)
            throw InputError("--set: \"" + set + "\" is not an ISO time like 2026-12-18T10:30:00");
        t = *parsed;
        s.need(s.reg().setClock(static_cast<std::uint32_t>(t)), "set clock");
    }
    // Read back after setting too, so the time reported is the register's own and not the value
    // sent.
    Outcome o = s.need(s.reg().readClock(), "read clock");
    s.out().fields()["clock"] = host::isoTime(loadLe32(o.data));
}

}  // namespace

void addDeviceCommands(CLI::App& app, CommandLine& cl) {
    cl.on(app.add_subcommand("status", "model, device id, FS, shift, cash, clock"), status);
    auto* clk = app.add_subcommand("clock", "read the clock, or set it with --set");
    clk->add_option("--set", cl.clockSet, "ISO time (2026-12-18T10:30:00) or now");
    // The option is filled in when the command line is parsed, after this function has returned;
    // cl is therefore captured by reference and clockSet read when the command runs.
    cl.on(clk, [&cl](Session& s) { clock(s, cl.clockSet); });
}

}  // namespace kkt::kktctl
