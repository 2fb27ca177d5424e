// kkt-printer-sim: the virtual thermal printer as a command-line tool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tools/common/control_lines.h"
#include "tools/printer-sim/printer_sim.h"

namespace {

using kkt::tools::PrinterState;

// These values match the exit codes listed at the end of kUsage, so a change here needs the same
// change there.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage: kkt-printer-sim [OPTIONS]
A virtual ESC/POS thermal printer on a pseudo-terminal. Every document (all
bytes up to a cut) is decoded and rendered as text, JSON and PNG.

  --link PATH             link PATH to the pseudo-terminal
                          (default: $KKT_ROOT/dev/ttyS0 when KKT_ROOT is set)
  --no-link               make no link even when KKT_ROOT is set
  --out DIR               write doc-NNNN.txt, .json, .bin and .png into DIR
  --no-png                skip the PNG pictures
  --paper 58|80           paper width in millimetres (default 80)
  --state STATE           initial state: ready, paper-end or silent (default ready)
  --paper-end-status HEX  answer to GS r 1 at paper end (default 0C)
  --baud N                take the line at N bit/s, as the printer's port does
                          (57600 on the register; default: as fast as it comes)
  --control FIFO          read states (ready, paper-end, silent), one a line, from
                          FIFO while running; the FIFO is made when missing
  --decode FILE           decode a captured byte stream instead of serving, then exit
  --quiet                 do not print the text of each document on stdout
  --help                  show this help

While serving, SIGUSR1 switches to paper-end and SIGUSR2 back to ready;
SIGINT and SIGTERM stop the printer and remove the link.
Exit codes: 0 done, 1 failure (pty, link, files), 2 bad arguments.
)";

// The match is exact: "ready" is accepted, while "Ready" or "ready " gives nullopt. Both --state
// and the control FIFO go through here, so they accept the same words.
std::optional<PrinterState> parseState(const std::string& s) {
    if (s == "ready") return PrinterState::Ready;
    if (s == "paper-end") return PrinterState::PaperEnd;
    if (s == "silent") return PrinterState::Silent;
    return std::nullopt;
}

// The reverse of parseState, except that whatever is neither Ready nor PaperEnd comes out as
// "silent". A new state needs a branch in both functions.
const char* stateName(PrinterState s) {
    return s == PrinterState::Ready      ? "ready"
           : s == PrinterState::PaperEnd ? "paper-end"
                                         : "silent";
}

// Returns the exit code so that main can report and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "kkt-printer-sim: %s\nTry 'kkt-printer-sim --help'.\n", message.c_str());
    return kExitUsage;
}

// The printer's own settings sit in options, which is handed to PrinterSim::start as it is; the
// other fields only steer this tool. An empty control or decode means the option was not given.
struct Args {
    kkt::tools::PrinterOptions options;
    bool noLink = false;
    bool quiet = false;
    std::string control;
    std::string decode;
};

// Works without a pseudo-terminal or a thread: the whole capture is read into memory, decoded in
// one go and then written out document by document.
int decodeFile(const Args& a) {
    std::ifstream f(a.decode, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "kkt-printer-sim: cannot read %s\n", a.decode.c_str());
        return kExitFailure;
    }
    const kkt::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto docs = kkt::tools::escpos::decode(bytes, a.options.paperMm);
    // The "/x" is a dummy last component: makeParentDirs creates what lies above a path, so the
    // output folder itself gets made.
    if (!a.options.outputDir.empty() &&
        !kkt::platform::makeParentDirs(a.options.outputDir + "/x")) {
        std::fprintf(stderr, "kkt-printer-sim: cannot create %s\n", a.options.outputDir.c_str());
        return kExitFailure;
    }
    for (const auto& d : docs) {
        // The text is printed before the files are written, so a document whose files fail has
        // already been shown. The first failure ends the loop, and later documents are neither
        // printed nor written.
        if (!a.quiet)
            std::printf("---- document %d%s ----\n%s", d.number, d.cut ? "" : " (no cut)",
                        d.text(a.options.paperMm).c_str());
        std::string error;
        if (!a.options.outputDir.empty() &&
            !kkt::tools::writeDocumentFiles(d, a.options.outputDir, a.options.paperMm,
                                            a.options.png, &error)) {
            std::fprintf(stderr, "kkt-printer-sim: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    return kExitOk;
}

// Returns -1 when no path was given, -2 when the FIFO could not be made, and otherwise the result
// of open, which is also -1 on failure. The caller tells the two meanings of -1 apart by looking
// at the path.
int openControl(const std::string& path) {
    if (path.empty()) return -1;
    struct stat st {};
    // mkfifo runs only when stat fails, so a FIFO left by an earlier run is used again.
    if (::stat(path.c_str(), &st) != 0 && ::mkfifo(path.c_str(), 0600) != 0) return -2;
    // Read-write so the FIFO never reports end of file between writers.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference: taking a value moves the loop past it, so it is not parsed as
        // an option on the next pass. Returns false without touching out when the command line
        // ends here.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--link") {
            if (!value(&a.options.link)) return usageError("--link needs a path");
        } else if (arg == "--no-link") {
            a.noLink = true;
        } else if (arg == "--out") {
            if (!value(&a.options.outputDir)) return usageError("--out needs a folder");
        } else if (arg == "--no-png") {
            a.options.png = false;
        } else if (arg == "--paper") {
            // The text is compared before std::stoi sees it, so the conversion only ever gets "58"
            // or "80" and cannot throw.
            if (!value(&v) || (v != "58" && v != "80")) return usageError("--paper takes 58 or 80");
            a.options.paperMm = std::stoi(v);
        } else if (arg == "--state") {
            auto s = value(&v) ? parseState(v) : std::nullopt;
            if (!s) return usageError("--state takes ready, paper-end or silent");
            a.options.state = *s;
        } else if (arg == "--baud") {
            char* end = nullptr;
            const long n = value(&v) ? std::strtol(v.c_str(), &end, 10) : 0;
            // end stays null when the value is missing, and points at the first character left
            // over otherwise: "57600x" stops at the x and is refused. An empty value parses as 0
            // and falls below 50, and a number too big for long is clamped by strtol and falls
            // above the upper limit.
            if (!end || *end != '\0' || n < 50 || n > 4000000)
                return usageError("--baud takes a speed from 50 to 4000000");
            a.options.baud = static_cast<int>(n);
        } else if (arg == "--paper-end-status") {
            auto b = value(&v) ? kkt::parseHex(v) : std::nullopt;
            // The size check refuses hex that parses but yields no byte or several, since the
            // answer to GS r is a single byte.
            if (!b || b->size() != 1) return usageError("--paper-end-status takes one hex byte");
            a.options.paperEndStatus = (*b)[0];
        } else if (arg == "--control") {
            if (!value(&a.control)) return usageError("--control needs a path");
        } else if (arg == "--decode") {
            if (!value(&a.decode)) return usageError("--decode needs a file");
        } else if (arg == "--quiet") {
            a.quiet = true;
        } else {
            return usageError("unknown argument '" + arg + "'");
        }
    }
    // Decoding waits until all arguments are parsed, so --paper or --out count even when they
    // follow --decode.
    if (!a.decode.empty()) return decodeFile(a);

    // --no-link wins over --link whatever their order. The default link is used only when no path
    // was given and the platform layer reports a simulated root.
    if (a.noLink)
        a.options.link.clear();
    else if (a.options.link.empty() && kkt::platform::simulated())
        a.options.link = kkt::platform::path(kkt::platform::kPrinterPort);

    // Signals are taken through a signalfd, so every thread blocks them.
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&sigs, s);
    // Must come before PrinterSim::start: a new thread inherits the signal mask of its creator.
    // Were the serving thread started first, a SIGUSR1 could be delivered to it and end the
    // process by its default action.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const int sigfd = ::signalfd(-1, &sigs, SFD_CLOEXEC);

    std::string error;
    auto sim = kkt::tools::PrinterSim::start(a.options, &error);
    if (!sim) {
        std::fprintf(stderr, "kkt-printer-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    const int control = openControl(a.control);
    // errno still belongs to the failed call in openControl here. Returning destroys sim, which
    // stops the serving thread.
    if (control == -2 || (!a.control.empty() && control < 0)) {
        std::fprintf(stderr, "kkt-printer-sim: cannot open control FIFO %s: %s\n",
                     a.control.c_str(), std::strerror(errno));
        return kExitFailure;
    }
    const int paperMm = a.options.paperMm;
    if (!a.quiet) {
        // Called on the serving thread when a cut arrives, but on this thread when setState prints
        // held commands. paperMm is captured by value, so the callback does not depend on a local
        // of main.
        sim->onDocument([paperMm](const kkt::tools::escpos::Document& d) {
            std::printf("---- document %d ----\n%s", d.number, d.text(paperMm).c_str());
            std::fflush(stdout);
        });
    }
    std::printf("kkt-printer-sim: serving %s%s%s, %s\n", sim->ttyPath().c_str(),
                sim->linkPath().empty() ? "" : " linked at ", sim->linkPath().c_str(),
                stateName(a.options.state));
    // Flushed because stdout is fully buffered when piped, and a script waiting for the terminal's
    // path would otherwise not see it.
    std::fflush(stdout);

    std::string pending;
    for (;;) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {control, POLLIN, 0}};
        // Without a FIFO only the first entry is polled. After EINTR the revents fields are still
        // the zeros set above, so both checks below fail and the loop polls again.
        if (::poll(fds, control >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(sigfd, &info, sizeof info) != sizeof info) continue;
            // Whatever is not SIGUSR1 or SIGUSR2 ends the loop: of the blocked set that leaves
            // SIGINT, SIGTERM and SIGHUP.
            if (info.ssi_signo == SIGUSR1)
                sim->setState(PrinterState::PaperEnd);
            else if (info.ssi_signo == SIGUSR2)
                sim->setState(PrinterState::Ready);
            else
                break;
            std::printf("kkt-printer-sim: %s\n", stateName(sim->state()));
            std::fflush(stdout);
        }
        if (control >= 0 && (fds[1].revents & POLLIN)) {
            // pending is declared outside the loop, so text left in it by one call is there for
            // the next. An empty line is ignored, and an unknown word is reported on stderr and
            // leaves the state as it was.
            kkt::tools::readControlLines(control, pending, [&](const std::string& line) {
                if (auto s = parseState(line)) {
                    sim->setState(*s);
                    std::printf("kkt-printer-sim: %s\n", stateName(*s));
                } else if (!line.empty()) {
                    std::fprintf(stderr, "kkt-printer-sim: unknown control line '%s'\n",
                                 line.c_str());
                }
                std::fflush(stdout);
            });
        }
    }
    sim.reset();  // removes the link
    if (control >= 0) ::close(control);
    return kExitOk;
}
