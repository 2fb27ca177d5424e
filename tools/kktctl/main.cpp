// kktctl: drives the register over its host port from the command line, one
// command per job (status, shift open, receipt FILE, ...), plus raw frames.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "platform/platform.h"
#include "tools/hostclient/kkthost.h"
#include "tools/kktctl/documents_json.h"

namespace {

using kkt::Bytes;
using kkt::host::Outcome;
using kkt::host::Register;
using kkt::host::Status;
using kkt::kktctl::InputError;
using nlohmann::json;

// Exit codes, also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitNoAnswer = 4;
constexpr int kExitBadAnswer = 5;
constexpr int kExitSignedNotPrinted = 6;
constexpr int kExitOutcomeUnknown = 7;
constexpr int kExitPortBusy = 8;

constexpr std::size_t kMaxRequestData = kkt::host::kMaxRequestData;

constexpr const char* kExitHelp =
    "exit codes: 0 done; 1 refused by the register (result code not 0), nothing\n"
    "signed; 2 bad input, nothing sent; 3 the port cannot be opened or failed; 4 no\n"
    "answer; 5 a reply that is not a valid frame; 6 signed by the FS but not printed\n"
    "(fiscal: never repeat it; kktctl copy N prints it); 7 a finish got no answer:\n"
    "the outcome is unknown (kktctl last shows the last signed document); 8 port busy:\n"
    "another program holds the port";

struct Options {
    std::string port;
    int timeoutMs = 0;  // 0: the register's own time for the command, and a margin
    std::uint32_t id = 0;
    bool json = false;
    bool trace = false;
    int cashier = 20;
    std::uint32_t password = 30;
};

// What a command prints: human lines by default, one JSON object with --json.
class Output {
  public:
    explicit Output(bool asJson) : json_(asJson) {}
    json& fields() { return obj_; }
    void line(const std::string& text) {
        if (!json_) std::printf("%s\n", text.c_str());
    }
    void finish() {
        if (json_) {
            std::printf("%s\n", obj_.dump().c_str());
            return;
        }
        printHuman(obj_, "");
    }

  private:
    static void printHuman(const json& j, const std::string& prefix) {
        for (const auto& [key, value] : j.items()) {
            const std::string name = prefix.empty() ? key : prefix + "." + key;
            if (value.is_object()) {
                printHuman(value, name);
            } else if (value.is_array() && !value.empty() && value.front().is_object()) {
                for (std::size_t i = 0; i < value.size(); ++i)
                    printHuman(value[i], name + "[" + std::to_string(i + 1) + "]");
            } else {
                std::printf(
                    "%-22s %s\n", name.c_str(),
                    value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
            }
        }
    }
    bool json_;
    json obj_ = json::object();
};

json resultJson(std::uint16_t code) {
    kkt::ResultCodeInfo info = kkt::describeResult(code);
    json r = {
        {"code", code}, {"name", std::string(info.name)}, {"meaning", std::string(info.meaning)}};
    if (code > 1280 && code <= 1341) {
        const auto n = static_cast<std::uint8_t>(code - 1280);
        r["fs_error"] = n;
        r["name"] = "FsError" + std::to_string(n);
        const std::string_view m = kkt::host::fsErrorMeaning(n);
        if (!m.empty()) r["meaning"] = std::string(m);
    }
    return r;
}

std::string resultText(std::uint16_t code) {
    return kkt::host::describeResult(code);
}

// A failed step: the transport or the register's refusal, as an exit code.
struct Failure {
    int exitCode;
    std::string kind;
    std::string message;
    std::optional<std::uint16_t> code;
};

Failure failureOf(const Outcome& o, const std::string& step, const std::string& port) {
    if (o.replied())
        return {kExitRefused, "refused", step + " refused: " + resultText(o.code), o.code};
    switch (o.status) {
        case Status::NoAnswer:
            return {kExitNoAnswer, "no-answer",
                    step + ": the register is not answering on " + port +
                        " (the link is up, no reply came in time)",
                    std::nullopt};
        case Status::Incomplete:
        case Status::BadCrc:
        case Status::BadPayload:
        case Status::Noise:
            return {kExitBadAnswer, "bad-answer", step + ": " + o.error, std::nullopt};
        case Status::BadRequest:
            return {kExitUsage, "bad-request", step + ": " + o.error, std::nullopt};
        case Status::PortBusy:
            return {kExitPortBusy, "port-busy", step + ": " + port + ": " + o.error, std::nullopt};
        default:
            return {kExitPort, "port", step + ": " + port + ": " + o.error, std::nullopt};
    }
}

struct Stop {
    Failure failure;
};

class Session {
  public:
    Session(const Options& o, Output& out) : opts_(o), out_(out) {}

    Register& reg() {
        if (!reg_) {
            std::string error;
            Status why = Status::Ok;
            auto client = kkt::host::HostClient::open(opts_.port, &error, &why);
            if (why == Status::PortBusy)
                throw Stop{{kExitPortBusy, "port-busy", opts_.port + ": " + error, {}}};
            if (!client)
                throw Stop{{kExitPort, "port", "cannot open " + opts_.port + ": " + error, {}}};
            if (opts_.trace)
                client->setTrace([](const kkt::host::TraceEvent& e) {
                    std::fprintf(stderr, "%s\n", kkt::host::formatTrace(e).c_str());
                });
            reg_.emplace(
                std::move(*client),
                kkt::host::Login{static_cast<std::uint8_t>(opts_.cashier), opts_.password});
            reg_->setAnswerTimeMs(opts_.timeoutMs);
        }
        return *reg_;
    }

    // The outcome when the register said 0; otherwise the command stops.
    Outcome need(const Outcome& o, const std::string& step) {
        if (!o.ok()) throw Stop{failureOf(o, step, opts_.port)};
        return o;
    }

    // Sends a raw command with the chosen time-out and id.
    Outcome raw(std::uint16_t code, const Bytes& data) {
        Register& r = reg();
        int t = opts_.timeoutMs > 0 ? opts_.timeoutMs : kkt::host::answerTimeMs(code);
        auto reply = r.client().call(code, data, opts_.id, t);
        Outcome o;
        if (reply) {
            o.code = reply->code;
            o.data = reply->data;
            lastId = reply->id;
            lastFrame = reply->frame;
        } else {
            o.status = r.client().lastStatus();
            o.error = r.client().lastError();
        }
        return o;
    }
    std::uint32_t lastId = 0;
    Bytes lastFrame;

    Output& out() { return out_; }
    const Options& opts() const { return opts_; }

  private:
    const Options& opts_;
    Output& out_;
    std::optional<Register> reg_;
};

std::string readInput(const std::string& file) {
    if (file == "-") {
        std::stringstream s;
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json documentJson(const kkt::host::DocumentDone& d, const char* numberName) {
    return {{numberName, d.number}, {"fd", d.fd}, {"fiscal_sign", d.fiscalSign}};
}

// ---- commands ---------------------------------------------------------------------

void status(Session& s) {
    Register& r = s.reg();
    json& f = s.out().fields();
    auto model = kkt::host::decodeModel(s.need(r.model(), "model data").data);
    if (model)
        f["model"] = {{"code", model->modelCode},
                      {"variant", model->variant},
                      {"name", model->name},
                      {"serial", model->serial},
                      {"version", model->version}};
    f["device_id"] = kkt::toHex(s.need(r.deviceId(), "device identity").data, false);
    Outcome fs = r.fsStatus();
    if (auto st = fs.ok() ? kkt::host::decodeFsState(fs.data) : std::nullopt) {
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
    Outcome shift = r.shiftParams();
    if (shift.ok() && shift.data.size() >= 5)
        f["shift"] = {{"open", shift.data[0] != 0},
                      {"number", kkt::loadLe16(shift.data, 1)},
                      {"receipts", kkt::loadLe16(shift.data, 3)}};
    if (auto cash = kkt::host::decodeCashRecord(s.need(r.cashRecord(), "cash record").data))
        f["cash"] = {
            {"in_drawer", kkt::host::amountText(cash->inDrawer)},
            {"shift_in", kkt::host::amountText(static_cast<std::int64_t>(cash->shiftInSum))},
            {"shift_out", kkt::host::amountText(static_cast<std::int64_t>(cash->shiftOutSum))}};
    Outcome clock = s.need(r.readClock(), "clock");
    if (clock.data.size() >= 4) f["clock"] = kkt::host::isoTime(kkt::loadLe32(clock.data));
}

void clock(Session& s, const std::string& set) {
    std::int64_t t = 0;
    if (!set.empty()) {
        auto parsed = set == "now" ? std::optional<std::int64_t>(std::time(nullptr))
                                   : kkt::host::parseIsoTime(set);
        if (!parsed || *parsed < 0 || *parsed > 0xFFFFFFFFLL)
            throw InputError("--set: \"" + set + "\" is not an ISO time like 2026-12-18T10:30:00");
        t = *parsed;
        s.need(s.reg().setClock(static_cast<std::uint32_t>(t)), "set clock");
    }
    Outcome o = s.need(s.reg().readClock(), "read clock");
    s.out().fields()["clock"] = kkt::host::isoTime(kkt::loadLe32(o.data));
}

std::string paddedText(const Bytes& b, std::size_t at, std::size_t size) {
    std::string t(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
    t.resize(std::min(t.size(), t.find('\0')));
    return kkt::cp866ToUtf8(t);
}

void cashierList(Session& s) {
    json list = json::array();
    for (std::uint8_t n = 1; n <= 20; ++n) {
        Outcome o = s.reg().readCashier(n);
        if (!o.replied()) s.need(o, "read cashier " + std::to_string(n));
        if (!o.ok() || o.data.size() < 345) continue;
        if (kkt::loadLe32(o.data, 1) == 0 && o.data[13] == 0) continue;  // empty slot
        list.push_back({{"number", n},
                        {"rights", kkt::loadLe32(o.data, 1)},
                        {"name", paddedText(o.data, 13, 256)},
                        {"short_name", paddedText(o.data, 269, 32)},
                        {"inn", paddedText(o.data, 333, 12)}});
    }
    s.out().fields()["cashiers"] = list;
}

struct CashierArgs {
    int number = 0;
    std::string name, shortName, inn;
    std::uint32_t password = 0;
    std::uint32_t rights = 0;
};

void cashierWrite(Session& s, const CashierArgs& a) {
    auto field = [](const std::string& utf8, std::size_t max, const char* what) {
        std::string t = kkt::utf8ToCp866(utf8);
        if (t.size() > max)
            throw InputError(std::string(what) + ": too long, at most " + std::to_string(max) +
                             " characters");
        return t;
    };
    const std::string name = field(a.name, 255, "--name");
    const std::string shortName =
        field(a.shortName.empty() ? a.name : a.shortName, 31, "--short-name");
    const std::string inn = field(a.inn, 12, "--inn");
    Bytes rec(345, 0);
    kkt::ByteWriter head;
    head.u8(static_cast<std::uint8_t>(a.number)).u32(a.rights).u32(a.password);
    std::copy(head.data().begin(), head.data().end(), rec.begin());
    auto put = [&](std::size_t at, const std::string& t) {
        std::copy(t.begin(), t.end(), rec.begin() + static_cast<long>(at));
    };
    put(13, name);
    put(269, shortName);
    put(301, std::to_string(a.password));
    put(333, inn);
    s.need(s.reg().writeCashier(rec), "write cashier");
    s.out().fields()["cashier"] = a.number;
}

// Setting values as hex ("0x0102") or text.
Bytes settingValue(const std::string& v) {
    if (v.rfind("0x", 0) == 0) {
        auto b = kkt::parseHex(v.substr(2));
        if (!b || b->empty() || v.size() % 2 != 0) throw InputError("VALUE: bad hex " + v);
        return *b;
    }
    if (v.empty()) throw InputError("VALUE: must not be empty");
    return kkt::toBytes(kkt::utf8ToCp866(v));
}

void settingRead(Session& s, bool printer, int number) {
    Outcome o = s.need(printer ? s.reg().readPrinterSetting(static_cast<std::uint8_t>(number))
                               : s.reg().readSetting(static_cast<std::uint8_t>(number)),
                       "read setting");
    json& f = s.out().fields();
    f["setting"] = number;
    f["hex"] = kkt::toHex(o.data, false);
    bool printable = true;
    for (auto b : o.data) printable = printable && (b >= 0x20 || b == 0);
    if (printable) f["text"] = kkt::cp866ToUtf8(kkt::asText(o.data));
}

void settingWrite(Session& s, bool printer, int number, const std::string& value) {
    Bytes v = settingValue(value);
    s.need(printer ? s.reg().writePrinterSetting(static_cast<std::uint8_t>(number), v)
                   : s.reg().writeSetting(static_cast<std::uint8_t>(number), v),
           "write setting");
    s.out().fields()["setting"] = number;
}

void serial(Session& s, const std::string& digits) {
    if (digits.empty() || digits.size() > 20 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        throw InputError("SERIAL: must be 1 to 20 decimal digits");
    s.need(s.reg().writeSerial(digits), "write serial number");
    s.out().fields()["serial"] = digits;
}

// A signed document the printer failed on: fiscal, reported with its FD
// number and fiscal sign, never cancelled.
[[noreturn]] void signedNotPrinted(Session& s, const std::string& name, const Outcome& o,
                                   json fields) {
    const std::uint32_t fd = fields.value("fd", 0u);
    fields["signed"] = true;
    fields["printed"] = false;
    s.out().fields() = fields;
    throw Stop{{kExitSignedNotPrinted, "signed-not-printed",
                name + " signed by the FS, but the register reported " + resultText(o.code) +
                    ": FD " + std::to_string(fd) +
                    ". It is fiscal: do not repeat it. Once the printer is ready, print a copy "
                    "(command 261: kktctl copy " +
                    std::to_string(fd) + ")",
                o.code}};
}

// Runs begin, the steps, then the finish. A refusal leaves an unsigned
// document: it is cancelled. No answer cancels nothing (the register may
// still be working), and a finish with no answer may have been signed.
// describe reads the FD number from a finish's reply; a printer code with it
// means signed, and so does any code with it where anyCodeSigned (the
// registration finish reports a failed read-back or print that way).
template <typename Finish>
Outcome document(Session& s, const std::string& name, std::uint16_t beginCode, const Outcome& begun,
                 const std::vector<kkt::kktctl::Step>& steps, Finish finish,
                 const std::function<json(const Outcome&)>& describe = {},
                 bool anyCodeSigned = false) {
    s.need(begun, name + ": begin (" + std::to_string(beginCode) + ")");
    try {
        for (const auto& step : steps) {
            s.out().line("  " + step.what);
            s.need(s.reg().call(step.code, step.data),
                   name + ": " + step.what + " (" + std::to_string(step.code) + ")");
        }
    } catch (Stop& stop) {
        if (stop.failure.exitCode == kExitRefused) {
            Outcome c = s.reg().cancel();
            stop.failure.message += c.ok() ? "; the document was cancelled, nothing was signed"
                                           : "; cancelling it failed too: " + resultText(c.code);
        } else {
            stop.failure.message +=
                "; nothing was signed (the finish was not sent); the register may still hold "
                "the open document (kktctl status shows it)";
        }
        throw;
    }
    const Outcome done = finish();
    if (done.ok()) return done;
    const bool printerCode = done.code == kkt::code(kkt::ResultCode::PrinterNotAvailable) ||
                             done.code == kkt::code(kkt::ResultCode::PrinterPaperEnd);
    const json fields = describe && done.replied() ? describe(done) : json();
    if ((printerCode || anyCodeSigned) && fields.is_object() && fields.value("fd", 0u) != 0)
        signedNotPrinted(s, name, done, fields);
    Failure f = failureOf(done, name + ": finish", s.opts().port);
    if (!done.replied()) {
        f.exitCode = kExitOutcomeUnknown;
        f.kind = "outcome-unknown";
        f.message += "; the outcome is unknown: the FS may have signed the " + name +
                     ". Do not repeat it before you know: kktctl last shows the last document "
                     "the FS signed, kktctl status whether a document is open";
        throw Stop{f};
    }
    // The FS refused to sign: nothing fiscal happened.
    Outcome c = s.reg().cancel();
    f.message += c.ok() ? "; the document was cancelled, nothing was signed"
                        : "; nothing was signed; cancelling failed: " + resultText(c.code);
    throw Stop{f};
}

// The FD number and fiscal sign at the start of a finish's reply.
json signedJson(const Outcome& o) {
    if (o.data.size() < 8) return json();
    return {{"fd", kkt::loadLe32(o.data, 0)}, {"fiscal_sign", kkt::loadLe32(o.data, 4)}};
}

void registration(Session& s, const std::string& file, bool again) {
    auto plan = kkt::kktctl::planRegistration(kkt::kktctl::parseJson(readInput(file), file), again);
    Register& r = s.reg();
    Outcome done = document(
        s, again ? "re-registration" : "registration", 162, r.beginRegistration(again),
        {{"registration data", 7, plan.data}}, [&] { return r.finishRegistration(plan.block); },
        signedJson, true);
    if (json f = signedJson(done); f.is_object()) s.out().fields() = f;
}

json shiftJson(const Outcome& o) {
    auto d = kkt::host::decodeDocumentDone(o.data);
    return d ? documentJson(*d, "shift") : json();
}

void shift(Session& s, bool open) {
    Register& r = s.reg();
    const std::uint16_t b = open ? 17 : 19;
    Outcome done = document(
        s, open ? "shift opening" : "shift closing", b, r.begin(b), {},
        [&] { return r.finish(open ? 18 : 20); }, shiftJson);
    if (json f = shiftJson(done); f.is_object()) s.out().fields() = f;
}

json reportJson(const Outcome& o) {
    auto d = kkt::host::decodeReportDone(o.data);
    if (!d) return json();
    return {{"fd", d->fd},
            {"fiscal_sign", d->fiscalSign},
            {"unsent", d->unsent},
            {"first_unsent_date", d->firstUnsentDate}};
}

// The settlement-state report, then the shift's counters as the register
// keeps them: the shift, its receipts and the cash moved.
void settlementReport(Session& s) {
    Register& r = s.reg();
    Outcome done = document(
        s, "settlement-state report", 24, r.begin(24), {}, [&] { return r.finish(25); },
        reportJson);
    json f = reportJson(done);
    if (!f.is_object()) f = json::object();
    Outcome shift = r.shiftParams();
    if (shift.ok() && shift.data.size() >= 5)
        f["shift"] = {{"open", shift.data[0] != 0},
                      {"number", kkt::loadLe16(shift.data, 1)},
                      {"receipts", kkt::loadLe16(shift.data, 3)}};
    Outcome totals = r.totals(0);
    if (auto t = totals.ok() ? kkt::host::decodeTotals(totals.data) : std::nullopt) {
        auto money = [](std::uint64_t v) {
            return kkt::host::amountText(static_cast<std::int64_t>(v));
        };
        auto kind = [&](const kkt::host::OperationTotals& o) {
            return json{{"count", o.count},
                        {"sum", money(o.total)},
                        {"cash", money(o.cash)},
                        {"cashless", money(o.cashless)},
                        {"prepayment", money(o.prepayment)},
                        {"credit", money(o.credit)},
                        {"other", money(o.other)}};
        };
        f["totals"] = {{"receipts", t->receipts},
                       {"sale", kind(t->sale)},
                       {"sale_refund", kind(t->saleReturn)},
                       {"expense", kind(t->expense)},
                       {"expense_refund", kind(t->expenseReturn)},
                       {"corrections", t->corrections}};
    }
    Outcome cash = r.cashRecord();
    if (auto c = cash.ok() ? kkt::host::decodeCashRecord(cash.data) : std::nullopt)
        f["cash"] = {{"deposits", c->shiftInCount},
                     {"deposited", kkt::host::amountText(static_cast<std::int64_t>(c->shiftInSum))},
                     {"payouts", c->shiftOutCount},
                     {"paid_out", kkt::host::amountText(static_cast<std::int64_t>(c->shiftOutSum))},
                     {"in_drawer", kkt::host::amountText(c->inDrawer)}};
    s.out().fields() = f;
}

void receipt(Session& s, const std::string& file, bool correction) {
    auto plan = kkt::kktctl::planReceipt(kkt::kktctl::parseJson(readInput(file), file), correction);
    using kkt::host::SaleState;
    const std::string name = correction ? "correction" : "receipt";
    kkt::host::Sale sale =
        s.reg().sell(plan, [&](const kkt::host::Step& step) { s.out().line("  " + step.what); });
    json& f = s.out().fields();
    if (sale.state == SaleState::Done || sale.state == SaleState::SignedNotPrinted) {
        f = documentJson(sale.document, "receipt");
        f["total"] = kkt::host::amountText(plan.total);
        if (plan.change > 0) {
            f["change"] = kkt::host::amountText(plan.change);
            f["change_printed"] = sale.changePrinted;
        }
    }
    switch (sale.state) {
        case SaleState::Done:
            return;
        case SaleState::SignedNotPrinted:
            f["signed"] = true;
            f["printed"] = false;
            throw Stop{{kExitSignedNotPrinted, "signed-not-printed", name + ": " + sale.message(),
                        sale.outcome.code}};
        case SaleState::Refused:
            throw Stop{{kExitRefused, "refused", name + ": " + sale.message(), sale.outcome.code}};
        case SaleState::Stopped: {
            Failure fl = failureOf(sale.outcome, name, s.opts().port);
            throw Stop{{fl.exitCode, fl.kind, name + ": " + sale.message(), {}}};
        }
        case SaleState::Unknown:
            throw Stop{{kExitOutcomeUnknown, "outcome-unknown", name + ": " + sale.message(), {}}};
    }
}

void cash(Session& s, bool in, const std::string& amount) {
    auto kopecks = kkt::host::parseAmount(amount);
    if (!kopecks || *kopecks == 0)
        throw InputError("AMOUNT: \"" + amount + "\" is not an amount in roubles like 12.50");
    auto k = static_cast<std::uint64_t>(*kopecks);
    s.need(in ? s.reg().cashIn(k) : s.reg().cashOut(k), in ? "cash in" : "cash out");
    s.out().fields()["amount"] = kkt::host::amountText(*kopecks);
    if (auto rec = kkt::host::decodeCashRecord(s.need(s.reg().cashRecord(), "cash record").data))
        s.out().fields()["in_drawer"] = kkt::host::amountText(rec->inDrawer);
}

std::uint32_t documentNumber(long long n) {
    if (n < 1 || n > 0x7FFFFFFF) throw InputError("N: the document number must be 1 or more");
    return static_cast<std::uint32_t>(n);
}

// An archived document: its type, the OFD-receipt flag, then date-time, FD
// number and fiscal sign; receipts add the settlement kind and the total.
void archiveFields(const Bytes& data, json& f) {
    if (data.size() < 15) return;
    kkt::ByteView d(data);
    f["type"] = d[0];
    f["ofd_receipt"] = d[1] != 0;
    f["time"] = kkt::host::fsDateTimeText(d.subspan(2, 5));
    f["fiscal_sign"] = kkt::loadLe32(d, 11);
    const std::uint8_t type = d[0];
    if ((type == 3 || type == 4 || type == 31 || type == 41) && d.size() >= 21) {
        std::uint64_t total = 0;
        for (int i = 4; i >= 0; --i) total = (total << 8) | d[16 + static_cast<std::size_t>(i)];
        f["kind"] = d[15];
        f["total"] = kkt::host::amountText(static_cast<std::int64_t>(total));
    }
}

void archive(Session& s, long long n, bool ofd, bool asData) {
    const std::uint32_t fd = documentNumber(n);
    const bool data = asData;  // else printed
    Outcome o = s.need(s.reg().archive(fd, data ? 0 : 1, ofd), "archive " + std::to_string(fd));
    json& f = s.out().fields();
    f["fd"] = fd;
    if (!data) {
        f["printed"] = true;
        return;
    }
    f["data"] = kkt::toHex(o.data, false);
    if (!ofd) archiveFields(o.data, f);
}

// The top-level items of a document's TLV data: tag and value in hex, and
// the texts among them (names, addresses, numbers) as text.
json tlvItems(const Bytes& data) {
    static constexpr std::array kTextTags = {1008, 1009, 1018, 1021, 1037, 1041, 1046,
                                             1048, 1060, 1117, 1179, 1187, 1203};
    json items = json::array();
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const std::uint16_t tag = kkt::loadLe16(data, at);
        const std::size_t len = kkt::loadLe16(data, at + 2);
        if (at + 4 + len > data.size()) break;
        const Bytes value(data.begin() + static_cast<long>(at + 4),
                          data.begin() + static_cast<long>(at + 4 + len));
        json item = {{"tag", tag}, {"hex", kkt::toHex(value, false)}};
        if (std::find(kTextTags.begin(), kTextTags.end(), tag) != kTextTags.end())
            item["text"] = kkt::cp866ToUtf8(kkt::asText(value));
        items.push_back(item);
        at += 4 + len;
    }
    return items;
}

// The last document the FS signed, read back in full: what to look at when a
// finish got no answer.
void lastDocument(Session& s) {
    Outcome st = s.need(s.reg().fsStatus(), "FS status");
    auto fs = kkt::host::decodeFsState(st.data);
    if (!fs) throw Stop{{kExitBadAnswer, "bad-answer", "FS status: a reply too short", {}}};
    json& f = s.out().fields();
    f["open_document"] = fs->openDocument;
    f["fd"] = fs->lastFd;
    if (fs->lastFd == 0) {
        f["signed"] = false;
        return;
    }
    Outcome o = s.need(s.reg().archive(fs->lastFd, 0), "archive " + std::to_string(fs->lastFd));
    archiveFields(o.data, f);
    Outcome tlv = s.reg().documentTlv(fs->lastFd);
    if (tlv.ok())
        f["tlv"] = tlvItems(tlv.data);
    else
        f["tlv_error"] = tlv.replied() ? resultText(tlv.code) : tlv.error;
}

void copyDocument(Session& s, long long n) {
    const std::uint32_t fd = documentNumber(n);
    s.need(s.reg().copy(fd), "copy of " + std::to_string(fd));
    s.out().fields()["copied"] = fd;
}

void fsClose(Session& s, const std::string& regNumber) {
    if (regNumber.size() < 16 || regNumber.size() > 20 ||
        regNumber.find_first_not_of("0123456789") != std::string::npos)
        throw InputError("REG_NUMBER: must be 16 to 20 digits");
    Register& r = s.reg();
    Outcome done = document(
        s, "FS closing", 4, r.begin(4), {}, [&] { return r.finishFsClose(regNumber); }, signedJson);
    if (json f = signedJson(done); f.is_object()) s.out().fields() = f;
}

struct PrintArgs {
    std::string text, qr, barcode, image;
    int barcodeKind = 4;  // CODE128
    std::string align = "left";
    bool bold = false, big = false, cut = false;
};

void print(Session& s, const PrintArgs& a) {
    const std::uint8_t align = a.align == "centre" || a.align == "center" ? 1
                               : a.align == "right"                       ? 2
                                                                          : 0;
    // A PBM (P4) picture: its rows are the printer's rows, one bit a dot.
    // Checked before anything prints.
    unsigned w = 0, h = 0;
    std::string rows;
    if (!a.image.empty()) {
        std::istringstream in(readInput(a.image));
        std::string magic;
        in >> magic >> w >> h;
        in.get();
        if (magic != "P4" || w == 0 || h == 0 || w > 576 || h > 2000)
            throw InputError("--image: must be a binary PBM (P4) at most 576 dots wide");
        rows.assign(std::istreambuf_iterator<char>(in), {});
        if (rows.size() < (w + 7) / 8 * h) throw InputError("--image: the picture is cut short");
        rows.resize((w + 7) / 8 * h);
    }
    if (a.text.empty() && a.qr.empty() && a.barcode.empty() && a.image.empty())
        throw InputError("print: give --text, --qr, --barcode or --image");
    // The parts print in this order; only the last one cuts.
    const int parts = !a.text.empty() + !a.qr.empty() + !a.barcode.empty() + !rows.empty();
    int done = 0;
    auto flagsFor = [&](std::uint8_t base) {
        ++done;
        return static_cast<std::uint8_t>(base | (a.cut && done == parts ? 0x10 : 0));
    };
    if (!a.text.empty()) {
        const auto style = flagsFor(static_cast<std::uint8_t>((a.bold ? 1 : 0) | (a.big ? 8 : 0)));
        s.need(s.reg().printText(kkt::utf8ToCp866(a.text), align, style), "print text");
    }
    if (!a.qr.empty()) s.need(s.reg().printQr(a.qr, flagsFor(align)), "print QR code");
    if (!a.barcode.empty())
        s.need(s.reg().printBarcode(static_cast<std::uint8_t>(a.barcodeKind), a.barcode,
                                    flagsFor(align)),
               "print barcode");
    if (!rows.empty())
        s.need(s.reg().printImage(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                  kkt::asBytes(rows), flagsFor(align)),
               "print image");
    s.out().fields()["printed"] = done;
}

void rawCommand(Session& s, const std::string& codeText, const std::vector<std::string>& hexWords,
                bool resend) {
    Outcome o;
    if (resend) {
        auto reply = s.reg().client().resend(s.opts().timeoutMs > 0 ? s.opts().timeoutMs : 20000);
        if (reply) {
            o.code = reply->code;
            o.data = reply->data;
            s.lastId = reply->id;
            s.lastFrame = reply->frame;
        } else {
            o.status = s.reg().client().lastStatus();
            o.error = s.reg().client().lastError();
        }
    } else {
        std::size_t used = 0;
        unsigned long code = 0;
        try {
            code = std::stoul(codeText, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != codeText.size() || code > 0xFFFF)
            throw InputError("CODE: bad command code " + codeText);
        std::string hex;
        for (const auto& w : hexWords) hex += w;
        auto bytes = kkt::parseHex(hex);
        if (!bytes || hex.size() % 2 != 0) throw InputError("HEXDATA: bad hex data " + hex);
        if (bytes->size() > kMaxRequestData)
            std::fprintf(stderr,
                         "kktctl: warning: %zu data bytes; the register takes at most %zu\n",
                         bytes->size(), kMaxRequestData);
        o = s.raw(static_cast<std::uint16_t>(code), *bytes);
    }
    if (!o.replied()) throw Stop{failureOf(o, "raw", s.opts().port)};
    json& f = s.out().fields();
    f["result"] = resultJson(o.code);
    f["id"] = s.lastId;
    f["data"] = kkt::toHex(o.data, false);
    f["frame"] = kkt::toHex(s.lastFrame, false);
    if (o.code != 0) throw Stop{{kExitRefused, "refused", "", o.code}};
}

int reportFailure(const Failure& f, bool asJson, Output& out) {
    if (asJson) {
        json j = out.fields();
        if (j.is_null() || !j.is_object()) j = json::object();
        if (f.kind != "refused" || !f.message.empty()) {
            j["error"] = f.kind;
            j["message"] = f.message;
        }
        if (f.code) j["result"] = resultJson(*f.code);
        std::printf("%s\n", j.dump().c_str());
        std::fflush(stdout);
    } else if (f.kind == "refused" && f.message.empty()) {
        out.finish();  // raw: show the reply
    }
    if (!f.message.empty()) std::fprintf(stderr, "kktctl: %s\n", f.message.c_str());
    return f.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool wantJson = false;
    for (int i = 1; i < argc; ++i) wantJson = wantJson || std::string(argv[i]) == "--json";
    Output out(wantJson);

    CLI::App app{"kktctl: drives the register over its host port"};
    app.footer(kExitHelp);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--port", o.port,
                   "the register's port (default $KKT_ROOT/host/ttyUSB, else /dev/ttyACM0)");
    app.add_option("--timeout", o.timeoutMs, "ms to wait for a reply (default: per command)")
        ->check(CLI::Range(1, 3600000));
    app.add_option("--id", o.id, "transaction id of raw (default 0: the register picks one)");
    app.add_flag("--json", o.json, "print one JSON object");
    app.add_flag("--trace", o.trace, "every frame in hex on stderr");
    app.add_option("--cashier", o.cashier, "cashier number of the login (default 20)")
        ->check(CLI::Range(1, 255));
    app.add_option("--password", o.password, "password of the login (default 30)");

    std::function<void(Session&)> run;
    auto on = [&](CLI::App* sub, std::function<void(Session&)> fn) {
        sub->callback([&run, fn] { run = fn; });
    };

    on(app.add_subcommand("status", "model, device id, FS, shift, cash, clock"), status);
    static std::string clockSet;
    auto* clk = app.add_subcommand("clock", "read the clock, or set it with --set");
    clk->add_option("--set", clockSet, "ISO time (2026-12-18T10:30:00) or now");
    on(clk, [](Session& s) { clock(s, clockSet); });

    auto* cashier = app.add_subcommand("cashier", "cashier records")->require_subcommand(1);
    on(cashier->add_subcommand("list", "the cashiers in the store"), cashierList);
    static CashierArgs ca;
    auto* cw = cashier->add_subcommand("write", "write cashier N");
    cw->add_option("N", ca.number, "1 to 20")->required()->check(CLI::Range(1, 20));
    cw->add_option("--name", ca.name, "name (UTF-8)")->required();
    cw->add_option("--short-name", ca.shortName, "short name (default: the name)");
    cw->add_option("--inn", ca.inn, "the cashier's INN");
    cw->add_option("--password", ca.password, "password")->required();
    cw->add_option("--rights", ca.rights, "rights bit set")->required();
    on(cw, [](Session& s) { cashierWrite(s, ca); });

    static int settingNumber = 0;
    static std::string settingValueText;
    for (bool printer : {false, true}) {
        auto* st = app.add_subcommand(printer ? "printer-setting" : "setting",
                                      printer ? "printer settings" : "device settings")
                       ->require_subcommand(1);
        auto* rd = st->add_subcommand("read", "read setting N");
        rd->add_option("N", settingNumber)->required()->check(CLI::Range(0, 255));
        on(rd, [printer](Session& s) { settingRead(s, printer, settingNumber); });
        auto* wr = st->add_subcommand("write", "write setting N VALUE (text, or 0x hex)");
        wr->add_option("N", settingNumber)->required()->check(CLI::Range(0, 255));
        wr->add_option("VALUE", settingValueText)->required();
        on(wr,
           [printer](Session& s) { settingWrite(s, printer, settingNumber, settingValueText); });
    }

    static std::string text1;
    auto* ser = app.add_subcommand("serial", "write the factory serial number");
    ser->add_option("SERIAL", text1, "up to 20 digits")->required();
    on(ser, [](Session& s) { serial(s, text1); });
    for (bool again : {false, true}) {
        auto* rg =
            app.add_subcommand(again ? "reregister" : "register",
                               again ? "re-registration report from a JSON file (- reads stdin)"
                                     : "registration report from a JSON file (- reads stdin)");
        rg->add_option("FILE", text1)->required();
        on(rg, [again](Session& s) { registration(s, text1, again); });
    }
    auto* sh = app.add_subcommand("shift", "open or close the shift")->require_subcommand(1);
    on(sh->add_subcommand("open", "open the shift"), [](Session& s) { shift(s, true); });
    on(sh->add_subcommand("close", "close the shift"), [](Session& s) { shift(s, false); });
    on(app.add_subcommand("report", "settlement-state report, then the shift's counters"),
       settlementReport);
    for (bool correction : {false, true}) {
        auto* rc =
            app.add_subcommand(correction ? "correction" : "receipt",
                               correction ? "a correction receipt from a JSON file (- reads stdin)"
                                          : "a receipt from a JSON file (- reads stdin)");
        rc->add_option("FILE", text1)->required();
        on(rc, [correction](Session& s) { receipt(s, text1, correction); });
    }
    auto* cs = app.add_subcommand("cash", "cash deposit or payout")->require_subcommand(1);
    for (bool in : {true, false}) {
        auto* c = cs->add_subcommand(in ? "in" : "out", in ? "deposit AMOUNT" : "payout AMOUNT");
        c->add_option("AMOUNT", text1, "roubles, like 12.50")->required();
        on(c, [in](Session& s) { cash(s, in, text1); });
    }
    static long long docNumber = 0;
    static bool ofd = false, asData = false;
    auto* ar = app.add_subcommand("archive", "stored document N: printed, or its data");
    ar->add_option("N", docNumber)->required();
    ar->add_flag("--ofd", ofd, "the OFD receipt of document N");
    ar->add_flag("--data", asData, "the stored data instead of a printout");
    on(ar, [](Session& s) { archive(s, docNumber, ofd, asData); });
    auto* cp = app.add_subcommand("copy", "print a copy of document N");
    cp->add_option("N", docNumber)->required();
    on(cp, [](Session& s) { copyDocument(s, docNumber); });
    on(app.add_subcommand("last", "the last document the FS signed, read back in full"),
       lastDocument);
    auto* fc = app.add_subcommand("fs-close", "close the FS for good (end of fiscal mode)");
    fc->add_option("REG_NUMBER", text1, "the registration number")->required();
    on(fc, [](Session& s) { fsClose(s, text1); });
    static PrintArgs pa;
    auto* pr = app.add_subcommand("print", "print text, a QR code, a barcode or an image");
    pr->add_option("--text", pa.text, "text (UTF-8)");
    pr->add_option("--qr", pa.qr, "QR code content");
    pr->add_option("--barcode", pa.barcode, "barcode content");
    pr->add_option("--barcode-kind", pa.barcodeKind,
                   "1 to 4 (4: CODE128, the default) or 10 (PDF417)")
        ->check(CLI::IsMember({1, 2, 3, 4, 10}));
    pr->add_option("--image", pa.image, "a binary PBM file");
    pr->add_option("--align", pa.align, "left, centre or right")
        ->check(CLI::IsMember({"left", "centre", "center", "right"}));
    pr->add_flag("--bold", pa.bold, "emphasised text");
    pr->add_flag("--big", pa.big, "double-size text");
    pr->add_flag("--cut", pa.cut, "cut the paper afterwards");
    on(pr, [](Session& s) { print(s, pa); });
    static std::string rawCode;
    static std::vector<std::string> rawHex;
    auto* rw = app.add_subcommand("raw", "send command CODE with HEXDATA as it stands");
    rw->add_option("CODE", rawCode, "decimal or 0x hex")->required();
    rw->add_option("HEXDATA", rawHex, "data bytes in hex (several words are joined)");
    on(rw, [](Session& s) { rawCommand(s, rawCode, rawHex, false); });
    on(app.add_subcommand("resend", "the byte 05: the register repeats its last reply"),
       [](Session& s) { rawCommand(s, "", {}, true); });

    // The first word that is not a global option names the command.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" || a == "--timeout" || a == "--id" || a == "--cashier" ||
            a == "--password") {
            ++i;
            continue;
        }
        if (a.rfind("-", 0) == 0) continue;
        if (app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == a; }).empty())
            return reportFailure({kExitUsage,
                                  "usage",
                                  "unknown command " + a + " (kktctl --help lists the commands)",
                                  {}},
                                 wantJson, out);
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return reportFailure({kExitUsage,
                              "usage",
                              std::string(e.what()) + " (usage: kktctl [options] COMMAND ...; " +
                                  "kktctl --help lists the commands)",
                              {}},
                             wantJson, out);
    }
    if (o.port.empty())
        o.port =
            kkt::platform::simulated() ? kkt::platform::root() + "/host/ttyUSB" : "/dev/ttyACM0";

    Session session(o, out);
    try {
        run(session);
    } catch (const InputError& e) {
        return reportFailure({kExitUsage, "bad-input", e.what(), {}}, o.json, out);
    } catch (const Stop& stop) {
        return reportFailure(stop.failure, o.json, out);
    }
    out.finish();
    return kExitOk;
}
