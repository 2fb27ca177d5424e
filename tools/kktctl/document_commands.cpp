// The fiscal documents of a working day: registration, the shift, the
// settlement-state report, receipts and corrections, and cash in and out.
#include <array>

#include "tools/kktctl/commands.h"
#include "tools/kktctl/document_flow.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using host::Register;
using nlohmann::json;

json documentJson(const host::DocumentDone& d, const char* numberName) {
    return {{numberName, d.number}, {"fd", d.fd}, {"fiscal_sign", d.fiscalSign}};
}

void registration(Session& s, const std::string& file, bool again) {
    // The file is read and planned before the begin command goes out, so an input error here
    // leaves no document open in the register.
    auto plan = planRegistration(parseJson(readInput(file), file), again);
    Register& r = s.reg();
    // beginRegistration is sent while the arguments are evaluated, and document receives its
    // outcome; the finish is passed as a lambda because it must wait until the registration data
    // has been sent.
    Outcome done = document(
        s, again ? "re-registration" : "registration", 162, r.beginRegistration(again),
        {{"registration data", 7, plan.data}}, [&] { return r.finishRegistration(plan.block); },
        signedJson, true);
    if (json f = signedJson(done); f.is_object()) s.out().fields() = f;
}

// Gives null when the reply is too short to decode; callers test is_object before they replace the
// output fields.
json shiftJson(const Outcome& o) {
    auto d = host::decodeDocumentDone(o.data);
    return d ? documentJson(*d, "shift") : json();
}

void shift(Session& s, bool open) {
    Register& r = s.reg();
    // Begin and finish codes go in pairs: 17 with 18 opens the shift, 19 with 20 closes it. Both
    // choices hang on the same flag and must stay in step.
    const std::uint16_t b = open ? 17 : 19;
    Outcome done = document(
        s, open ? "shift opening" : "shift closing", b, r.begin(b), {},
        [&] { return r.finish(open ? 18 : 20); }, shiftJson);
    if (json f = shiftJson(done); f.is_object()) s.out().fields() = f;
}

json reportJson(const Outcome& o) {
    auto d = host::decodeReportDone(o.data);
    if (!d) return json();
    return {{"fd", d->fd},
            {"fiscal_sign", d->fiscalSign},
            {"unsent", d->unsent},
            {"first_unsent_date", d->firstUnsentDate}};
}

json totalsJson(const host::Totals& t) {
    // The decoded sums are unsigned while amountText takes a signed number, hence the cast.
    auto money = [](std::uint64_t v) { return host::amountText(static_cast<std::int64_t>(v)); };
    auto kind = [&](const host::OperationTotals& o) {
        return json{{"count", o.count},
                    {"sum", money(o.total)},
                    {"cash", money(o.cash)},
                    {"cashless", money(o.cashless)},
                    {"prepayment", money(o.prepayment)},
                    {"credit", money(o.credit)},
                    {"other", money(o.other)}};
    };
    return {{"receipts", t.receipts},
            {"sale", kind(t.sale)},
            {"sale_refund", kind(t.saleReturn)},
            {"expense", kind(t.expense)},
            {"expense_refund", kind(t.expenseReturn)},
            {"corrections", t.corrections}};
}

// The settlement-state report, then the shift's counters as the register
// keeps them: the shift, its receipts and the cash moved.
void settlementReport(Session& s) {
    Register& r = s.reg();
    Outcome done = document(
        s, "settlement-state report", 24, r.begin(24), {}, [&] { return r.finish(25); },
        reportJson);
    json f = reportJson(done);
    // A report reply too short to decode gives null; an empty object takes its place so that the
    // output stays an object even if none of the counters below can be added.
    if (!f.is_object()) f = json::object();
    if (json shift = shiftParamsJson(r.shiftParams()); !shift.is_null()) f["shift"] = shift;
    // Kind 0 asks for the current or last shift. By now the report is finished, so the totals and
    // the cash record are extras: when one fails or does not decode, its key is left out and the
    // command goes on.
    Outcome totals = r.totals(0);
    if (auto t = totals.ok() ? host::decodeTotals(totals.data) : std::nullopt)
        f["totals"] = totalsJson(*t);
    Outcome cash = r.cashRecord();
    if (auto c = cash.ok() ? host::decodeCashRecord(cash.data) : std::nullopt)
        f["cash"] = {{"deposits", c->shiftInCount},
                     {"deposited", host::amountText(static_cast<std::int64_t>(c->shiftInSum))},
                     {"payouts", c->shiftOutCount},
                     {"paid_out", host::amountText(static_cast<std::int64_t>(c->shiftOutSum))},
                     {"in_drawer", host::amountText(c->inDrawer)}};
    s.out().fields() = f;
}

void receipt(Session& s, const std::string& file, bool correction) {
    auto plan = planReceipt(parseJson(readInput(file), file), correction);
    using host::SaleState;
    const std::string name = correction ? "correction" : "receipt";
    // sell calls the lambda before each step is sent, so the last line shown names the step that
    // was under way if the exchange breaks off.
    host::Sale sale =
        s.reg().sell(plan, [&](const host::Step& step) { s.out().line("  " + step.what); });
    json& f = s.out().fields();
    // In both states the FS has signed, so the document's numbers are valid. They are stored
    // before the switch, which throws for SignedNotPrinted, so the fields are already filled in
    // when Stop leaves this function.
    if (sale.state == SaleState::Done || sale.state == SaleState::SignedNotPrinted) {
        f = documentJson(sale.document, "receipt");
        f["total"] = host::amountText(plan.total);
        // Change is the cash given less the cash due: 100000 kopecks given for 87000 due leaves
        // 13000. With no change both keys are left out.
        if (plan.change > 0) {
            f["change"] = host::amountText(plan.change);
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
        // The register did answer here, so its result code goes along with the failure; the two
        // cases below had no answer and pass an empty code.
        case SaleState::Refused:
            throw Stop{{kExitRefused, "refused", name + ": " + sale.message(), sale.outcome.code}};
        // A step before the finish got no answer, so nothing is signed. The exit code and kind
        // come from the transport failure, the text from the sale.
        case SaleState::Stopped: {
            Failure fl = failureOf(sale.outcome, name, s.opts().port);
            throw Stop{{fl.exitCode, fl.kind, name + ": " + sale.message(), {}}};
        }
        // The finish itself got no answer and the document may be signed, so this has an exit code
        // of its own: selling again could sign a second receipt. The "last" command reads back
        // what the FS signed last.
        case SaleState::Unknown:
            throw Stop{{kExitOutcomeUnknown, "outcome-unknown", name + ": " + sale.message(), {}}};
    }
}

void cash(Session& s, bool in, const std::string& amount) {
    auto kopecks = host::parseAmount(amount);
    // parseAmount takes no sign and at most two decimals, so "12.50" gives 1250; zero passes it
    // and is refused here. What remains is positive, which makes the unsigned cast below exact.
    if (!kopecks || *kopecks == 0)
        throw InputError("AMOUNT: \"" + amount + "\" is not an amount in roubles like 12.50");
    auto k = static_cast<std::uint64_t>(*kopecks);
    s.need(in ? s.reg().cashIn(k) : s.reg().cashOut(k), in ? "cash in" : "cash out");
    s.out().fields()["amount"] = host::amountText(*kopecks);
    // Read after the cash has moved, so in_drawer already includes this amount.
    if (auto rec = host::decodeCashRecord(s.need(s.reg().cashRecord(), "cash record").data))
        s.out().fields()["in_drawer"] = host::amountText(rec->inDrawer);
}

// Two commands of one JSON file each, the second with the flag set.
void addJsonCommands(CLI::App& app, CommandLine& cl, std::array<const char*, 2> names,
                     std::array<const char*, 2> what,
                     void (*fn)(Session&, const std::string& file, bool second)) {
    // The flag doubles as the index: false takes the first name and text, true the second. The
    // lambda copies fn and second, which end with this function and the loop pass, but refers to
    // cl, whose file is set later by the parser.
    for (bool second : {false, true}) {
        auto* sub = app.add_subcommand(
            names[second], std::string(what[second]) + " from a JSON file (- reads stdin)");
        sub->add_option("FILE", cl.file)->required();
        cl.on(sub, [&cl, fn, second](Session& s) { fn(s, cl.file, second); });
    }
}

}  // namespace

void addDocumentCommands(CLI::App& app, CommandLine& cl) {
    addJsonCommands(app, cl, {"register", "reregister"},
                    {"registration report", "re-registration report"}, registration);
    // "shift" has no command of its own; require_subcommand makes the parser reject it without
    // open or close.
    auto* sh = app.add_subcommand("shift", "open or close the shift")->require_subcommand(1);
    cl.on(sh->add_subcommand("open", "open the shift"), [](Session& s) { shift(s, true); });
    cl.on(sh->add_subcommand("close", "close the shift"), [](Session& s) { shift(s, false); });
    cl.on(app.add_subcommand("report", "settlement-state report, then the shift's counters"),
          settlementReport);
    addJsonCommands(app, cl, {"receipt", "correction"}, {"a receipt", "a correction receipt"},
                    receipt);
    auto* cs = app.add_subcommand("cash", "cash deposit or payout")->require_subcommand(1);
    for (bool in : {true, false}) {
        auto* c = cs->add_subcommand(in ? "in" : "out", in ? "deposit AMOUNT" : "payout AMOUNT");
        c->add_option("AMOUNT", cl.amount, "roubles, like 12.50")->required();
        cl.on(c, [&cl, in](Session& s) { cash(s, in, cl.amount); });
    }
}

}  // namespace kkt::kktctl
