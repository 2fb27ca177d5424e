// kktctl: drives the register over its host port from the command line, one
// command per job (status, shift open, receipt FILE, ...), plus raw frames.
// The commands are in groups (commands.h); here are the global options, the
// choice of the command and the exit code.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/platform.h"
#include "tools/kktctl/commands.h"
#include "tools/kktctl/documents_json.h"

namespace {

using kkt::kktctl::CommandLine;
using kkt::kktctl::Failure;
using kkt::kktctl::kExitUsage;
using kkt::kktctl::Options;
using kkt::kktctl::Output;
using nlohmann::json;

// Repeats in words what the exit constants mean, so a change to either must be made in both.
constexpr const char* kExitHelp =
    "exit codes: 0 done; 1 refused by the register (result code not 0), nothing\n"
    "signed; 2 bad input, nothing sent; 3 the port cannot be opened or failed; 4 no\n"
    "answer; 5 a reply that is not a valid frame; 6 signed by the FS but not printed\n"
    "(fiscal: never repeat it; kktctl copy N prints it); 7 a finish got no answer:\n"
    "the outcome is unknown (kktctl last shows the last signed document); 8 port busy:\n"
    "another program holds the port";

// Reports a failure on both streams and returns the exit code for main. With JSON asked for,
// stdout gets one object built on the fields collected so far, so a document that was signed but
// not printed still shows its FD number. The message goes to stderr in either mode, keeping stdout
// clear for the object.
int reportFailure(const Failure& f, bool asJson, Output& out) {
    if (asJson) {
        json j = out.fields();
        if (j.is_null() || !j.is_object()) j = json::object();
        // A refusal without a message comes from raw: the reply is already in the fields, so no
        // error text is added.
        if (f.kind != "refused" || !f.message.empty()) {
            j["error"] = f.kind;
            j["message"] = f.message;
        }
        if (f.code) j["result"] = kkt::kktctl::resultJson(*f.code);
        std::printf("%s\n", j.dump().c_str());
        std::fflush(stdout);
    } else if (f.kind == "refused" && f.message.empty()) {
        out.finish();  // raw: show the reply
    }
    if (!f.message.empty()) std::fprintf(stderr, "kktctl: %s\n", f.message.c_str());
    return f.exitCode;
}

void addGlobalOptions(CLI::App& app, Options& o) {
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
}

// The first word that is not a global option names the command: the word, or
// empty when it is one (or there is none).
std::string unknownCommand(CLI::App& app, int argc, char** argv) {
    // Looks at the arguments before CLI11 parses them, so that a mistyped command is named in the
    // error.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // These options take a value in the next word, which must be skipped: in "--port X status"
        // X would otherwise pass for the command. A new global option with a value belongs in this
        // list too. The form --port=X is a single word and is skipped below.
        if (a == "--port" || a == "--timeout" || a == "--id" || a == "--cashier" ||
            a == "--password") {
            ++i;
            continue;
        }
        if (a.rfind('-', 0) == 0) continue;
        // Given a filter, get_subcommands searches all the registered subcommands, not just the
        // parsed ones, so it works before the parse.
        if (app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == a; }).empty())
            return a;
        // Later words are the command's own arguments and are left to the parser.
        break;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool wantJson = false;
    // Searched for by hand, because an unknown command or a parse error is reported when o.json
    // may not be set yet.
    for (int i = 1; i < argc; ++i) wantJson = wantJson || std::string(argv[i]) == "--json";
    Output out(wantJson);

    CLI::App app{"kktctl: drives the register over its host port"};
    app.footer(kExitHelp);
    app.require_subcommand(1);
    // Lets global options follow the command, as in "status --json". Subcommands inherit this
    // setting when they are created, so it must come before the groups are added.
    app.fallthrough();
    addGlobalOptions(app, o);
    // The commands' options and handlers refer to this object, so it has to outlive both the parse
    // and the run.
    CommandLine cl;
    kkt::kktctl::addDeviceCommands(app, cl);
    kkt::kktctl::addSettingCommands(app, cl);
    kkt::kktctl::addDocumentCommands(app, cl);
    kkt::kktctl::addArchiveCommands(app, cl);
    kkt::kktctl::addServiceCommands(app, cl);

    if (const std::string a = unknownCommand(app, argc, argv); !a.empty())
        return reportFailure({kExitUsage,
                              "usage",
                              "unknown command " + a + " (kktctl --help lists the commands)",
                              {}},
                             wantJson, out);
    try {
        // The two help exceptions derive from ParseError and must be caught first, or asking for
        // help would end as a usage error.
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
    // Filled in after the parse, so a port given by the user wins over both defaults.
    if (o.port.empty())
        o.port =
            kkt::platform::simulated() ? kkt::platform::root() + "/host/ttyUSB" : "/dev/ttyACM0";

    kkt::kktctl::Session session(o, out);
    try {
        cl.run(session);
    } catch (const kkt::kktctl::InputError& e) {
        return reportFailure({kExitUsage, "bad-input", e.what(), {}}, o.json, out);
    } catch (const kkt::kktctl::Stop& stop) {
        return reportFailure(stop.failure, o.json, out);
    }
    // Only a run without a failure gets here; reportFailure does the output for the others.
    out.finish();
    return kkt::kktctl::kExitOk;
}
