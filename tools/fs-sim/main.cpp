// kkt-fs-sim: the fiscal storage emulator as a command-line tool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tools/common/control_lines.h"
#include "tools/fs-sim/fs_sim.h"

namespace {

using kkt::tools::FsMemory;
using kkt::tools::FsModel;
using kkt::tools::FsSim;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage: kkt-fs-sim [OPTIONS]
An emulated fiscal storage module speaking the FS frame protocol on a
pseudo-terminal (or on a given tty), stateful like the real device.

Port:
  --link PATH            link PATH to the pseudo-terminal
                         (default: $KKT_ROOT/dev/ttyS1 when KKT_ROOT is set)
  --no-link              make no link even when KKT_ROOT is set
  --tty PATH             serve an existing serial device instead of a pty
  --baud N               every answer byte takes its wire time at N bit/s
State:
  --state FILE           keep the whole FS in FILE across runs (made when missing;
                         an existing file keeps its own FS number and key)
  --fs-number TEXT       FS number, 16 characters (default 9999000000000001)
  --key TEXT             key of the fiscal signs (default kkt-fs-sim)
  --lifetime-days N      lifetime from the registration (default 1100)
  --capacity N           documents the archive holds (default 250000)
  --ofd online|offline   the OFD confirms documents at once, or never (default online)
  --lenient              sign whatever comes, without the checks a fiscal storage
                         makes of the document data (sums, VAT, texts, tags)
Conditions:
  --memory normal|nearly-full|full
  --days-left N          the FS ends its life N days after the last document
  --ofd-backlog          act as if unsent documents were older than 30 days
Faults (repeatable; see docs/fs-emulator.md):
  --fault SPEC           e.g. cmd=0x15,error=2  next=3,silent  cmd=0x30,delay=3000
                         crc  noise=5  split=50  lost  truncate=4  count=all
Output and control:
  --log FILE             append one line per request to FILE
  --quiet                no request lines on stdout
  --control FIFO         read commands, one a line, from FIFO while running:
                         fault SPEC | clear-faults | memory M | days-left N |
                         ofd-backlog on|off | ofd online|offline | ofd-ack | status
  --show FILE            print the state kept in FILE and exit
  --help                 show this help

SIGINT and SIGTERM stop the emulator and remove the link.
Exit codes: 0 done, 1 failure (pty, link, state file), 2 bad arguments.
)";

int usageError(const std::string& message) {
    std::fprintf(stderr, "kkt-fs-sim: %s\nTry 'kkt-fs-sim --help'.\n", message.c_str());
    return kExitUsage;
}

// The whole text must be a number within the inclusive bounds. "12x" is refused because parsing
// stops before its end, and so are an empty text, a leading space or plus sign, and a number too
// large for long.
std::optional<long> parseLong(const std::string& s, long min, long max) {
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < min || v > max) return std::nullopt;
    return v;
}

// Shared by the --memory option and the memory control command, so both accept the same words.
std::optional<FsMemory> parseMemory(const std::string& s) {
    if (s == "normal") return FsMemory::Normal;
    if (s == "nearly-full") return FsMemory::NearlyFull;
    if (s == "full") return FsMemory::Full;
    return std::nullopt;
}

// One line for the start message, the control commands and --show. snprintf cuts a longer text to
// 255 characters instead of running past the buffer.
std::string summary(const FsModel& m) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "FS %s: phase %u, shift %u %s, open document type %u, last document %u, "
                  "unsent %u, warnings 0x%02X",
                  m.config().fsNumber.c_str(), m.phase(), m.shiftNumber(),
                  m.shiftOpen() ? "open" : "closed", m.openDocumentType(), m.lastDocumentNumber(),
                  m.unsentCount(), m.warnings());
    return buf;
}

// One control line; an error text, or empty when it was done.
std::string control(FsSim& sim, const std::string& line) {
    // Only the first space splits the line: "days-left 5" gives "days-left" and "5", and later
    // spaces stay in the argument. Without a space, substr takes the whole line as the command and
    // the argument is empty.
    const auto space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (cmd == "fault") {
        std::string error;
        // A spec that does not parse hands its error text back to the caller, and no fault is
        // added.
        auto f = kkt::tools::parseFsFault(arg, &error);
        if (!f) return error;
        sim.addFault(*f);
    } else if (cmd == "clear-faults") {
        sim.clearFaults();
    } else if (cmd == "memory") {
        auto m = parseMemory(arg);
        if (!m) return "memory takes normal, nearly-full or full";
        sim.withModel([&](FsModel& model) { model.setMemory(*m); });
    } else if (cmd == "days-left") {
        auto d = parseLong(arg, 0, 100000);
        // Every bad argument returns before the model is touched, so a refused command leaves the
        // state as it was.
        if (!d) return "days-left takes a number of days";
        sim.withModel([&](FsModel& model) { model.setDaysLeft(static_cast<int>(*d)); });
    } else if (cmd == "ofd-backlog") {
        if (arg != "on" && arg != "off") return "ofd-backlog takes on or off";
        sim.withModel([&](FsModel& model) { model.setOfdBacklog(arg == "on"); });
    } else if (cmd == "ofd") {
        if (arg != "online" && arg != "offline") return "ofd takes online or offline";
        sim.withModel([&](FsModel& model) { model.setOfdOnline(arg == "online"); });
    } else if (cmd == "ofd-ack") {
        sim.withModel([](FsModel& model) { model.acknowledgeAll(); });
    } else if (cmd == "status") {
        // printed below
    } else {
        return "unknown control command '" + cmd + "'";
    }
    // Reached by each command that was carried out, so the sender sees the state after the change.
    // That is why status needs no work of its own.
    std::printf("kkt-fs-sim: %s\n",
                sim.withModelRead([](const FsModel& m) { return summary(m); }).c_str());
    return {};
}

// Loads the file into a model of its own and prints it. No FsSim is started, so there is no port
// or link, and the file is only read.
int show(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "kkt-fs-sim: cannot read %s\n", path.c_str());
        return kExitFailure;
    }
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of reading the file.
    const kkt::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string error;
    auto m = FsModel::load(bytes, &error);
    if (!m) {
        std::fprintf(stderr, "kkt-fs-sim: %s: %s\n", path.c_str(), error.c_str());
        return kExitFailure;
    }
    std::printf("%s\n", summary(*m).c_str());
    for (const auto& d : m->archive()) {
        // Sums are kept in hundredths, and the "0" pads the remainder: 12305 prints as 123.05, not
        // 123.5. A document of kind 0 shows no kind or total. The strings built in the arguments
        // live until printf returns, so their c_str() pointers hold that long.
        std::printf(
            "  FD %u type %u %s FP %010u%s%s\n", d.number, d.type,
            kkt::platform::formatLocal(d.time, "%d.%m.%Y %H:%M").c_str(), d.fiscalSign,
            d.ofdAck ? " OFD ok" : (d.toOfd ? " unsent" : ""),
            d.kind ? (" kind " + std::to_string(d.kind) + " total " +
                      std::to_string(d.sums.total / 100) + "." +
                      (d.sums.total % 100 < 10 ? "0" : "") + std::to_string(d.sums.total % 100))
                         .c_str()
                   : "");
    }
    return kExitOk;
}

int openControl(const std::string& path) {
    struct stat st {};
    // A path that already exists is opened as it is; a FIFO is made only when stat fails. After a
    // failure errno still holds the reason, which main prints.
    if (::stat(path.c_str(), &st) != 0 && ::mkfifo(path.c_str(), 0600) != 0) return -1;
    // Opening for reading and writing keeps a writer on the FIFO at all times. With O_RDONLY, poll
    // would report a hang-up again and again once the last writer had closed, and the main loop
    // would spin.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// Works in a fixed order: read the options, open the log, block the signals, start the emulator,
// set its conditions, open the control FIFO, then wait until a signal comes. Bad arguments return
// before anything has been opened or started.
int main(int argc, char** argv) {
    kkt::tools::FsSimOptions o;
    bool noLink = false, quiet = false, backlog = false;
    // Empty means the option was not given, and then nothing is set on the model after the start.
    std::optional<FsMemory> memory;
    std::optional<long> daysLeft;
    std::string controlPath, logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        // Moves i on to the value, so the loop does not read it as an option. It returns false
        // when the arguments have run out.
        auto value = [&] {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        auto need = [&](const char* what) { return usageError(arg + " needs " + what); };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--link") {
            if (!value()) return need("a path");
            o.link = v;
        } else if (arg == "--no-link") {
            noLink = true;
        } else if (arg == "--tty") {
            if (!value()) return need("a device path");
            o.tty = v;
        } else if (arg == "--baud") {
            // A missing value and one out of range both end as nullopt and so give the same
            // message. The upper bounds here and below also keep the narrowing casts exact.
            auto n = value() ? parseLong(v, 50, 4000000) : std::nullopt;
            if (!n) return need("a speed from 50 to 4000000");
            o.baud = static_cast<int>(*n);
        } else if (arg == "--state") {
            if (!value()) return need("a file");
            o.stateFile = v;
        } else if (arg == "--fs-number") {
            // size() counts bytes, so a character outside ASCII takes up more than one of the 16.
            if (!value() || v.size() != 16) return need("16 characters");
            o.model.fsNumber = v;
        } else if (arg == "--key") {
            if (!value() || v.empty()) return need("a text");
            o.model.key = v;
        } else if (arg == "--lifetime-days") {
            auto n = value() ? parseLong(v, 1, 100000) : std::nullopt;
            if (!n) return need("a number of days");
            o.model.lifetimeDays = static_cast<int>(*n);
        } else if (arg == "--capacity") {
            auto n = value() ? parseLong(v, 1, 100000000) : std::nullopt;
            if (!n) return need("a number of documents");
            o.model.capacity = static_cast<std::uint32_t>(*n);
        } else if (arg == "--ofd") {
            if (!value() || (v != "online" && v != "offline")) return need("online or offline");
            o.model.ofdOnline = v == "online";
        } else if (arg == "--lenient") {
            o.lenient = true;
        } else if (arg == "--memory") {
            memory = value() ? parseMemory(v) : std::nullopt;
            if (!memory) return need("normal, nearly-full or full");
        } else if (arg == "--days-left") {
            daysLeft = value() ? parseLong(v, 0, 100000) : std::nullopt;
            if (!daysLeft) return need("a number of days");
        } else if (arg == "--ofd-backlog") {
            backlog = true;
        } else if (arg == "--fault") {
            if (!value()) return need("a fault");
            std::string error;
            // Parsed at once, so a bad spec ends the program with the usage code before a port
            // exists. Repeated options add up in the order given.
            auto f = kkt::tools::parseFsFault(v, &error);
            if (!f) return usageError(error);
            o.faults.push_back(*f);
        } else if (arg == "--log") {
            if (!value()) return need("a file");
            logPath = v;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--control") {
            if (!value()) return need("a path");
            controlPath = v;
        } else if (arg == "--show") {
            if (!value()) return need("a state file");
            // Acts as soon as it is reached: options after it are not looked at, while an error in
            // an earlier one has already ended the program.
            return show(v);
        } else {
            return usageError("unknown argument '" + arg + "'");
        }
    }
    // Must come before the default link is filled in below; otherwise --tty alone would clash with
    // a link nobody asked for.
    if (!o.tty.empty() && !o.link.empty()) return usageError("--tty and --link exclude each other");
    // --no-link wins over a --link given as well. The default link is used only when neither a
    // link nor a tty was named and the platform is simulated.
    if (noLink)
        o.link.clear();
    else if (o.link.empty() && o.tty.empty() && kkt::platform::simulated())
        o.link = kkt::platform::path(kkt::platform::kFsPort);

    std::FILE* log = nullptr;
    if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "a"))) {
        std::fprintf(stderr, "kkt-fs-sim: cannot open %s: %s\n", logPath.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }

    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sigs, s);
    // Blocked before FsSim::start, because a new thread inherits the signal mask of its creator. A
    // thread with these signals unblocked could take one with its default action, and the process
    // would end without the clean-up below.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const int sigfd = ::signalfd(-1, &sigs, SFD_CLOEXEC);

    std::string error;
    auto sim = FsSim::start(o, &error);
    if (!sim) {
        std::fprintf(stderr, "kkt-fs-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    // The conditions act on the model that start has set up, so they must follow it. Without
    // --ofd-backlog the setting is left alone, not switched off.
    sim->withModel([&](FsModel& m) {
        if (memory) m.setMemory(*memory);
        if (daysLeft) m.setDaysLeft(static_cast<int>(*daysLeft));
        if (backlog) m.setOfdBacklog(true);
    });
    // Stays -1 without --control; the poll below then watches the signals alone, and nothing is
    // closed at the end.
    int controlFd = -1;
    if (!controlPath.empty() && (controlFd = openControl(controlPath)) < 0) {
        std::fprintf(stderr, "kkt-fs-sim: cannot open control FIFO %s: %s\n", controlPath.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    // The hook keeps its own copy of the log pointer, so the log must stay open as long as the
    // emulator can call it. Each line is flushed at once, so someone following the file or a pipe
    // sees requests as they come.
    sim->onRequest([quiet, log](const kkt::tools::FsLogEntry& e) {
        const std::string line = e.text();
        if (!quiet) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (log) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        }
    });
    std::printf("kkt-fs-sim: serving %s%s%s\nkkt-fs-sim: %s\n", sim->ttyPath().c_str(),
                sim->linkPath().empty() ? "" : " linked at ", sim->linkPath().c_str(),
                sim->withModelRead([](const FsModel& m) { return summary(m); }).c_str());
    // Into a pipe stdout is fully buffered, so without this a script waiting for the port name
    // would see nothing yet.
    std::fflush(stdout);

    // Lives outside the loop so that a control line arriving in pieces can be completed by a later
    // read.
    std::string pending;
    for (;;) {
        // Filled anew on each round, so revents starts at 0. When a signal handler interrupts
        // poll, neither test below fires and the loop goes round again.
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {controlFd, POLLIN, 0}};
        if (::poll(fds, controlFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        // A readable sigfd means one of the blocked signals has come. It need not be read, since
        // the program ends here.
        if (fds[0].revents & POLLIN) break;
        if (controlFd >= 0 && (fds[1].revents & POLLIN)) {
            kkt::tools::readControlLines(controlFd, pending, [&](const std::string& line) {
                if (line.empty()) return;
                // A refused command is only reported on stderr; the emulator keeps serving and
                // takes the next line.
                const std::string err = control(*sim, line);
                if (!err.empty()) std::fprintf(stderr, "kkt-fs-sim: %s\n", err.c_str());
                std::fflush(stdout);
            });
        }
    }
    // The emulator goes first: its request hook writes to the log, which must not be closed while
    // the hook can still run.
    sim.reset();
    if (controlFd >= 0) ::close(controlFd);
    if (log) std::fclose(log);
    return kExitOk;
}
